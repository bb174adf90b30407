#pragma once
// Program start-up steps that need no window: the base-folder search, the data mounts and the
// network mode chosen from the command line.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "engine/app/paths.hpp"
#include "engine/app/start_options.hpp"
#include "engine/startup/cli.hpp"
#include "filesystem/vfs.hpp"

namespace kr::engine {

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
