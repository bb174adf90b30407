// The listen server's snapshot steps, read back through the codecs and the client's baseline
// rule: pacing, full or delta per client, what a snapshot holds, and its size budget.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/net/server_test_util.hpp"
#include "net/delta.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using testing_server::address;
using testing_server::ServerRig;
using testsupport::ScriptedClient;

// Serves as the predicate for count_if wherever a test needs the number of chats left in a queue
// or a snapshot.
bool is_chat(const net::ServerEvent& event) { return std::holds_alternative<net::server_event::Chat>(event); }

// Each byte of the text takes the fill character, so no zero byte ends it and the whole field
// counts as text.
net::server_event::Chat chat(std::uint8_t sender, char fill) {
    net::server_event::Chat c;
    c.sender = sender;
    c.text.fill(static_cast<std::uint8_t>(fill));
    return c;
}

// The pointer leads into the snapshot's own vector and holds only while that snapshot stays
// unchanged. An absent slot gives nullptr.
const net::PlayerState* player_of(const net::Snapshot& snapshot, std::uint8_t slot) {
    for (const auto& p : snapshot.players) {
        if (p.slot == slot) return &p;
    }
    return nullptr;
}

TEST(ServerSnapshots, StepsFollowTheAccumulatedFrameTimeAndOnlyTheFirstCarriesTheEvents) {
    ServerRig rig;
    auto& client = rig.join(address("10.0.0.2", 1));
    // join() ticks with a frame time of 0, so nothing has accumulated yet. Starting from 0.04, the
    // 0.1 s frame makes 0.14, which is two steps of 0.05 s with 0.04 left over.
    rig.server->snapshot_acc = 0.04f;
    rig.server->queue_event(net::server_event::MatchEnded{3});
    const std::size_t events_before = client.events.size();
    rig.tick(0.1f);
    EXPECT_EQ(client.usable(), 2u);
    EXPECT_NEAR(rig.server->snapshot_acc, 0.04f, 1e-5f);
    EXPECT_EQ(client.events.size() - events_before, 1u);  // both steps delivered, one event in all
    // latest is the snapshot of the second step, so the one event must have travelled with the
    // first.
    EXPECT_TRUE(client.latest->events.empty());
    // 0.04 + 0.009 is 0.049, just short of a step, so the count of usable snapshots stays at 2.
    rig.tick(0.009f);
    EXPECT_EQ(client.usable(), 2u);
}

TEST(ServerSnapshots, EventsWaitForAFirstEntryAndEachStepTakesAtMostSixtyFour) {
    ServerRig rig;
    // The victim number doubles as the position in the queue, which lets the test read the order
    // back from what the client received.
    for (std::uint8_t i = 0; i < 70; ++i) rig.server->queue_event(net::server_event::PlayerKilled{i, 0, 2});
    rig.tick(0.2f);  // nobody to tell: the steps leave them queued
    EXPECT_EQ(rig.server->pending_events.size(), 70u);
    auto& client = rig.join(address("10.0.0.2", 1));
    // The first step after the join takes 64 of the 70 events and leaves 6 for the next one.
    rig.tick(0.05f);
    ASSERT_EQ(client.events.size(), 64u);
    EXPECT_EQ(rig.server->pending_events.size(), 6u);
    rig.tick(0.05f);
    ASSERT_EQ(client.events.size(), 70u);
    // Index 69 holding victim 69 shows that the order survives the split over two steps.
    EXPECT_EQ(std::get<net::server_event::PlayerKilled>(client.events[69]).victim, 69);

    // The queue stays bounded; a game event pushes out chat first, then the oldest event.
    ServerRig empty;
    for (int i = 0; i < 300; ++i) empty.server->queue_event(chat(1, 'c'));
    EXPECT_EQ(empty.server->pending_events.size(), ServerState::kMaxPendingEvents);
    // The limit is 256: three kills arriving at a full queue push out three chats, so 253 chats
    // and 3 kills remain.
    for (std::uint8_t i = 0; i < 3; ++i) empty.server->queue_event(net::server_event::PlayerKilled{i, 1, 5});
    EXPECT_EQ(empty.server->pending_events.size(), ServerState::kMaxPendingEvents);
    EXPECT_EQ(
        std::count_if(empty.server->pending_events.begin(), empty.server->pending_events.end(), is_chat),
        253);
}

