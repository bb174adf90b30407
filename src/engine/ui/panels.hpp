#pragma once
// The panels the player switches on: frame times (F9), the prop editor's side panel and the
// personal statistics (F8). Pure layouts: see layout2d.hpp. The editor panel's geometry is one
// function, `editor_layout`, which both the drawing and the editor's clicks use.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/app/editor.hpp"
#include "engine/ui/layout2d.hpp"

namespace kr::engine {

// The frame-time ring's slots above 0: mean, extremes and the means of the slowest 1 % and
// 0.1 % (the slowest sample when that tail is empty). None when no slot is above 0.
struct FrameTimeStats {
    std::size_t samples = 0;
    float avg = 0.0f;
    float min = 0.0f;
    float max = 0.0f;
    float p99 = 0.0f;
    float p999 = 0.0f;
};
std::optional<FrameTimeStats> frame_time_stats(std::span<const float> ring);

// FPS, the 1 % and 0.1 % lows, min/max/ms, and one bar per ring slot in slot order.
Layout2d frame_time_panel(std::span<const float> ring, float height);

// What the statistics panel reads.
struct StatsInput {
    float width = 0.0f;
    float height = 0.0f;
    float t = 0.0f;
    std::uint32_t frags = 0;
    std::uint32_t deaths = 0;
    std::uint32_t hits = 0;
    std::uint32_t shots_fired = 0;
    float spawned_at = 0.0f;
    float match_clock_origin = 0.0f;
};
// "FRAGS", "DEATHS", "K/D", "ACC" (rounded, halves away from zero), "ALIVE", "F/MIN".
Layout2d stats_panel(const StatsInput& in);

enum class EditorButton : std::uint8_t {
    Import,
    LoadedProp,  // index: into EditorLayout::loaded
    ScaleUp,
    ScaleDown,
    YawUp,
    YawDown,
    ToggleAlign,
    Delete,
    Save,
    Load,
    Close,
    PlacedProp,  // index: into placed_props
};

struct EditorRow {
    EditorButton button;
    std::size_t index = 0;
    float x, y, w, h;
};

struct EditorLayout {
    float x0 = 0.0f;  // the panel's left edge
    float width = 0.0f;
    float height = 0.0f;
    std::vector<std::string_view> loaded;  // the loaded prop names, in byte order
    float placed_header_y = 0.0f;          // the "PROPS PLACES" header row
    std::vector<EditorRow> rows;           // every button, top to bottom
};

// The panel for a window of `width` x `height`: the import button, a row per loaded prop, the
// six actions, save/load/close, and the placed props (generated ones are not listed) that fit.
EditorLayout editor_layout(const EditorPanel& panel, float width, float height,
                           const std::map<std::string, float>& prop_scales,
                           std::span<const PlacedProp> placed);
// The button under a window point, if any.
std::optional<EditorRow> editor_row_at(const EditorLayout& layout, glm::vec2 point);

Layout2d editor_side_panel(const EditorLayout& layout, std::span<const PlacedProp> placed,
                           const std::optional<std::string>& active_prop,
                           std::optional<std::size_t> selected_prop);

}  // namespace kr::engine
