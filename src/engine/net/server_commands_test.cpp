// ServerState::apply_user_cmds: which commands apply, for how long, the view turn, the move
// check, spectator flight, and what a greedy client gains.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

#include "engine/net/server_test_util.hpp"
#include "net/command_rules.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using common::LogLevel;
using testing_server::address;
using testing_server::kServerAddress;
using testing_server::ServerRig;
using testsupport::LogCapture;

const net::SocketAddress kPlayer = address("10.0.0.2", 1);

net::UserCmd cmd(std::uint32_t seq, std::uint8_t msec = 16) {
    net::UserCmd c;
    c.seq = seq;
    c.msec = msec;
    return c;
}

net::ClientPacket packet(std::vector<net::UserCmd> commands, std::uint32_t ack = 0) {
    net::ClientPacket p;
    p.ack = ack;
    p.commands = std::move(commands);
    return p;
}

// A server with one admitted player standing at `at` on `world`.
struct CommandRig {
    ServerRig rig;
    game::World world;
    ServerClient* player = nullptr;

    explicit CommandRig(game::World w, glm::vec3 at = {0, 0, 24}) : world(std::move(w)) {
        rig.join(kPlayer, "\\name\\p", &world);
        player = &rig.server->clients.at(ClientKey{kPlayer, false});
        player->move_state.stand_at(at, glm::vec3(0.0f));
    }

    void apply(std::vector<net::UserCmd> commands, std::uint32_t ack = 0) {
        rig.server->apply_user_cmds(ClientKey{kPlayer, false}, packet(std::move(commands), ack),
                                    &world.collision);
    }
};

game::World arena_world() { return game::World::from_bsp(testsupport::arena().build()); }

// An open floor 16384 units wide, top at z = 0; with a shaft, a second floor `depth` below in
// a hole of 512 units around the origin.
game::World open_floor(float depth = 0.0f) {
    testsupport::BrushWorld w;
    w.entity({{"classname", "info_player_deathmatch"}, {"origin", "0 0 24"}});
    if (depth == 0.0f) {
        w.box({-8192, -8192, -16}, {8192, 8192, 0});
    } else {
        w.box({-512, -512, -depth - 16}, {512, 512, -depth});
    }
    return game::World::from_bsp(w.build());
}

TEST(ServerCommands, OnlyNewerSeqsApplyEachForItsDurationWithinTheBudget) {
    CommandRig c(arena_world());
    ServerClient& p = *c.player;

    // 10, 12, 11: 11 comes after a newer one and is skipped; its weapon is not taken.
    auto c10 = cmd(10), c11 = cmd(11), c12 = cmd(12);
    c10.weapon = 3;
    c12.weapon = 5;
    c11.weapon = 7;
    c.apply({c10, c12, c11}, 777);
    EXPECT_EQ(p.last_cmd_seq, 12u);
    EXPECT_EQ(p.weapon, 5);
    EXPECT_EQ(p.snapshot_ack, 777u);
    EXPECT_FLOAT_EQ(p.cmd_budget_ms, 1100.0f - 32.0f);

    // Resent commands change nothing but the acknowledgement.
    const glm::vec3 at = p.move_state.origin;
    c.apply({c10, c11, c12}, 778);
    EXPECT_EQ(p.snapshot_ack, 778u);
    EXPECT_FLOAT_EQ(p.cmd_budget_ms, 1100.0f - 32.0f);
    EXPECT_EQ(p.move_state.origin, at);

    struct Case {
        std::uint8_t msec;
        float budget;
        float spent;  // what the command used
        float left;
    };
    const Case cases[] = {
        {0, 100.0f, 8.0f, 92.0f},     // 0 means 8 ms
        {200, 100.0f, 50.0f, 50.0f},  // at most 50
        {50, 5.7f, 5.0f, 0.0f},       // the whole (truncated) budget, then nothing left
    };
    std::uint32_t seq = 20;
    for (const auto& k : cases) {
        p.cmd_budget_ms = k.budget;
        p.move_state.stand_at({0, 0, 24}, glm::vec3(0.0f));
        game::MoveState expected = p.move_state;
        auto command = cmd(++seq, k.msec);
        command.forward = 127;
        c.apply({command});
        game::MoveCmd move;
        move.forward = 1.0f;
        move.dt = k.spent / 1000.0f;
        expected.step(move, game::MoveParams{}, c.world.collision);
        EXPECT_EQ(p.move_state.origin, expected.origin) << int(k.msec);
        EXPECT_FLOAT_EQ(p.cmd_budget_ms, k.left) << int(k.msec);
        EXPECT_EQ(p.last_cmd_seq, seq);
    }

    // Below 1 ms nothing applies and the seq stays: the resent command applies after a refill.
    p.cmd_budget_ms = 0.2f;
    const glm::vec3 stopped = p.move_state.origin;
    auto waiting = cmd(++seq);
    waiting.forward = 127;
    c.apply({waiting, cmd(seq + 1)});
    EXPECT_EQ(p.last_cmd_seq, seq - 1);
    EXPECT_EQ(p.move_state.origin, stopped);
    c.rig.tick(0.016f, &c.world);  // +17.6 ms
    c.apply({waiting, cmd(seq + 1)});
    EXPECT_EQ(p.last_cmd_seq, seq + 1);  // 16 of the 17.8 ms, then the 1 ms left
    EXPECT_FLOAT_EQ(p.cmd_budget_ms, 0.0f);
    EXPECT_NE(p.move_state.origin, stopped);
}

