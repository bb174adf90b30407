#pragma once
// The HUD's pieces, each drawing itself or nothing from one frame's input; draw_hud calls them
// in order. Declared here for draw_hud and for tests that look at one piece alone.
#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "engine/ui/hud.hpp"

namespace kr::engine::hud {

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

}  // namespace kr::engine::hud
