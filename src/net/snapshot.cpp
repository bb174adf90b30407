/*
 * Turns a client's world snapshot and its records into little-endian bytes and back, refusing
 * malformed input with an EngineError. Snapshot::encode checks the list sizes first, then appends
 * header, players, entities, pickups, events and names to one buffer. Snapshot::decode walks the
 * same order with a single ByteCursor that the record readers advance, so both sides must change
 * together: a field moved on one side misreads what follows it. The readers test the bytes left
 * before reading a record and test the values afterwards. Event tags come from the ServerEvent
 * variant's order, which the payload and name tables must follow.
 */
#include "net/snapshot.hpp"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "net/internal/lists.hpp"

namespace kr::net {
namespace {

using common::append_le;

common::EngineError network(std::string text) { return common::EngineError::network(std::move(text)); }

// Payload bytes and record name of each event, by tag - 1.
constexpr std::array<std::size_t, std::variant_size_v<ServerEvent>> kEventPayload = {13, 3,  25, 1,
                                                                                     0,  25, 13, 97};
// The array length comes from the variant, so one initializer too many fails to compile, but one
// too few leaves an empty name (and, in the table above, a payload of 0). A new event needs an
// entry in both tables at its variant index.
constexpr std::array<std::string_view, std::variant_size_v<ServerEvent>> kEventName = {
    "Explosion", "PlayerKilled", "RailTrail", "MatchEnded", "NewMatch", "LightningBeam", "Sound", "Chat",
};

// Three floats back to back with no count, so a vector is 12 bytes; the fixed wire sizes rest on
// that.
void append_vec3(std::vector<std::uint8_t>& out, const Vec3& v) {
    for (float f : v) append_le(out, f);
}

// The caller must already have checked that 12 bytes are left. It also runs the finite check
// itself, because only it knows which record to name in the error.
Vec3 read_vec3(ByteCursor& in) {
    Vec3 v;
    for (float& f : v) f = in.read<float>();
    return v;
}

bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

common::EngineError not_finite(std::string_view record) {
    return network(fmt::format("{}: valeur non finie", record));
}

// Writes the tag, then exactly the bytes that kEventPayload gives for that tag. Values are not
// validated here: an Explosion with kind 5 or a NaN position is written as it stands, and
// read_event is what refuses it. NewMatch matches no branch below, so its tag is its whole
// encoding.
void write_event(std::vector<std::uint8_t>& out, const ServerEvent& event) {
    append_le(out, static_cast<std::uint8_t>(event.index() + 1));
    std::visit(
        [&out](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, server_event::Explosion>) {
                append_vec3(out, e.position);
                append_le(out, static_cast<std::uint8_t>(e.kind));
            } else if constexpr (std::is_same_v<E, server_event::PlayerKilled>) {
                append_le(out, e.victim);
                append_le(out, e.killer);
                append_le(out, e.weapon);
            } else if constexpr (std::is_same_v<E, server_event::RailTrail> ||
                                 std::is_same_v<E, server_event::LightningBeam>) {
                append_vec3(out, e.start);
                append_vec3(out, e.end);
                append_le(out, e.shooter);
            } else if constexpr (std::is_same_v<E, server_event::MatchEnded>) {
                append_le(out, e.winner);
            } else if constexpr (std::is_same_v<E, server_event::Sound>) {
                append_le(out, e.sound);
                append_vec3(out, e.position);
            } else if constexpr (std::is_same_v<E, server_event::Chat>) {
                append_le(out, e.sender);
                // The whole 96-byte array goes out, zero padding included, with no length. With
                // the sender that makes the 97 bytes of the table.
                out.insert(out.end(), e.text.begin(), e.text.end());
            }
        },
        event);
}

// Reads a beam (rail or lightning) after its tag; `record` names it for the finite check.
template <class Beam>
Result<ServerEvent> read_beam(ByteCursor& in, std::string_view record) {
    Beam beam;
    beam.start = read_vec3(in);
    beam.end = read_vec3(in);
    beam.shooter = in.read<std::uint8_t>();
    // Tested after both vectors and the shooter are read, so a refused beam has still been
    // consumed whole from the cursor.
    if (!finite(beam.start) || !finite(beam.end)) return not_finite(record);
    return ServerEvent{beam};
}

// Works in three steps: read the tag, check that the event's full payload is there, then decode
// it. The single payload check covers the reads in the switch, so a case that reads more than its
// table entry would go past what was checked.
Result<ServerEvent> read_event(ByteCursor& in) {
    if (in.left() < 1) return network("ServerEvent: tag manquant");
    const auto tag = in.read<std::uint8_t>();
    // Tag 0 must be refused before the subtraction below, where it would wrap to a huge index.
    // With eight events the accepted tags are 1 to 8.
    if (tag < 1 || tag > kEventPayload.size()) return network(fmt::format("ServerEvent tag {} inconnu", tag));
    const std::size_t index = tag - 1;
    if (in.left() < kEventPayload[index])
        return network(fmt::format("{}: payload tronqué", kEventName[index]));
    // The case numbers are written out, while write_event derives its tag from the variant index.
    // Reordering the variant would change the tags sent without changing these cases.
    switch (tag) {
        case 1: {
            server_event::Explosion e;
            e.position = read_vec3(in);
            const auto kind = in.read<std::uint8_t>();
            // Checked on the raw byte, before the cast, so an ExplosionKind built here is one of
            // the four named values.
            if (kind < 1 || kind > 4) return network(fmt::format("ExplosionKind {} inconnu", kind));
            e.kind = static_cast<ExplosionKind>(kind);
            if (!finite(e.position)) return not_finite("Explosion");
            return ServerEvent{e};
        }
        case 2: {
            server_event::PlayerKilled e;
            e.victim = in.read<std::uint8_t>();
            e.killer = in.read<std::uint8_t>();
            e.weapon = in.read<std::uint8_t>();
            return ServerEvent{e};
        }
        case 3:
            return read_beam<server_event::RailTrail>(in, "RailTrail");
        case 4:
            return ServerEvent{server_event::MatchEnded{in.read<std::uint8_t>()}};
        case 5:
            return ServerEvent{server_event::NewMatch{}};
        case 6:
            return read_beam<server_event::LightningBeam>(in, "LightningBeam");
        case 7: {
            server_event::Sound e;
            e.sound = in.read<std::uint8_t>();
            e.position = read_vec3(in);
            if (!finite(e.position)) return not_finite("Sound");
            return ServerEvent{e};
        }
        // Only tag 8 gets here, since the range check above has removed the rest. A ninth event
        // without its own case would be decoded as Chat.
        default: {
            server_event::Chat e;
            e.sender = in.read<std::uint8_t>();
            const auto text = in.take(e.text.size());
            std::copy(text.begin(), text.end(), e.text.begin());
            return ServerEvent{e};
        }
    }
}

}  // namespace

