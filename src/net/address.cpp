/*
 * Turns an endpoint into text, choosing the bracketed form by address family.
 */
#include "net/address.hpp"

namespace kr::net {

std::string to_string(const SocketAddress& address) {
    // An IPv4-mapped IPv6 address counts as v6 too and gets brackets.
    if (address.address().is_v6())
        return fmt::format("[{}]:{}", address.address().to_string(), address.port());
    return fmt::format("{}:{}", address.address().to_string(), address.port());
}

}  // namespace kr::net
