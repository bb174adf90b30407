#pragma once
// The command line: the options krforge accepts, parsed once at start-up.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kr::engine {

struct Cli {
    std::optional<std::filesystem::path> base;
    std::vector<std::string> mods;
    std::optional<std::string> map;
    bool dedicated = false;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    std::optional<std::string> host;
    std::optional<std::string> connect;
    std::uint8_t max_clients = 8;
    std::uint8_t bots = 3;
    bool vr = false;
    bool spectate = false;
    std::optional<std::string> team;
    std::optional<std::filesystem::path> record;
    std::string gametype = "ffa";
    bool no_friendly_fire = false;
    std::optional<std::filesystem::path> play;
};

// The parser ended the program: help, version (code 0) or a malformed command line.
struct CliExit {
    int code = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

std::variant<Cli, CliExit> parse_cli(int argc, const char* const* argv);
std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args);  // args[0] is the program

}  // namespace kr::engine