// The leading 1 is the tag byte: NewMatch takes 1 byte and Chat 98.
std::size_t event_wire_size(const ServerEvent& event) { return 1 + kEventPayload[event.index()]; }

// Builds the joined list in `earlier`, which is taken by value, then moves it into `events`. The
// order stays oldest first, so trimming the front drops the oldest.
void prepend_events(std::vector<ServerEvent> earlier, std::vector<ServerEvent>& events, std::size_t keep) {
    earlier.insert(earlier.end(), std::make_move_iterator(events.begin()),
                   std::make_move_iterator(events.end()));
    // With 3 earlier events, 2 current ones and a keep of 4, the joined 5 lose their first. The
    // test also guards the iterator arithmetic: with fewer events than `keep`, `end() - keep`
    // would fall before the beginning.
    if (earlier.size() > keep)
        earlier.erase(earlier.begin(), earlier.end() - static_cast<std::ptrdiff_t>(keep));
    events = std::move(earlier);
}

// The wire order differs from the member order: origin is declared first but sent after deaths.
// The parts add up to kWireSize: 12 bytes through deaths, 36 for three vectors, 20 for ten ammo
// counts and 1 for the team.
void PlayerState::encode(std::vector<std::uint8_t>& out) const {
    append_le(out, slot);
    append_le(out, flags);
    append_le(out, health);
    append_le(out, armor);
    append_le(out, weapon);
    append_le(out, powerups);
    append_le(out, frags);
    append_le(out, deaths);
    append_vec3(out, origin);
    append_vec3(out, velocity);
    append_vec3(out, angles);
    for (auto count : ammo) append_le(out, count);
    append_le(out, team);
}

