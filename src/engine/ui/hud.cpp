/*
 * Paints one frame of the HUD: draw_hud packs the target and the game time into a HudFrame, then
 * hands that frame and the input to the piece functions one after another. The order of those
 * calls is the paint order, so moving a call changes which piece ends up on top. Pieces that make
 * no sense for a spectator are skipped here, not inside the pieces. The other functions are
 * drawing and layout helpers shared by the pieces, and nothing is stored between calls.
 */
#include "engine/ui/hud.hpp"

#include <array>
#include <cmath>

#include "common/numeric.hpp"
#include "engine/ui/hud_widgets.hpp"

namespace kr::engine {

namespace {

constexpr float kBarWidth = 78.0f;
constexpr float kBarHeight = 6.0f;

// The short tags of the weapons, in Weapon order.
constexpr std::array<std::string_view, game::kWeaponCount> kWeaponTags = {
    "GAUNTLET", "MG", "SG", "GL", "RL", "LG", "RG", "PG", "BFG",
};

}  // namespace

float hud_right_edge(float w, float h) {
    const float w169 = h * 16.0f / 9.0f;
    // At 2560 x 1080 the 16:9 width is 1920, so R is (2560 + 1920) / 2 = 2240. At 1920 x 1080 or
    // narrower R is the window's own edge.
    return w > w169 ? (w + w169) / 2.0f : w;
}

HudFrame hud_frame(const HudTarget& target, float game_time) {
    const float w = static_cast<float>(target.width);
    const float h = static_cast<float>(target.height);
    return {target.layer, w, h, hud_right_edge(w, h), w / 2.0f, h / 2.0f, game_time, target.view_proj};
}

void draw_shadowed_text(renderer::TextLayer& layer, float x, float y, float scale, glm::vec4 colour,
                        std::string_view text, float shadow_alpha, float offset) {
    // The shadow goes first so that the text covers it.
    layer.draw_text(x + offset, y + offset, scale, {0.0f, 0.0f, 0.0f, shadow_alpha}, text);
    layer.draw_text(x, y, scale, colour, text);
}

void draw_border(renderer::TextLayer& layer, float w, float h, float b, glm::vec4 colour) {
    layer.draw_rect(0.0f, 0.0f, w, b, colour);
    layer.draw_rect(0.0f, h - b, w, b, colour);
    // The sides start below the top strip and are 2b shorter, so a translucent colour is not
    // blended twice in the corners.
    layer.draw_rect(0.0f, b, b, h - 2.0f * b, colour);
    layer.draw_rect(w - b, b, b, h - 2.0f * b, colour);
}

void draw_hud_bar(renderer::TextLayer& layer, float x, float y, float fraction, const glm::vec3& colour_empty,
                  const glm::vec3& colour_full) {
    // One pixel larger on each side than the track, which leaves a dark rim around it.
    layer.draw_rect(x - 1.0f, y - 1.0f, kBarWidth + 2.0f, kBarHeight + 2.0f, {0.0f, 0.0f, 0.0f, 0.65f});
    layer.draw_rect(x, y, kBarWidth, kBarHeight, {0.10f, 0.12f, 0.16f, 0.85f});
    // clamp01 turns NaN into an empty bar; the colour below then never sees it.
    const float fill = kBarWidth * common::clamp01(fraction);
    if (fill < 0.5f) return;
    const glm::vec3 colour = colour_empty + fraction * (colour_full - colour_empty);
    layer.draw_rect(x, y, fill, kBarHeight, {colour, 0.95f});
    layer.draw_rect(x, y, fill, 1.0f, {1.0f, 1.0f, 1.0f, 0.35f});
}

std::string_view kill_cause_label(std::string_view cause) {
    for (const game::Weapon w : game::kAllWeapons) {
        // The tags are indexed by the weapon's value, so the table must keep the enum's order.
        if (cause == game::to_string(w)) return kWeaponTags[game::value_of(w)];
    }
    return cause;
}

void draw_hud(const HudTarget& target, const HudInput& in) {
    const HudFrame f = hud_frame(target, in.game_time);
    hud::underwater(f, in);
    hud::armor_flash(f, in);
    // Also hidden while the player waits to respawn, unlike the other pieces skipped here.
    if (!in.spectating && !in.respawn_pending) hud::low_ammo_strip(f, in);
    hud::hurt_flash(f, in);
    if (!in.spectating) hud::powerup_flash(f, in);
    hud::lightning_flash(f, in);
    hud::position_line(f, in);
    if (!in.spectating) hud::status_panel(f, in);
    hud::powerup_list(f, in);
    hud::damage_numbers(f, in);
    hud::kill_feed(f, in);
    if (!in.spectating) hud::weapon_panel(f, in);
    hud::holdable_label(f, in);
    hud::crosshair(f, in);
    hud::hit_markers(f, in);
    hud::low_health_vignette(f, in);
    hud::damage_direction(f, in);
    hud::radar_frame(f, in);
    hud::explosion_tint(f, in);
    hud::spectator_title(f, in);
    hud::death_screen(f, in);
    hud::spectating_banner(f, in);
    hud::scoreboard(f, in);
    hud::end_screen(f, in);
    hud::console_overlay(f, in);
    hud::medal_notices(f, in);
    hud::product_mark(f, in);
    hud::speed_readout(f, in);
    hud::weapon_bar(f, in);
    hud::rear_warning(f, in);
    hud::streak_counter(f, in);
}

}  // namespace kr::engine
