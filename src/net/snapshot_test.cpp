/*
 * Checks the snapshot's wire format from both ends: exact sizes and bytes on encoding, and the
 * exact error text for each kind of refusal on decoding. Offsets and record sizes are written out
 * as numbers instead of being taken from the code under test, so a change of layout fails here.
 * Large and one-of-each snapshots come from the shared fixtures, while the small hand-patched
 * messages start from an empty snapshot. The last test covers the fixed-width text fields in both
 * directions.
 */
#include "net/snapshot.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "support/net_fixtures.hpp"

namespace kr::net {
namespace {

using namespace std::literals;
using Bytes = std::vector<std::uint8_t>;

// Gives "(decoded)" on success, so a single string comparison can expect either a refusal or an
// acceptance.
std::string decode_error(const Bytes& bytes) {
    const auto got = Snapshot::decode(bytes);
    return got ? "(decoded)" : got.error().text();
}

TEST(Snapshot, MaximalSnapshotRoundTripsBitForBit) {
    const Snapshot s = testsupport::maximal_snapshot();
    const auto bytes = s.encode();
    ASSERT_TRUE(bytes) << bytes.error().text();
    // Starts at 1 for the event count byte; each event then adds its tag byte and its payload.
    std::size_t event_bytes = 1;
    for (const auto& e : s.events) event_bytes += 1 + std::array{13, 3, 25, 1, 0, 25, 13, 97}[e.index()];
    // Term by term: header, 64 players, entity count, 256 entities, pickup count, 40 pickups,
    // event block, name count, 64 names.
    EXPECT_EQ(bytes.value().size(), 12 + 69 * 64 + 2 + 30 * 256 + 2 + 3 * 40 + event_bytes + 1 + 17 * 64);
    EXPECT_EQ(s.wire_size(), bytes.value().size());

    const auto back = Snapshot::decode(bytes.value());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back.value(), s);
    // == takes -0 for 0; the re-encoding shows every real kept its bits.
    EXPECT_EQ(back.value().encode().value(), bytes.value());
    EXPECT_TRUE(std::signbit(back.value().players[0].angles[2]));
    // Fifteen letters fill the field except for its last byte, where a multi-byte character was
    // cut. The orphaned byte must come back as one replacement character.
    EXPECT_EQ(fixed_name_to_string(back.value().players_info[5].name), "abcdefghijklmno\uFFFD");
}

// Cuts the message at every length from 0 to one byte short of full and predicts each result from
// a table of part boundaries. Only the cut exactly after the event block may decode.
TEST(Snapshot, EveryPrefixFailsWithItsRecordOrLacksOnlyTheNames) {
    const Snapshot s = testsupport::maximal_snapshot();
    const Bytes full = s.encode().value();
    constexpr std::array<std::size_t, 8> kPayload = {13, 3, 25, 1, 0, 25, 13, 97};
    constexpr std::array<std::string_view, 8> kName = {
        "Explosion", "PlayerKilled", "RailTrail", "MatchEnded", "NewMatch", "LightningBeam", "Sound", "Chat"};
    // Where each part starts, and the text a prefix ending inside it gives.
    struct Part {
        // The offset just past the part: a prefix of n bytes falls inside the first part whose end
        // is greater than n. So 11 bytes end in the header, while 12 complete it and fail on the
        // first player.
        std::size_t end;
        std::string error;
    };
    std::vector<Part> parts = {{12, "Snapshot: header tronqué"}};
    // The end of the last player. From here each push advances `at` past one more part and records
    // the new end.
    std::size_t at = 12 + 69 * 64;
    parts.push_back({at, "PlayerState: tronqué"});
    parts.push_back({at += 2, "Snapshot: entity_count tronqué"});
    parts.push_back({at += 30 * 256, "EntityState: tronqué"});
    parts.push_back({at += 2, "Snapshot: pickup_count tronqué"});
    parts.push_back({at += 3 * s.pickups.size(), "PickupState: tronqué"});
    parts.push_back({at += 1, "events_count tronqué"});
    for (const auto& e : s.events) {
        parts.push_back({at += 1, "ServerEvent: tag manquant"});
        // NewMatch has no payload, so no prefix can end inside one.
        if (kPayload[e.index()] > 0) {
            parts.push_back({at += kPayload[e.index()], std::string(kName[e.index()]) + ": payload tronqué"});
        }
    }
    const std::size_t names_at = at;
    ASSERT_EQ(names_at + 1 + 17 * 64, full.size());

    std::size_t part = 0;
    for (std::size_t n = 0; n < full.size(); ++n) {
        const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        // Exactly here the cursor is empty after the events, which the decoder takes as a snapshot
        // without names. One byte more brings the name count, and the names it promises are then
        // missing.
        if (n == names_at) {
            auto without_names = s;
            without_names.players_info.clear();
            const auto got = Snapshot::decode(prefix);
            ASSERT_TRUE(got) << n;
            EXPECT_EQ(got.value(), without_names);
            continue;
        }
        while (part < parts.size() && n >= parts[part].end) ++part;
        // `part` only moves forward because n only grows. Once the table is used up, the cut lies
        // among the names, where each length gives the same error.
        const std::string want = part < parts.size() ? parts[part].error : "PlayerInfo: tronqué";
        ASSERT_EQ(decode_error(prefix), want) << "prefix of " << n << " bytes";
    }
}

// Pins the byte order and the header layout: 0x01020304 must appear as 4, 3, 2, 1. The eight zeros
// at the end are the counts: two bytes each for players, entities and pickups, one each for events
// and names. Dropping the last byte removes the name count and still decodes to the same snapshot.
TEST(Snapshot, EmptySnapshotIs18Bytes) {
    Snapshot s;
    s.server_time = 0x01020304;
    s.command_ack = 0x0A0B0C0D;
    s.slot = 9;
    const Bytes bytes = s.encode().value();
    EXPECT_EQ(bytes, (Bytes{2, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Snapshot::decode(bytes).value(), s);
    EXPECT_EQ(Snapshot::decode(Bytes(bytes.begin(), bytes.end() - 1)).value(), s);
    EXPECT_EQ(decode_error(Bytes(bytes.begin(), bytes.begin() + 11)), "Snapshot: header tronqué");
}

// Tests lists at and just past their limits. The last case exceeds two limits at once, to fix
// which error comes first.
TEST(Snapshot, EncoderLimits) {
    struct Case {
        const char* what;
        std::function<void(Snapshot&)> change;
        std::string error;  // empty: encodes
    };
    const Case cases[] = {
        {"64 players", [](Snapshot& s) { s.players.resize(64); }, ""},
        {"65 players", [](Snapshot& s) { s.players.resize(65); }, "Snapshot: trop de joueurs (65 > 64)"},
        {"257 entities", [](Snapshot& s) { s.entities.resize(257); }, "Snapshot: trop d'entités (257 > 256)"},
        {"65535 pickups", [](Snapshot& s) { s.pickups.resize(65535); }, ""},
        {"65536 pickups", [](Snapshot& s) { s.pickups.resize(65536); },
         "Snapshot: trop de pickups (65536 > 65535)"},
        {"65 events", [](Snapshot& s) { s.events.resize(65); }, "events: trop (65 > 64)"},
        {"65 names", [](Snapshot& s) { s.players_info.resize(65); }, "Snapshot: trop de players_info"},
        {"players before entities",
         [](Snapshot& s) {
             s.players.resize(65);
             s.entities.resize(257);
         },
         "Snapshot: trop de joueurs (65 > 64)"},
    };
    for (const auto& c : cases) {
        Snapshot s;
        c.change(s);
        const auto got = s.encode();
        EXPECT_EQ(got ? "" : got.error().text(), c.error) << c.what;
    }
}

// An encoded snapshot holding one record of each kind, with one field changed by `change`.
Bytes one_of_each(const std::function<void(Snapshot&)>& change) {
    // Encoding must succeed even with the bad value in place, or value() has nothing to give. That
    // works because encode checks list sizes but not field values.
    Snapshot s = testsupport::make_snapshot(1, 1, 1, 8);
    change(s);
    return s.encode().value();
}

TEST(Snapshot, DecoderRefusals) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    using namespace server_event;
    // Overwrites bytes of the 18-byte empty message at a given offset, growing it with zeros if
    // the patch runs past the end. The offsets used are 0 for the tag, 10, 12 and 14 for the
    // player, entity and pickup counts, 16 for the event count and 17 for the first event's tag or
    // the name count.
    auto empty_with = [](std::size_t at, std::vector<std::uint8_t> patch) {
        Bytes bytes = Snapshot{}.encode().value();
        bytes.resize(std::max(bytes.size(), at + patch.size()));
        std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
    };
    // The Chat case repeats one value for two purposes: the first 8 is the event count and the
    // second is Chat's tag. That leaves 95 of the 97 payload bytes, so the decoder must stop
    // before reading the text.
    const Case cases[] = {
        {"tag 3", empty_with(0, {3}), "Snapshot: tag 3 != 2"},
        {"65 players", empty_with(10, {65, 0}), "Snapshot: player_count 65 > max"},
        {"257 entities", empty_with(12, {1, 1}), "Snapshot: entity_count 257 > max"},
        {"65535 pickups in 4 bytes", empty_with(14, {0xFF, 0xFF, 0, 0}), "PickupState: tronqué"},
        {"65 events", empty_with(16, {65}), "events_count 65 > 64"},
        {"event tag 0", empty_with(16, {1, 0}), "ServerEvent tag 0 inconnu"},
        {"event tag 9", empty_with(16, {1, 9}), "ServerEvent tag 9 inconnu"},
        {"MatchEnded without its byte", empty_with(16, {1, 4}), "MatchEnded: payload tronqué"},
        {"Chat of 96 bytes", empty_with(16, std::vector<std::uint8_t>(97, 8)), "Chat: payload tronqué"},
        {"65 names", empty_with(17, {65}), "Snapshot: players_info count 65 > max"},
        {"name cut short", empty_with(17, {1, 0, 'a'}), "PlayerInfo: tronqué"},
        {"entity kind 0", one_of_each([](Snapshot& s) { s.entities[0].kind = 0; }),
         "EntityState: kind 0 inconnu"},
        {"entity kind 6", one_of_each([](Snapshot& s) { s.entities[0].kind = 6; }),
         "EntityState: kind 6 inconnu"},
        {"explosion kind 5", one_of_each([](Snapshot& s) {
             // The enum has a fixed underlying type, so it can hold 5 although no enumerator has
             // that value.
             std::get<Explosion>(s.events[0]).kind = static_cast<ExplosionKind>(5);
         }),
         "ExplosionKind 5 inconnu"},
        {"player slot 64", one_of_each([](Snapshot& s) { s.players[0].slot = 64; }),
         "PlayerState: slot 64 > 63"},
        {"name slot 255", one_of_each([](Snapshot& s) { s.players_info[0].slot = 255; }),
         "PlayerInfo: slot 255 > 63"},
        {"player origin NaN", one_of_each([](Snapshot& s) { s.players[0].origin[1] = kNan; }),
         "PlayerState: valeur non finie"},
        {"player velocity inf", one_of_each([](Snapshot& s) { s.players[0].velocity[2] = kInf; }),
         "PlayerState: valeur non finie"},
        {"player angle -inf", one_of_each([](Snapshot& s) { s.players[0].angles[0] = -kInf; }),
         "PlayerState: valeur non finie"},
        {"entity origin NaN", one_of_each([](Snapshot& s) { s.entities[0].origin[0] = kNan; }),
         "EntityState: valeur non finie"},
        {"entity velocity inf", one_of_each([](Snapshot& s) { s.entities[0].velocity[0] = kInf; }),
         "EntityState: valeur non finie"},
        {"explosion NaN",
         one_of_each([](Snapshot& s) { std::get<Explosion>(s.events[0]).position[2] = kNan; }),
         "Explosion: valeur non finie"},
        {"rail end inf", one_of_each([](Snapshot& s) { std::get<RailTrail>(s.events[2]).end[0] = kInf; }),
         "RailTrail: valeur non finie"},
        {"beam start NaN",
         one_of_each([](Snapshot& s) { std::get<LightningBeam>(s.events[5]).start[1] = kNan; }),
         "LightningBeam: valeur non finie"},
        {"sound -inf", one_of_each([](Snapshot& s) { std::get<Sound>(s.events[6]).position[0] = -kInf; }),
         "Sound: valeur non finie"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.bytes), c.error) << c.what;

    // The records those cases start from decode, and so do the kinds and slots at the limits.
    EXPECT_EQ(decode_error(one_of_each([](Snapshot&) {})), "(decoded)");
    // Entity kind 4 must decode although the game never produces it. Slot 63 and explosion kind 4
    // are the highest values accepted.
    EXPECT_EQ(decode_error(one_of_each([](Snapshot& s) {
                  s.entities[0].kind = 4;
                  s.players[0].slot = 63;
                  s.players_info[0].slot = 63;
                  s.events[0] = Explosion{{}, ExplosionKind::Bfg};
              })),
              "(decoded)");
}

TEST(Snapshot, NewMatchIsItsTagAlone) {
    Snapshot s;
    s.events = {server_event::NewMatch{}};
    const Bytes bytes = s.encode().value();
    // The 18 bytes of an empty snapshot plus the tag. Byte 16 is the event count, byte 17 the tag,
    // and byte 18 the name count.
    ASSERT_EQ(bytes.size(), 19u);
    EXPECT_EQ(bytes[16], 1);
    EXPECT_EQ(bytes[17], 5);
}

TEST(FixedNameToString, Cases) {
    struct Case {
        Bytes field;
        std::string want;
    };
    // Takes a string_view so that text with a zero inside keeps its length: "ab\0cd"sv puts "cd"
    // after the zero, and the case then shows that those bytes are ignored.
    auto field = [](std::string_view text, std::size_t size) {
        Bytes out(size, 0);
        std::memcpy(out.data(), text.data(), std::min(size, text.size()));
        return out;
    };
    const Case cases[] = {
        {field("abcdefghijklmnop", 16), "abcdefghijklmnop"},
        {field("abcdefghijklmno\xC3", 16), "abcdefghijklmno\uFFFD"},
        {field("Dan\xC3\xA9", 16), "Dan\xC3\xA9"},
        {field("ab\0cd"sv, 16), "ab"},
        {field("", 16), ""},
        {{}, ""},
        {field("\xE2\x82z\xFF", 16), "\uFFFDz\uFFFD"},  // one replacement per maximal bad sequence
        {field(std::string(96, 'w'), 96), std::string(96, 'w')},
        {field("hello", 96), "hello"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixed_name_to_string(c.field), c.want) << c.want;
    // The limit counts bytes, not characters: é takes two of the four, leaving room for a single
    // l.
    EXPECT_EQ(fixed_field<4>("héllo"), (std::array<std::uint8_t, 4>{'h', 0xC3, 0xA9, 'l'}));
    EXPECT_EQ(fixed_field<4>("h"), (std::array<std::uint8_t, 4>{'h', 0, 0, 0}));
}

}  // namespace
}  // namespace kr::net
