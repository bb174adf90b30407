// The HUD pieces that report the player's own condition: screen effects, the status panel, the
// powerup list, the weapon panel, the holdable label and the position line.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>

#include "common/numeric.hpp"
#include "engine/ui/hud_widgets.hpp"

namespace kr::engine::hud {

namespace {

using namespace hud_colour;

// Used only as the number after the slash in the FRAGS line; nothing here ends a match on it.
constexpr std::uint32_t kFragLimit = 20;

struct PowerupStyle {
    std::string_view label;
    glm::vec3 colour;
};
// Entry i styles powerup_timers[i], so the order here must follow the powerup indices. An extra
// entry fails to compile, but a missing one would silently leave an empty label in black.
constexpr std::array<PowerupStyle, game::kPowerupCount> kPowerupStyles = {{
    {"QUAD", {0.35f, 0.55f, 1.0f}},
    {"HASTE", {1.0f, 0.78f, 0.25f}},
    {"REGEN", {0.45f, 1.0f, 0.4f}},
    {"ENVIRO", {1.0f, 1.0f, 0.35f}},
    {"INVIS", {0.85f, 0.85f, 1.0f}},
    {"FLIGHT", {0.85f, 0.5f, 1.0f}},
}};

}  // namespace

void underwater(const HudFrame& f, const HudInput& in) {
    if (!in.underwater) return;
    const float t = f.t;
    // The tint's alpha swings between 0.22 and 0.28, 0.7 times a second.
    full_screen(f, {0.08f, 0.28f, 0.55f, 0.22f + 0.06f * (0.5f + 0.5f * std::sin(kTwoPi * 0.7f * t))});
    // The bar is full at 12 or more: 6 left gives 0.5 and a fill 120 pixels wide.
    const float air = common::clamp01(in.air_left / 12.0f);
    const float bx = (f.width - 240.0f) / 2.0f;
    const float by = f.height - 72.0f;
    f.layer.draw_rect(bx - 2.0f, by - 2.0f, 244.0f, 12.0f, {0.0f, 0.0f, 0.0f, 0.55f});
    glm::vec4 colour{0.3f, 0.85f, 1.0f, 0.9f};
    // Exhausted air is tested first because it would also pass the low-air test. Amber begins
    // below 0.33 * 12 = 3.96; at zero the fill turns red and its green channel pulses.
    if (in.air_left <= 0.0f) {
        colour = {1.0f, 0.15f + 0.2f * (0.5f + 0.5f * std::sin(kTwoPi * 2.5f * t)), 0.15f, 0.9f};
    } else if (air < 0.33f) {
        colour = {1.0f, 0.75f, 0.15f, 0.9f};
    }
    // At least 2 % of the width, 4.8 pixels, is filled so that the pulsing red stays visible with
    // no air left.
    f.layer.draw_rect(bx, by, 240.0f * std::fmax(air, 0.02f), 8.0f, colour);
}

void armor_flash(const HudFrame& f, const HudInput& in) {
    // Written as a negated comparison so that a NaN time also draws nothing; the other timed
    // flashes use the same form.
    if (!(in.armor_flash_until > f.t)) return;
    // The border holds full strength until the last quarter second, then fades out linearly.
    const float k = common::clamp01((in.armor_flash_until - f.t) * 4.0f);
    draw_border(f.layer, f.width, f.height, 24.0f, {0.25f, 0.85f, 1.0f, 0.45f * k});
}

void low_ammo_strip(const HudFrame& f, const HudInput& in) {
    if (!(in.low_ammo > 0.001f)) return;
    const float l = in.low_ammo;
    // The absolute value folds the sine, so the strip peaks four times a second and not twice; the
    // factor stays between 0.6 and 1.
    const float pulse = 0.6f + 0.4f * std::fabs(std::sin(kTwoPi * 2.0f * f.t));
    // Height, redness and opacity all grow with low_ammo: at 1 the strip is 22 pixels high and
    // reaches an alpha of 0.75.
    const float h = 6.0f + 16.0f * l;
    f.layer.draw_rect(0.0f, f.height - h, f.width, h,
                      {1.0f, 0.55f - 0.4f * l, 0.15f - 0.1f * l, (0.3f + 0.45f * l) * pulse});
}

void hurt_flash(const HudFrame& f, const HudInput& in) {
    if (!(in.hurt_until > f.t)) return;
    // Fades over the final 0.35 s: with 0.175 s left k is 0.5, giving the border an alpha of 0.275
    // and the wash 0.05.
    const float k = common::clamp01((in.hurt_until - f.t) / 0.35f);
    draw_border(f.layer, f.width, f.height, 32.0f, {1.0f, 0.15f, 0.12f, 0.55f * k});
    full_screen(f, {0.4f, 0.0f, 0.0f, 0.1f * k});
}

void powerup_flash(const HudFrame& f, const HudInput& in) {
    if (!(in.powerup_flash_until > f.t)) return;
    const float k = common::clamp01((in.powerup_flash_until - f.t) / 0.55f);
    const glm::vec3 rgb{in.powerup_flash_colour};
    // The wash fades with the square of k and the border linearly, so the border outlasts it: at k
    // = 0.5 their alphas are 0.1125 and 0.325.
    full_screen(f, {rgb, 0.45f * k * k});
    draw_border(f.layer, f.width, f.height, 18.0f, {rgb, 0.65f * k});
}

void lightning_flash(const HudFrame& f, const HudInput& in) {
    if (!(in.lightning_flash_until > f.t)) return;
    const float k = common::clamp01((in.lightning_flash_until - f.t) / 0.12f);
    // The cube makes the flash drop quickly: halfway through its 0.12 s the alpha is already down
    // from 0.55 to about 0.07.
    full_screen(f, {0.92f, 0.95f, 1.0f, 0.55f * k * k * k});
}

void position_line(const HudFrame& f, const HudInput& in) {
    fmt::memory_buffer text;
    const glm::vec3& p = in.player_origin;
    // Each coordinate is rounded to a whole number and padded to six characters, so the columns
    // hold still while the player moves.
    draw_shadowed_text(f.layer, 8.0f, 8.0f, 1.6f, kMutedGrey,
                       format_text(text, "pos {:>6.0f} {:>6.0f} {:>6.0f}", p.x, p.y, p.z));
}

void status_panel(const HudFrame& f, const HudInput& in) {
    const float px = f.right - 208.0f;
    const float pr = f.right - 8.0f;
    f.layer.draw_rect(px, 8.0f, 200.0f, 104.0f, kPanel);
    f.layer.draw_rect(px, 8.0f, 200.0f, 2.0f, kPanelAccent);
    f.layer.draw_rect(px, 111.0f, 200.0f, 1.0f, kPanelRule);

    // One buffer serves every line of the panel, so each line must be drawn before the next is
    // formatted.
    fmt::memory_buffer text;
    // Red up to 25, gold from 26 to 50, white above. The low health vignette uses the same limit
    // of 25.
    const glm::vec4 health_colour = in.health < 26 ? kDangerRed : in.health < 51 ? kWarningGold : kWhite;
    // Health below zero is shown as 0.
    draw_shadowed_text(f.layer, px + 10.0f, 16.0f, 2.0f, health_colour,
                       format_text(text, "HP {:>3}", std::max(in.health, 0)));
    // max_health 0 gives inf (full) for a live player and NaN (empty) for a dead one.
    draw_hud_bar(f.layer, pr - 86.0f, 21.0f,
                 common::clamp01(static_cast<float>(in.health) / static_cast<float>(in.max_health)),
                 {1.0f, 0.25f, 0.2f}, {0.3f, 0.9f, 0.4f});

    draw_shadowed_text(f.layer, px + 10.0f, 34.0f, 2.0f, kWhite, format_text(text, "ARM {:>3}", in.armor));
    draw_hud_bar(f.layer, pr - 86.0f, 39.0f, common::clamp01(static_cast<float>(in.armor) / 200.0f),
                 {0.25f, 0.5f, 0.65f}, {0.3f, 0.85f, 1.0f});

    // The right column ends 10 pixels left of the panel's right edge.
    const auto right_aligned = [&](float y, glm::vec4 colour, std::string_view line) {
        draw_shadowed_text(f.layer, pr - 10.0f - hud_text_width(line, 2.0f), y, 2.0f, colour, line);
    };
    right_aligned(52.0f, kWarningGold, format_text(text, "FRAGS {}/{}", in.frags, kFragLimit));
    right_aligned(70.0f, kMutedGrey, format_text(text, "DEATHS {}", in.deaths));
    // Once there is a match result the clock reads 0:00, in red.
    const float left = in.match_result ? 0.0f : in.match_time_left;
    // fmax drops NaN; the cast saturates +inf.
    const std::int32_t seconds = common::saturating_cast<std::int32_t>(std::floor(std::fmax(left, 0.0f)));
    // The colour is chosen from the unrounded time while the text rounds down, so 30.5 reads 0:30
    // but is still gold.
    const glm::vec4 time_colour = left <= 30.0f ? kDangerRed : left <= 60.0f ? kWarningGold : kMutedGrey;
    // Seconds are padded to two digits: 125 gives 2:05.
    right_aligned(88.0f, time_colour, format_text(text, "TIME {}:{:02}", seconds / 60, seconds % 60));
}

void powerup_list(const HudFrame& f, const HudInput& in) {
    fmt::memory_buffer text;
    // Counts only the powerups drawn, so inactive ones leave no gap in the list.
    float row = 0.0f;
    for (std::size_t i = 0; i < game::kPowerupCount; ++i) {
        const PowerupTimer& timer = in.powerup_timers[i];
        if (timer.active == 0) continue;
        const PowerupStyle& style = kPowerupStyles[i];
        // std::round takes halves away from zero; fmax drops NaN.
        const std::int32_t seconds =
            common::saturating_cast<std::int32_t>(std::round(std::fmax(timer.seconds_left, 0.0f)));
        const std::string_view line = format_text(text, "{} {}", style.label, seconds);
        // In the last three seconds the line blinks between full and 0.35 alpha, following the
        // sign of a sine with a period of about 1.6 s. The test uses the unrounded time, so a line
        // reading 3 may already blink at 2.6.
        const bool steady = timer.seconds_left >= 3.0f || std::sin(4.0f * f.t) > 0.0f;
        f.layer.draw_text((f.width - hud_text_width(line, 3.6f)) / 2.0f, 12.0f + 32.8f * row, 3.6f,
                          {style.colour, steady ? 1.0f : 0.35f}, line);
        row += 1.0f;
    }
}

void weapon_panel(const HudFrame& f, const HudInput& in) {
    // The panel dips and fades for 0.22 s after a switch.
    const float since = f.t - in.weapon_switch_time;
    float dy = 0.0f;
    float m = 1.0f;
    // Half a sine wave starts and ends at zero, so the panel leaves and returns without a jump.
    // Halfway, at 0.11 s, it is 24 pixels lower with its opacity scaled to 0.35. A switch time in
    // the future leaves it at rest.
    if (since >= 0.0f && since < 0.22f) {
        const float wave = std::sin(std::numbers::pi_v<float> * common::clamp01(since / 0.22f));
        dy = 24.0f * wave;
        m = 1.0f - 0.65f * wave;
    }
    const float px = f.right - 208.0f;
    const float py = f.height - 88.0f + dy;
    f.layer.draw_rect(px, py, 200.0f, 80.0f, with_alpha(kPanel, 0.72f * m));
    f.layer.draw_rect(px, py, 200.0f, 2.0f, with_alpha(kPanelAccent, 0.95f * m));
    f.layer.draw_rect(px, py + 79.0f, 200.0f, 1.0f, with_alpha(kPanelRule, 0.35f * m));

    fmt::memory_buffer text;
    text.append(in.weapon_name);
    // The cast to unsigned char is required: toupper has undefined behaviour for negative values,
    // which bytes above 127 would be where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    draw_shadowed_text(f.layer, px + 12.0f, py + 8.0f, 1.8f, {0.6f, 0.85f, 1.0f, m},
                       {text.data(), text.size()});

