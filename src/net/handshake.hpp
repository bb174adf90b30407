#pragma once
// The challenge handshake's shared vocabulary: the client's ConnState and the HandshakeAction a
// handshake step asks of the client connection. Sending is always the caller's job.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace kr::net {

enum class ConnState : std::uint8_t {
    Disconnected,
    Challenging,
    Connecting,
    Connected,
};

// The state's name ("Disconnected", ...), as the failure texts and retry logs show it.
std::string_view to_string(ConnState state);

namespace handshake_action {
struct None {
    bool operator==(const None&) const = default;
};
// Send this datagram to the server.
struct Send {
    std::vector<std::uint8_t> datagram;
    bool operator==(const Send&) const = default;
};
// The server accepted the client.
struct Connected {
    std::uint32_t challenge = 0;
    bool operator==(const Connected&) const = default;
};
// The handshake failed; the text says why.
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
}  // namespace handshake_action
using HandshakeAction = std::variant<handshake_action::None, handshake_action::Send,
                                     handshake_action::Connected, handshake_action::Failed>;

}  // namespace kr::net

template <>
struct fmt::formatter<kr::net::ConnState> : fmt::formatter<std::string_view> {
    auto format(kr::net::ConnState state, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::net::to_string(state), ctx);
    }
};
