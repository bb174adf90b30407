#pragma once
// Program start-up steps that need no window: the base-folder search, the data mounts, the
// game type and the network mode asked for on the command line.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/ip/udp.hpp>

#include "common/result.hpp"
#include "engine/app/paths.hpp"
#include "engine/startup/cli.hpp"
#include "filesystem/vfs.hpp"

namespace kr::engine {

enum class GameType : std::uint8_t { FreeForAll = 0, TeamDeathmatch = 1, CaptureTheFlag = 2 };
std::string_view to_string(GameType type);

// ASCII-lower-cased exact match; anything unknown is free-for-all.
GameType parse_game_type(std::string_view text);

using SocketAddress = asio::ip::udp::endpoint;

// "1.2.3.4:27960" or "[::1]:27960", numbers only: a host name is never looked up. The error
// is the reason shown in the fallback warning.
Result<SocketAddress, std::string> parse_socket_address(std::string_view text);
std::string to_string(const SocketAddress& address);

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

// --play, else --connect, else --host, else solo; a bad address logs and gives solo.
NetModeRequest choose_net_mode(const Cli& cli, GameType game_type, bool friendly_fire);

// Install folders probed after the working folder. Windows store and retail paths; none on
// other systems (they would be probed as relative paths there).
std::vector<std::filesystem::path> install_folders();

// --base, else $KR_BASE holding basekr/pak0.pk3, else ".", else the install folders, else "."
// with a warning. Logs "vfs: base = {}".
std::filesystem::path resolve_base_folder(const Cli& cli, const EnvGetter& env = process_env,
                                          const std::vector<std::filesystem::path>& installs = install_folders());

// Mounts basekr, each mod, then assets (from the working folder); the first failing root
// leaves an empty file system.
std::shared_ptr<const filesystem::Vfs> build_vfs(const std::filesystem::path& base,
                                                 const std::vector<std::string>& mods,
                                                 const std::filesystem::path& working_folder = ".");

}  // namespace kr::engine
