#pragma once
// The start-up options the App is built with: the game type and the network mode asked for.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "net/address.hpp"

namespace kr::engine {

enum class GameType : std::uint8_t { FreeForAll = 0, TeamDeathmatch = 1, CaptureTheFlag = 2 };
std::string_view to_string(GameType type);

// ASCII-lower-cased exact match; anything unknown is free-for-all.
GameType parse_game_type(std::string_view text);

using net::SocketAddress;
using net::to_string;

// "1.2.3.4:27960" or "[::1]:27960", numbers only: a host name is never looked up. The error
// is the reason shown in the fallback warning.
Result<SocketAddress, std::string> parse_socket_address(std::string_view text);

namespace net_request {
struct Demo {
    std::filesystem::path path;
};
struct Client {
    SocketAddress server;
};
struct Server {
    SocketAddress bind;
    std::uint8_t max_clients;
    GameType game_type;
    bool friendly_fire;
};
struct Solo {};
}  // namespace net_request
using NetModeRequest = std::variant<net_request::Demo, net_request::Client, net_request::Server, net_request::Solo>;

}  // namespace kr::engine
