/*
 * Checks how fog is chosen from the eye position and how volumes are built from a small map made
 * in memory. The first test works on hand-made boxes alone. The second sends records through
 * building, then again without a registry and through a later resolve, and also reads the log
 * lines for their counts.
 */
#include "renderer/fog.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/bsp_builder.hpp"
#include "support/log_capture.hpp"

namespace kr::renderer {
namespace {

// Without fog the colour is forced to zero, as it is in a volume whose name was not resolved.
FogVolume volume(glm::vec3 mins, glm::vec3 maxs, bool fogged,
                 glm::vec4 colour_distance = {0.2f, 0.3f, 0.4f, 500}) {
    return {"fog", mins, maxs, fogged ? 1u : 0u, fogged ? colour_distance : glm::vec4(0.0f)};
}

TEST(FogSelection, TheFirstBoxHoldingTheEyeDecides) {
    const std::vector<FogVolume> volumes = {
        volume({0, 0, 0}, {100, 100, 100}, false),
        volume({50, 50, 50}, {200, 200, 200}, true),
        volume({-100, -100, -100}, {-10, -10, -10}, true, {1, 0, 0, 64}),
    };
    const FogState on{{0.2f, 0.3f, 0.4f, 500}, {1, 0, 0, 0}};
    const FogState red{{1, 0, 0, 64}, {1, 0, 0, 0}};
    struct Case {
        glm::vec3 eye;
        FogState want;
    };
    // The third box ends at x = -10, so an eye at -10 is on its face and inside, while -5 is
    // outside although its y and z fit.
    const Case cases[] = {
        {{75, 75, 75}, kFogOff},                            // both hold it: the first, without fog, decides
        {{150, 150, 150}, on},                              // only the second
        {{200, 120, 50}, on},                               // on its faces
        {{-10, -100, -50}, red},   {{300, 0, 0}, kFogOff},  // in none
        {{-5, -50, -50}, kFogOff},
    };
    for (const auto& c : cases) EXPECT_EQ(select_fog_state(volumes, c.eye), c.want) << c.eye.x;
    // An empty list takes the same way out as an eye in no box.
    EXPECT_EQ(select_fog_state({}, {0, 0, 0}), kFogOff);
}

TEST(FogVolumes, BuiltFromBoxBrushesWithTheirDefinitionsFogMadeFinite) {
    bsp::Bsp map;
    map.shaders.push_back({testsupport::bsp_name("textures/fog/x"), 0, 0});
    const std::int32_t box = testsupport::add_box_brush(map, {0, 0, 0}, {64, 32, 16}, 0);
    const std::int32_t other = testsupport::add_box_brush(map, {-8, -8, -8}, {8, 8, 8}, 0);
    const std::int32_t broken = testsupport::add_box_brush(map, {0, 0, 0}, {1, 1, 1}, 0);
    // The brush exists but has too few sides to give a box, unlike brush 99, which does not exist
    // at all.
    map.brushes[broken].num_sides = 5;  // not a six-sided box
    // Murk and UNKNOWN are in capitals to show that names are lowered before the lookup. The
    // record on the broken brush names a definition that does have fog, so only its brush can be
    // the reason it is dropped.
    const std::pair<const char*, std::int32_t> records[] = {{"textures/fog/Murk", box},
                                                            {"textures/fog/nanfog", other},
                                                            {"textures/fog/none", broken},
                                                            {"textures/fog/UNKNOWN", other},
                                                            {"textures/fog/murk", 99}};
    for (const auto& [name, brush] : records) map.fogs.push_back({testsupport::bsp_name(name), brush, 0});

    ShaderRegistry registry;
    shader::parse_shader_file(registry,
                              "textures/fog/murk { fogparms ( 0.1 0.2 0.3 ) 300 }\n"
                              "textures/fog/nanfog { fogparms ( nan 0.25 inf ) NaN }\n"
                              "textures/fog/none { fogparms ( 1 1 1 ) 10 }\n",
                              "fog.shader");
    testsupport::LogCapture capture;
    std::vector<FogVolume> volumes = build_fog_volumes(map, &registry);
    // Five records less the broken brush and the missing one leave three, in the order of the
    // records.
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0],
              (FogVolume{"textures/fog/murk", {0, 0, 0}, {64, 32, 16}, 1, {0.1f, 0.2f, 0.3f, 300}}));
    EXPECT_EQ(volumes[1],
              (FogVolume{"textures/fog/nanfog", {-8, -8, -8}, {8, 8, 8}, 1, {0.5f, 0.25f, 0.5f, 1024}}));
    // A name without a definition still gives a volume, just without fog.
    EXPECT_EQ(volumes[2].name, "textures/fog/unknown");
    EXPECT_EQ(volumes[2].has_fogparms, 0u);
    EXPECT_TRUE(capture.contains(common::LogLevel::Debug, "fog: 3 volumes construits (2 avec fogparms)"));

    // Without a registry nothing is fogged, until the volumes are resolved again.
    volumes = build_fog_volumes(map, nullptr);
    ASSERT_EQ(volumes.size(), 3u);
    for (const FogVolume& v : volumes) EXPECT_EQ(v.has_fogparms, 0u);
    // The boxes and names were kept, so the fog comes back without reading the map again.
    resolve_fog_volumes(volumes, registry);
    EXPECT_EQ(volumes[0].colour_distance, glm::vec4(0.1f, 0.2f, 0.3f, 300));
    EXPECT_EQ(volumes[1].colour_distance.w, 1024.0f);
    EXPECT_TRUE(capture.contains(common::LogLevel::Debug,
                                 "fog: re-résolution, 2 / 3 volumes ont maintenant un fogparms"));
}

}  // namespace
}  // namespace kr::renderer
