#pragma once
// The prop editor's records as the App holds them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace kr::engine {

struct PlacedProp {
    std::uint32_t align = 0;  // 1: stands on `normal`
    glm::vec3 normal{0.0f, 0.0f, 1.0f};
    std::string name;
    glm::vec4 tint{1.0f};
    glm::vec3 position{0.0f};
    float yaw = 0.0f;  // radians
    float scale = 1.0f;
    // Scattered by the terrain loader, not placed by the user: the edits file never holds it,
    // since every load scatters it again.
    bool generated = false;

    bool operator==(const PlacedProp&) const = default;
};

// A placed prop's draw transform as the scene last worked it out, with the placement it came
// from: most props never move, so the scene only redoes the ones whose placement changed.
struct PlacedPropTransform {
    bool valid = false;
    std::uint32_t align = 0;
    glm::vec3 normal{0.0f};
    glm::vec3 position{0.0f};
    float yaw = 0.0f;
    float scale = 0.0f;
    glm::mat4 transform{1.0f};
};

struct EditorPanel {
    float panel_width = 280.0f;
    float panel_margin = 16.0f;
    float row_height = 22.0f;
    std::optional<std::size_t> selection;
    std::vector<std::string> list;
};

}  // namespace kr::engine
