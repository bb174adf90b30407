// The listen server's simulation: splash and knockback, projectile flight against walls and
// players, server bots choosing enemies and sending commands, and the weapons with their refire
// groups, pellets, beams and lag-compensated hits.
#include <gtest/gtest.h>

#include <algorithm>

#include <glm/geometric.hpp>

#include "engine/net/server_test_util.hpp"
#include "net/command_rules.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using testing_server::address;
using testing_server::kServerAddress;
using testing_server::ServerRig;

// A closed box room: floor top at z = 0, walls at x, y = ±512, ceiling at 512.
game::World box_room() {
    testsupport::BrushWorld w;
    w.entity({{"classname", "worldspawn"}});
    w.box({-528, -528, -16}, {528, 528, 0});
    w.box({-528, -528, 512}, {528, 528, 528});
    w.box({512, -528, 0}, {528, 528, 512});
    w.box({-528, -528, 0}, {-512, 528, 512});
    w.box({-528, 512, 0}, {528, 528, 512});
    w.box({-528, -528, 0}, {528, -512, 512});
    return game::World::from_bsp(w.build());
}

// A world without BSP nodes: every trace is clear.
game::World open_space() {
    bsp::Bsp map;
    map.entity_text = "{\n\"classname\" \"worldspawn\"\n}\n";
    return game::World::from_bsp(std::move(map));
}

ServerClient& bot(ServerRig& rig, const char* name, glm::vec3 at) {
    const auto slot = rig.server->add_bot(name, 2);
    ServerClient& entry = *rig.server->find_slot(*slot);
    entry.move_state.stand_at(at, glm::vec3(0.0f));
    return entry;
}

// A remote player admitted at `ip`, standing at `at`.
ServerClient& player(ServerRig& rig, const char* ip, glm::vec3 at, const game::World* world = nullptr) {
    rig.join(address(ip, 1), "\\name\\p", world);
    ServerClient& entry = rig.server->clients.at(ClientKey{address(ip, 1), false});
    entry.move_state.stand_at(at, glm::vec3(0.0f));
    return entry;
}

ServerProjectile rocket(glm::vec3 at, glm::vec3 velocity, std::uint8_t owner, ServerTime expiry) {
    ServerProjectile p;
    p.expiry = expiry;
    p.id = 99;
    p.position = at;
    p.velocity = velocity;
    p.owner = owner;
    p.kind = net::EntityState::kKindRocket;
    return p;
}

// The entry of a packet of commands applied straight to the entry under `key`.
void apply(ServerRig& rig, const ClientKey& key, std::vector<net::UserCmd> commands, std::uint32_t ack,
           const game::World& world) {
    net::ClientPacket packet;
    packet.ack = ack;
    packet.commands = std::move(commands);
    rig.server->apply_user_cmds(key, std::move(packet), &world.collision);
}

net::UserCmd attack(std::uint32_t seq, std::uint8_t weapon, float yaw = 0.0f) {
    net::UserCmd c;
    c.seq = seq;
    c.msec = 1;
    c.weapon = weapon;
    c.buttons = net::UserCmd::kButtonAttack;
    c.yaw = net::angle_to_wire(yaw);
    return c;
}

// The events still queued, after those the first scripted client received.
template <class Event>
std::vector<Event> events_of(const ServerRig& rig) {
    std::vector<Event> out;
    const auto take = [&out](const net::ServerEvent& e) {
        if (const auto* x = std::get_if<Event>(&e)) out.push_back(*x);
    };
    if (!rig.clients.empty())
        std::for_each(rig.clients.front().events.begin(), rig.clients.front().events.end(), take);
    std::for_each(rig.server->pending_events.begin(), rig.server->pending_events.end(), take);
    return out;
}

