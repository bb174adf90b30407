#pragma once
// Per-user paths (config file, screenshots) and the base-folder probe.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kr::engine {

// Reads one environment variable as raw bytes; none when unset. Tests inject their own.
using EnvGetter = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// <per-user folder>/kr-forge/krconfig.cfg from APPDATA, XDG_CONFIG_HOME, HOME (+ .config) or
// USERPROFILE, the first that is set and valid UTF-8 (APPDATA may be empty; the others not).
std::optional<std::filesystem::path> config_file_path(const EnvGetter& env = process_env);

// True when <folder>/basekr/pak0.pk3 exists and is not a directory (links followed).
bool has_base_pak(const std::filesystem::path& folder);

// The next screenshot number in `folder`: the largest shot-N.tga plus one, 1 when the folder
// cannot be listed. 64 bits, so the largest 32-bit number cannot wrap onto shot-0000.
std::uint64_t next_screenshot_number(const std::filesystem::path& folder);
std::string screenshot_file_name(std::uint64_t number);  // "shot-{:04}.tga"

}  // namespace kr::engine