    glm::vec4 colour = with_alpha(kWhite, m);
    std::string_view line = "--";
    // No ammo value is different from zero ammo: the first keeps the "--" and turns grey, the
    // second prints a red number.
    if (!in.weapon_ammo) {
        colour = with_alpha(kMutedGrey, m);
    } else {
        const std::int32_t ammo = *in.weapon_ammo;
        // The weapon name has already been drawn, so its buffer can be reused here.
        line = format_text(text, "{}", ammo);
        if (ammo <= 0) {
            colour = with_alpha(kDangerRed, m);
        } else if (ammo < 5) {
            // From 1 to 4 rounds the number pulses three times a second between red and a paler
            // tint.
            const float q = 0.5f + 0.5f * std::sin(kTwoPi * 3.0f * f.t);
            colour = {1.0f, 0.3f + 0.4f * q, 0.3f + 0.3f * q, m};
        }
    }
    // Right-aligned 14 pixels inside the panel's edge, and moved by dy so that it dips together
    // with the panel.
    draw_shadowed_text(f.layer, f.right - 22.0f - hud_text_width(line, 3.6f), f.height - 40.8f + dy, 3.6f,
                       colour, line);
}

void holdable_label(const HudFrame& f, const HudInput& in) {
    if (!in.holdable) return;
    // Any holdable other than the medkit gets the TPORT label and colour.
    const bool medkit = *in.holdable == game::Holdable::Medkit;
    const std::string_view label = medkit ? "MEDKIT" : "TPORT";
    const glm::vec4 colour = medkit ? glm::vec4{0.4f, 1.0f, 0.4f, 1.0f} : glm::vec4{0.6f, 0.4f, 1.0f, 1.0f};
    draw_shadowed_text(f.layer, f.width - 16.0f - hud_text_width(label, 2.0f), f.height - 127.6f, 2.0f,
                       colour, label);
    draw_shadowed_text(f.layer, f.width - 128.0f, f.height - 109.6f, 2.0f, kMutedGrey, "[ENTER]");
}