TEST(ServerSim, SplashFallsWithDistanceAndAddsTheDirectHitBonus) {
    struct Case {
        std::uint8_t kind;
        float distance;
        float damage;
    };
    const Case cases[] = {
        {net::EntityState::kKindRocket, 10.0f, 210.0f}, {net::EntityState::kKindRocket, 60.0f, 60.0f},
        {net::EntityState::kKindRocket, 120.0f, 0.0f},  {net::EntityState::kKindRocket, 121.0f, 0.0f},
        {net::EntityState::kKindPlasma, 20.0f, 0.0f},   {net::EntityState::kKindPlasma, 19.0f, 21.0f},
        {net::EntityState::kKindGrenade, 75.0f, 50.0f}, {net::EntityState::kKindBfg, 0.0f, 300.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splash_damage(c.kind, c.distance), c.damage) << int(c.kind) << " " << c.distance;
    }

    // A rocket 10 units from two centres: 210 each, pushed 1000 and its owner 2000; a spectator
    // inside the blast is neither hurt nor pushed.
    ServerRig rig;
    const game::World world = open_space();
    ServerClient& owner = player(rig, "10.0.0.2", {0, 0, 0});
    ServerClient& other = player(rig, "10.0.0.3", {20, 0, 0});
    ServerClient& watcher = player(rig, "10.0.0.4", {10, 10, 0});
    watcher.spectator = true;
    owner.health = other.health = 1000;
    rig.server->projectiles.push_back(rocket({10, 0, 24}, {}, owner.slot, rig.clock.now()));
    rig.tick(0.0f, &world);
    EXPECT_TRUE(rig.server->projectiles.empty());
    ASSERT_EQ(events_of<net::server_event::Explosion>(rig).size(), 1u);
    EXPECT_EQ(owner.health, 790);
    EXPECT_EQ(other.health, 790);
    EXPECT_EQ(owner.move_state.velocity, glm::vec3(-2000, 0, 0));
    EXPECT_EQ(other.move_state.velocity, glm::vec3(1000, 0, 0));
    EXPECT_EQ(watcher.health, 100);
    EXPECT_EQ(watcher.move_state.velocity, glm::vec3(0.0f));
}

TEST(ServerSim, ProjectilesHitWallsThenPlayersAndNeverTheirOwner) {
    const game::World room = box_room();
    {
        // Into the east wall, 20 units ahead of a 45-unit move.
        ServerRig rig;
        ServerClient& shooter = player(rig, "10.0.0.2", {0, 0, 0});
        rig.server->projectiles.push_back(
            rocket({492, 0, 100}, {900, 0, 0}, shooter.slot, rig.clock.now() + 5s));
        rig.tick(0.05f, &room);
        const auto blasts = events_of<net::server_event::Explosion>(rig);
        ASSERT_EQ(blasts.size(), 1u);
        EXPECT_NEAR(blasts[0].position[0], 512.0f, 0.2f);
        EXPECT_TRUE(rig.server->projectiles.empty());
    }
    {
        // A player 50 units ahead, the wall 82: the player, at the end of the move; a spectator
        // on the way stops nothing.
        ServerRig rig;
        ServerClient& shooter = player(rig, "10.0.0.2", {0, 0, 0});
        ServerClient& target = player(rig, "10.0.0.3", {480, 0, 0});
        player(rig, "10.0.0.4", {440, 0, 0}).spectator = true;
        rig.server->projectiles.push_back(
            rocket({430, 0, 24}, {2000, 0, 0}, shooter.slot, rig.clock.now() + 5s));
        rig.tick(0.05f, &room);
        const auto blasts = events_of<net::server_event::Explosion>(rig);
        ASSERT_EQ(blasts.size(), 1u);
        EXPECT_EQ(blasts[0].position, (net::Vec3{530, 0, 24}));
        EXPECT_EQ(target.health, 100 - 70);
    }
    {
        // Through its owner's sphere and out; with no world, through everything until it expires.
        ServerRig rig;
        const game::World world = open_space();
        ServerClient& owner = player(rig, "10.0.0.2", {0, 0, 0});
        rig.server->projectiles.push_back(
            rocket({-100, 0, 24}, {2000, 0, 0}, owner.slot, rig.clock.now() + 170ms));
        rig.tick(0.05f, &world);
        rig.tick(0.05f, &world);
        EXPECT_TRUE(events_of<net::server_event::Explosion>(rig).empty());
        ASSERT_EQ(rig.server->projectiles.size(), 1u);
        EXPECT_EQ(rig.server->projectiles[0].position, glm::vec3(100, 0, 24));
        ServerClient& other = player(rig, "10.0.0.3", {300, 0, 0});
        rig.tick(0.05f);  // no world: passes through the other player
        EXPECT_EQ(rig.server->projectiles[0].position, glm::vec3(200, 0, 24));
        rig.tick(0.05f);
        EXPECT_TRUE(rig.server->projectiles.empty());
        EXPECT_TRUE(events_of<net::server_event::Explosion>(rig).empty());
        EXPECT_EQ(other.health, 100);
    }
}

