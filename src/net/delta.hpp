#pragma once
// SnapshotDelta (tag 3): a Snapshot told against a baseline Snapshot the client holds. Changed
// players travel by slot under a 64-bit mask; entities and events travel whole; pickups only
// when new or changed; names not at all. Only full snapshots serve as baselines.
//
//   auto delta = SnapshotDelta::diff(baseline, current);          // server
//   KR_TRY(auto bytes, delta.encode());
//   KR_TRY(auto back, SnapshotDelta::decode(bytes));               // client
//   Snapshot rebuilt = SnapshotDelta::apply(baseline, back);
//
// Wire: tag u8, server_time u32, command ack u32, slot u8, baseline_time u32, mask u64, count
// u8 (the mask's popcount), 69-byte players, then entities, pickups and the event block as in
// Snapshot.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "net/snapshot.hpp"

namespace kr::net {

struct SnapshotDelta {
    static constexpr std::uint8_t kTag = 3;
    static constexpr std::size_t kHeaderSize = 23;

    std::vector<PlayerState> players;  // changed or new, in increasing slot order
    std::vector<EntityState> entities;
    std::vector<PickupState> pickups;  // new or changed against the baseline
    std::vector<ServerEvent> events;
    std::uint64_t dirty_players_bits = 0;  // bit s: the player of slot s is listed
    std::uint32_t server_time = 0;
    std::uint32_t command_ack = 0;
    std::uint32_t baseline_time = 0;  // server_time of the baseline
    std::uint8_t slot = 0;

    // Players are compared field by field (reals as numbers). A pickup the baseline lists and
    // the current snapshot does not came back: it is listed with state 1, present.
    static SnapshotDelta diff(const Snapshot& baseline, const Snapshot& current);
    // Errors, in this order: "SnapshotDelta: dirty_players_bits popcount={} != Vec len {}",
    // "SnapshotDelta: trop d'entités ({} > {})", "SnapshotDelta: trop de pickups ({} > {})",
    // "events: trop ({} > {})".
    Result<std::vector<std::uint8_t>> encode() const;
    // Bytes after the event block are ignored. A listed player must carry the slot of its mask
    // bit ("SnapshotDelta: slot {} ≠ bit {}").
    static Result<SnapshotDelta> decode(std::span<const std::uint8_t> message);
    // The length encode gives when it succeeds.
    std::size_t wire_size() const;
    // The baseline with the delta's players put at their mask bits, its pickups laid over the
    // baseline's (sorted by id), the delta's entities, events and header, the baseline's names.
    // Does not look at baseline_time: the caller checks it first.
    static Snapshot apply(const Snapshot& baseline, const SnapshotDelta& delta);

    bool operator==(const SnapshotDelta&) const = default;
};

}  // namespace kr::net