void low_health_vignette(const HudFrame& f, const HudInput& in) {
    // A dead player gets no vignette, nor does one with more than 25 health.
    if (in.health < 1 || in.health > 25 || in.max_health <= 0) return;
    const float v = 1.0f - std::fmin(static_cast<float>(in.health) / 25.0f, 1.0f);
    // The pulse runs between 0.1 and 1 of the strength, which grows as health falls: at 5 health v
    // is 0.8 and the alpha moves between 0.036 and 0.36. At exactly 25 v is 0, and the next line
    // skips the drawing.
    const float a = std::clamp(0.45f * (0.55f + 0.45f * std::sin(kTwoPi * 1.5f * f.t)) * v, 0.0f, 0.45f);
    if (!(a > 0.01f)) return;
    const glm::vec4 colour{1.0f, 0.1f, 0.1f, a};
    // The four strips overlap in the 28-pixel corners, where the tint is laid twice and looks
    // stronger.
    f.layer.draw_rect(0.0f, 0.0f, f.width, 28.0f, colour);
    f.layer.draw_rect(0.0f, f.height - 28.0f, f.width, 28.0f, colour);
    f.layer.draw_rect(0.0f, 0.0f, 28.0f, f.height, colour);
    f.layer.draw_rect(f.width - 28.0f, 0.0f, 28.0f, f.height, colour);
}

void explosion_tint(const HudFrame& f, const HudInput& in) {
    // The tint has a fixed strength and no fade of its own; it lasts as long as the input flag is
    // set.
    if (in.explosion_near) full_screen(f, {1.0f, 0.35f, 0.1f, 0.35f});
}

}  // namespace kr::engine::hud