void EntityState::encode(std::vector<std::uint8_t>& out) const {
    append_le(out, id);
    append_le(out, kind);
    append_le(out, owner);
    append_vec3(out, origin);
    append_vec3(out, velocity);
}

void PickupState::encode(std::vector<std::uint8_t>& out) const {
    append_le(out, id);
    append_le(out, state);
}

void PlayerInfo::encode(std::vector<std::uint8_t>& out) const {
    append_le(out, slot);
    out.insert(out.end(), name.begin(), name.end());
}

// Reads the fields in the order PlayerState::encode writes them, after one size check for all 69
// bytes. When a record has both a bad slot and a non-finite real, the slot error is the one
// reported.
Result<PlayerState> read_player_state(ByteCursor& in) {
    if (in.left() < PlayerState::kWireSize) return network("PlayerState: tronqué");
    PlayerState p;
    p.slot = in.read<std::uint8_t>();
    p.flags = in.read<std::uint8_t>();
    p.health = in.read<std::int16_t>();
    p.armor = in.read<std::int16_t>();
    p.weapon = in.read<std::uint8_t>();
    p.powerups = in.read<std::uint8_t>();
    p.frags = in.read<std::int16_t>();
    p.deaths = in.read<std::int16_t>();
    p.origin = read_vec3(in);
    p.velocity = read_vec3(in);
    p.angles = read_vec3(in);
    for (auto& count : p.ammo) count = in.read<std::int16_t>();
    p.team = in.read<std::uint8_t>();
    // Consumers index 64-entry tables and shift masks by the slot.
    if (p.slot >= kMaxSlots) return network(fmt::format("PlayerState: slot {} > 63", p.slot));
    if (!finite(p.origin) || !finite(p.velocity) || !finite(p.angles)) return not_finite("PlayerState");
    return p;
}

Result<EntityState> read_entity_state(ByteCursor& in) {
    if (in.left() < EntityState::kWireSize) return network("EntityState: tronqué");
    EntityState e;
    e.id = in.read<std::uint32_t>();
    e.kind = in.read<std::uint8_t>();
    e.owner = in.read<std::uint8_t>();
    e.origin = read_vec3(in);
    e.velocity = read_vec3(in);
    // A range test, so kKindUnused (4) is accepted along with the kinds in use. It holds only
    // while the kinds stay contiguous between kKindRocket and kKindBfg.
    if (e.kind < EntityState::kKindRocket || e.kind > EntityState::kKindBfg) {
        return network(fmt::format("EntityState: kind {} inconnu", e.kind));
    }
    if (!finite(e.origin) || !finite(e.velocity)) return not_finite("EntityState");
    return e;
}

Result<PickupState> read_pickup_state(ByteCursor& in) {
    if (in.left() < PickupState::kWireSize) return network("PickupState: tronqué");
    PickupState p;
    p.id = in.read<std::uint16_t>();
    p.state = in.read<std::uint8_t>();
    return p;
}

Result<PlayerInfo> read_player_info(ByteCursor& in) {
    if (in.left() < PlayerInfo::kWireSize) return network("PlayerInfo: tronqué");
    PlayerInfo info;
    info.slot = in.read<std::uint8_t>();
    const auto name = in.take(info.name.size());
    std::copy(name.begin(), name.end(), info.name.begin());
    if (info.slot >= kMaxSlots) return network(fmt::format("PlayerInfo: slot {} > 63", info.slot));
    return info;
}

