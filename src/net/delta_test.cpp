/*
 * Tests the snapshot delta from both ends: random and hand-made pairs go through diff, encode,
 * decode and apply, and damaged messages go straight to decode. The expected results are not plain
 * copies of the current snapshot, since apply sorts players and pickups, keeps the baseline's
 * names and lists returned pickups as present. The helpers bring the expected lists into that form
 * before comparing.
 */
#include "net/delta.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "support/net_fixtures.hpp"

namespace kr::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a pair through the whole path a delta travels. The size check keeps wire_size in step with
// the bytes encode really writes.
Snapshot round_trip_apply(const Snapshot& baseline, const Snapshot& current) {
    const SnapshotDelta diff = SnapshotDelta::diff(baseline, current);
    const auto bytes = diff.encode();
    EXPECT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(diff.wire_size(), bytes.value().size());
    const auto delta = SnapshotDelta::decode(bytes.value());
    EXPECT_TRUE(delta) << delta.error().text();
    return SnapshotDelta::apply(baseline, delta.value());
}

// Gives the order apply produces, so that shuffled input can be compared with a rebuilt list.
std::vector<PlayerState> by_slot(std::vector<PlayerState> players) {
    std::stable_sort(players.begin(), players.end(),
                     [](const auto& a, const auto& b) { return a.slot < b.slot; });
    return players;
}

std::map<std::uint16_t, std::uint8_t> pickup_states(const std::vector<PickupState>& pickups) {
    std::map<std::uint16_t, std::uint8_t> out;
    for (const auto& p : pickups) out[p.id] = p.state;
    return out;
}

TEST(SnapshotDelta, RandomPairsRebuildTheCurrentSnapshot) {
    // The fixed seed repeats the same sequence on every run, so the round number printed on
    // failure is enough to find the case again.
    std::mt19937 rng(41);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    const Snapshot pool = testsupport::make_snapshot(64, 20, 0, 16);
    for (int round = 0; round < 300; ++round) {
        Snapshot baseline, current;
        baseline.server_time = 1000u + static_cast<std::uint32_t>(round);
        current.server_time = baseline.server_time + 50;
        current.command_ack = static_cast<std::uint32_t>(round);
        current.slot = static_cast<std::uint8_t>(round % 64);
        for (const auto& p : pool.players) {
            // Half of the pool is in both snapshots, about 15 percent only in the current one and
            // the rest in neither. No player is in the baseline alone, because apply keeps
            // departed players and the player comparison below would fail.
            if (chance(0.5)) {
                baseline.players.push_back(p);
                PlayerState now = p;
                if (chance(0.5)) now.origin[0] += 1.0f;
                // The index moves with the round, so the ten ammunition counts take turns being
                // the changed field.
                if (chance(0.2)) now.ammo[round % 10] -= 1;
                current.players.push_back(now);
            } else if (chance(0.3)) {
                current.players.push_back(p);  // joined since the baseline
            }
        }
        // Shuffling both lists shows that matching goes by slot and not by position.
        std::shuffle(baseline.players.begin(), baseline.players.end(), rng);
        std::shuffle(current.players.begin(), current.players.end(), rng);
        for (std::uint16_t id = 0; id < 40; ++id) {
            // The two draws are independent, so the ids cover the four situations: taken in both,
            // returned, newly taken and present in both.
            if (chance(0.3)) baseline.pickups.push_back({id, 0});
            if (chance(0.3)) current.pickups.push_back({id, 0});
        }
        std::shuffle(baseline.pickups.begin(), baseline.pickups.end(), rng);
        baseline.players_info = pool.players_info;
        // The length runs from 0 to 19 with the round, so empty lists are covered too; events do
        // the same from 0 to 15.
        current.entities.assign(pool.entities.begin(), pool.entities.begin() + round % 20);
        current.events.assign(pool.events.begin(), pool.events.begin() + round % 16);

        const Snapshot rebuilt = round_trip_apply(baseline, current);
        ASSERT_EQ(rebuilt.players, by_slot(current.players)) << round;
        ASSERT_TRUE(std::is_sorted(rebuilt.pickups.begin(), rebuilt.pickups.end(),
                                   [](const auto& a, const auto& b) { return a.id < b.id; }));
        // The rebuilt list may be longer than the current one, because returned pickups stay in it
        // with state 1. That is why states are compared and not the lists themselves.
        const auto now = pickup_states(current.pickups);
        for (const auto& [id, state] : pickup_states(rebuilt.pickups)) {
            // Taken (state 0) exactly where the current snapshot lists it; a returned one is present.
            ASSERT_EQ(state == 0, now.contains(id)) << round << " pickup " << id;
        }
        // The loop above visits only rebuilt pickups and would not notice a taken one that was
        // lost; this covers the other direction.
        for (const auto& [id, state] : now) ASSERT_TRUE(pickup_states(rebuilt.pickups).contains(id));
        EXPECT_EQ(rebuilt.entities, current.entities);
        EXPECT_EQ(rebuilt.events, current.events);
        EXPECT_EQ(rebuilt.players_info, baseline.players_info);
        EXPECT_EQ(rebuilt.server_time, current.server_time);
        EXPECT_EQ(rebuilt.command_ack, current.command_ack);
        EXPECT_EQ(rebuilt.slot, current.slot);
    }
}