TEST(ServerSim, BotsPickTheNearestVisiblePlayerAndSendTheirFrameAsACommand) {
    const game::World room = box_room();
    ServerRig rig;
    ServerClient& b = bot(rig, "b", {0, 0, 0});
    player(rig, "10.0.0.2", {200, 0, 0});
    player(rig, "10.0.0.3", {-200, 0, 0});
    ServerClient& spectator = player(rig, "10.0.0.4", {50, 0, 0});
    spectator.spectator = true;
    const ServerClient* first = nullptr;
    for (const auto& [key, entry] : rig.server->clients) {
        if (!entry.bot && !entry.spectator && first == nullptr) first = &entry;
    }
    const glm::vec3 first_centre = first->move_state.origin + glm::vec3(0, 0, 24);
    rig.tick(0.1f, &room);
    ASSERT_TRUE(b.bot->enemy);
    EXPECT_EQ(*b.bot->enemy, first_centre);  // equal distances: table order
    EXPECT_EQ(b.last_cmd_seq, 1u);
    EXPECT_EQ(b.bot_cmd_seq, 2u);
    EXPECT_FLOAT_EQ(b.cmd_budget_ms, 1100.0f - 50.0f);  // 0.1 s sends 50 ms

    // 7.8125 ms frames: 7, then 8 as the fractions add up.
    ServerRig paced;
    ServerClient& p = bot(paced, "p", {0, 0, 0});
    float budget = 1100.0f;
    for (const float expected : {7.0f, 8.0f, 8.0f, 8.0f}) {
        paced.tick(0.0078125f, &room);
        budget = std::min(budget + 8.59375f, 1100.0f) - expected;
        EXPECT_FLOAT_EQ(p.cmd_budget_ms, budget);
    }

    // No world: the bot stands still and sends nothing.
    ServerRig bare;
    ServerClient& still = bot(bare, "s", {5, 5, 0});
    bare.tick(0.1f);
    EXPECT_EQ(still.move_state.origin, glm::vec3(5, 5, 0));
    EXPECT_EQ(still.last_cmd_seq, 0u);

    // Only a spectator near: no enemy.
    ServerRig lonely;
    ServerClient& l = bot(lonely, "l", {0, 0, 0});
    player(lonely, "10.0.0.4", {50, 0, 0}).spectator = true;
    lonely.tick(0.05f, &room);
    EXPECT_FALSE(l.bot->enemy);
}