// The limit is tested before the first append, which is what leaves `out` untouched on failure. It
// also keeps the count within its single byte.
Result<void> write_events(std::vector<std::uint8_t>& out, std::span<const ServerEvent> events) {
    if (events.size() > kMaxEvents)
        return network(fmt::format("events: trop ({} > {})", events.size(), kMaxEvents));
    append_le(out, static_cast<std::uint8_t>(events.size()));
    for (const auto& event : events) write_event(out, event);
    return ok();
}

Result<std::vector<ServerEvent>> read_events(ByteCursor& in) {
    if (in.left() < 1) return network("events_count tronqué");
    const std::size_t count = in.read<std::uint8_t>();
    if (count > kMaxEvents) return network(fmt::format("events_count {} > {}", count, kMaxEvents));
    std::vector<ServerEvent> events;
    events.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // KR_TRY leaves at the first bad event, dropping those already read; the cursor stays
        // wherever that event's reader stopped.
        KR_TRY(auto event, read_event(in));
        events.push_back(std::move(event));
    }
    return events;
}

std::string fixed_name_to_string(std::span<const std::uint8_t> field) {
    // If the field has no zero byte, the search ends at field.end() and the whole field is the
    // text, so a 16-byte name needs no terminator. An empty field gives an empty string.
    const auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
    return common::utf8_lossy(field.first(static_cast<std::size_t>(zero - field.begin())));
}

namespace internal {

// The label is the start of the message and the numbers are added here: "Snapshot: trop de
// joueurs" with 65 and 64 gives "Snapshot: trop de joueurs (65 > 64)".
Result<void> check_count(std::string_view label, std::size_t count, std::size_t max) {
    if (count > max) return network(fmt::format("{} ({} > {})", label, count, max));
    return ok();
}

// Both counts are narrowed to u16 without a check, so the caller must have limited them, as
// Snapshot::encode does. A list of 65536 would otherwise announce 0 and still write its records.
void write_entities_and_pickups(std::vector<std::uint8_t>& out, const std::vector<EntityState>& entities,
                                const std::vector<PickupState>& pickups) {
    append_le(out, static_cast<std::uint16_t>(entities.size()));
    for (const auto& e : entities) e.encode(out);
    append_le(out, static_cast<std::uint16_t>(pickups.size()));
    for (const auto& p : pickups) p.encode(out);
}

// Appends to the caller's vectors as it goes, so after an error they may hold the records read so
// far. Snapshot::decode passes the lists of a local snapshot, which is discarded on failure.
Result<void> read_entities_and_pickups(ByteCursor& in, std::string_view message,
                                       std::vector<EntityState>& entities,
                                       std::vector<PickupState>& pickups) {
    if (in.left() < 2) return network(fmt::format("{}: entity_count tronqué", message));
    const std::size_t entity_count = in.read<std::uint16_t>();
    if (entity_count > Snapshot::kMaxEntities) {
        return network(fmt::format("{}: entity_count {} > max", message, entity_count));
    }
    // Safe to reserve straight from the count, which is at most 256 by now.
    entities.reserve(entity_count);
    for (std::size_t i = 0; i < entity_count; ++i) {
        KR_TRY(auto e, read_entity_state(in));
        entities.push_back(e);
    }
    if (in.left() < 2) return network(fmt::format("{}: pickup_count tronqué", message));
    const std::size_t pickup_count = in.read<std::uint16_t>();
    // The count is the peer's word: reserve only what the bytes left can hold.
    if (pickup_count * PickupState::kWireSize <= in.left()) pickups.reserve(pickup_count);
    // When the count promises more than the bytes left, the reserve is skipped and this loop fails
    // at the first short record. A count of 65535 with 2 bytes left stops at once with
    // "PickupState: tronqué".
    for (std::size_t i = 0; i < pickup_count; ++i) {
        KR_TRY(auto p, read_pickup_state(in));
        pickups.push_back(p);
    }
    return ok();
}

std::size_t events_wire_size(const std::vector<ServerEvent>& events) {
    std::size_t size = 1;
    for (const auto& event : events) size += event_wire_size(event);
    return size;
}

}  // namespace internal

