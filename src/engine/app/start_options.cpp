/*
 * Turns start-up text into a game type or a numeric socket address. Game types never fail, as
 * unknown text falls back to free-for-all, whereas a bad address comes back as an error string.
 * The address is split into host and port first, and only then does asio parse the host.
 */
#include "engine/app/start_options.hpp"

#include <system_error>

#include "common/text.hpp"

namespace kr::engine {

std::string_view to_string(GameType type) {
    switch (type) {
        case GameType::FreeForAll: return "FreeForAll";
        case GameType::TeamDeathmatch: return "TeamDeathmatch";
        case GameType::CaptureTheFlag: return "CaptureTheFlag";
    }
    return "FreeForAll";
}

GameType parse_game_type(std::string_view text) {
    const std::string t = common::ascii_lower(text);
    if (t == "tdm" || t == "team" || t == "teamdm" || t == "team-dm" || t == "team_dm") {
        return GameType::TeamDeathmatch;
    }
    if (t == "ctf" || t == "flag" || t == "capture") return GameType::CaptureTheFlag;
    return GameType::FreeForAll;
}

Result<SocketAddress, std::string> parse_socket_address(std::string_view text) {
    const std::string invalid = "invalid socket address syntax";
    std::string_view host;
    std::string_view port;
    bool v6 = false;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The colon must follow the bracket directly, so [::1] without a port is refused here.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return invalid;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        v6 = true;
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return invalid;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        // A second colon means an IPv6 address without brackets: ::1:80 would split into ::1 and
        // 80, and is refused as ambiguous.
        if (host.find(':') != std::string_view::npos) return invalid;
    }
    // Five digits at most keep value at 99999 or below, so it cannot overflow before the range
    // check.
    if (port.empty() || port.size() > 5) return invalid;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return invalid;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return invalid;
    std::error_code ec;
    const std::string host_text(host);
    asio::ip::address address;
    // The brackets decide the family, so an IPv4 address inside them is refused.
    if (v6) {
        address = asio::ip::make_address_v6(host_text, ec);
    } else {
        address = asio::ip::make_address_v4(host_text, ec);
    }
    if (ec) return invalid;
    return SocketAddress(address, static_cast<unsigned short>(value));
}

}  // namespace kr::engine