TEST(ServerSim, WeaponGroupsAmmunitionAndPellets) {
    const game::World room = box_room();
    ServerRig rig;
    ServerClient& s = player(rig, "10.0.0.2", {0, 0, 0});
    const ClientKey key{address("10.0.0.2", 1), false};
    std::uint32_t seq = 0;

    // Rocket launcher with 3 rounds, tried every 0.5 s: fires at 0, 1.0 and 2.0 s.
    s.ammo[5] = 3;
    std::vector<std::uint32_t> fired_at;
    for (int i = 0; i < 6; ++i) {
        const std::uint32_t before = rig.server->next_projectile_id;
        apply(rig, key, {attack(++seq, 5)}, 0, room);
        if (rig.server->next_projectile_id != before) fired_at.push_back(static_cast<std::uint32_t>(i * 500));
        rig.server->projectiles.clear();
        rig.clock.advance(500ms);
    }
    EXPECT_EQ(fired_at, (std::vector<std::uint32_t>{0, 1000, 2000}));
    EXPECT_EQ(s.ammo[5], 0);

    // A rocket blocks the plasma gun (one group), not the railgun; the gauntlet needs nothing.
    rig.clock.advance(5s);
    s.ammo = {0, 0, 0, 0, 0, 1, 0, 1, 1, 0};
    apply(rig, key, {attack(++seq, 5), attack(++seq, 8), attack(++seq, 7)}, 0, room);
    EXPECT_EQ(s.ammo[5], 0);
    EXPECT_EQ(s.ammo[8], 1);
    EXPECT_EQ(s.ammo[7], 0);
    ASSERT_EQ(rig.server->projectiles.size(), 1u);
    EXPECT_EQ(rig.server->projectiles[0].kind, net::EntityState::kKindRocket);
    EXPECT_EQ(rig.server->projectiles[0].position, muzzle_of(s.move_state));
    EXPECT_EQ(events_of<net::server_event::RailTrail>(rig).size(), 1u);
    rig.clock.advance(5s);
    const auto hitscan_before = s.next_hitscan_fire;
    apply(rig, key, {attack(++seq, 1)}, 0, room);
    EXPECT_NE(s.next_hitscan_fire, hitscan_before);

    // A shotgun round: 11 pellets into a target 40 units ahead.
    rig.clock.advance(5s);
    ServerClient& target = player(rig, "10.0.0.3", {40, 0, 0});
    target.health = 200;
    s.ammo[3] = 1;
    apply(rig, key, {attack(++seq, 3)}, 0, room);
    EXPECT_EQ(s.ammo[3], 0);
    EXPECT_EQ(target.health, 200 - 110);

    // Pellets repeat for one seq and slot, and change with the seq.
    const ViewAxes axes = server_view_axes({0, 30, 0});
    for (int j = 0; j < 11; ++j) {
        EXPECT_EQ(pellet_direction(axes, 100, j, 3), pellet_direction(axes, 100, j, 3));
        EXPECT_NE(pellet_direction(axes, 100, j, 3), pellet_direction(axes, 101, j, 3));
        EXPECT_NEAR(glm::length(pellet_direction(axes, 100, j, 3)), 1.0f, 1e-5f);
    }
}

TEST(ServerSim, InstantHitsTheirBeamsAndDamageModifiers) {
    const game::World room = box_room();
    ServerRig rig;
    ServerClient& s = player(rig, "10.0.0.2", {112, 0, 0});
    const ClientKey key{address("10.0.0.2", 1), false};
    // Quad on the shooter, battle suit on the victim: 100 × 4 × 0.5.
    ServerClient& victim = player(rig, "10.0.0.3", {300, 0, 0});
    victim.health = 300;
    victim.powerups = 1u << 3;
    s.powerups = 1u << 0;
    s.ammo[7] = 1;
    apply(rig, key, {attack(1, 7)}, 0, room);
    EXPECT_EQ(victim.health, 100);
    const auto trails = events_of<net::server_event::RailTrail>(rig);
    ASSERT_EQ(trails.size(), 1u);
    EXPECT_NEAR(trails[0].end[0], 300.0f - 24.0f, 0.01f);

    // A lightning beam stops at the wall 400 units away; nobody behind it is hurt.
    victim.move_state.stand_at({540, 0, 0}, glm::vec3(0.0f));
    s.ammo[6] = 1;
    rig.clock.advance(2s);  // past the railgun's refire
    rig.server->pending_events.clear();
    apply(rig, key, {attack(2, 6)}, 0, room);
    const auto beams = events_of<net::server_event::LightningBeam>(rig);
    ASSERT_EQ(beams.size(), 1u);
    EXPECT_NEAR(beams[0].end[0], 512.0f, 0.2f);
    EXPECT_EQ(beams[0].shooter, s.slot);
    EXPECT_EQ(victim.health, 100);

    // Two targets at one distance: the first in table order.
    ServerRig tie;
    ServerClient& t = player(tie, "10.0.0.2", {0, 0, 0});
    ServerClient& a = player(tie, "10.0.0.3", {100, 0, 0});
    ServerClient& b = player(tie, "10.0.0.4", {100, 0, 0});
    player(tie, "10.0.0.5", {50, 0, 0}).spectator = true;  // nearer, but nobody's target
    t.ammo[7] = 1;
    apply(tie, ClientKey{address("10.0.0.2", 1), false}, {attack(1, 7)}, 0, room);
    const ServerClient* first = nullptr;
    for (const auto& [k, e] : tie.server->clients) {
        if ((&e == &a || &e == &b) && first == nullptr) first = &e;
    }
    EXPECT_EQ(first->health, 0);
    EXPECT_EQ((first == &a ? b : a).health, 100);
}

