#pragma once
// The overlays drawn around the HUD call: the low-health edge tint before it, the
// battle-royale phase label, compass strip, survivor count and out-of-zone warning (while the
// level has a zone), and the railgun's scope mask after it. Pure layouts: see layout2d.hpp.
#include <cstdint>
#include <optional>
#include <span>

#include <glm/vec3.hpp>

#include "engine/ui/layout2d.hpp"
#include "game/arena_bot.hpp"
#include "terrain/zone.hpp"

namespace kr::engine {

// The compass strip's mapping: a 180-degree field across 480 pixels starting at x0.
struct CompassParams {
    float view_yaw = 0.0f;  // degrees
    float fov = 180.0f;
    float x0 = 0.0f;
    float width = 480.0f;
};
inline constexpr float kCompassWidth = 480.0f;

// The strip x of a world yaw (degrees): its offset from the direction at the strip's centre
// (90 degrees to the right of the view) wrapped into [-180, 180]; none beyond 5 degrees past
// either end and for any non-finite offset.
std::optional<float> yaw_to_screen_x(const CompassParams& compass, float world_yaw);

// The red edge bands of 1 <= health <= 49, pulsing.
Layout2d low_health_tint(float width, float height, std::int32_t health, float t);

// Bots with health >= 1, and the player when alive.
std::uint32_t survivor_count(std::span<const game::ArenaBot> bots, std::int32_t player_health);

struct BrOverlayInput {
    float width = 0.0f;
    float height = 0.0f;
    float t = 0.0f;
    glm::vec3 player{0.0f};
    float view_yaw = 0.0f;  // degrees
    std::uint32_t survivors = 0;
};

// Phase label, compass with ticks, letters, the zone-centre and heading markers, "ALIVE: {}",
// and outside the zone the red bands with the arrow to its centre.
Layout2d br_overlays(const BrOverlayInput& in, const terrain::BrZone& zone);

// The scope mask of a zoomed railgun: black outside a circle of radius 0.42 H, cross hair,
// ticks, centre dot and four marks.
Layout2d scope_mask(float width, float height, float t);

}  // namespace kr::engine