TEST(ServerCommands, TheViewTurnsAtMostSevenHundredTwentyDegreesASecond) {
    CommandRig c(arena_world());
    ServerClient& p = *c.player;
    p.move_state.angles = {0, 170, 0};
    auto turn = cmd(1, 16);
    turn.yaw = net::angle_to_wire(190.0f);
    c.apply({turn});
    EXPECT_NEAR(p.move_state.angles.y, -178.48f, 0.01f);

    p.move_state.angles = {0, 0, 0};
    auto look = cmd(2, 50);
    look.pitch = net::angle_to_wire(330.0f);
    look.roll = net::angle_to_wire(20.0f);
    c.apply({look});
    EXPECT_NEAR(p.move_state.angles.x, -30.0f, 0.01f);
    EXPECT_NEAR(p.move_state.angles.z, 20.0f, 0.01f);
}

TEST(ServerCommands, AttackWeaponAndAWorldlessServer) {
    CommandRig c(arena_world());
    ServerClient& p = *c.player;
    auto fire = cmd(1);
    fire.buttons = net::UserCmd::kButtonAttack;
    fire.weapon = 0;
    auto odd = cmd(2);
    odd.weapon = 12;
    c.apply({fire, odd});
    EXPECT_EQ(p.weapon, 2);  // 0 and 12 name no weapon
    ASSERT_TRUE(p.last_attack);
    EXPECT_EQ(*p.last_attack, c.rig.clock.now());

    // Without a collision world only the acknowledgement is kept.
    c.rig.server->apply_user_cmds(ClientKey{kPlayer, false}, packet({cmd(3)}, 99), nullptr);
    EXPECT_EQ(p.snapshot_ack, 99u);
    EXPECT_EQ(p.last_cmd_seq, 2u);
    // Nor does an unknown key apply anything.
    c.rig.server->apply_user_cmds(ClientKey{kPlayer, true}, packet({cmd(4)}), &c.world.collision);
    EXPECT_EQ(p.last_cmd_seq, 2u);
}

TEST(ServerCommands, AnImpossibleMoveIsRevertedHonestFallsAreNot) {
    // A 16-unit step climbed within a 1 ms command: 16 units where 2.4 are allowed.
    CommandRig c(arena_world(), {112.8f, 0, 24});
    ServerClient& p = *c.player;
    p.move_state.velocity = {320, 0, 0};
    LogCapture capture(LogLevel::Warn);
    auto step = cmd(1, 1);
    step.forward = 127;
    step.yaw = net::angle_to_wire(0.0f);
    c.apply({step});
    EXPECT_EQ(p.move_state.origin, glm::vec3(112.8f, 0, 24));
    EXPECT_EQ(p.move_state.velocity, glm::vec3(0.0f));
    EXPECT_EQ(p.last_cmd_seq, 1u);  // still applied
    const auto lines = capture.texts("kr::net::server");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("anti-cheat: teleport détecté (displaced 16.")) << lines[0];
    EXPECT_NE(lines[0].find(" > max 2.4), revert slot=0 displaced_u=16."), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" max_u=2.4 dt_ms=1")) << lines[0];

    // A fall of 4000 units, faster than 2400 u/s at the end, one 16 ms command a frame.
    CommandRig shaft(open_floor(4000.0f));
    ServerClient& faller = *shaft.player;
    capture.clear();
    float fastest = 0.0f;
    for (std::uint32_t seq = 1; seq <= 300; ++seq) {
        shaft.rig.tick(0.016f, &shaft.world);
        shaft.apply({cmd(seq)});
        fastest = std::max(fastest, -faller.move_state.velocity.z);
    }
    EXPECT_GT(fastest, 2450.0f);
    EXPECT_TRUE(capture.texts("kr::net::server").empty());
    EXPECT_NEAR(faller.move_state.origin.z, -4000.0f + 24.0f, 1.0f);
    EXPECT_TRUE(faller.move_state.on_ground);
}