// All five limits are tested before the buffer is created, which fixes the order of the errors and
// lets the narrowing casts below keep their values.
Result<std::vector<std::uint8_t>> Snapshot::encode() const {
    KR_TRYV(internal::check_count("Snapshot: trop de joueurs", players.size(), kMaxPlayers));
    KR_TRYV(internal::check_count("Snapshot: trop d'entités", entities.size(), kMaxEntities));
    // Counts travel as u16: more would wrap and misalign everything after them.
    KR_TRYV(internal::check_count("Snapshot: trop de pickups", pickups.size(), kMaxPickups));
    KR_TRYV(internal::check_count("events: trop", events.size(), kMaxEvents));
    if (players_info.size() > kMaxPlayersInfo) return network("Snapshot: trop de players_info");

    std::vector<std::uint8_t> out;
    out.reserve(wire_size());
    append_le(out, kTag);
    append_le(out, server_time);
    append_le(out, command_ack);
    append_le(out, slot);
    append_le(out, static_cast<std::uint16_t>(players.size()));
    for (const auto& p : players) p.encode(out);
    internal::write_entities_and_pickups(out, entities, pickups);
    // write_events tests the event count again for its other callers; here the check above has
    // already passed, so it does not fail.
    KR_TRYV(write_events(out, events));
    append_le(out, static_cast<std::uint8_t>(players_info.size()));
    for (const auto& info : players_info) info.encode(out);
    return out;
}

// Must follow encode term by term, because encode reserves its buffer from it. The bare numbers
// are count fields: 2 for entities, 2 for pickups and 1 for names, while kHeaderSize already
// includes the player count. An empty snapshot gives 12 + 2 + 2 + 1 + 1 = 18.
std::size_t Snapshot::wire_size() const {
    return kHeaderSize + PlayerState::kWireSize * players.size() + 2 +
           EntityState::kWireSize * entities.size() + 2 + PickupState::kWireSize * pickups.size() +
           internal::events_wire_size(events) + 1 + PlayerInfo::kWireSize * players_info.size();
}

Result<Snapshot> Snapshot::decode(std::span<const std::uint8_t> message) {
    // Covers the reads through player_count: 1 + 4 + 4 + 1 + 2 bytes.
    if (message.size() < kHeaderSize) return network("Snapshot: header tronqué");
    ByteCursor in(message);
    const auto tag = in.read<std::uint8_t>();
    if (tag != kTag) return network(fmt::format("Snapshot: tag {} != {}", tag, kTag));
    Snapshot out;
    out.server_time = in.read<std::uint32_t>();
    out.command_ack = in.read<std::uint32_t>();
    out.slot = in.read<std::uint8_t>();
    const std::size_t player_count = in.read<std::uint16_t>();
    if (player_count > kMaxPlayers)
        return network(fmt::format("Snapshot: player_count {} > max", player_count));
    out.players.reserve(player_count);
    for (std::size_t i = 0; i < player_count; ++i) {
        KR_TRY(auto p, read_player_state(in));
        out.players.push_back(p);
    }
    KR_TRYV(internal::read_entities_and_pickups(in, "Snapshot", out.entities, out.pickups));
    KR_TRY(out.events, read_events(in));
    // encode writes a count byte even for zero names, so this is the shorter form of the same
    // thing. Such a message grows by one byte when encoded again.
    if (in.left() == 0) return out;  // no names
    const std::size_t info_count = in.read<std::uint8_t>();
    if (info_count > kMaxPlayersInfo) {
        return network(fmt::format("Snapshot: players_info count {} > max", info_count));
    }
    out.players_info.reserve(info_count);
    for (std::size_t i = 0; i < info_count; ++i) {
        KR_TRY(auto info, read_player_info(in));
        out.players_info.push_back(info);
    }
    return out;
}

}  // namespace kr::net