TEST(ServerSnapshots, AThousandChatsAndThreeKillsInOneStepDeliverTheKills) {
    ServerRig rig;
    auto& client = rig.join(address("10.0.0.2", 1));
    // The chats are queued before the kills, so a queue that only kept arrival order would fill
    // the step with chat and leave the kills out.
    for (int i = 0; i < 1000; ++i) rig.server->queue_event(chat(0, 'a'));
    for (std::uint8_t i = 0; i < 3; ++i) rig.server->queue_event(net::server_event::PlayerKilled{i, 9, 7});
    rig.tick(0.05f);
    ASSERT_EQ(client.usable(), 1u);
    EXPECT_EQ(client.malformed, 0u);
    ASSERT_EQ(client.events.size(), net::kMaxEvents);
    // The kills head the delivered list although they were queued last, and they keep their order
    // among themselves.
    for (std::uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(client.events[i], net::ServerEvent(net::server_event::PlayerKilled{i, 9, 7}));
    }
    EXPECT_TRUE(rig.server->pending_events.empty());  // the chat beyond the step is dropped
}

TEST(ServerSnapshots, AFirstFullThenDeltasWithTheCommandAcks) {
    ServerRig rig;
    const game::World world = game::World::from_bsp(testsupport::arena().build());
    auto& client = rig.join(address("10.0.0.2", 1), "\\name\\p", &world);
    // No command has been sent by this step, which is why the acknowledgement below is 0.
    rig.tick(0.05f, &world);
    EXPECT_EQ(client.fulls, 1u);
    EXPECT_EQ(client.latest->command_ack, 0u);
    for (int i = 0; i < 25; ++i) {
        auto c = client.command({}, 16);
        c.forward = 127;
        // The command goes out before the tick, so the snapshot made in that same tick must
        // already acknowledge it.
        client.send(c);
        rig.tick(0.05f, &world);
        EXPECT_EQ(client.latest->command_ack, c.seq);
    }
    // A full, then 20 deltas, then a full again.
    EXPECT_EQ(client.fulls, 2u);
    // There are 26 snapshots, one before the loop and 25 in it. The 1st and the 22nd are full,
    // which leaves 20 + 4 = 24 deltas.
    EXPECT_EQ(client.deltas_used, 24u);
    EXPECT_EQ(client.deltas_dropped, 0u);
}

TEST(ServerSnapshots, EveryClientKeepsItsOwnBaseline) {
    ServerRig rig;
    const game::World world = game::World::from_bsp(testsupport::arena().build());
    auto& first = rig.join(address("10.0.0.2", 1), "\\name\\a", &world);
    // These ten steps give the first client a baseline and a place in the full/delta cycle that
    // the second client does not share.
    for (int i = 0; i < 10; ++i) rig.tick(0.05f, &world);
    auto& second = rig.join(address("10.0.0.3", 1), "\\name\\b", &world);
    rig.server->add_bot("bot01", 2);  // a joining bot changes no baseline player
    constexpr std::size_t kSteps = 200;
    for (std::size_t i = 0; i < kSteps; ++i) {
        // Both clients walk and turn on every step, so their state keeps changing and a delta read
        // against the wrong baseline would show. The last yaw is 199 * 300 = 59700, still within
        // 16 bits.
        for (auto* client : {&first, &second}) {
            auto c = client->command({}, 50);
            c.forward = 127;
            c.yaw = static_cast<std::uint16_t>(i * 300);
            client->send(c);
        }
        rig.tick(0.05f, &world);
    }
    EXPECT_EQ(first.usable(), kSteps + 10);
    EXPECT_EQ(second.usable(), kSteps);
    EXPECT_EQ(first.deltas_dropped + second.deltas_dropped, 0u);
    // With one full in every 21 snapshots, 210 snapshots hold about 200 deltas. 180 leaves room
    // for extra fulls, yet still fails if deltas stop being the normal case.
    EXPECT_GE(first.deltas_used, 180u);
    // The rebuilt view matches the server's.
    const auto& entry = rig.server->clients.at(ClientKey{address("10.0.0.3", 1), false});
    const net::PlayerState* seen = player_of(*second.latest, entry.slot);
    ASSERT_NE(seen, nullptr);
    // The comparison is exact, without a tolerance: a position rebuilt through a chain of deltas
    // must not drift from the server's value.
    EXPECT_EQ(seen->origin,
              (net::Vec3{entry.move_state.origin.x, entry.move_state.origin.y, entry.move_state.origin.z}));
}