TEST(SnapshotDelta, SelfDiffCarriesNoPlayersAndRebuildsSorted) {
    Snapshot s = testsupport::make_snapshot(8, 5, 6, 9);
    // Reversing the lists makes the input unsorted, so the sorted result further down must come
    // from apply.
    std::reverse(s.players.begin(), s.players.end());
    std::reverse(s.pickups.begin(), s.pickups.end());
    const SnapshotDelta delta = SnapshotDelta::diff(s, s);
    EXPECT_TRUE(delta.players.empty());
    EXPECT_EQ(delta.dirty_players_bits, 0u);
    EXPECT_TRUE(delta.pickups.empty());
    EXPECT_EQ(delta.entities, s.entities);
    EXPECT_EQ(delta.events, s.events);
    EXPECT_EQ(delta.baseline_time, s.server_time);

    const Bytes bytes = delta.encode().value();
    Snapshot events_only;
    events_only.events = s.events;
    // Finds the size of the event block without repeating its layout: the rest of this snapshot
    // takes 17 bytes, so taking off 18 and adding 1 leaves the block alone.
    const std::size_t event_bytes = events_only.encode().value().size() - 18 + 1;
    // Header, entity count, five entities of 30 bytes, a pickup count with no pickups behind it,
    // then the events.
    EXPECT_EQ(bytes.size(), 23 + 2 + 30 * 5 + 2 + event_bytes);

    const Snapshot rebuilt = SnapshotDelta::apply(s, SnapshotDelta::decode(bytes).value());
    EXPECT_EQ(rebuilt.players, by_slot(s.players));
    std::vector<PickupState> sorted = s.pickups;
    // The fixture's pickups were reversed above, so reversing them again restores increasing ids.
    std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(rebuilt.pickups, sorted);
    EXPECT_EQ(rebuilt.entities, s.entities);
    EXPECT_EQ(rebuilt.events, s.events);
    EXPECT_EQ(rebuilt.players_info, s.players_info);
}

TEST(SnapshotDelta, WhichPlayersAndPickupsTravel) {
    const Snapshot base = testsupport::make_snapshot(4, 0, 3, 0);  // pickups 0, 7, 14 taken
    struct Case {
        const char* what;
        std::function<void(Snapshot&)> change;
        std::uint64_t mask;
        std::vector<PickupState> pickups;
    };
    // Each case edits a copy of the base. Reals compare as numbers, so -0 equals 0 and sets no
    // bit, while a NaN is unequal even to itself. Erasing the second pickup, id 7, must give the
    // line {7, 1}.
    const Case cases[] = {
        {"nothing", [](Snapshot&) {}, 0, {}},
        {"one ammunition count", [](Snapshot& s) { s.players[2].ammo[9] += 1; }, 0b0100, {}},
        {"-0 becomes 0", [](Snapshot& s) { s.players[0].angles[2] = 0.0f; }, 0, {}},
        {"a NaN always differs", [](Snapshot& s) { s.players[3].origin[0] = std::nanf(""); }, 0b1000, {}},
        {"a new player",
         [](Snapshot& s) { s.players.push_back(testsupport::make_snapshot(10, 0, 0, 0).players[9]); },
         1u << 9,
         {}},
        {"a departed player sends nothing", [](Snapshot& s) { s.players.pop_back(); }, 0, {}},
        {"a pickup taken",
         [](Snapshot& s) {
             s.pickups.push_back({30, 0});
         },
         0,
         {{30, 0}}},
        {"a pickup back", [](Snapshot& s) { s.pickups.erase(s.pickups.begin() + 1); }, 0, {{7, 1}}},
    };
    for (const auto& c : cases) {
        Snapshot now = base;
        c.change(now);
        const auto delta = SnapshotDelta::diff(base, now);
        EXPECT_EQ(delta.dirty_players_bits, c.mask) << c.what;
        EXPECT_EQ(delta.pickups, c.pickups) << c.what;
        EXPECT_EQ(delta.players.size(), static_cast<std::size_t>(std::popcount(c.mask))) << c.what;
    }
    // A changed player travels whole.
    Snapshot armed = base;
    armed.players[2].ammo[9] += 1;
    // A single changed count brings the full player state, not just the field.
    EXPECT_EQ(SnapshotDelta::diff(base, armed).players, std::vector{armed.players[2]});
    // A departed player stays in the rebuilt snapshot; the server sends a full one instead.
    Snapshot gone = base;
    gone.players.pop_back();
    EXPECT_EQ(SnapshotDelta::apply(base, SnapshotDelta::diff(base, gone)).players, base.players);
}

