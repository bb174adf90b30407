#pragma once
// The prop editor's pure rules: what a click on the side panel asks for, the ray under the
// mouse, and the prop nearest to a point. App::editor_click, ed_pick, ed_spawn and
// apply_editor_action (ui/editor.cpp) carry them out on the App.
//
//   const EditorLayout layout = editor_layout(app.editor_panel, W, H, app.prop_scales, app.placed_props);
//   EditorAction action = editor_click_action(layout, app.editor_panel, x, y);
#include <cstddef>
#include <optional>
#include <span>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/app/editor.hpp"
#include "engine/ui/panels.hpp"

namespace kr::engine {

// Left of the panel: spawn; right of it: nothing; on it, the first row in the panel's order
// whose top r has r <= y <= r + row height (the upper row on a shared edge), else nothing.
EditorAction editor_click_action(const EditorLayout& layout, const EditorPanel& panel, float x, float y);

// The unit direction from `eye` through window pixel (x, y) of a W x H window, from the inverse
// of the camera's view-projection; none when the far-plane point is the eye itself.
std::optional<glm::vec3> mouse_ray(const glm::mat4& inverse_view_proj, float x, float y, float width,
                                   float height, glm::vec3 eye);

// The prop the user placed nearest to `point` (the first of equals) and its squared distance;
// generated props never count.
struct NearestProp {
    std::size_t index = 0;
    float distance_sq = 0.0f;
};
std::optional<NearestProp> nearest_prop(std::span<const PlacedProp> props, glm::vec3 point);

}  // namespace kr::engine
