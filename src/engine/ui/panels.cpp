/*
 * Turns frame times, match counters and editor state into lists of rectangles and texts, keeping
 * nothing between calls. The frame-time panel first reduces the ring to statistics, then draws
 * both the numbers and the raw slots. The editor works in two steps: editor_layout places the rows
 * once, then editor_row_at tests a point against those rows and editor_side_panel draws the same
 * ones, so clicks and pixels agree. A layout holds views of the prop names and indices into the
 * placed list, so the map and that list must stay alive and unchanged while it is in use.
 */
#include "engine/ui/panels.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "common/numeric.hpp"
#include "engine/ui/hud.hpp"

namespace kr::engine {

namespace {

// At this width 120 slots span the 200-pixel graph background exactly; a longer ring would run
// past its right edge.
constexpr float kBarWidth = 1.6666666f;
constexpr glm::vec4 kGrey{0.7f, 0.7f, 0.7f, 1.0f};
constexpr glm::vec4 kRowText{0.95f, 0.95f, 0.95f, 1.0f};
constexpr float kPanelScale = 1.5f;  // 12-pixel cells
constexpr float kTitleScale = 1.75f;

// Averages the slow end of an ascending list, from index floor(fraction x size) to the last
// sample. With 150 samples and 0.99 the start is floor(148.5) = 148, so the two slowest are
// averaged. The list must not be empty, because the fallback reads its last element.
float tail_mean(const std::vector<float>& sorted, double fraction) {
    const auto from = static_cast<std::size_t>(std::floor(fraction * static_cast<double>(sorted.size())));
    // Keeps the count that divides the sum below at 1 or more.
    if (from >= sorted.size()) return sorted.back();
    const double sum = std::accumulate(sorted.begin() + static_cast<std::ptrdiff_t>(from), sorted.end(), 0.0);
    return static_cast<float>(sum / static_cast<double>(sorted.size() - from));
}

// The limits sit just above 1000/60 = 16.67 ms and 1000/30 = 33.33 ms, so a steady 60 or 30 frames
// a second stays in the better band.
glm::vec4 bar_colour(float ms) {
    if (ms <= 16.7f) return {0.45f, 0.95f, 0.45f, 0.9f};
    if (ms <= 33.4f) return {1.0f, 0.85f, 0.35f, 0.9f};
    return {1.0f, 0.4f, 0.3f, 0.95f};
}

// Import and the two prop rows fall into the default here, but editor_side_panel replaces their
// colour before drawing.
glm::vec4 action_colour(EditorButton b) {
    switch (b) {
        case EditorButton::ToggleAlign:
            return {0.3f, 0.3f, 0.2f, 1.0f};
        case EditorButton::Delete:
            return {0.55f, 0.15f, 0.15f, 1.0f};
        case EditorButton::Save:
        case EditorButton::Load:
            return {0.15f, 0.4f, 0.2f, 1.0f};
        case EditorButton::Close:
            return {0.4f, 0.2f, 0.2f, 1.0f};
        default:
            return {0.2f, 0.3f, 0.5f, 1.0f};
    }
}

// The empty default is for the import and prop rows, whose text editor_side_panel builds itself.
std::string_view action_text(EditorButton b) {
    switch (b) {
        case EditorButton::ScaleUp:
            return "scale +";
        case EditorButton::ScaleDown:
            return "scale -";
        case EditorButton::YawUp:
            return "yaw +15";
        case EditorButton::YawDown:
            return "yaw -15";
        case EditorButton::ToggleAlign:
            return "toggle align";
        case EditorButton::Delete:
            return "delete";
        case EditorButton::Save:
            return "save";
        case EditorButton::Load:
            return "load";
        case EditorButton::Close:
            return "close editor";
        default:
            return "";
    }
}

}  // namespace

std::optional<FrameTimeStats> frame_time_stats(std::span<const float> ring) {
    std::vector<float> sorted;
    double sum = 0.0;
    for (const float v : ring) {
        // False for NaN as well as for unfilled slots; a NaN in the list would break the ordering
        // that the sort needs.
        if (v > 0.0f) {
            sorted.push_back(v);
            sum += v;
        }
    }
    if (sorted.empty()) return std::nullopt;
    // The minimum, the maximum and both tail means below rely on ascending order.
    std::sort(sorted.begin(), sorted.end());
    FrameTimeStats s;
    s.samples = sorted.size();
    s.avg = static_cast<float>(sum / static_cast<double>(sorted.size()));
    s.min = sorted.front();
    s.max = sorted.back();
    s.p99 = tail_mean(sorted, 0.99);
    s.p999 = tail_mean(sorted, 0.999);
    return s;
}

Layout2d frame_time_panel(std::span<const float> ring, float height) {
    Layout2d out;
    const std::optional<FrameTimeStats> s = frame_time_stats(ring);
    // Past this point each statistic comes from samples above 0, so the reciprocals below have no
    // zero divisor.
    if (!s) return out;
    const float fps = 1.0f / s->avg;
    // A low is the reciprocal of a mean time, not a mean of rates: a slowest 1 % averaging 0.04 s
    // reads as 25.
    const float low1 = 1.0f / s->p99;
    const float low01 = 1.0f / s->p999;
    const float y0 = height - 100.0f;
    out.rect(8.0f, y0, 220.0f, 92.0f, {0.04f, 0.05f, 0.08f, 0.72f});
    out.rect(8.0f, y0, 220.0f, 2.0f, {0.15f, 0.6f, 0.85f, 0.95f});
    out.rect(8.0f, y0 + 91.0f, 220.0f, 1.0f, {0.15f, 0.6f, 0.85f, 0.35f});
    glm::vec4 c1{1.0f, 0.4f, 0.3f, 1.0f};
    if (fps >= 90.0f) {
        c1 = {0.5f, 1.0f, 0.5f, 1.0f};
    } else if (fps >= 45.0f) {
        c1 = {1.0f, 0.85f, 0.35f, 1.0f};
    }
    out.shadowed_text(18.0f, y0 + 6.0f, 2.4f, c1, fmt::format("{:>5.1f} FPS", fps), hud_colour::kShadow, 2.0f,
                      2.0f);
    glm::vec4 c2{1.0f, 0.4f, 0.3f, 1.0f};
    // Judges the 1 % low against the average rather than on its own: at 100 FPS a low of 90 is
    // green, 70 is yellow and 50 is red.
    if (0.85f * fps <= low1) {
        c2 = {0.7f, 0.95f, 0.7f, 1.0f};
    } else if (low1 >= 0.6f * fps) {
        c2 = {1.0f, 0.85f, 0.4f, 1.0f};
    }
    out.shadowed_text(18.0f, y0 + 26.0f, 1.7f, c2, fmt::format("1% {:>3.0f}  .1% {:>3.0f}", low1, low01),
                      hud_colour::kShadow, 2.0f, 2.0f);
    // The longest frame gives the lowest rate, so the printed min comes from s->max and the
    // printed max from s->min.
    out.shadowed_text(18.0f, y0 + 44.0f, 1.5f, hud_colour::kMutedGrey,
                      fmt::format("min {:>3.0f}  max {:>3.0f}  {:>4.1f} ms", 1.0f / s->max, 1.0f / s->min,
                                  1000.0f * s->avg),
                      hud_colour::kShadow, 2.0f, 2.0f);
    out.rect(18.0f, y0 + 64.0f, 200.0f, 20.0f, {0.02f, 0.03f, 0.05f, 0.75f});
    // Guide line for 16.6 ms: the bars use 20 pixels for 50 ms, and 16.6 / 50 x 20 = 6.64 pixels
    // above the base.
    out.rect(18.0f, y0 + 84.0f - 6.64f, 200.0f, 1.0f, {0.25f, 0.7f, 0.4f, 0.55f});
    for (std::size_t i = 0; i < ring.size(); ++i) {
        // A skipped slot leaves a gap, so a bar's x still depends on its slot number alone.
        if (!(ring[i] > 0.0f)) continue;
        const float ms = 1000.0f * ring[i];
        // 10 ms gives 4 pixels. From 50 ms up the bar stays at the full 20, and very short frames
        // keep 0.4 pixels instead of vanishing.
        const float h = 20.0f * std::fmin(1.0f, std::fmax(0.02f, ms / 50.0f));
        out.rect(18.0f + kBarWidth * static_cast<float>(i), y0 + 84.0f - h, kBarWidth, h, bar_colour(ms));
    }
    return out;
}

Layout2d stats_panel(const StatsInput& in) {
    Layout2d out;
    // Without deaths the ratio is the frag count itself, which avoids dividing by zero.
    const float kd = in.deaths == 0 ? static_cast<float>(in.frags)
                                    : static_cast<float>(in.frags) / static_cast<float>(in.deaths);
    const std::uint32_t accuracy =
        in.shots_fired == 0 ? 0
                            : common::saturating_cast<std::uint32_t>(
                                  std::round(100.0 * in.hits / static_cast<double>(in.shots_fired)));
    const float alive = in.t - in.spawned_at;
    const float elapsed = std::fmax(0.0f, in.t - in.match_clock_origin);
    // During the first second the rate reads 0, since a tiny divisor would turn one frag into a
    // huge number.
    const float per_minute = elapsed > 1.0f ? 60.0f * static_cast<float>(in.frags) / elapsed : 0.0f;
    const std::string lines[] = {
        fmt::format("FRAGS    {}", in.frags),   fmt::format("DEATHS   {}", in.deaths),
        fmt::format("K/D      {:.2f}", kd),     fmt::format("ACC      {}%", accuracy),
        fmt::format("ALIVE    {:.0f}s", alive), fmt::format("F/MIN    {:.1f}", per_minute),
    };
    // Leaves 12 pixels to the right of the 206.4-pixel box. Its height is six lines of 15.6 plus 6
    // pixels of padding above and below, so another line needs a taller box.
    const float x = in.width - 218.4f;
    const float y = in.height - 325.6f;
    out.rect(x, y, 206.4f, 105.6f, {0.04f, 0.05f, 0.08f, 0.78f});
    out.rect(x, y, 2.0f, 105.6f, {0.3f, 0.55f, 0.85f, 0.95f});
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        out.shadowed_text(x + 8.0f, y + 6.0f + 15.6f * static_cast<float>(i), 1.7f, hud_colour::kMutedGrey,
                          lines[i], hud_colour::kShadow, 2.0f, 2.0f);
    }
    return out;
}

