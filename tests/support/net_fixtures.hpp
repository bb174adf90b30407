#pragma once
// Snapshots for the network codec tests and benchmarks: every field set to a distinct value,
// reals including -0 and a subnormal, events cycling through every tag.
#include <cstddef>

#include "net/snapshot.hpp"

namespace kr::testsupport {

// `players` players in slots 0.. with names (the name of slot 5 cut inside a character),
// `entities` projectiles of every kind, `pickups` taken pickups, `events` events.
net::Snapshot make_snapshot(std::size_t players, std::size_t entities, std::size_t pickups,
                            std::size_t events);

// The largest valid snapshot: 64 players and names, 256 entities, 64 events, 40 pickups.
net::Snapshot maximal_snapshot();

}  // namespace kr::testsupport
