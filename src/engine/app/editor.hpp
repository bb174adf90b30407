#pragma once
// The prop editor's records as the App holds them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace kr::engine {

// Editing never takes a prop's scale below this.
inline constexpr float kMinPropScale = 0.001f;
// Prop yaws are radians; commands and messages use degrees.
inline constexpr float kPropRadiansPerDegree = 0.017453292f;
inline constexpr float kPropDegreesPerRadian = 57.29578f;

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

// The props the user placed (listed, picked, counted and saved): the generated ones left out.
inline std::size_t edited_prop_count(std::span<const PlacedProp> props) {
    std::size_t n = 0;
    for (const PlacedProp& p : props) n += p.generated ? 0 : 1;
    return n;
}

// What a click on the editor panel asks for.
namespace editor_action {
struct None {
    bool operator==(const None&) const = default;
};
struct ImportGlb {
    bool operator==(const ImportGlb&) const = default;
};
struct SetActive {
    std::string name;
    bool operator==(const SetActive&) const = default;
};
struct Select {
    std::size_t index = 0;
    bool operator==(const Select&) const = default;
};
struct SpawnAtCursor {
    bool operator==(const SpawnAtCursor&) const = default;
};
struct Scale {
    float factor = 1.0f;
    bool operator==(const Scale&) const = default;
};
struct Rotate {
    float degrees = 0.0f;
    bool operator==(const Rotate&) const = default;
};
struct ToggleAlign {
    bool operator==(const ToggleAlign&) const = default;
};
struct Delete {
    bool operator==(const Delete&) const = default;
};
struct Save {
    bool operator==(const Save&) const = default;
};
struct Load {
    bool operator==(const Load&) const = default;
};
struct Close {
    bool operator==(const Close&) const = default;
};
}  // namespace editor_action

using EditorAction = std::variant<editor_action::None, editor_action::ImportGlb, editor_action::SetActive,
                                  editor_action::Select, editor_action::SpawnAtCursor, editor_action::Scale,
                                  editor_action::Rotate, editor_action::ToggleAlign, editor_action::Delete,
                                  editor_action::Save, editor_action::Load, editor_action::Close>;

}  // namespace kr::engine
