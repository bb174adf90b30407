/*
 * Turns raw settings, optional strings, mouse deltas and elapsed times into bounded values, and
 * saves the config text. The conversions keep no state: absent or unusable input falls back to a
 * default, zero or an empty result. Saving writes a temporary file first, moves an unreadable
 * config aside if there is one, and only then renames the temporary file over the config path.
 */
#include "engine/window/lifecycle.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/app/menu.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kTarget = "kr::app";

std::string os_error_text(const std::error_code& ec) {
    return common::to_string(common::EngineError::io_os(ec.value()));
}

// Creates or truncates `path` and writes all of `text`.
std::error_code write_whole_file(const std::filesystem::path& path, std::string_view text) {
    // Cleared so that a failure which sets no errno is reported as EIO and not as some older
    // error.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return {errno ? errno : EIO, std::generic_category()};
    const std::size_t written = text.empty() ? 0 : std::fwrite(text.data(), 1, text.size(), file);
    // Taken before fclose, which can overwrite errno.
    const int write_errno = errno;
    // Closing flushes buffered data, so a write error such as a full disk may show up only here.
    const bool closed = std::fclose(file) == 0;
    if (written != text.size()) return {write_errno ? write_errno : EIO, std::generic_category()};
    if (!closed) return {errno ? errno : EIO, std::generic_category()};
    return {};
}

float finite_or(std::optional<float> value, float fallback) {
    return value && std::isfinite(*value) ? *value : fallback;
}

float clamp_delta(double delta) {
    // Needed before the clamp: fmin and fmax drop a NaN argument, which would turn NaN into a full
    // kMaxMouseDelta turn.
    if (std::isnan(delta)) return 0.0f;
    return std::fmax(-kMaxMouseDelta, std::fmin(kMaxMouseDelta, static_cast<float>(delta)));
}

// Moves the unreadable config file out of the save's way. False when it is still there.
bool keep_unreadable_config(const std::filesystem::path& path) {
    const std::filesystem::path bad = config_bad_path(path);
    std::error_code ec;
    // Replaces a .bad file kept from an earlier save.
    std::filesystem::rename(path, bad, ec);
    if (!ec) {
        KR_WARN(kTarget, "config: {} illisible, conservé sous {}", path.string(), bad.string());
        return true;
    }
    // Removed while the game ran: nothing left to lose.
    if (ec == std::errc::no_such_file_or_directory) return true;
    KR_WARN(kTarget, "config: {} illisible et non déplacé ({}), sauvegarde annulée", path.string(),
            os_error_text(ec));
    return false;
}

}  // namespace

WindowRequest decide_window_size(std::uint32_t cli_width, std::uint32_t cli_height,
                                 std::optional<std::int32_t> r_width, std::optional<std::int32_t> r_height,
                                 std::optional<std::int32_t> r_fullscreen) {
    WindowRequest request{cli_width, cli_height, false};
    // 1280 and 720 count as no choice made on the command line, and each side is judged alone:
    // 1280x900 with r_width 1920 and r_height 1080 gives 1920x900.
    if (cli_width == 1280 && r_width && *r_width > 0) request.width = static_cast<std::uint32_t>(*r_width);
    if (cli_height == 720 && r_height && *r_height > 0)
        request.height = static_cast<std::uint32_t>(*r_height);
    request.fullscreen = r_fullscreen && *r_fullscreen != 0;
    return request;
}

