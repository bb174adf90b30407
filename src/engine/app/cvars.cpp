/*
 * Registers the App's console variables with their defaults and overlays the values saved in the
 * user's config file. restore_config reads the whole file, checks that it is UTF-8 and only then
 * hands it to the registry. No failure is thrown from here: each outcome is logged and returned as
 * a ConfigRead value, so start-up can go on with the defaults. A missing path or file is normal
 * and logged at debug level, while an unreadable file earns a warning.
 */
#include "engine/app/cvars.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <variant>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/app/version.hpp"

namespace kr::engine {
namespace {

constexpr const char* kTarget = "kr::app";
constexpr std::uint32_t kArchive = common::CvarFlags::ARCHIVE;
constexpr std::uint32_t kInit = common::CvarFlags::INIT;

// Empty marker that gives "no such file" its own variant alternative, so the caller need not
// inspect an error code.
struct NotFound {};

// The whole file as UTF-8 text; NotFound apart from the other failures, which differ in level.
// Non-blocking, so a pipe at that path reads as empty instead of stalling start-up.
std::variant<std::string, NotFound, common::EngineError> read_text_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return NotFound{};
        return common::EngineError::io_os(errno);
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the call before any data arrived, so the read is simply
            // repeated.
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            return common::EngineError::io_os(error);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked on the complete text, because a multi-byte character may be split between two buffer
    // fills.
    if (auto bad = common::validate_utf8(text)) return common::EngineError::utf8(*bad);
    return text;
}

}  // namespace

// g_godmode lacks the archive flag, and version carries the init flag instead of it.
const std::array<CvarDefault, 25> kAppCvars{{
    {"sensitivity", "5.0", kArchive},
    {"m_pitch", "0.022", kArchive},
    {"m_yaw", "0.022", kArchive},
    {"cl_forwardspeed", "400", kArchive},
    {"cl_sidespeed", "350", kArchive},
    {"r_gamma", "1.0", kArchive},
    {"cg_playertint", "1.0,1.0,1.0", kArchive},
    {"s_volume", "0.8", kArchive},
    {"s_sfxvolume", "1.0", kArchive},
    {"s_musicvolume", "0.25", kArchive},
    {"s_musicpath", "", kArchive},
    {"cg_fovaspect", "0", kArchive},
    {"cg_fov", "90", kArchive},
    {"r_hdr", "0", kArchive},
    {"r_skybox", "env/skybox_clouds", kArchive},
    {"g_godmode", "0", 0},
    {"br_bots", "0", kArchive},
    {"m_smoothing", "0.0", kArchive},
    {"r_bloom", "1", kArchive},
    {"r_vsync", "1", kArchive},
    {"r_width", "1920", kArchive},
    {"r_height", "1080", kArchive},
    {"r_fullscreen", "1", kArchive},
    {"bot_skill", "3", kArchive},
    {"version", kVersion, kInit},
}};

void register_app_cvars(common::CvarRegistry& cvars) {
    for (const auto& cvar : kAppCvars) cvars.register_cvar(cvar.name, cvar.value, cvar.flags);
}

ConfigRead restore_config(common::CvarRegistry& cvars, const std::optional<std::filesystem::path>& path) {
    if (!path) {
        KR_DEBUG(kTarget, "config: pas de répertoire user détecté, prefs non-persistées");
        return ConfigRead::NoPath;
    }
    auto read = read_text_file(*path);
    if (std::holds_alternative<NotFound>(read)) {
        KR_DEBUG(kTarget, "config: pas de {} (premier lancement)", path->string());
        return ConfigRead::Missing;
    }
    if (const auto* error = std::get_if<common::EngineError>(&read)) {
        KR_WARN(kTarget, "config: lecture {} : {}", path->string(), *error);
        return ConfigRead::Unreadable;
    }
    // Bad entries do not fail the restore: the result is Restored even when the report lists
    // errors.
    const common::ConfigLoadReport report = cvars.load_config(std::get<std::string>(read));
    KR_INFO(kTarget, "config: {} restaurée(s) depuis {} ({} erreur(s))", report.applied, path->string(),
            report.errors.size());
    // Only the first kShownConfigErrors messages are printed, so a badly damaged file cannot flood
    // the log; the line above gives the full count.
    for (std::size_t i = 0; i < report.errors.size() && i < kShownConfigErrors; ++i) {
        KR_WARN(kTarget, "config: {}", report.errors[i]);
    }
    return ConfigRead::Restored;
}

}  // namespace kr::engine