TEST(ServerSnapshots, ALeavingPlayerForcesAFullSnapshot) {
    ServerRig rig;
    auto& stays = rig.join(address("10.0.0.2", 1));
    rig.join(address("10.0.0.3", 1));
    rig.tick(0.05f);
    rig.tick(0.05f);
    // This is the starting point for the counts below: one full, then one delta, with slots 0 and
    // 1 in the baseline.
    EXPECT_EQ(stays.fulls, 1u);
    EXPECT_EQ(stays.deltas_used, 1u);
    // Another player in the slot of one the baseline holds: full.
    ASSERT_TRUE(rig.server->kick(1));
    // The returned slot has to be 1. If the bot landed elsewhere, the case of a new player in a
    // known slot would not be tested.
    ASSERT_EQ(rig.server->add_bot("late", 2), 1);
    rig.tick(0.05f);
    EXPECT_EQ(stays.fulls, 2u);
    rig.tick(0.05f);
    EXPECT_EQ(stays.fulls, 2u);
    // Nobody in that slot any more: full.
    ASSERT_TRUE(rig.server->kick(1));
    // The baseline still holds the bot "late" in slot 1 from the previous step, while the server
    // now has nobody there.
    rig.tick(0.05f);
    EXPECT_EQ(stays.fulls, 3u);
    EXPECT_EQ(stays.latest->players.size(), 1u);
    // A newcomer fits in a delta.
    rig.join(address("10.0.0.4", 1), "\\name\\other");
    // Slot 1 is absent from the baseline of the last step, so the newcomer is an addition and the
    // count of fulls stays at 3.
    rig.tick(0.05f);
    EXPECT_EQ(stays.fulls, 3u);
    EXPECT_EQ(stays.latest->players.size(), 2u);
    EXPECT_EQ(stays.deltas_dropped, 0u);
}

TEST(ServerSnapshots, PlayersCarryTheirFlagsAndNamesAndBotsGetNothing) {
    ServerRig rig;
    auto& client = rig.join(address("10.0.0.2", 1), "\\name\\abc");
    rig.server->add_bot("twenty-byte-name-xyz", 2);
    rig.server->add_bot("dead", 2);
    rig.server->add_bot("spec", 2);
    // The attack times are set back from the current clock, and tick() advances it by 50 ms before
    // the step, which gives the ages noted beside them.
    for (auto& [key, entry] : rig.server->clients) {
        if (entry.name == "dead") entry.health = 0;
        if (entry.name == "twenty-byte-name-xyz")
            entry.last_attack = rig.clock.now() - 150ms;  // 0.2 s at the step
        if (entry.name == "spec") {
            entry.spectator = true;
            entry.last_attack = rig.clock.now() - 200ms;  // 0.25 s at the step
        }
    }
    rig.tick(0.05f);
    ASSERT_EQ(client.fulls, 1u);
    const net::Snapshot& s = *client.baseline;
    ASSERT_EQ(s.players.size(), 4u);
    using P = net::PlayerState;
    struct Case {
        std::uint8_t slot;
        std::uint8_t flags;
    };
    // Slot 1 attacked 0.2 s before the step and still counts as firing. Slot 3, a spectator whose
    // attack is 0.25 s old, must not.
    const Case cases[] = {
        {0, P::kFlagOnGround},
        {1, P::kFlagOnGround | P::kFlagBot | P::kFlagFiring},
        {2, P::kFlagOnGround | P::kFlagBot | P::kFlagDead},
        {3, P::kFlagOnGround | P::kFlagBot | P::kFlagSpectator},
    };
    for (const auto& c : cases) EXPECT_EQ(player_of(s, c.slot)->flags, c.flags) << int(c.slot);
    EXPECT_EQ(s.slot, 0);
    EXPECT_EQ(player_of(s, 0)->ammo[2], 100);
    EXPECT_EQ(player_of(s, 0)->weapon, 2);

    // The remaining 13 bytes are zero, so the comparison below also checks the padding of a short
    // name.
    std::array<std::uint8_t, 16> abc{'a', 'b', 'c'};
    std::array<std::uint8_t, 16> twenty{};
    // The twenty-character name is cut to the 16 bytes of the field, which leaves no room for a
    // terminating zero.
    std::copy_n("twenty-byte-name", 16, twenty.begin());
    for (const auto& info : s.players_info) {
        if (info.slot == 0) {
            EXPECT_EQ(info.name, abc);
        } else if (info.slot == 1) {
            EXPECT_EQ(info.name, twenty);
        }
    }

    // Only bots: steps run, nothing is sent.
    ServerRig bots;
    bots.server->add_bot("b", 2);
    for (int i = 0; i < 5; ++i) bots.tick(0.05f);
    EXPECT_EQ(bots.server->datagrams_sent, 0u);
    EXPECT_TRUE(bots.link.take_unrouted().empty());
    // A step records a history sample for a bot even though no datagram goes out, so a bot can be
    // rewound like any other target.
    EXPECT_EQ(bots.server->clients.begin()->second.history.size(), 5u);
}

