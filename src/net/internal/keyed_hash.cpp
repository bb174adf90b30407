/*
 * Hashes an IP or a socket address for a table lookup. The address is flattened into a small stack
 * buffer, the port is appended for a socket address, and siphash24 mixes the used bytes with the
 * key held in the hash object. Equal addresses hash alike only under the same key, so a table must
 * keep its key while it holds entries.
 */
#include "net/internal/keyed_hash.hpp"

#include <algorithm>
#include <random>

#include "common/bytes.hpp"

namespace kr::net::internal {
namespace {

// b must stay within 1 to 63, since a shift by 64 is undefined; the rounds use 13 to 32.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    // The word enters v3 before the two rounds and v0 after them; swapping the two gives other
    // hashes.
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

// Family, address bytes, scope and port: everything that tells two endpoints apart.
std::size_t ip_bytes(const asio::ip::address& ip, std::array<std::uint8_t, 24>& out) {
    if (ip.is_v4()) {
        const auto bytes = ip.to_v4().to_bytes();
        // The family byte keeps an IPv4 address apart from its IPv4-mapped IPv6 form, which
        // therefore hashes as another key.
        out[0] = 4;
        std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
        return 1 + bytes.size();
    }
    const auto v6 = ip.to_v6();
    const auto bytes = v6.to_bytes();
    out[0] = 6;
    std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
    const auto scope = static_cast<std::uint32_t>(v6.scope_id());
    // The scope fills bytes 17 to 20, low byte first. With 21 bytes used, the 24-byte buffer still
    // has room for the two port bytes.
    for (int i = 0; i < 4; ++i) out[17 + i] = static_cast<std::uint8_t>(scope >> (8 * i));
    return 21;
}

}  // namespace

std::uint64_t siphash24(const HashKey& key, std::span<const std::uint8_t> bytes) {
    SipState s{0x736f6d6570736575ULL ^ key[0], 0x646f72616e646f6dULL ^ key[1], 0x6c7967656e657261ULL ^ key[0],
               0x7465646279746573ULL ^ key[1]};
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(common::read_le<std::uint64_t>(bytes, i));
    // The top byte holds the length modulo 256 and the 0 to 7 leftover bytes sit below it. For 23
    // bytes, whole is 16, bytes 16 to 22 fill the low 56 bits and the top byte is 23.
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
    for (std::size_t i = whole; i < bytes.size(); ++i)
        last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - whole));
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

HashKey random_hash_key(const RandomSource& random) {
    std::array<std::uint8_t, 16> bytes{};
    // Calling an empty std::function throws, so it is tested first. After a failed fill all 16
    // bytes are overwritten, and nothing partial reaches the key.
    if (!random || !random(bytes)) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
    }
    return {common::read_le<std::uint64_t>(bytes, 0), common::read_le<std::uint64_t>(bytes, 8)};
}

std::size_t AddressHash::operator()(const SocketAddress& address) const {
    std::array<std::uint8_t, 24> bytes{};
    std::size_t size = ip_bytes(address.address(), bytes);
    bytes[size++] = static_cast<std::uint8_t>(address.port());
    bytes[size++] = static_cast<std::uint8_t>(address.port() >> 8);
    return static_cast<std::size_t>(siphash24(key, std::span(bytes).first(size)));
}

std::size_t IpHash::operator()(const asio::ip::address& ip) const {
    std::array<std::uint8_t, 24> bytes{};
    const std::size_t size = ip_bytes(ip, bytes);
    return static_cast<std::size_t>(siphash24(key, std::span(bytes).first(size)));
}

}  // namespace kr::net::internal
