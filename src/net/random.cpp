/*
 * Fills a buffer from OpenSSL's generator, refusing sizes that its int length parameter cannot
 * hold.
 */
#include "net/random.hpp"

#include <climits>

#include <openssl/rand.h>

namespace kr::net {

bool system_random(std::span<std::uint8_t> out) {
    if (out.size() > static_cast<std::size_t>(INT_MAX)) return false;
    return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace kr::net
