#pragma once
// The minimap in the top-right corner (below the HUD's status panel and kill feed) and the
// quick-chat wheel. Pure layouts: see layout2d.hpp.
//
// The map is centred on the player, world +y up, not turned with the view: a world point p
// shows at (cx + (p.x - player.x) / R x 120, kMinimapCentreY - (p.y - player.y) / R x 120).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/ui/layout2d.hpp"
#include "terrain/terrain.hpp"
#include "terrain/zone.hpp"

namespace kr::engine {

// The map area is 240 x 240 pixels from x = W - 256; its centre row sits here.
inline constexpr float kMinimapCentreY = 368.0f;

// One named place on the minimap.
struct PoiMarker {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::uint8_t tier = 0;
};
// The terrain's named places in their order; none without a terrain level.
std::vector<PoiMarker> poi_markers(const terrain::Heightmap* terrain);

// World units from the player to the map's edge: 1024 without a zone, else the distance to the
// zone's centre plus 1.2 radii, within 1024..15000.
float minimap_scale(const terrain::BrZone* zone, glm::vec3 player);

struct MinimapInput {
    float width = 0.0f;
    glm::vec3 player{0.0f};
    float view_yaw = 0.0f;  // degrees
    const terrain::BrZone* zone = nullptr;
    std::span<const PoiMarker> places;
};
// Frame, brackets, letters, the zone's dots and centre, places of tier 2 and up, the player's
// arrow, and outside the zone a pointer towards its centre.
Layout2d minimap(const MinimapInput& in);

// The wheel's ease-in: u from 0 to 1 over 0.12 s after opening, e from 0.6 to 1.
struct WheelEase {
    float u;
    float e;
};
WheelEase wheel_ease(float t, float opened_at);
// Dim, ring, "QUICK CHAT", "[ ESC cancel ]" and the eight "{}.{}" entries, entry 1 at the top,
// then clockwise.
Layout2d quick_chat_wheel(float width, float height, float t, float opened_at,
                          std::span<const std::string_view> labels);

}  // namespace kr::engine
