#pragma once
// SipHash-2-4 with a per-table random key, for tables whose keys a remote sender chooses:
// without the key, colliding addresses could be picked in advance to slow every lookup down.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <asio/ip/address.hpp>

#include "net/address.hpp"
#include "net/random.hpp"

namespace kr::net::internal {

using HashKey = std::array<std::uint64_t, 2>;

std::uint64_t siphash24(const HashKey& key, std::span<const std::uint8_t> bytes);

// A key from the random source; from std::random_device when that fails (a weaker key only
// costs speed under attack, the tables stay bounded).
HashKey random_hash_key(const RandomSource& random);

struct AddressHash {
    HashKey key{};
    std::size_t operator()(const SocketAddress& address) const;
};

struct IpHash {
    HashKey key{};
    std::size_t operator()(const asio::ip::address& ip) const;
};

}  // namespace kr::net::internal
