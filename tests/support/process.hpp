#pragma once
// Runs a program as a child process and collects its exit status and output, for tests of
// process-wide behaviour (logging set-up, the command line, start-up).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/pk3_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::testsupport {

struct ProcessResult {
    int exit_code = -1;  // -1 when it could not start or did not exit normally
    std::string out;
    std::string err;
};

// `env_changes` maps a variable to its value, or to none to remove it; the rest of the
// environment is inherited.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env_changes = {},
                          const std::string& working_folder = {});

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The environment changes that run the game on its own under `root`: its config in root/cfg,
// its home in root/home, Mesa's software OpenGL, plain log lines at the built-in filter, and no
// test bots.
EnvChanges isolated_game_env(const std::filesystem::path& root);

// The first screenshot (shot-NNNN.tga) the game wrote anywhere below `root`.
std::optional<std::filesystem::path> find_screenshot(const std::filesystem::path& root);

// The game `program` run isolated under `tree` in a 64 x 48 window, with `pak` as its only
// base pak, a config without full screen and its screenshot (and exit) after 1 s of game
// time; `args` follow on the command line and `env` adds to or overrides the environment.
ProcessResult run_small_game(const std::string& program, const TempTree& tree, const Pk3Writer& pak,
                             const std::vector<std::string>& args, const EnvChanges& env = {});

}  // namespace kr::testsupport
