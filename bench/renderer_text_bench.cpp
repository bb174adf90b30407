// The 2-D layer's CPU cost: queueing a full console page and a HUD (about 3000 glyphs and a few
// rectangles) through draw_text and draw_rect, against appending the same vertex bytes to the
// list as one copy.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "renderer/text.hpp"

namespace {

using kr::renderer::TextLayer;
using kr::renderer::Vertex2d;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

// 32 console lines of 80 characters at scale 1.5, then a HUD: panels and 24 short texts; no
// spaces, so every character is a glyph.
void queue_console_and_hud(TextLayer& layer, const std::vector<std::string>& lines) {
    layer.draw_rect(0, 0, kWidth, kHeight / 2.0f, {0, 0, 0, 0.8f});
    for (std::size_t i = 0; i < lines.size(); ++i)
        layer.draw_text(4, 12.0f * static_cast<float>(i), 1.5f, {0.9f, 0.9f, 0.9f, 1}, lines[i]);
    for (int i = 0; i < 24; ++i) {
        const float y = 400.0f + 12.0f * static_cast<float>(i);
        layer.draw_rect(20, y, 240, 10, {0.1f, 0.1f, 0.1f, 0.6f});
        layer.draw_text(24, y, 1.25f, {1, 0.8f, 0.2f, 1},
                        fmt::format("HEALTH_{:03}_ARMOR_{:03}", 100 - i, 50 + i));
    }
}

std::vector<std::string> console_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 32; ++i)
        lines.push_back(fmt::format(
            "{:.<80.80}", fmt::format("]map_q3dm{}:chargée:12345_verts,678_surfaces,line_{}", i, i)));
    return lines;
}

void BM_DrawTextConsoleAndHud(benchmark::State& state) {
    const auto lines = console_lines();
    TextLayer layer;
    std::size_t glyphs = 0;
    for (auto _ : state) {
        layer.reset(kWidth, kHeight);
        queue_console_and_hud(layer, lines);
        benchmark::DoNotOptimize(layer.vertices().data());
        glyphs = layer.vertices().size() / 6;
    }
    state.counters["quads"] = static_cast<double>(glyphs);
    state.counters["vertex_bytes"] = static_cast<double>(layer.vertices().size() * sizeof(Vertex2d));
}
BENCHMARK(BM_DrawTextConsoleAndHud)->Unit(benchmark::kMicrosecond);

// The same vertices, made once, appended as one copy each iteration.
void BM_CopyConsoleAndHudVertices(benchmark::State& state) {
    TextLayer made;
    made.reset(kWidth, kHeight);
    queue_console_and_hud(made, console_lines());
    const std::vector<Vertex2d> vertices(made.vertices().begin(), made.vertices().end());
    TextLayer layer;
    for (auto _ : state) {
        layer.reset(kWidth, kHeight);
        layer.append(vertices);
        benchmark::DoNotOptimize(layer.vertices().data());
    }
    state.counters["vertex_bytes"] = static_cast<double>(vertices.size() * sizeof(Vertex2d));
}
BENCHMARK(BM_CopyConsoleAndHudVertices)->Unit(benchmark::kMicrosecond);

}  // namespace
