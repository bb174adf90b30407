/*
 * Runs one hand-made list of ranges through build_world_draw_lists and checks the draws of each
 * blend mode, the merged shadow spans and the names the material lookup was asked for.
 */
#include "renderer/draw_lists.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kr::renderer {
namespace {

struct Entry {
    std::string material;
    std::uint32_t first;
    std::uint32_t count;
    bool operator==(const Entry&) const = default;
};

// Flattens one mode's draws to name, first index and count, so a whole list compares in one
// EXPECT_EQ without regard to material pointers.
std::vector<Entry> entries(const WorldDrawLists& lists, BlendMode mode) {
    std::vector<Entry> out;
    for (const MaterialDraw& draw : lists.list(mode))
        out.push_back({draw.material->name, draw.first_index, draw.index_count});
    return out;
}

TEST(WorldDrawLists, RangesGoToTheirModeInOrderAndNeighboursShareADraw) {
    ShaderRegistry registry;
    // Three definitions cover the filter's cases: a sky, fog with no stage (left out) and fog with
    // a stage (drawn). The other names have no definition, which also counts as drawn.
    shader::parse_shader_file(registry,
                              "textures/a/sky { skyparms env/x - - surfaceparm sky }\n"
                              "textures/a/fogwall { fogparms ( 0.5 0.5 0.5 ) 300 }\n"
                              "textures/a/fogged { fogparms ( 0.5 0.5 0.5 ) 300 { map f.tga } }\n",
                              "a.shader");
    std::map<std::string, std::shared_ptr<GpuMaterial>> materials;
    // Each name gets one shared GpuMaterial. Merging compares pointers, so the lookup has to
    // return the same object for each "wall" range.
    const auto material = [&](std::string name, BlendMode mode) {
        auto m = std::make_shared<GpuMaterial>();
        m->name = name;
        m->blend = mode;
        materials[name] = m;
    };
    material("wall", BlendMode::Opaque);
    material("floor", BlendMode::Opaque);
    material("grate", BlendMode::AlphaTest);
    material("glass", BlendMode::AlphaBlend);
    material("glow", BlendMode::Additive);
    material("textures/a/fogged", BlendMode::Opaque);
    std::vector<std::string> asked;
    // Records each request before answering it. `at` throws for an unregistered name, so asking
    // for a sky or the fog wall would also end the test there.
    const MaterialLookup lookup = [&](std::string_view name) -> std::shared_ptr<const GpuMaterial> {
        asked.emplace_back(name);
        return materials.at(std::string(name));
    };

    const auto range = [](std::string name, std::uint32_t first, std::uint32_t count, bool sky = false) {
        DrawRange r;
        r.material = std::move(name);
        r.first_index = first;
        r.index_count = count;
        r.sky = sky;
        return r;
    };
    // Indices run on from range to range except at 27 to 30, so that gap alone separates the last
    // two drawn walls. The zero-count wall and the two skies test the filter.
    const std::vector<DrawRange> ranges = {
        range("wall", 0, 6),
        range("wall", 6, 6),
        range("floor", 12, 3),
        range("grate", 15, 6),
        range("wall", 21, 6),
        range("wall", 30, 6),  // a gap: two draws
        range("glass", 36, 6),
        range("glow", 42, 3),
        range("glass", 45, 6),
        range("wall", 51, 0),
        range("textures/a/sky", 51, 6),
        range("skyflag", 57, 6, true),
        range("textures/a/fogwall", 63, 6),
        range("textures/a/fogged", 69, 6),
    };
    const WorldDrawLists lists = build_world_draw_lists(ranges, registry, lookup);
    // The walls at 0 and 6 join into 0+12. The floor starts at 12, right where they end, but has
    // another material and so gets its own draw.
    EXPECT_EQ(entries(lists, BlendMode::Opaque), (std::vector<Entry>{{"wall", 0, 12},
                                                                     {"floor", 12, 3},
                                                                     {"wall", 21, 6},
                                                                     {"wall", 30, 6},
                                                                     {"textures/a/fogged", 69, 6}}));
    EXPECT_EQ(entries(lists, BlendMode::AlphaTest), (std::vector<Entry>{{"grate", 15, 6}}));
    // The glow range takes indices 42 to 44, so the first glass ends at 42 and the second starts
    // at 45: two draws, although they are neighbours in this list.
    EXPECT_EQ(entries(lists, BlendMode::AlphaBlend),
              (std::vector<Entry>{{"glass", 36, 6}, {"glass", 45, 6}}));
    EXPECT_EQ(entries(lists, BlendMode::Additive), (std::vector<Entry>{{"glow", 42, 3}}));
    // Opaque ranges cast shadows as merged spans, whatever their material.
    EXPECT_EQ(lists.shadow_spans, (std::vector<IndexSpan>{{0, 15}, {21, 6}, {30, 6}, {69, 6}}));
    // Skies, fog boundaries and empty ranges never reach the material cache.
    for (const std::string& name : asked) {
        EXPECT_NE(name, "textures/a/sky");
        EXPECT_NE(name, "textures/a/fogwall");
        EXPECT_NE(name, "skyflag");
    }
    // Of the 14 ranges four are filtered out: the empty wall, the two skies and the fog wall. The
    // lookup runs before merging, so joined walls are asked for separately.
    EXPECT_EQ(asked.size(), 10u);
}

}  // namespace
}  // namespace kr::renderer
