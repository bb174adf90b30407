#pragma once
// Socket addresses of the network code: an IPv4 or IPv6 address with a port, written
// "1.2.3.4:27960" or "[::1]:27960".
#include <string>

#include <fmt/format.h>
#include <asio/ip/udp.hpp>

namespace kr::net {

using SocketAddress = asio::ip::udp::endpoint;

// IPv6 addresses in brackets, so the port separator stays unambiguous.
std::string to_string(const SocketAddress& address);

}  // namespace kr::net

template <>
struct fmt::formatter<kr::net::SocketAddress> : fmt::formatter<std::string_view> {
    auto format(const kr::net::SocketAddress& address, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::net::to_string(address), ctx);
    }
};