EditorLayout editor_layout(const EditorPanel& panel, float width, float height,
                           const std::map<std::string, float>& prop_scales,
                           std::span<const PlacedProp> placed) {
    EditorLayout l;
    l.width = width;
    l.height = height;
    l.x0 = width - panel.panel_width - panel.panel_margin;
    const float step = panel.row_height;
    // Rows must be added from top to bottom, as the layout promises. Each is 2 pixels shorter than
    // the step, which leaves a strip between neighbours that no click hits.
    auto row = [&](EditorButton b, std::size_t index, float y) {
        l.rows.push_back({b, index, l.x0 + 4.0f, y, panel.panel_width - 8.0f, step - 2.0f});
    };
    row(EditorButton::Import, 0, 50.0f);
    float y = 100.0f;
    for (const auto& [name, scale] : prop_scales) {  // std::map: byte order
        // The index is read before the name is pushed, so it is the position the name is about to
        // take.
        row(EditorButton::LoadedProp, l.loaded.size(), y);
        // Stores a view of the map's key, not a copy; erasing that entry would leave it dangling.
        l.loaded.push_back(name);
        y += step;
    }
    y += 6.0f;
    for (const EditorButton b : {EditorButton::ScaleUp, EditorButton::ScaleDown, EditorButton::YawUp,
                                 EditorButton::YawDown, EditorButton::ToggleAlign, EditorButton::Delete}) {
        row(b, 0, y);
        y += step;
    }
    y += 6.0f;
    for (const EditorButton b : {EditorButton::Save, EditorButton::Load, EditorButton::Close}) {
        row(b, 0, y);
        y += step;
    }
    l.placed_header_y = y + 6.0f;
    const float first = l.placed_header_y + step;
    // Signed, clamped at 0: a long list of loaded props leaves no room.
    const auto fit = std::max<std::int64_t>(0, common::saturating_cast<std::int64_t>(std::floor(
                                                   (height - panel.panel_margin - first - 8.0f) / step)));
    std::int64_t shown = 0;
    for (std::size_t i = 0; i < placed.size() && shown < fit; ++i) {
        // A generated prop uses up no row, yet i still advances, so the stored index keeps
        // pointing into placed and not into the visible list.
        if (placed[i].generated) continue;
        row(EditorButton::PlacedProp, i, first + step * static_cast<float>(shown));
        ++shown;
    }
    return l;
}

