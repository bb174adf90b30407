#pragma once
// Named places of a terrain map and the shrinking battle-royale zone: the place record and its
// JSON reader, the 32 places of the built-in island, the spawn-place choice and the zone queries.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "common/result.hpp"

namespace kr::terrain {

enum class PoiKind : std::uint8_t {
    City = 0,
    Town = 1,
    Beach = 2,
    Volcano = 3,
    Peak = 4,
    Cirque = 5,
    Forest = 6,
    Industrial = 7,
    Airport = 8,
};

// The variant name as written in JSON ("City", "Town", ...).
std::string_view to_string(PoiKind kind);

struct Poi {
    std::string name;
    PoiKind kind = PoiKind::City;
    float x = 0.0f;
    float y = 0.0f;
    float radius = 0.0f;
    std::uint8_t tier = 0;  // importance; level rules pick places by minimum tier

    bool operator==(const Poi&) const = default;
};

// One timed shrink of the zone.
struct ZonePhase {
    float duration = 0.0f;  // seconds
    float radius_start = 0.0f;
    float radius_end = 0.0f;
    float damage = 0.0f;           // rate applied outside the circle, per unit of the caller's amount
    std::uint8_t target_tier = 0;  // minimum tier of the place chosen as this phase's end centre

    bool operator==(const ZonePhase&) const = default;
};

// The safe zone. z of both centres is 0 and ignored.
struct BrZone {
    std::vector<ZonePhase> phases;  // in play order
    std::uint64_t current = 0;      // running phase; >= phases.size() once all are over
    glm::vec3 start_center{0.0f};
    glm::vec3 end_center{0.0f};
    float elapsed = 0.0f;  // seconds spent in the running phase

    glm::vec3 center() const;
    float radius() const;
    // The boundary counts as inside.
    bool contains(float x, float y) const;
    // amount · rate · factor outside the circle (factor 1 at the edge up to 3 at three radii out); 0 inside.
    float damage_outside(float x, float y, float amount) const;
};

// A JSON reader's error: syntax errors name their line and column, record errors the key or the
// expected type ("missing field `tier`", "invalid type: string \"a\", expected struct Poi").
struct JsonError {
    std::string text;

    bool operator==(const JsonError&) const = default;
};

// Reads one JSON list of places (the "pois" value of a terrain metadata file).
Result<std::vector<Poi>, JsonError> parse_poi(std::string_view json_text);

// The 32 places of the built-in island, in their fixed order.
std::vector<Poi> default_pois();

// A deterministic spawn position (z = 0) among the places of at least `tier`, scattered by (a, b);
// with none, the mean position of the places one tier lower; (0, 0, 0) when there are none either.
glm::vec3 pick_spawn_poi(const std::vector<Poi>& places, std::uint8_t tier, float a, float b);

}  // namespace kr::terrain