TEST(ServerCommands, SpectatorsFlyAlongTheViewWithinTheSameBudget) {
    CommandRig c(arena_world());
    ServerClient& p = *c.player;
    p.spectator = true;
    auto fly = cmd(1, 50);
    fly.forward = 127;
    fly.buttons = net::UserCmd::kButtonJump;
    c.apply({fly});
    const float s = 640.0f / std::sqrt(2.0f);
    EXPECT_NEAR(p.move_state.velocity.x, s, 0.01f);
    EXPECT_NEAR(p.move_state.velocity.z, s, 0.01f);
    EXPECT_NEAR(glm::distance(p.move_state.origin, glm::vec3(0, 0, 24)), 32.0f, 0.01f);
    EXPECT_FALSE(p.move_state.on_ground);
    EXPECT_FLOAT_EQ(p.cmd_budget_ms, 1050.0f);

    // The view is taken whole, pitch in [0, 360); no keys stop it dead; 0 ms means 8.
    auto still = cmd(2, 0);
    still.pitch = net::angle_to_wire(300.0f);
    c.apply({still});
    EXPECT_EQ(p.move_state.velocity, glm::vec3(0.0f));
    EXPECT_NEAR(p.move_state.angles.x, 300.0f, 0.01f);
    EXPECT_FLOAT_EQ(p.cmd_budget_ms, 1042.0f);

    // Flight through walls, but not faster than the budget allows.
    p.cmd_budget_ms = 0.5f;
    const glm::vec3 at = p.move_state.origin;
    c.apply({cmd(3, 50), cmd(4, 50)});
    EXPECT_EQ(p.move_state.origin, at);
    EXPECT_EQ(p.last_cmd_seq, 2u);
}

TEST(ServerCommands, AClientGetsAtMostEightPacketsAndThirtyTwoCommandsATick) {
    ServerRig rig;
    const game::World world = open_floor();
    rig.join(kPlayer, "\\name\\busy", &world);
    const ServerClient& p = rig.server->clients.at(ClientKey{kPlayer, false});
    net::NetChannel channel;
    std::uint32_t seq = 0;
    for (int k = 0; k < 10; ++k) {
        std::vector<net::UserCmd> commands;
        for (int i = 0; i < 3; ++i) commands.push_back(cmd(++seq, 1));
        const auto datagrams = channel.encode(packet(std::move(commands)).encode().value()).value();
        for (const auto& datagram : datagrams) rig.link.a().send_from(kPlayer, kServerAddress, datagram);
    }
    rig.tick(0.0f, &world);
    EXPECT_EQ(p.packets_this_tick, 8u);
    EXPECT_EQ(p.last_cmd_seq, 24u);
    EXPECT_FLOAT_EQ(p.cmd_budget_ms, 1100.0f - 24.0f);

    std::vector<net::UserCmd> many;
    for (int i = 0; i < 16; ++i) many.push_back(cmd(++seq, 1));
    for (int k = 0; k < 3; ++k) {
        for (auto& c : many) c.seq = ++seq;
        const auto datagrams = channel.encode(packet(many).encode().value()).value();
        for (const auto& datagram : datagrams) rig.link.a().send_from(kPlayer, kServerAddress, datagram);
    }
    rig.tick(0.0f, &world);
    EXPECT_EQ(p.commands_this_tick, 32u);
    EXPECT_FLOAT_EQ(p.cmd_budget_ms, 1100.0f - 24.0f - 32.0f);
}

TEST(ServerCommands, ASpeedHackGainsNothingOverTheCommandBudget) {
    ServerRig rig;
    const game::World world = open_floor();
    rig.join(kPlayer, "\\name\\fast", &world);
    const ServerClient& p = rig.server->clients.at(ClientKey{kPlayer, false});
    const glm::vec3 start = p.move_state.origin;
    ASSERT_EQ(start, glm::vec3(0, 0, 24));

    // 1000 packets a tick, each with 16 fresh 50 ms commands, for 100 ticks of 16 ms.
    constexpr int kTicks = 100;
    constexpr int kPackets = 1000;
    constexpr float kTick = 0.016f;
    net::NetChannel channel;
    std::uint32_t seq = 0;
    glm::vec3 after_first{0.0f};
    for (int t = 0; t < kTicks; ++t) {
        for (int k = 0; k < kPackets; ++k) {
            std::vector<net::UserCmd> commands;
            for (int i = 0; i < 16; ++i) {
                auto c = cmd(++seq, 50);
                c.forward = 127;
                commands.push_back(c);
            }
            const auto datagrams = channel.encode(packet(std::move(commands)).encode().value()).value();
            for (const auto& datagram : datagrams) rig.link.a().send_from(kPlayer, kServerAddress, datagram);
        }
        rig.tick(kTick, &world);
        if (t == 0) after_first = p.move_state.origin;
    }
    const auto horizontal = [](glm::vec3 a, glm::vec3 b) {
        return glm::distance(glm::vec2(a), glm::vec2(b));
    };
    constexpr float kSpeed = 320.0f;
    const float elapsed = kTicks * kTick;
    // A new entry starts with the full budget, 1100 ms: one second of credit, spent in the first
    // tick; afterwards the budget grows 1.1 ms a millisecond.
    EXPECT_LE(horizontal(start, p.move_state.origin), 1.1f * kSpeed * (elapsed + 1.0f) + 64.0f);
    EXPECT_LE(horizontal(after_first, p.move_state.origin), 1.1f * kSpeed * (elapsed - kTick) + 64.0f);
    EXPECT_GT(horizontal(after_first, p.move_state.origin), 0.9f * kSpeed * (elapsed - kTick));
}

}  // namespace
}  // namespace kr::engine
