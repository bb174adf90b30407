/*
 * Computes what changed between two snapshots, carries it as bytes and lays it back over the same
 * baseline. The diff and apply steps index players by slot and pickups by id, so the order of
 * those input lists does not matter. Encoding and decoding follow one fixed field order. The dirty
 * mask ties the steps together: its set bits, taken from the lowest up, pair with the player list
 * one to one, and apply relies on that pairing without checking it.
 */
#include "net/delta.hpp"

#include <array>
#include <bit>
#include <map>

#include <fmt/format.h>

#include "common/bytes.hpp"
#include "net/internal/lists.hpp"

namespace kr::net {
namespace {

using common::append_le;

common::EngineError network(std::string text) { return common::EngineError::network(std::move(text)); }

// Players by slot; a later player of the same slot replaces an earlier one, slots past 63 are
// left out. The pointers borrow from the list.
using SlotTable = std::array<const PlayerState*, kMaxSlots>;

SlotTable slot_table(const std::vector<PlayerState>& players) {
    SlotTable table{};
    for (const auto& p : players) {
        if (p.slot < kMaxSlots) table[p.slot] = &p;
    }
    return table;
}

// Id to state; a later duplicate id replaces an earlier one.
std::map<std::uint16_t, std::uint8_t> pickup_map(const std::vector<PickupState>& pickups) {
    std::map<std::uint16_t, std::uint8_t> map;
    for (const auto& p : pickups) map[p.id] = p.state;
    return map;
}

constexpr std::uint8_t kPickupPresent = 1;

}  // namespace

SnapshotDelta SnapshotDelta::diff(const Snapshot& baseline, const Snapshot& current) {
    SnapshotDelta out;
    const SlotTable before = slot_table(baseline.players);
    const SlotTable now = slot_table(current.players);
    for (std::size_t s = 0; s < kMaxSlots; ++s) {
        // A slot that is empty now is skipped even when the baseline filled it, so a departure
        // leaves no entry. Changes in slots 2 and 9 give the mask 0x204 and a list holding slot 2,
        // then slot 9.
        if (now[s] == nullptr || (before[s] != nullptr && *before[s] == *now[s])) continue;
        out.players.push_back(*now[s]);
        out.dirty_players_bits |= std::uint64_t{1} << s;
    }

    // Holds the baseline pickups not yet matched. With 0, 7 and 14 in the baseline and 0, 14 and
    // 30 now, 30 is listed as new and 7 is what remains at the end.
    auto left = pickup_map(baseline.pickups);
    for (const auto& p : current.pickups) {
        const auto it = left.find(p.id);
        if (it == left.end()) {
            out.pickups.push_back(p);
            continue;
        }
        if (it->second != p.state) out.pickups.push_back(p);
        // A repeated id in the current list finds nothing here the second time and is listed
        // again, so its last state still wins in apply.
        left.erase(it);
    }
    // Snapshots list the taken pickups, so one the baseline lists and this step does not has come
    // back; without a line of its own the receiver would keep it taken.
    for (const auto& [id, state] : left) out.pickups.push_back({id, kPickupPresent});

    out.entities = current.entities;
    out.events = current.events;
    out.server_time = current.server_time;
    out.command_ack = current.command_ack;
    out.slot = current.slot;
    out.baseline_time = baseline.server_time;
    return out;
}

std::size_t SnapshotDelta::wire_size() const {
    // The two 2s are the entity and pickup counts. An empty delta takes 23 + 2 + 2 and one byte
    // for the event block, 28 in all.
    return kHeaderSize + PlayerState::kWireSize * players.size() + 2 +
           EntityState::kWireSize * entities.size() + 2 + PickupState::kWireSize * pickups.size() +
           internal::events_wire_size(events);
}

Result<std::vector<std::uint8_t>> SnapshotDelta::encode() const {
    // The mask has 64 bits, so this count also fits the single byte written for it.
    const auto bits = static_cast<std::size_t>(std::popcount(dirty_players_bits));
    if (bits != players.size()) {
        return network(
            fmt::format("SnapshotDelta: dirty_players_bits popcount={} != Vec len {}", bits, players.size()));
    }
    // The limits are checked before the output is allocated, so an oversized list costs no work.
    KR_TRYV(internal::check_count("SnapshotDelta: trop d'entités", entities.size(), Snapshot::kMaxEntities));
    KR_TRYV(internal::check_count("SnapshotDelta: trop de pickups", pickups.size(), Snapshot::kMaxPickups));
    KR_TRYV(internal::check_count("events: trop", events.size(), kMaxEvents));

    std::vector<std::uint8_t> out;
    out.reserve(wire_size());
    append_le(out, kTag);
    append_le(out, server_time);
    append_le(out, command_ack);
    append_le(out, slot);
    append_le(out, baseline_time);
    append_le(out, dirty_players_bits);
    append_le(out, static_cast<std::uint8_t>(bits));
    for (const auto& p : players) p.encode(out);
    internal::write_entities_and_pickups(out, entities, pickups);
    KR_TRYV(write_events(out, events));
    return out;
}

Result<SnapshotDelta> SnapshotDelta::decode(std::span<const std::uint8_t> message) {
    // The fixed fields are read without a check of their own; this one covers them: 1 + 4 + 4 + 1
    // + 4 + 8 + 1 = 23 bytes.
    if (message.size() < kHeaderSize) return network("SnapshotDelta: header tronqué");
    ByteCursor in(message);
    const auto tag = in.read<std::uint8_t>();
    if (tag != kTag) return network(fmt::format("SnapshotDelta: tag {} != {}", tag, kTag));
    SnapshotDelta out;
    out.server_time = in.read<std::uint32_t>();
    out.command_ack = in.read<std::uint32_t>();
    out.slot = in.read<std::uint8_t>();
    out.baseline_time = in.read<std::uint32_t>();
    out.dirty_players_bits = in.read<std::uint64_t>();
    const std::size_t count = in.read<std::uint8_t>();
    const auto bits = static_cast<std::size_t>(std::popcount(out.dirty_players_bits));
    // Must come before the reserve and the loop: it bounds the count to 64 and makes the mask
    // alone enough to drive the reads.
    if (count != bits) return network(fmt::format("SnapshotDelta: popcount fil {} ≠ bits {}", count, bits));

    out.players.reserve(count);
    // Clearing the lowest set bit steps through the slots in increasing order: 0b10100 gives bit
    // 2, then bit 4.
    for (std::uint64_t mask = out.dirty_players_bits; mask != 0; mask &= mask - 1) {
        const auto bit = std::countr_zero(mask);
        KR_TRY(auto p, read_player_state(in));
        // The receiver tracks players by this field: it must agree with the table position.
        if (p.slot != bit) return network(fmt::format("SnapshotDelta: slot {} ≠ bit {}", p.slot, bit));
        out.players.push_back(p);
    }
    KR_TRYV(internal::read_entities_and_pickups(in, "SnapshotDelta", out.entities, out.pickups));
    KR_TRY(out.events, read_events(in));
    return out;
}

Snapshot SnapshotDelta::apply(const Snapshot& baseline, const SnapshotDelta& delta) {
    SlotTable table = slot_table(baseline.players);
    auto next = delta.players.begin();
    for (std::size_t s = 0; s < kMaxSlots && next != delta.players.end(); ++s) {
        // The mask bit, not the player's own slot field, chooses the place. The table then mixes
        // pointers into the baseline and the delta, and both must stay alive until the players are
        // copied below.
        if ((delta.dirty_players_bits >> s) & 1) table[s] = &*next++;
    }

    Snapshot out;
    // Walking the table puts the players in slot order, whatever order the baseline had.
    for (const auto* p : table) {
        if (p != nullptr) out.players.push_back(*p);
    }
    auto pickups = pickup_map(baseline.pickups);
    for (const auto& p : delta.pickups) pickups[p.id] = p.state;
    out.pickups.reserve(pickups.size());
    for (const auto& [id, state] : pickups) out.pickups.push_back({id, state});

    out.entities = delta.entities;
    out.events = delta.events;
    out.players_info = baseline.players_info;
    out.server_time = delta.server_time;
    out.command_ack = delta.command_ack;
    out.slot = delta.slot;
    return out;
}

}  // namespace kr::net