// Left and top edges count as inside, right and bottom edges do not, so a point on a border shared
// by two rows could match only one of them.
std::optional<EditorRow> editor_row_at(const EditorLayout& layout, glm::vec2 point) {
    for (const EditorRow& r : layout.rows) {
        if (point.x >= r.x && point.x < r.x + r.w && point.y >= r.y && point.y < r.y + r.h) return r;
    }
    return std::nullopt;
}

// Needs the same placed list that the layout was built from, because the rows are looked up in it
// by index without a bounds check.
Layout2d editor_side_panel(const EditorLayout& layout, std::span<const PlacedProp> placed,
                           const std::optional<std::string>& active_prop,
                           std::optional<std::size_t> selected_prop) {
    Layout2d out;
    const float x0 = layout.x0;
    const float hp = layout.height;
    out.rect(x0, 16.0f, 280.0f, hp - 32.0f, {0.05f, 0.05f, 0.08f, 0.85f});
    constexpr glm::vec4 kBorder{0.9f, 0.85f, 0.3f, 1.0f};
    out.rect(x0, 16.0f, 280.0f, 1.0f, kBorder);
    out.rect(x0, hp - 17.0f, 280.0f, 1.0f, kBorder);
    out.rect(x0, 16.0f, 1.0f, hp - 32.0f, kBorder);
    out.rect(x0 + 279.0f, 16.0f, 1.0f, hp - 32.0f, kBorder);
    // Counts the props that did not fit as well, so the title can show more than there are rows.
    const auto listed =
        std::count_if(placed.begin(), placed.end(), [](const PlacedProp& p) { return !p.generated; });
    out.text(x0 + 8.0f, 32.0f, kTitleScale, {1.0f, 0.85f, 0.3f, 1.0f},
             fmt::format("EDITOR ({} props)", listed));
    for (const EditorRow& r : layout.rows) {
        glm::vec4 colour = action_colour(r.button);
        std::string text(action_text(r.button));
        glm::vec4 text_colour = hud_colour::kWhite;
        switch (r.button) {
            case EditorButton::Import:
                colour = {0.2f, 0.4f, 0.2f, 1.0f};
                text = "  + IMPORT GLB...";
                break;
            case EditorButton::LoadedProp: {
                const std::string_view name = layout.loaded[r.index];
                const bool active = active_prop && *active_prop == name;
                colour = active ? glm::vec4{0.3f, 0.3f, 0.55f, 1.0f} : glm::vec4{0.1f, 0.1f, 0.14f, 1.0f};
                text = fmt::format("{}{}", active ? ">> " : "   ", name);
                text_colour = kRowText;
                break;
            }
            case EditorButton::PlacedProp: {
                const PlacedProp& p = placed[r.index];
                // An empty selection compares unequal to any index, so no row is highlighted then.
                colour = selected_prop == r.index ? glm::vec4{0.5f, 0.3f, 0.15f, 1.0f}
                                                  : glm::vec4{0.1f, 0.1f, 0.14f, 1.0f};
                // The name is cut and padded to 14 characters so that the coordinates line up from
                // row to row.
                text = fmt::format("#{:3} {:<14} ({:>5.0f},{:>5.0f})", r.index, first_chars(p.name, 14),
                                   p.position.x, p.position.y);
                text_colour = kRowText;
                break;
            }
            default:
                break;
        }
        out.rect(r.x, r.y, r.w, r.h, colour);
        out.text(x0 + 8.0f, r.y + 4.0f, kPanelScale, text_colour, std::move(text));
        // The two grey headings hang on the import and close rows, which occur once each in a
        // layout, so each heading is added once. The first sits at 82, between the import row and
        // the list that starts at 100.
        if (r.button == EditorButton::Import) {
            out.text(x0 + 8.0f, 82.0f, kPanelScale, kGrey, "PROPS CHARGES (clic = actif)");
        } else if (r.button == EditorButton::Close) {
            out.text(x0 + 8.0f, layout.placed_header_y + 4.0f, kPanelScale, kGrey,
                     "PROPS PLACES (clic = select)");
        }
    }
    // A 12-pixel cross on the centre of the window, not of the panel.
    const float cx = layout.width / 2.0f;
    const float cy = hp / 2.0f;
    out.rect(cx - 6.0f, cy - 0.5f, 12.0f, 1.0f, {1.0f, 0.85f, 0.3f, 0.9f});
    out.rect(cx - 0.5f, cy - 6.0f, 1.0f, 12.0f, {1.0f, 0.85f, 0.3f, 0.9f});
    return out;
}

}  // namespace kr::engine
