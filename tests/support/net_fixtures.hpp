#pragma once
// Snapshots for the network codec tests and benchmarks: every field set to a distinct value,
// reals including -0 and a subnormal, events cycling through every tag.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "net/address.hpp"
#include "net/snapshot.hpp"

namespace kr::testsupport {

// `players` players in slots 0.. with names (the name of slot 5 cut inside a character),
// `entities` projectiles of every kind, `pickups` taken pickups, `events` events.
net::Snapshot make_snapshot(std::size_t players, std::size_t entities, std::size_t pickups,
                            std::size_t events);

// The bytes of a text, and an out-of-band datagram: FF FF FF FF, then `rest` as it is.
std::vector<std::uint8_t> text_bytes(std::string_view text);
std::vector<std::uint8_t> oob_datagram(std::string_view rest);

// The n-th of many distinct source addresses in 10.0.0.0/8 (16 ports per IP), for floods of
// forged senders.
net::SocketAddress spoofed_address(std::uint32_t n);

// The largest valid snapshot: 64 players and names, 256 entities, 64 events, 40 pickups.
net::Snapshot maximal_snapshot();

}  // namespace kr::testsupport
