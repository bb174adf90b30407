/*
 * Builds the flat overlays drawn over the game view as lists of rectangles and text: the
 * battle-royale display, the low-health tint and the scope mask. Each public builder fills a fresh
 * Layout2d and returns it, keeping no state between calls. Animation comes from the time argument
 * alone, through sine waves that move alpha or colour. br_overlays chains the private helpers on
 * one layout, and the compass places its ticks and the zone marker through yaw_to_screen_x.
 */
#include "engine/ui/br_overlays.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "common/numeric.hpp"
#include "engine/ui/hud.hpp"

namespace kr::engine {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Only the red, green and blue are used; low_health_tint supplies its own alpha for each band.
constexpr glm::vec4 kTint{0.55f, 0.05f, 0.05f, 1.0f};
constexpr glm::vec4 kMarkerGold{1.0f, 0.85f, 0.2f, 0.95f};
constexpr glm::vec4 kScopeBlack{0.0f, 0.0f, 0.0f, 0.96f};

// A rectangle that never gets a negative side (portrait windows, tiny surfaces).
void clamped_rect(Layout2d& out, float x, float y, float w, float h, glm::vec4 colour) {
    out.rect(x, y, std::fmax(w, 0.0f), std::fmax(h, 0.0f), colour);
}

void phase_label(Layout2d& out, const BrOverlayInput& in, const terrain::BrZone& zone) {
    const std::size_t n = zone.phases.size();
    // Once current reaches the number of phases there is no entry to index. The label then reads
    // ENDGAME and the countdown stays at 00:00.
    const bool running = zone.current < n;
    float remaining = 0.0f;
    // A phase that has overrun its duration shows zero and not a negative time.
    if (running) remaining = std::fmax(0.0f, zone.phases[zone.current].duration - zone.elapsed);
    const auto seconds = common::saturating_cast<std::uint32_t>(remaining);
    const std::string label = running ? fmt::format("PHASE {}", zone.current + 1) : std::string("ENDGAME");
    std::string text = fmt::format("{}    next {:02}:{:02}    radius {:.0f}u", label, seconds / 60,
                                   seconds % 60, zone.radius());
    // A character is 8 units wide at scale 1, so 16 at the scale of 2 used below. The other labels
    // follow suit with 12.8 at 1.6 and 9.6 at 1.2. The width has to be measured before the text is
    // moved into the layout.
    const float w = 16.0f * static_cast<float>(char_count(text));
    const float x = (in.width - w) / 2.0f;
    glm::vec4 box{0.05f, 0.07f, 0.1f, 0.7f};
    glm::vec4 line{1.0f, 0.45f, 0.1f, 0.85f};
    glm::vec4 colour{1.0f, 0.78f, 0.4f, 1.0f};
    // In the last ten seconds q swings between 0 and 1 and pulses the box and text colours.
    // ENDGAME is excluded, since its remaining time is also 0.
    if (running && remaining < 10.0f) {
        const float q = 0.5f + 0.5f * std::sin(8.0f * in.t);
        box = {0.18f + 0.1f * q, 0.04f, 0.05f, 0.85f};
        line = {1.0f, 0.2f, 0.1f, 0.95f};
        colour = {1.0f, 0.45f + 0.3f * q, 0.3f, 1.0f};
    }
    out.rect(x - 14.0f, 30.0f, w + 28.0f, 28.0f, box);
    out.rect(x - 14.0f, 30.0f, w + 28.0f, 2.0f, line);
    out.shadowed_text(x, 36.0f, 2.0f, colour, std::move(text), hud_colour::kShadow, 1.0f, 1.0f);
}

void compass(Layout2d& out, const BrOverlayInput& in, const terrain::BrZone& zone) {
    const float x0 = (in.width - kCompassWidth) / 2.0f;
    const CompassParams params{in.view_yaw, 180.0f, x0, kCompassWidth};
    out.rect(x0, 2.0f, kCompassWidth, 22.0f, {0.05f, 0.07f, 0.1f, 0.55f});
    out.rect(x0, 22.0f, kCompassWidth, 2.0f, {1.0f, 0.55f, 0.2f, 0.85f});
    constexpr glm::vec4 kTick{1.0f, 0.95f, 0.85f, 0.85f};
    constexpr std::string_view kLetters[] = {"E", "N", "W", "S"};
    // One tick every 15 degrees, with a taller tick and a letter at each multiple of 90; l / 90
    // then indexes kLetters, so 180 gives W.
    for (int l = 0; l < 360; l += 15) {
        const std::optional<float> x = yaw_to_screen_x(params, static_cast<float>(l));
        if (!x) continue;
        if (l % 90 != 0) {
            out.rect(*x - 0.5f, 18.0f, 1.0f, 4.0f, kTick);
        } else {
            out.rect(*x - 1.0f, 14.0f, 2.0f, 8.0f, kTick);
            out.text(*x - 4.8f, 4.0f, 1.2f, {1.0f, 1.0f, 1.0f, 0.95f}, std::string(kLetters[l / 90]));
        }
    }
    const glm::vec3 centre = zone.center();
    const float dx = centre.x - in.player.x;
    const float dy = centre.y - in.player.y;
    // Almost on top of the centre the bearing would jump about with each small step, so the marker
    // is left out within 2 units.
    if (std::hypot(dx, dy) > 2.0f) {
        const float bearing = std::atan2(dy, dx) * 180.0f / kPi;
        if (const std::optional<float> x = yaw_to_screen_x(params, bearing)) {
            // Six rows shrinking from 12 units wide to 2 form a triangle that points down from the
            // strip.
            for (int row = 0; row < 6; ++row) {
                const float half = 6.0f - static_cast<float>(row);
                out.rect(*x - half, 24.0f + static_cast<float>(row), 2.0f * half, 1.0f, kMarkerGold);
            }
        }
    }
    // The heading marker; its three upper rows lie above the surface.
    const float c = x0 + kCompassWidth / 2.0f;
    for (int row = 0; row < 5; ++row) {
        const float half = 5.0f - static_cast<float>(row);
        out.rect(c - half, 1.0f - static_cast<float>(row), 2.0f * half, 1.0f, {1.0f, 1.0f, 1.0f, 0.95f});
    }
}

void alive_count(Layout2d& out, const BrOverlayInput& in) {
    std::string text = fmt::format("ALIVE: {}", in.survivors);
    const float x = (in.width - 12.8f * static_cast<float>(char_count(text))) / 2.0f;
    glm::vec4 colour{1.0f, 0.85f, 0.45f, 1.0f};
    // Three colour steps: pulsing red for up to 3 survivors, steady orange for 4 to 8, and yellow
    // from 9 up.
    if (in.survivors < 4) {
        const float p = 0.5f + 0.5f * std::sin(4.0f * in.t);
        colour = {1.0f, 0.3f + 0.2f * p, 0.2f + 0.1f * p, 1.0f};
    } else if (in.survivors < 9) {
        colour = {1.0f, 0.55f, 0.2f, 1.0f};
    }
    out.shadowed_text(x, 68.0f, 1.6f, colour, std::move(text), hud_colour::kShadow, 1.0f, 1.0f);
}

void out_of_zone(Layout2d& out, const BrOverlayInput& in, const terrain::BrZone& zone) {
    if (zone.contains(in.player.x, in.player.y)) return;
    // The alpha of the border runs between 0.3 and 0.5.
    const float q = 0.3f + 0.2f * std::fabs(std::sin(4.0f * in.t));
    const glm::vec4 red{0.85f, 0.1f, 0.1f, q};
    out.rect(0.0f, 0.0f, in.width, 30.0f, red);
    out.rect(0.0f, in.height - 30.0f, in.width, 30.0f, red);
    out.rect(0.0f, 0.0f, 30.0f, in.height, red);
    out.rect(in.width - 30.0f, 0.0f, 30.0f, in.height, red);
    const glm::vec3 centre = zone.center();
    const float dx = centre.x - in.player.x;
    const float dy = centre.y - in.player.y;
    const float d = std::hypot(dx, dy);
    // Written as a negation so that a NaN distance returns here as well.
    if (!(d > 1.0f)) return;
    const glm::vec2 p{0.5f * in.width, 0.2f * in.height};
    const glm::vec4 colour{1.0f, 0.85f, 0.2f, 0.65f + 0.35f * std::fabs(std::sin(3.0f * in.t))};
    // The centre's bearing relative to the view; remainder keeps a huge yaw from looping.
    const float a = std::remainder(std::atan2(dy, dx) - in.view_yaw * kPi / 180.0f, 2.0f * kPi);
    // A yaw that is not finite drops only the pointer; the distance text below is still added.
    if (std::isfinite(a)) {
        const glm::vec2 u{std::cos(a - kPi / 2.0f), std::sin(a - kPi / 2.0f)};
        // Squares 3 units wide placed 1 unit apart overlap into a solid line. Its length is fixed
        // and does not depend on the distance.
        for (int v = 0; v < 24; ++v) {
            const glm::vec2 at = p + static_cast<float>(v) * u;
            out.rect(at.x - 1.5f, at.y - 1.5f, 3.0f, 3.0f, colour);
        }
    }
    std::string text = fmt::format("{:.0f}u", d);
    const float x = p.x - 4.8f * static_cast<float>(char_count(text));
    out.shadowed_text(x, p.y + 32.0f, 1.2f, colour, std::move(text), hud_colour::kShadow, 1.0f, 1.0f);
}

}  // namespace