TEST(ServerSim, ShotsRewindOnlyToSnapshotsTheShooterWasSent) {
    const game::World room = box_room();
    ServerRig rig;
    const auto shooter_at = address("10.0.0.2", 1);
    rig.join(shooter_at, "\\name\\s", &room);
    ServerClient& shooter = rig.server->clients.at(ClientKey{shooter_at, false});
    ServerClient& target = player(rig, "10.0.0.3", {0, 0, 0});
    // The target runs along +x at 320 u/s; a step every 50 ms records it.
    std::vector<std::uint32_t> times;
    for (int k = 0; k < 10; ++k) {
        target.move_state.stand_at({16.0f * static_cast<float>(k), 0, 0}, glm::vec3(0.0f));
        rig.tick(0.05f, &room);
        times.push_back(rig.server->server_time());
    }
    ASSERT_EQ(shooter.sent_times.back(), times.back());
    const float now_x = 16.0f * 9;
    struct Case {
        const char* what;
        std::uint32_t ack;
        float aim_x;  // where the shooter stands on the line x = aim_x, shooting along +y
        bool hit;
    };
    const std::uint32_t now = times.back();
    const Case cases[] = {
        {"age 0", now, now_x, true},
        {"100 ms, rewound", times[7], 16.0f * 7, true},
        {"100 ms, not at the current place", times[7], now_x, false},
        {"300 ms: current", now - 300, now_x, true},
        {"future: current", now + 50, now_x, true},
        {"not a sent time: current", times[7] + 1, now_x, true},
        {"time 0: current", 0, now_x, true},
    };
    std::uint32_t seq = 0;
    for (const auto& c : cases) {
        target.health = 100;
        shooter.last_rewind_time = 0;
        shooter.next_hitscan_fire.reset();
        shooter.ammo[7] = 1;
        shooter.move_state.stand_at({c.aim_x, -300, 0}, {0, 90, 0});
        net::UserCmd cmd = attack(++seq, 7, 90.0f);
        net::ClientPacket packet;
        packet.ack = c.ack;
        packet.commands = {cmd};
        rig.server->apply_user_cmds(ClientKey{shooter_at, false}, packet, &room.collision);
        EXPECT_EQ(target.health < 100, c.hit) << c.what;
    }
    // Never back before a time already used.
    shooter.last_rewind_time = times[8];
    target.health = 100;
    shooter.next_hitscan_fire.reset();
    shooter.ammo[7] = 1;
    shooter.move_state.stand_at({16.0f * 7, -300, 0}, {0, 90, 0});
    net::ClientPacket packet;
    packet.ack = times[7];
    packet.commands = {attack(++seq, 7, 90.0f)};
    rig.server->apply_user_cmds(ClientKey{shooter_at, false}, packet, &room.collision);
    EXPECT_EQ(target.health, 100);
}

}  // namespace
}  // namespace kr::engine
