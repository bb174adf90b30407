/*
 * Turns game state into flat lists of rectangles and text for two overlays, the minimap and the
 * quick-chat wheel, keeping nothing between calls. For the map, one MapFrame is built per call
 * from the screen width, the player and the chosen scale, and each helper then appends its part to
 * the same Layout2d. World positions go through its projection, and zone and place marks are
 * clipped against its bounds. The wheel instead derives size and opacity from a single ease-in
 * value.
 */
#include "engine/ui/minimap.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "engine/ui/hud.hpp"

namespace kr::engine {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kHalf = 120.0f;  // pixels from the map's centre to its edge
constexpr float kMinScale = 1024.0f;
constexpr float kMaxScale = 15000.0f;

struct MapFrame {
    float m;    // left edge of the map area
    float cx;   // centre column
    float top;  // top of the map area
    float scale;
    glm::vec3 player;

    // The y term is subtracted because screen y grows downwards while world y grows up. At scale
    // 1024, a point 512 units east of the player lands 60 pixels right of cx. The scale is never
    // zero, as minimap_scale keeps it at 1024 or more.
    glm::vec2 map(float x, float y) const {
        return {cx + (x - player.x) / scale * kHalf, kMinimapCentreY - (y - player.y) / scale * kHalf};
    }
    // Tests a mark's centre only, so the 4 pixel inset leaves room for its arms. A NaN coordinate
    // fails the comparisons and the mark is dropped.
    bool inside(glm::vec2 p) const {
        return p.x >= m + 4.0f && p.x <= m + 236.0f && p.y >= top + 4.0f && p.y <= top + 236.0f;
    }
};

// Three nested panels, each inset 2 pixels from the last, then the corner brackets. The right and
// bottom offsets make every bracket end flush with the 240 pixel area: 226 + 14 and 238 + 2.
void frame_and_letters(Layout2d& out, const MapFrame& f) {
    const float m = f.m;
    const float top = f.top;
    out.rect(m - 4.0f, top - 4.0f, 248.0f, 248.0f, {0.2f, 0.4f, 0.7f, 0.3f});
    out.rect(m - 2.0f, top - 2.0f, 244.0f, 244.0f, {0.3f, 0.55f, 0.85f, 0.65f});
    out.rect(m, top, 240.0f, 240.0f, {0.04f, 0.06f, 0.1f, 0.88f});
    constexpr glm::vec4 kBracket{0.4f, 0.75f, 1.0f, 0.95f};
    const float bottom = top + 238.0f;
    for (const auto& [hx, vx] : {std::pair{m, m}, std::pair{m + 226.0f, m + 238.0f}}) {
        out.rect(hx, top, 14.0f, 2.0f, kBracket);
        out.rect(vx, top, 2.0f, 14.0f, kBracket);
    }
    for (const auto& [hx, vx] : {std::pair{m, m}, std::pair{m + 226.0f, m + 238.0f}}) {
        out.rect(hx, bottom, 14.0f, 2.0f, kBracket);
        out.rect(vx, bottom - 12.0f, 2.0f, 14.0f, kBracket);
    }
    constexpr glm::vec4 kLetter{0.85f, 0.92f, 1.0f, 0.9f};
    out.text(f.cx - 4.0f, top + 3.0f, 1.0f, kLetter, "N");
    out.text(f.cx - 4.0f, top + 229.0f, 1.0f, kLetter, "S");
    out.text(m + 229.0f, kMinimapCentreY - 4.0f, 1.0f, kLetter, "E");
    out.text(m + 3.0f, kMinimapCentreY - 4.0f, 1.0f, kLetter, "W");
}

void zone_marks(Layout2d& out, const MapFrame& f, const terrain::BrZone& zone) {
    const glm::vec3 centre = zone.center();
    const glm::vec2 z = f.map(centre.x, centre.y);
    // The same world-to-pixel factor as in map(), so the ring agrees with the projected centre.
    const float r = zone.radius() * kHalf / f.scale;
    // Steps of two give 24 dots, 15 degrees apart. Each is clipped by itself, so a zone partly off
    // the map still shows an arc.
    for (int k = 0; k < 48; k += 2) {
        const float phi = 2.0f * kPi * static_cast<float>(k) / 48.0f;
        const glm::vec2 p = z + r * glm::vec2(std::cos(phi), -std::sin(phi));
        if (f.inside(p)) out.rect(p.x - 1.5f, p.y - 1.5f, 3.0f, 3.0f, {0.2f, 1.0f, 0.6f, 0.9f});
    }
    if (f.inside(z)) out.rect(z.x - 3.0f, z.y - 3.0f, 6.0f, 6.0f, {0.2f, 1.0f, 0.6f, 0.4f});
}

void place_marks(Layout2d& out, const MapFrame& f, std::span<const PoiMarker> places) {
    for (const PoiMarker& place : places) {
        if (place.tier < 2) continue;
        const glm::vec2 p = f.map(place.x, place.y);
        if (!f.inside(p)) continue;
        // Tier 2 and tiers above 4 keep these defaults; only 3 and 4 override them.
        float s = 3.0f;
        glm::vec4 colour{0.6f, 0.75f, 1.0f, 0.8f};
        if (place.tier == 3) {
            s = 4.0f;
            colour = {1.0f, 0.55f, 0.2f, 0.9f};
        } else if (place.tier == 4) {
            s = 5.0f;
            colour = {1.0f, 0.85f, 0.2f, 0.95f};
        }
        out.rect(p.x - s, p.y - 1.0f, 2.0f * s, 2.0f, colour);
        out.rect(p.x - 1.0f, p.y - s, 2.0f, 2.0f * s, colour);
    }
}

void player_arrow(Layout2d& out, const MapFrame& f, float view_yaw) {
    // Folds the yaw into -180..180 degrees, so 450 becomes 90, which points up. An infinite or NaN
    // yaw gives NaN here, and then only the centre square is drawn.
    const float psi = std::remainder(view_yaw, 360.0f) * kPi / 180.0f;
    if (std::isfinite(psi)) {
        const glm::vec2 dir{std::cos(psi), -std::sin(psi)};
        // Twelve squares one pixel apart, shrinking from 8 to 2.5 pixels, form the tapered arrow.
        for (int k = 0; k < 12; ++k) {
            const float side = 8.0f - 0.5f * static_cast<float>(k);
            const glm::vec2 c = glm::vec2(f.cx, kMinimapCentreY) + static_cast<float>(k) * dir;
            out.rect(c.x - side / 2.0f, c.y - side / 2.0f, side, side, {1.0f, 0.92f, 0.3f, 1.0f});
        }
        const glm::vec2 tail = glm::vec2(f.cx, kMinimapCentreY) - 6.0f * dir;
        out.rect(tail.x - 1.5f, tail.y - 1.5f, 3.0f, 3.0f, {1.0f, 0.7f, 0.1f, 0.85f});
    }
    out.rect(f.cx - 2.0f, kMinimapCentreY - 2.0f, 4.0f, 4.0f, {1.0f, 1.0f, 0.5f, 1.0f});
}

void zone_pointer(Layout2d& out, const MapFrame& f, const terrain::BrZone& zone) {
    const glm::vec3 centre = zone.center();
    const float dx = centre.x - f.player.x;
    const float dy = centre.y - f.player.y;
    // Written as a negated comparison so that a NaN distance also returns, as does a player
    // exactly on the zone's rim.
    if (!(std::hypot(dx, dy) > zone.radius())) return;
    const float a = std::atan2(dy, dx);
    const glm::vec2 dir{std::cos(a), -std::sin(a)};
    const glm::vec2 p = glm::vec2(f.cx, kMinimapCentreY) + 108.0f * dir;
    for (int j = 0; j < 6; ++j) {
        const float side = 10.0f - 4.0f * static_cast<float>(j) / 3.0f;
        const glm::vec2 c = p - 1.5f * static_cast<float>(j) * dir;
        out.rect(c.x - side / 2.0f, c.y - side / 2.0f, side, side, {1.0f, 0.2f, 0.2f, 0.95f});
    }
}

}  // namespace