std::optional<float> yaw_to_screen_x(const CompassParams& compass, float world_yaw) {
    // Wraps the angle into -180 to 180, the short way round: a world yaw of 350 with a view yaw of
    // 10 gives 430, which becomes 70.
    const float d = std::remainder(90.0f + world_yaw - compass.view_yaw, 360.0f);
    // The 5 extra degrees let a mark slide slightly past the strip's end before it vanishes; with
    // a field of 180 the cut is at 95. An infinite yaw turns into NaN in the remainder and is
    // refused here.
    if (!std::isfinite(d) || std::fabs(d) > 0.5f * compass.fov + 5.0f) return std::nullopt;
    // Linear mapping: d = 0 falls in the middle of the strip, and half the field of view on either
    // side falls on its ends.
    return compass.x0 + 0.5f * compass.width + d / compass.fov * compass.width;
}

Layout2d low_health_tint(float width, float height, std::int32_t health, float t) {
    Layout2d out;
    if (health < 1 || health > 49) return out;
    // Squaring keeps the tint faint at first and strengthens it near death. Health 25 gives 0.5
    // squared, so k = 0.25, the alpha swings between 0.045 and 0.075, and the top and bottom bands
    // take 12.5% of the height.
    const float k = std::pow(std::fmin(1.0f, static_cast<float>(50 - health) / 50.0f), 2.0f);
    const float p = 0.5f + 0.5f * std::sin(9.42f * t);
    const float a = k * (0.18f + 0.12f * p);
    const float b = height * (0.1f + 0.1f * k);
    const float c = width * (0.04f + 0.06f * k);
    out.rect(0.0f, 0.0f, width, b, {glm::vec3(kTint), a});
    out.rect(0.0f, height - b, width, b, {glm::vec3(kTint), a});
    out.rect(0.0f, 0.0f, c, height, {glm::vec3(kTint), 0.8f * a});
    out.rect(width - c, 0.0f, c, height, {glm::vec3(kTint), 0.8f * a});
    return out;
}