TEST(ServerSnapshots, HistoryKeepsTheLastThirtySteps) {
    ServerRig rig;
    rig.join(address("10.0.0.2", 1));
    for (int i = 0; i < 40; ++i) rig.tick(0.05f);
    const auto& history = rig.server->clients.begin()->second.history;
    ASSERT_EQ(history.size(), ServerClient::kHistorySize);
    EXPECT_EQ(history.back().server_time, rig.server->server_time());
    // After 40 steps the samples of steps 11 to 40 remain: 30 samples with 29 gaps of 50 ms, or
    // 1450 ms from first to last.
    EXPECT_EQ(history.back().server_time - history.front().server_time, 29u * 50u);
}

TEST(ServerSnapshots, AFullServerWithEveryEntityAndEventStaysWithinOneMessage) {
    ServerRig rig(64);
    auto& client = rig.join(address("10.0.0.2", 1), "\\name\\" + std::string(32, 'n'));
    for (int i = 1; i < 64; ++i) rig.server->add_bot(std::string(16, 'b'), 2);
    // 300 projectiles exceed the 256 entities a snapshot may hold, and the ten-second expiry keeps
    // them all alive through the tick.
    for (std::uint32_t i = 0; i < 300; ++i) {
        ServerProjectile p;
        p.id = i + 1;
        p.expiry = rig.clock.now() + 10s;
        p.position = {static_cast<float>(i) * 10.0f, 0.0f, 24.0f};  // id 1 nearest the client
        p.kind = net::EntityState::kKindPlasma;
        rig.server->projectiles.push_back(p);
    }
    for (int i = 0; i < 64; ++i) rig.server->queue_event(chat(0, 'z'));
    // The capture has to exist before the tick, because the warning is logged while the snapshot
    // is being built.
    testsupport::LogCapture capture(common::LogLevel::Warn);
    rig.tick(0.05f);
    ASSERT_EQ(client.fulls, 1u);
    const net::Snapshot& s = *client.baseline;
    EXPECT_LE(s.wire_size(), ServerState::kMaxMessage);
    EXPECT_EQ(s.players.size(), 64u);
    ASSERT_EQ(s.entities.size(), net::Snapshot::kMaxEntities);
    EXPECT_EQ(s.entities.front().id, 1u);
    EXPECT_EQ(s.entities.back().id, 256u);  // the farthest went
    // Half of the 64 queued chats are left. The warning below counts the other 32, and the 300 -
    // 256 = 44 entities that did not go.
    EXPECT_EQ(std::count_if(s.events.begin(), s.events.end(), is_chat), 32);
    EXPECT_TRUE(
        capture.contains(common::LogLevel::Warn, "net/server: snapshot pour 10.0.0.2:1 réduit à " +
                                                     std::to_string(s.wire_size()) +
                                                     " octets (32 chats, 44 entités, 0 pickups en moins)"));
}

}  // namespace
}  // namespace kr::engine