TEST(SnapshotDelta, Malformed) {
    // The encoder refuses a count that is not the popcount: patch an empty delta.
    auto header = [](std::uint64_t mask, std::uint8_t count) {
        Bytes bytes = SnapshotDelta{}.encode().value();
        // The mask starts at byte 14, after the tag, two 4-byte fields, the slot and the baseline
        // time: 1 + 4 + 4 + 1 + 4. Its eight bytes end at 22, where the count sits.
        std::memcpy(bytes.data() + 14, &mask, 8);
        bytes[22] = count;
        return bytes;
    };
    auto with = [](Bytes bytes, std::size_t at, Bytes patch) {
        // The message grows only when the patch runs past its end; a patch inside it leaves the
        // length alone.
        bytes.resize(std::max(bytes.size(), at + patch.size()));
        std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    auto player_at = [](std::uint64_t mask, std::uint8_t slot) {
        SnapshotDelta d;
        d.dirty_players_bits = mask;
        d.players.push_back(testsupport::make_snapshot(1, 0, 0, 0).players[0]);
        d.players[0].slot = slot;
        // The encoder compares only the number of players with the mask, so it accepts a slot that
        // disagrees with its bit and can build the bad message for decode.
        return d.encode().value();
    };
    const Bytes empty = SnapshotDelta{}.encode().value();
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
    };
    // The cuts at 22, 23, 25 and 27 bytes end just before the next part is complete, so each
    // reaches a different check. The bytes 1, 1 read as 257 entities, one over the limit. Slot 64
    // is refused by the player reader before the mask bit is compared.
    const Case cases[] = {
        {"22 bytes", Bytes(empty.begin(), empty.begin() + 22), "SnapshotDelta: header tronqué"},
        {"23 bytes", Bytes(empty.begin(), empty.begin() + 23), "SnapshotDelta: entity_count tronqué"},
        {"tag 2", with(empty, 0, {2}), "SnapshotDelta: tag 2 != 3"},
        {"count 2, three bits", header(0b10101, 2), "SnapshotDelta: popcount fil 2 ≠ bits 3"},
        {"one player missing", header(0b1, 1), "PlayerState: tronqué"},
        {"slot off its bit", player_at(1u << 4, 5), "SnapshotDelta: slot 5 ≠ bit 4"},
        {"slot 64", player_at(1u << 4, 64), "PlayerState: slot 64 > 63"},
        {"257 entities", with(empty, 23, {1, 1}), "SnapshotDelta: entity_count 257 > max"},
        {"no pickup count", Bytes(empty.begin(), empty.begin() + 25), "SnapshotDelta: pickup_count tronqué"},
        {"no event block", Bytes(empty.begin(), empty.begin() + 27), "events_count tronqué"},
    };
    for (const auto& c : cases) {
        const auto got = SnapshotDelta::decode(c.bytes);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().text(), c.error) << c.what;
    }
    // The highest slot must pass; the mask needs a 64-bit one, since shifting a 32-bit value by 63
    // is undefined.
    EXPECT_TRUE(SnapshotDelta::decode(player_at(std::uint64_t{1} << 63, 63)));
    EXPECT_EQ(empty.size(), 28u);

    SnapshotDelta mismatch;
    mismatch.dirty_players_bits = 0b111;
    mismatch.players.resize(2);
    EXPECT_EQ(mismatch.encode().error().text(), "SnapshotDelta: dirty_players_bits popcount=3 != Vec len 2");
    SnapshotDelta crowded;
    crowded.entities.resize(257);
    EXPECT_EQ(crowded.encode().error().text(), "SnapshotDelta: trop d'entités (257 > 256)");
}

}  // namespace
}  // namespace kr::net
