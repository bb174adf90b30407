#pragma once
// What Snapshot and SnapshotDelta share past their headers: the entity and pickup lists, and
// the encoder's count checks. `message` names the message kind in the texts.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "net/snapshot.hpp"
#include "net/wire.hpp"

namespace kr::net::internal {

// "{label} ({count} > {max})" when count is above max, e.g. "Snapshot: trop d'entités (257 > 256)".
Result<void> check_count(std::string_view label, std::size_t count, std::size_t max);

void write_entities_and_pickups(std::vector<std::uint8_t>& out, const std::vector<EntityState>& entities,
                                const std::vector<PickupState>& pickups);
Result<void> read_entities_and_pickups(ByteCursor& in, std::string_view message,
                                       std::vector<EntityState>& entities, std::vector<PickupState>& pickups);

// The exact encoded size of an event block.
std::size_t events_wire_size(const std::vector<ServerEvent>& events);

}  // namespace kr::net::internal