std::size_t nearest_resolution(std::uint32_t width, std::uint32_t height) {
    std::size_t best = 0;
    // Negative means nothing measured yet, so the first entry is always taken; on a tie the
    // earlier entry stays.
    std::int64_t best_distance = -1;
    for (std::size_t i = 0; i < kResolutions.size(); ++i) {
        // The distance is the width difference plus the height difference. Widening to 64 bits
        // first keeps a smaller requested size from wrapping around.
        const std::int64_t distance = std::llabs(std::int64_t{width} - kResolutions[i].width) +
                                      std::llabs(std::int64_t{height} - kResolutions[i].height);
        if (best_distance < 0 || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

// Accepts decimal digits with one optional leading plus: "+3" gives 3, while "-3", " 3" and ""
// give 0.
std::uint8_t spawn_bot_count(const std::optional<std::string>& value) {
    if (!value || !common::is_valid_utf8(*value)) return 0;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return 0;
    std::uint64_t count = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since the product itself could wrap. For digit 6 the limit is
        // 1844674407370955160, so 18446744073709551616 is refused and yields 0, not the cap.
        if (count > (UINT64_MAX - digit) / 10) return 0;  // does not fit 64 bits
        count = count * 10 + digit;
    }
    if (count > kMaxSpawnBots) {
        KR_WARN(kTarget, "KR_SPAWN_BOTS={} : plafonné à {} bots", count, kMaxSpawnBots);
        return kMaxSpawnBots;
    }
    return static_cast<std::uint8_t>(count);
}

LookSettings look_settings(std::optional<float> sensitivity, std::optional<float> m_pitch,
                           std::optional<float> m_yaw) {
    const LookSettings defaults;
    LookSettings look;
    // A negative sensitivity becomes 0, which stops mouse look; m_pitch and m_yaw may stay
    // negative, which reverses their axis.
    look.sensitivity = std::fmax(finite_or(sensitivity, defaults.sensitivity), 0.0f);
    look.m_pitch = finite_or(m_pitch, defaults.m_pitch);
    look.m_yaw = finite_or(m_yaw, defaults.m_yaw);
    return look;
}

void apply_mouse_look(glm::vec3& angles, double dx, double dy, const LookSettings& look, bool zoomed) {
    float sens = look.sensitivity;
    if (zoomed) sens *= kRailZoomSensitivity;
    const float mx = clamp_delta(dx);
    const float my = clamp_delta(dy);
    float yaw = std::fmod(angles.y - mx * sens * look.m_yaw, 360.0f);
    // fmod keeps the sign of its first argument: yaw 10 turned by 30 gives -20, stored as 340.
    if (yaw < 0.0f) yaw += 360.0f;
    const float pitch = std::fmax(-89.0f, std::fmin(89.0f, angles.x + my * sens * look.m_pitch));
    // An infinite or NaN yaw comes out of fmod as NaN. Both angles then keep their old values, so
    // a bad turn never lands in the view by halves.
    if (!std::isfinite(yaw) || !std::isfinite(pitch)) return;
    angles.x = pitch;
    angles.y = yaw;
}

float frame_time_step(double elapsed_seconds) {
    // Written as a negated comparison because every comparison with NaN is false; a plain >= test
    // would let NaN through to the cast.
    if (!(elapsed_seconds < kMaxFrameTime)) return kMaxFrameTime;  // NaN lands here too
    if (elapsed_seconds < 0.0) return 0.0f;
    return static_cast<float>(elapsed_seconds);
}

std::optional<float> autoshot_time(const std::optional<std::string>& value) {
    if (!value || !common::is_valid_utf8(*value)) return std::nullopt;
    return common::parse_f32(*value);
}

std::optional<std::filesystem::path> screenshot_folder(
    const std::optional<std::filesystem::path>& config_path) {
    // A bare file name has no parent folder and gives no result; "user/kr.cfg" gives
    // "user/screenshots".
    if (!config_path || !config_path->has_parent_path()) return std::nullopt;
    return config_path->parent_path() / "screenshots";
}

std::filesystem::path config_temp_path(const std::filesystem::path& config_path) {
    std::filesystem::path temp = config_path;
    // Swaps the extension where config_bad_path appends to the name: "kr.ini" becomes "kr.cfg.tmp"
    // here and "kr.ini.bad" there. Both stay in the config's own folder, so the renames do not
    // cross file systems.
    temp.replace_extension("cfg.tmp");
    return temp;
}

std::filesystem::path config_bad_path(const std::filesystem::path& config_path) {
    std::filesystem::path bad = config_path;
    bad += ".bad";
    return bad;
}

// `unreadable` may be null; otherwise it can hold the path of a config that must be kept aside,
// and it is emptied once that is done. Failures are logged, not returned.
void save_config(const std::optional<std::filesystem::path>& config_path, std::string_view text,
                 std::optional<std::filesystem::path>* unreadable) {
    if (!config_path) {
        KR_DEBUG(kTarget, "config: sortie sans répertoire user, rien à écrire");
        return;
    }
    const std::filesystem::path& path = *config_path;
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            KR_WARN(kTarget, "config: mkdir {} : {}", path.parent_path().string(), os_error_text(ec));
            return;
        }
    }
    const std::filesystem::path temp = config_temp_path(path);
    if (auto ec = write_whole_file(temp, text)) {
        KR_WARN(kTarget, "config: write {} : {}", temp.string(), os_error_text(ec));
        return;
    }
    std::error_code ec;
    // Only now, so that a failed write above leaves the unreadable file where it was.
    if (unreadable && *unreadable == path) {
        // On failure the old file stays in place, the temporary one is dropped and `unreadable`
        // remains set, so a later save tries the move again.
        if (!keep_unreadable_config(path)) {
            std::filesystem::remove(temp, ec);
            return;
        }
        // Without this, the next save would move the good config written below to .bad.
        unreadable->reset();
    }
    // Replaces an existing config in one step, with the full text already written to the temporary
    // file.
    std::filesystem::rename(temp, path, ec);
    if (!ec) {
        KR_INFO(kTarget, "config: sauvegardée dans {}", path.string());
        return;
    }
    // Falls back to writing the text directly into the config path, for cases where the file can
    // be written but not replaced. The temporary file is left behind.
    KR_WARN(kTarget, "config: rename {} → {} : {}", temp.string(), path.string(), os_error_text(ec));
    (void)write_whole_file(path, text);
}

}  // namespace kr::engine