// Counts the bots with at least 1 health, then adds the player under the same rule, so a dead
// player is not a survivor.
std::uint32_t survivor_count(std::span<const game::ArenaBot> bots, std::int32_t player_health) {
    const auto alive =
        std::count_if(bots.begin(), bots.end(), [](const auto& b) { return b.health.current >= 1; });
    return static_cast<std::uint32_t>(alive) + (player_health >= 1 ? 1u : 0u);
}

Layout2d br_overlays(const BrOverlayInput& in, const terrain::BrZone& zone) {
    Layout2d out;
    phase_label(out, in, zone);
    compass(out, in, zone);
    alive_count(out, in);
    out_of_zone(out, in, zone);
    return out;
}

Layout2d scope_mask(float width, float height, float t) {
    Layout2d out;
    const float r = 0.42f * height;
    const float cx = width / 2.0f;
    const float cy = height / 2.0f;
    // Four slabs leave a square opening of side 2r around the middle. In a narrow window cx - r is
    // negative, and the clamping turns the side slabs into empty rectangles.
    clamped_rect(out, 0.0f, 0.0f, width, cy - r, kScopeBlack);
    clamped_rect(out, 0.0f, cy + r, width, height - cy - r, kScopeBlack);
    clamped_rect(out, 0.0f, cy - r, cx - r, 2.0f * r, kScopeBlack);
    clamped_rect(out, cx + r, cy - r, cx - r, 2.0f * r, kScopeBlack);
    const float h = 2.0f * r / 32.0f + 1.0f;
    // Rounds the square into a circle, row by row. At angle theta, s is half the circle's width
    // and g the gap left to the square's side. With r = 100 and k = 8, theta is 45 degrees, so the
    // row starts 70.7 above the middle, s is 70.7 and g is 29.3.
    for (int k = 0; k < 32; ++k) {
        const float theta = kPi * static_cast<float>(k) / 32.0f;
        const float s = r * std::sin(theta);
        const float g = r - s;
        if (!(g > 0.5f)) continue;
        const float y = cy - r * std::cos(theta);
        out.rect(cx - r, y, g, h, kScopeBlack);
        out.rect(cx + s, y, g, h, kScopeBlack);
    }
    constexpr glm::vec4 kLine{0.0f, 0.0f, 0.0f, 0.85f};
    // Each crosshair arm runs from 0.95r to 8 units from the middle, which leaves the aiming point
    // open. A very small r makes this negative, hence the clamped rectangles.
    const float arm = 0.95f * r - 8.0f;
    clamped_rect(out, cx - 0.95f * r, cy - 0.5f, arm, 1.0f, kLine);
    clamped_rect(out, cx + 8.0f, cy - 0.5f, arm, 1.0f, kLine);
    clamped_rect(out, cx - 0.5f, cy - 0.95f * r, 1.0f, arm, kLine);
    clamped_rect(out, cx - 0.5f, cy + 8.0f, 1.0f, arm, kLine);
    for (int k = 1; k <= 4; ++k) {
        // The marks sit 24, 48, 72 and 96 units from the middle on each arm. These are fixed
        // distances and do not scale with r.
        const float off = 24.0f * static_cast<float>(k);
        out.rect(cx - 3.0f, cy - off - 0.5f, 6.0f, 1.0f, kLine);
        out.rect(cx - 3.0f, cy + off - 0.5f, 6.0f, 1.0f, kLine);
        out.rect(cx - off - 0.5f, cy - 3.0f, 1.0f, 6.0f, kLine);
        out.rect(cx + off - 0.5f, cy - 3.0f, 1.0f, 6.0f, kLine);
    }
    out.rect(cx - 1.5f, cy - 1.5f, 3.0f, 3.0f, {0.0f, 0.0f, 0.0f, 0.95f});
    const glm::vec4 mark{0.45f, 0.85f, 1.0f, 0.2f + 0.1f * (0.5f + 0.5f * std::sin(2.0f * kPi * 0.7f * t))};
    out.rect(cx - r, cy - 1.0f, 2.0f, 2.0f, mark);
    out.rect(cx + r - 2.0f, cy - 1.0f, 2.0f, 2.0f, mark);
    out.rect(cx - 1.0f, cy - r, 2.0f, 2.0f, mark);
    out.rect(cx - 1.0f, cy + r - 2.0f, 2.0f, 2.0f, mark);
    return out;
}

}  // namespace kr::engine