// Height is set to 0, since the map places marks by x and y alone.
std::vector<PoiMarker> poi_markers(const terrain::Heightmap* terrain) {
    std::vector<PoiMarker> out;
    if (!terrain) return out;
    out.reserve(terrain->meta.pois.size());
    for (const terrain::Poi& p : terrain->meta.pois) out.push_back({p.x, p.y, 0.0f, p.tier});
    return out;
}

float minimap_scale(const terrain::BrZone* zone, glm::vec3 player) {
    if (!zone) return kMinScale;
    const glm::vec3 centre = zone->center();
    // Height is ignored. The zone's far rim lies at d + radius, so 1.2 radii keeps it short of the
    // map's edge until the cap applies: d 1000 and radius 2000 give 3400, but d 14000 gives 16400,
    // cut to 15000.
    const float d = std::hypot(centre.x - player.x, centre.y - player.y);
    // fmax first: a NaN distance gives the smallest scale.
    return std::fmin(std::fmax(d + 1.2f * zone->radius(), kMinScale), kMaxScale);
}

Layout2d minimap(const MinimapInput& in) {
    Layout2d out;
    const float m = in.width - 256.0f;
    const MapFrame f{m, m + 120.0f, kMinimapCentreY - kHalf, minimap_scale(in.zone, in.player), in.player};
    frame_and_letters(out, f);
    if (in.zone) zone_marks(out, f, *in.zone);
    place_marks(out, f, in.places);
    player_arrow(out, f, in.view_yaw);
    if (in.zone) zone_pointer(out, f, *in.zone);
    return out;
}

