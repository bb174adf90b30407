#pragma once
// The HUD's pieces, each drawing itself or nothing from one frame's input; draw_hud calls them
// in order. Declared here for draw_hud and for tests that look at one piece alone.
#include <cstdint>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/ui/hud.hpp"

namespace kr::engine::hud {

inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

inline glm::vec4 with_alpha(glm::vec4 colour, float alpha) { return {colour.r, colour.g, colour.b, alpha}; }

inline void full_screen(const HudFrame& f, glm::vec4 colour) {
    f.layer.draw_rect(0.0f, 0.0f, f.width, f.height, colour);
}

// A text formatted into `out`, valid until `out` is used again: the HUD's texts are short and
// live for one draw_text call.
template <typename... Args>
std::string_view format_text(fmt::memory_buffer& out, fmt::format_string<Args...> format, Args&&... args) {
    out.clear();
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
    return {out.data(), out.size()};
}

// Screen effects and status panels (hud_status.cpp).
void underwater(const HudFrame& f, const HudInput& in);
void armor_flash(const HudFrame& f, const HudInput& in);
void low_ammo_strip(const HudFrame& f, const HudInput& in);
void hurt_flash(const HudFrame& f, const HudInput& in);
void powerup_flash(const HudFrame& f, const HudInput& in);
void lightning_flash(const HudFrame& f, const HudInput& in);
void position_line(const HudFrame& f, const HudInput& in);
void status_panel(const HudFrame& f, const HudInput& in);
void powerup_list(const HudFrame& f, const HudInput& in);
void weapon_panel(const HudFrame& f, const HudInput& in);
void holdable_label(const HudFrame& f, const HudInput& in);
void low_health_vignette(const HudFrame& f, const HudInput& in);
void explosion_tint(const HudFrame& f, const HudInput& in);

// Combat feedback (hud_combat.cpp).
void damage_numbers(const HudFrame& f, const HudInput& in);
void kill_feed(const HudFrame& f, const HudInput& in);
void crosshair(const HudFrame& f, const HudInput& in);
void hit_markers(const HudFrame& f, const HudInput& in);
void damage_direction(const HudFrame& f, const HudInput& in);
void radar_frame(const HudFrame& f, const HudInput& in);

// Why the player is not playing (hud_overlays.cpp).
void spectator_title(const HudFrame& f, const HudInput& in);
void death_screen(const HudFrame& f, const HudInput& in);
void spectating_banner(const HudFrame& f, const HudInput& in);

// One line of the scoreboard, rebuilt every frame.
struct ScoreRow {
    std::string name;
    std::optional<std::uint32_t> skill;  // 1..5, bots only
    std::uint32_t frags = 0;
    std::uint32_t deaths = 0;
    bool is_local = false;
    std::uint8_t team = 0;  // 0 none, 1 red, 2 blue
};
// The local row, the bots, then the remote players, in scoreboard order: red, blue, then the
// rest when any row has a team; more frags first, then fewer deaths; equal rows keep that order.
std::vector<ScoreRow> score_rows(const HudInput& in);
// The scoreboard, while its key is held or once the match has a result (hud_scoreboard.cpp).
void scoreboard(const HudFrame& f, const HudInput& in);

// How the match goes (hud_overlays.cpp).
void end_screen(const HudFrame& f, const HudInput& in);
void medal_notices(const HudFrame& f, const HudInput& in);
void streak_counter(const HudFrame& f, const HudInput& in);

// Screen furniture (hud_furniture.cpp).
void console_overlay(const HudFrame& f, const HudInput& in);  // or, closed, its hint
void product_mark(const HudFrame& f, const HudInput& in);
void speed_readout(const HudFrame& f, const HudInput& in);
void weapon_bar(const HudFrame& f, const HudInput& in);
void rear_warning(const HudFrame& f, const HudInput& in);

}  // namespace kr::engine::hud
