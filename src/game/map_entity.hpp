#pragma once
// The entities of a map as the game reads them: class, placement, links and the remaining keys,
// plus the deathmatch spawn points and the player start. Reading never fails: missing or
// malformed keys leave their defaults.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "bsp/bsp.hpp"
#include "game/entity_class.hpp"

namespace kr::game {

struct SpawnPoint {
    glm::vec3 origin{0.0f};
    glm::vec3 angles{0.0f};  // pitch, yaw, roll in degrees

    bool operator==(const SpawnPoint&) const = default;
};

struct MapEntity {
    EntityClass entity_class;  // from the first classname (empty when there is none)
    glm::vec3 origin{0.0f};    // (0, 0, 0) unless "origin" reads as three finite numbers
    glm::vec3 angles{0.0f};    // (0, angle, 0), or zero unless "angle" reads as a finite number
    std::optional<std::string> targetname;
    std::optional<std::string> target;
    std::optional<std::string> model;
    // The stored bounds of the inline model "*<n>" named by `model`; an empty box otherwise.
    glm::vec3 bounds_mins;
    glm::vec3 bounds_maxs;
    std::uint32_t index = 0;  // position in the entity text
    // Every pair whose key is not one of the six read above, in stored order.
    std::vector<std::pair<std::string, std::string>> extra;

    MapEntity();
    bool operator==(const MapEntity&) const = default;
};

struct MapEntities {
    std::vector<MapEntity> entities;
    std::vector<SpawnPoint> spawn_points;  // every info_player_deathmatch, in entity order
    // The first info_player_start or info_player_deathmatch.
    std::optional<SpawnPoint> player_start;
};

// Reads the entity text of `map`, logging the counts the way level loading reports them.
MapEntities read_map_entities(const bsp::Bsp& map);

// The model index of an inline-model name: "*" then an unsigned decimal number (one leading '+'
// allowed), below `model_count`.
std::optional<std::size_t> inline_model_index(std::string_view model, std::size_t model_count);

}  // namespace kr::game