// Cubic ease-out: halfway through, u is 0.5, v cubed is 0.125 and e is 0.95. The clamp holds u at
// 0 before opening and at 1 afterwards.
WheelEase wheel_ease(float t, float opened_at) {
    const float u = std::clamp((t - opened_at) / 0.12f, 0.0f, 1.0f);
    const float v = 1.0f - u;
    return {u, 0.6f + 0.4f * (1.0f - v * v * v)};
}

Layout2d quick_chat_wheel(float width, float height, float t, float opened_at,
                          std::span<const std::string_view> labels) {
    Layout2d out;
    const auto [u, e] = wheel_ease(t, opened_at);
    const float rho = 0.2f * height * e;
    const glm::vec2 c{width / 2.0f, height / 2.0f};
    out.rect(0.0f, 0.0f, width, height, {0.0f, 0.0f, 0.0f, 0.45f * u});
    for (int k = 0; k < 32; ++k) {
        // The half step puts the dots on either side of the label directions, not on them.
        const float phi = (static_cast<float>(k) + 0.5f) * kPi / 16.0f;
        const glm::vec2 p = c + rho * glm::vec2(std::cos(phi), std::sin(phi));
        out.rect(p.x - 1.0f, p.y - 1.0f, 2.0f, 2.0f, {0.4f, 0.7f, 1.0f, 0.6f * u});
    }
    out.shadowed_text(c.x - 80.0f * e, c.y - 8.0f * e, 2.0f * e, {1.0f, 1.0f, 1.0f, u}, "QUICK CHAT",
                      hud_colour::kShadow, 2.0f, 2.0f);
    out.text(c.x - 112.0f, c.y + 16.0f * e, 2.0f * e, {0.7f, 0.7f, 0.7f, u}, "[ ESC cancel ]");
    const float s = 2.2f * e;
    for (std::size_t k = 0; k < labels.size(); ++k) {
        std::string text = fmt::format("{}.{}", k + 1, labels[k]);
        // Must be measured before the text is moved into the layout below. It assumes 8 pixels per
        // character at scale 1.
        const float w = 8.0f * s * static_cast<float>(char_count(text));
        // Entries sit 45 degrees apart starting at -90, the top; with y downwards, growing angles
        // run clockwise. The third entry is at 0 degrees, to the right, and a ninth would land on
        // the first.
        const float phi = static_cast<float>(k) * kPi / 4.0f - kPi / 2.0f;
        const glm::vec2 q = c + 1.05f * rho * glm::vec2(std::cos(phi), std::sin(phi));
        const glm::vec2 at = q - glm::vec2(w / 2.0f, 4.0f * s);
        out.rect(at.x - 6.0f, at.y - 4.0f, w + 12.0f, 8.0f * s + 8.0f, {0.06f, 0.1f, 0.14f, 0.85f * u});
        out.shadowed_text(at.x, at.y, s, {1.0f, 0.86f, 0.2f, u}, std::move(text), hud_colour::kShadow, 2.0f,
                          2.0f);
    }
    return out;
}

}  // namespace kr::engine
