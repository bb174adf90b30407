// The terrain drawn for real: a flat height field seen from both sides, and the switch between
// a BSP level and a terrain level in both directions.
#include <gtest/gtest.h>

#include <algorithm>

#include "renderer/renderer_fixture_test.hpp"
#include "support/bsp_builder.hpp"
#include "support/log_capture.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::renderer::test {
namespace {

// 65 x 65 samples 10 units apart centred on the origin: one chunk, flat at height 0.
std::shared_ptr<const terrain::Heightmap> flat_island() {
    testsupport::HeightmapSpec spec;
    spec.width = spec.height = 65;
    spec.units_per_sample = 10.0f;
    spec.origin_x = spec.origin_y = -320.0f;
    return std::make_shared<const terrain::Heightmap>(testsupport::make_heightmap(spec));
}

// The lines of the frame up to the scene's depth copy.
std::vector<std::string> scene_lines(Renderer& r) {
    std::vector<std::string> out;
    for (const std::string& line : describe_next_frame(r)) {
        if (line == "copy depth -> prev-depth") break;
        out.push_back(line);
    }
    return out;
}

bool has_pass(const std::vector<std::string>& lines, std::string_view label) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("pass " + std::string(label));
    });
}

TEST_F(RendererGpu, FlatTerrainIsDrawnFromAboveAndCulledFromBelow) {
    Renderer& r = *renderer_;
    testsupport::LogCapture log;
    r.set_terrain(flat_island());
    ASSERT_TRUE(r.terrain);
    EXPECT_TRUE(log.contains("terrain-gpu: pipeline créé, terrain 65×65 = 1 chunks max"));
    const struct {
        const char* what;
        float z, pitch;
        bool drawn;
    } cases[] = {{"from above", 500.0f, 90.0f, true}, {"from below", -500.0f, -90.0f, false}};
    for (const auto& c : cases) {
        r.camera.origin = {0, 0, c.z};
        r.camera.angles = {c.pitch, 0, 0};
        ASSERT_TRUE(r.render(1.0f));
        const auto depth = read_depth_texture(*r.device, r.depth.texture);
        const auto hdr = read_half_texture(*r.device, r.hdr_color.texture);
        const std::size_t centre = std::size_t{r.height() / 2} * r.width() + r.width() / 2;
        if (c.drawn) {
            EXPECT_LT(depth[centre], 1.0f) << c.what;
            // Lit rock, far brighter than the clear colour.
            EXPECT_GT(hdr[centre][0], 0.2f) << c.what;
            EXPECT_GT(hdr[centre][0], hdr[centre][2]) << c.what;
        } else {
            EXPECT_EQ(depth[centre], 1.0f) << c.what;
        }
    }
    // The eye's level: one chunk right under it is drawn at full detail.
    r.camera.origin = {0, 0, 500};
    r.camera.angles = {90, 0, 0};
    const auto lines = scene_lines(r);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "draw_indexed 24576"), lines.end());
}

TEST_F(RendererGpu, TerrainChunksOutsideTheViewAreNotDrawn) {
    Renderer& r = *renderer_;
    r.set_terrain(flat_island());
    r.camera.origin = {0, 0, 500};
    r.camera.angles = {-90, 0, 0};  // straight up, away from the ground
    const auto lines = scene_lines(r);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("draw_indexed"); }),
              0);
}

TEST_F(RendererGpu, ATerrainLevelReplacesTheBspLevelAndABspLevelTheTerrain) {
    Renderer& r = *renderer_;
    r.camera.origin = {0, 0, 200};
    r.camera.angles = {90, 0, 0};
    // A BSP level with a flare, a decal and a smoke puff.
    bsp::Bsp map = testsupport::sample_bsp();
    map.surfaces.push_back(testsupport::bsp_surface(bsp::kSurfaceFlare, 0, 0, 0, 0, -1));
    ASSERT_TRUE(r.upload_bsp(map));
    r.add_decal({{1, 1, 1, 1}, {0, 0, 0}, {0, 0, 1}, 50.0f, 0.0f, 30.0f, DecalPattern::Blood});
    SmokeParticle puff;
    puff.size_start = puff.size_end = 4.0f;
    puff.life = 30.0f;
    r.add_smoke(puff);
    flat_sky(r, {200, 0, 0});
    const auto bsp_frame = scene_lines(r);
    for (const char* pass : {"shadow-pass", "decal-pass", "particle-pass", "flare-pass"})
        EXPECT_TRUE(has_pass(bsp_frame, pass)) << pass;

    // The terrain loader lights its props before it installs the island; a timed light of the
    // previous map goes with it.
    const TimedDlight lamp{{0, 0, 50}, 300.0f, {1, 1, 1}, 1.0f, 0.0f, 9999.0f};
    r.add_dlight(lamp, DlightClass::Timed);
    r.add_dlight(lamp, DlightClass::Level);

    // The island: none of the map's passes, no shadow of a world that is gone, the procedural
    // sky.
    r.set_terrain(flat_island());
    EXPECT_FALSE(r.world_mesh);
    EXPECT_FALSE(r.sky.cubemap);
    EXPECT_TRUE(r.dlights.timed.empty());
    ASSERT_EQ(r.dlights.level.size(), 1u);
    const auto terrain_frame = scene_lines(r);
    for (const char* pass : {"shadow-pass", "decal-pass", "particle-pass", "flare-pass"})
        EXPECT_FALSE(has_pass(terrain_frame, pass)) << pass;
    EXPECT_EQ(terrain_frame,
              (std::vector<std::string>{"pass main-pass color=clear depth=clear", "draw_indexed 24576",
                                        "pass sky-pass color=load depth=load", "draw 3"}));
    EXPECT_EQ(r.dlights.pack(0.5f, r.camera.origin).count_pad[0], 1u) << "the prop light is uploaded";

    // A BSP map again: the terrain is neither updated nor drawn.
    ASSERT_TRUE(r.upload_bsp(testsupport::sample_bsp()));
    EXPECT_FALSE(r.terrain);
    EXPECT_EQ(scene_lines(r), (std::vector<std::string>{
                                  "pass shadow-pass depth=clear", "pass main-pass color=clear depth=clear",
                                  "draw_indexed 156", "pass sky-pass color=load depth=load", "draw 3"}));
}

}  // namespace
}  // namespace kr::renderer::test
