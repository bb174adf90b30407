#pragma once
// The window lifecycle's decisions, kept pure so they can be checked without a display: the
// window size from the command line and the video cvars, the menu's resolution row, the
// KR_SPAWN_BOTS and KR_AUTOSHOT variables, mouse look, the frame time step, and the config
// save at loop exit (a temporary file renamed over the config file, an unreadable one kept aside).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

namespace kr::engine {

struct WindowRequest {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool fullscreen = false;
    bool operator==(const WindowRequest&) const = default;
};

// A saved r_width/r_height wins only over the command line's default 1280/720; full screen when
// r_fullscreen exists and is not 0. Absent cvars count as not set.
WindowRequest decide_window_size(std::uint32_t cli_width, std::uint32_t cli_height,
                                 std::optional<std::int32_t> r_width, std::optional<std::int32_t> r_height,
                                 std::optional<std::int32_t> r_fullscreen);

// Index of the menu's window size nearest to (width, height) by |dw| + |dh|; the lower index on
// a tie.
std::size_t nearest_resolution(std::uint32_t width, std::uint32_t height);

// How many test bots KR_SPAWN_BOTS asks for: an optional "+" then decimal digits that fit 64
// bits, else 0. More than 255 is capped at 255 with a warning (each bot costs a full set-up).
inline constexpr std::uint8_t kMaxSpawnBots = 255;
std::uint8_t spawn_bot_count(const std::optional<std::string>& value);

// The look cvars as mouse look uses them: absent or non-finite values take the defaults, so a
// "nan" from a config file cannot poison the view; sensitivity is floored at 0.
struct LookSettings {
    float sensitivity = 5.0f;
    float m_pitch = 0.022f;
    float m_yaw = 0.022f;
};
LookSettings look_settings(std::optional<float> sensitivity, std::optional<float> m_pitch,
                           std::optional<float> m_yaw);

inline constexpr float kRailZoomSensitivity = 0.33f;
inline constexpr float kMaxMouseDelta = 500.0f;

// Turns the view by one raw mouse motion: deltas clamped to ±500, yaw kept in [0, 360), pitch
// in [-89, 89]. `zoomed` applies the railgun zoom factor. A turn whose result is not finite
// (huge finite cvars can overflow) leaves the angles as they were.
void apply_mouse_look(glm::vec3& angles, double dx, double dy, const LookSettings& look, bool zoomed);

// The frame's time step from the time since the previous frame: negative counts as 0, and 0.1 s
// at most (also when the elapsed time is not a number).
inline constexpr float kMaxFrameTime = 0.1f;
float frame_time_step(double elapsed_seconds);

// The game time KR_AUTOSHOT asks for; none when unset, not UTF-8 or not a number.
std::optional<float> autoshot_time(const std::optional<std::string>& value);

// The folder screenshots go to: "screenshots" beside the config file. None without a config
// path or when it has no parent folder.
std::optional<std::filesystem::path> screenshot_folder(
    const std::optional<std::filesystem::path>& config_path);

// krconfig.cfg -> krconfig.cfg.tmp.
std::filesystem::path config_temp_path(const std::filesystem::path& config_path);

// krconfig.cfg -> krconfig.cfg.bad: where a config file that could not be read is kept.
std::filesystem::path config_bad_path(const std::filesystem::path& config_path);

// Writes `text` to the config file through a temporary file beside it, logging each outcome
// (target kr::app). No path: a debug line and nothing written. A failed rename falls back to
// writing the config file directly.
// `unreadable` is the config file the restore could not read (App::unreadable_config). When it
// is the file about to be replaced, it is first renamed to its .bad path (replacing an older
// one) and reset; when that rename fails the save is skipped, so the file is never overwritten.
void save_config(const std::optional<std::filesystem::path>& config_path, std::string_view text,
                 std::optional<std::filesystem::path>* unreadable = nullptr);

}  // namespace kr::engine
