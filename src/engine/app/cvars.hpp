#pragma once
// The App's 25 cvars with their defaults and flags, and the restore of the user's saved settings
// from the config file, with its report lines.
//
//   register_app_cvars(*cvars);
//   restore_config(*cvars, config_file_path(env));
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/cvar.hpp"

namespace kr::engine {

struct CvarDefault {
    std::string_view name;
    std::string_view value;
    std::uint32_t flags;
};

// In registration order. g_godmode alone is not saved; version is read-only.
extern const std::array<CvarDefault, 25> kAppCvars;

void register_app_cvars(common::CvarRegistry& cvars);

// How many config errors the restore prints; the rest are only counted.
inline constexpr std::size_t kShownConfigErrors = 4;

// What the restore found at the config path.
enum class ConfigRead { NoPath, Missing, Unreadable, Restored };

// Applies the config file over the registered defaults. No path, a missing file or an unreadable
// one (not UTF-8 included) leaves the cvars as they are, each with its own log line. The App
// remembers an unreadable file so that the exit save does not overwrite it.
ConfigRead restore_config(common::CvarRegistry& cvars, const std::optional<std::filesystem::path>& path);

}  // namespace kr::engine
