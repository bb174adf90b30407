// The effect passes drawn for real: decals, particles, coronas and beams over a white floor
// seen from straight above, read back from "hdr-color".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "renderer/renderer_fixture_test.hpp"
#include "support/bsp_builder.hpp"
#include "support/log_capture.hpp"

namespace kr::renderer::test {
namespace {

using Texel = std::array<float, 4>;

// A horizontal square at height z, seen from both sides, lit by the white layer.
struct Plate {
    float half_side;
    float z;
    // Vertex colour; 128 reads back as 128/255 = 0.502, which the plate cases below expect.
    std::uint8_t grey;
};

// Gives each plate its own planar surface with 4 vertices and 12 indices. The index values restart
// at 0 for every plate because they count from the surface's first vertex, so `first` has to be
// taken before the corners are pushed.
bsp::Bsp plates_map(const std::vector<Plate>& plates) {
    bsp::Bsp map;
    for (const Plate& p : plates) {
        const auto first = static_cast<std::int32_t>(map.draw_verts.size());
        const float s = p.half_side;
        for (const auto& [x, y] : {std::pair{-s, -s}, {s, -s}, {s, s}, {-s, s}})
            map.draw_verts.push_back({{x, y, p.z}, {0, 0}, {0, 0}, {0, 0, 1}, {p.grey, p.grey, p.grey, 255}});
        map.surfaces.push_back(testsupport::bsp_surface(
            bsp::kSurfacePlanar, first, 4, static_cast<std::int32_t>(map.draw_indexes.size()), 12, -1));
        // The last six indices repeat the two triangles with opposite winding, which makes the
        // plate visible from above and below.
        for (std::int32_t i : {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2}) map.draw_indexes.push_back(i);
    }
    map.shaders.push_back({});
    return map;
}

// Plates at z = 100 sit halfway between the eye and the floor, so they cover whatever is drawn at
// the origin.
constexpr float kEyeHeight = 200.0f;

// Looks straight down at the origin from kEyeHeight. Both hooks test renderer_ because the base
// SetUp may leave it empty, and the effects are cleared before the base tears down.
class EffectsGpu : public RendererGpu {
protected:
    void SetUp() override {
        RendererGpu::SetUp();
        if (!renderer_) return;
        renderer_->camera.origin = {0, 0, kEyeHeight};
        renderer_->camera.angles = {90, 0, 0};  // straight down
    }
    void TearDown() override {
        if (renderer_) renderer_->clear_level_effects();
        RendererGpu::TearDown();
    }

    // Puts a white floor at z = 0 ahead of the given plates. The upload also empties decals and
    // particles, so effects must be added after this call. A failed assertion leaves only this
    // helper, not the test.
    void floor(std::vector<Plate> above = {}) {
        above.insert(above.begin(), Plate{1000, 0, 255});
        ASSERT_TRUE(renderer_->upload_bsp(plates_map(above)));
    }
    // The time t is what spawn times and lives are measured against, so a test picks it to fall
    // inside the life of its effects.
    std::vector<Texel> frame(float t) {
        EXPECT_TRUE(renderer_->render(t));
        return read_half_texture(*renderer_->device, renderer_->hdr_color.texture);
    }
    // The origin lies on the view axis, so this texel shows whatever is nearest on that axis,
    // including a plate above the floor.
    Texel centre(const std::vector<Texel>& hdr) const { return scene_at(*renderer_, hdr, {0, 0, 0}); }
};

// The decal spawns at 1 and lives 30, so frames must be rendered from time 1 on to show it. The
// size is a half side: 60 covers -60 to 60 on both axes.
Decal floor_decal(DecalPattern pattern, glm::vec4 colour, float size = 100.0f) {
    return {colour, {0, 0, 0}, {0, 0, 1}, size, 1.0f, 30.0f, pattern};
}

TEST_F(EffectsGpu, ADecalDarkensItsCentreAndNothingOutsideItsSquare) {
    Renderer& r = *renderer_;
    floor();
    // Both frames use the same time and scene, so texels the decal does not touch can be compared
    // exactly.
    const auto clean = frame(1.0f);
    r.add_decal(floor_decal(DecalPattern::BulletHole, {1, 1, 1, 1}, 60.0f));
    const auto marked = frame(1.0f);
    EXPECT_LT(centre(marked)[0], 0.05f);
    // Every pixel outside the projected square, with one pixel of margin, is as before.
    const auto low = pixel_at(r, {61, 61, 1});
    const auto high = pixel_at(r, {-61, -61, 1});
    // Which corner projects to the smaller pixel depends on the view, hence the sorting.
    // std::minmax returns references, which stay valid because low and high are named variables.
    const auto [x0, x1] = std::minmax(low[0], high[0]);
    const auto [y0, y1] = std::minmax(low[1], high[1]);
    // The square must be neither tiny nor as wide as the screen, or the count of pixels outside it
    // would prove nothing.
    ASSERT_GT(x1 - x0, 8u);
    ASSERT_LT(x1 - x0, r.width() - 8);
    std::size_t changed_outside = 0;
    for (std::uint32_t y = 0; y < r.height(); ++y)
        for (std::uint32_t x = 0; x < r.width(); ++x) {
            // The margin is added to x and y rather than taken from x0 and y0, since the unsigned
            // subtraction would wrap at 0.
            const bool inside = x + 1 >= x0 && x <= x1 + 1 && y + 1 >= y0 && y <= y1 + 1;
            const std::size_t i = std::size_t{y} * r.width() + x;
            if (!inside && marked[i] != clean[i]) ++changed_outside;
        }
    EXPECT_EQ(changed_outside, 0u);
}

TEST_F(EffectsGpu, PatternsKeepTheirOwnColoursAndANearerSurfaceHidesThem) {
    Renderer& r = *renderer_;
    const struct {
        const char* what;
        Decal decal;
        bool plate_above;
        float red, green;  // at the centre, each within 0.03
    } cases[] = {
        // Blood (0.4, 0.01, 0.01) at 0.75 over white.
        {"blood", floor_decal(DecalPattern::Blood, {0.22f, 0.02f, 0.02f, 0.75f}), false, 0.55f, 0.2575f},
        // The soft disc has no hole: full tint at the centre.
        {"soft disc", floor_decal(DecalPattern::SoftDisc, {0, 0, 0, 0.55f}), false, 0.45f, 0.45f},
        {"bullet hole", floor_decal(DecalPattern::BulletHole, {1, 1, 1, 1}), false, 0.02f, 0.02f},
        {"out-of-range pattern draws the hole", floor_decal(DecalPattern{200}, {1, 1, 1, 1}), false, 0.02f,
         0.02f},
        {"behind a nearer plate", floor_decal(DecalPattern::BulletHole, {1, 1, 1, 1}), true, 0.502f, 0.502f},
    };
    // Every case uploads its map again, which drops the previous case's decal so that marks do not
    // pile up.
    for (const auto& c : cases) {
        if (c.plate_above)
            floor({{20, 100, 128}});
        else
            floor();
        r.add_decal(c.decal);
        const Texel got = centre(frame(1.5f));
        EXPECT_NEAR(got[0], c.red, 0.03f) << c.what;
        EXPECT_NEAR(got[1], c.green, 0.03f) << c.what;
        EXPECT_NEAR(got[2], got[1], 0.01f) << c.what;
        if (c.decal.pattern == DecalPattern::Blood) {
            EXPECT_GT(got[0], got[1] + 0.2f) << c.what;
        }
    }
    // The soft disc fades outwards: lighter at 3/4 of its radius, floor white past it.
    floor();
    r.add_decal(floor_decal(DecalPattern::SoftDisc, {0, 0, 0, 0.55f}));
    const auto hdr = frame(1.5f);
    const float at_centre = centre(hdr)[0];
    // With a half side of 100, the samples at 25, 75 and 120 units lie at a quarter and three
    // quarters of the radius and beyond the rim.
    const float at_half = scene_at(r, hdr, {0, 25, 0})[0];
    const float at_rim = scene_at(r, hdr, {0, 75, 0})[0];
    EXPECT_NEAR(at_half, at_centre, 0.02f);
    EXPECT_GT(at_rim, at_half + 0.1f);
    EXPECT_NEAR(scene_at(r, hdr, {0, 120, 0})[0], 1.0f, 1e-3f);
}

// A life of 0.05 spans about seven frames at 144 Hz but fewer than two at 30 Hz. If requests
// outlived their frame, the shadows would overlap more at the higher rate and the centre would get
// darker: two layers alone would give 1 - 0.45 * 0.45 = 0.80 instead of 0.55.
TEST_F(EffectsGpu, AShadowQueuedEveryFrameIsAsDarkAtAnyFrameRate) {
    Renderer& r = *renderer_;
    floor();
    std::vector<float> darkness;
    for (float dt : {1.0f / 144.0f, 1.0f / 30.0f}) {
        float t = 10.0f;
        std::vector<Texel> hdr;
        for (int i = 0; i < 20; ++i) {
            // Time advances before the shadow is made, so it is drawn at age zero in the frame
            // that asked for it.
            t += dt;
            Decal shadow = floor_decal(DecalPattern::SoftDisc, {0, 0, 0, 0.55f});
            shadow.spawn_time = t;
            shadow.life = 0.05f;
            r.add_frame_decal(shadow);
            hdr = frame(t);
        }
        EXPECT_TRUE(r.decals.frame_decals.empty());
        darkness.push_back(1.0f - centre(hdr)[0]);
    }
    EXPECT_NEAR(darkness[0], 0.55f, 0.01f);
    EXPECT_NEAR(darkness[1], darkness[0], 1e-3f);
    // Without a new request the next frame has no shadow.
    EXPECT_NEAR(centre(frame(20.0f))[0], 1.0f, 1e-3f);
}

TEST_F(EffectsGpu, APuffBlendsItsColourAtItsOpacityAtTheCentre) {
    Renderer& r = *renderer_;
    floor();
    SmokeParticle puff;
    puff.colour = {0.2f, 0.4f, 0.6f};
    puff.alpha = 0.5f;
    puff.size_start = puff.size_end = 2000.0f;  // the mask is 1 over the whole screen
    puff.spawn_time = 3.0f;
    puff.life = 2.0f;
    r.add_smoke(puff);
    // Half a second into a two-second life the puff still has its full alpha.
    const Texel got = centre(frame(3.5f));
    const Texel want = {0.6f, 0.7f, 0.8f, 1.0f};  // 0.5 colour + 0.5 white
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 5e-3f) << i;
    // Drawing does not consume particles; this one lives until 5.
    EXPECT_EQ(r.particles.queue.size(), 1u);
}

// Each wanted channel is 1.35 times the queued colour, for example 0.2 * 1.35 = 0.27. Only the
// first three channels are compared, so the fourth entry of `want` plays no part.
TEST_F(EffectsGpu, ACoronaAddsItsCoreOverBlackAndHidesBehindNearerDepth) {
    Renderer& r = *renderer_;
    const glm::vec4 colour{0.2f, 0.4f, 0.6f, 0.1f};  // the alpha is not read
    const struct {
        const char* what;
        bool plate_above;
        Texel want;
    } cases[] = {
        {"over black", false, {0.27f, 0.54f, 0.81f, 0}},
        {"behind a plate", true, {0.502f, 0.502f, 0.502f, 0}},
    };
    for (const auto& c : cases) {
        // Black sky and no world leave nothing behind the corona, so the texel holds its
        // contribution alone.
        flat_sky(r, {0, 0, 0});
        r.world_mesh.reset();
        if (c.plate_above) {
            ASSERT_TRUE(r.upload_bsp(plates_map({{40, 100, 128}})));
        }
        r.queue_flare({0, 0, 0}, colour, 4000.0f);
        const Texel got = centre(frame(1.0f));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.want[i], 5e-3f) << c.what << " channel " << i;
        // A drawn frame empties the queue even when depth hid the corona.
        EXPECT_TRUE(r.flares.queued.empty()) << c.what;
    }
}

TEST_F(EffectsGpu, ABeamLightsTheLineItProjectsTo) {
    Renderer& r = *renderer_;
    flat_sky(r, {0, 0, 0});
    const glm::vec4 colour{1.0f, 0.5f, 0.25f, 1.0f};
    // Two vertices written directly give one straight line at y = 10 from x = -50 to 50, without
    // the builder used for lightning. With alpha 1 over black, the result should equal the colour
    // itself.
    r.beams.vertices.push_back({{-50, 10, 0}, {colour.r, colour.g, colour.b, colour.a}});
    r.beams.vertices.push_back({{50, 10, 0}, {colour.r, colour.g, colour.b, colour.a}});
    const auto hdr = frame(1.0f);
    for (float x : {-30.0f, 0.0f, 30.0f}) {
        // The brightest of the pixels around the projected point.
        const auto [px, py] = pixel_at(r, {x, 10, 0});
        // Rasterising a line can light a neighbour of the projected pixel, so the 3 by 3 block
        // around it is searched. Red decides, being the strongest channel of this colour.
        Texel best{};
        for (std::uint32_t y = py - 1; y <= py + 1; ++y)
            for (std::uint32_t xx = px - 1; xx <= px + 1; ++xx) {
                const Texel& t = hdr[std::size_t{y} * r.width() + xx];
                if (t[0] > best[0]) best = t;
            }
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(best[i], colour[i], 5e-3f) << x;
    }
    // One sample lies 50 units beside the line and the other 30 units past its end.
    EXPECT_EQ(scene_at(r, hdr, {0, 60, 0})[0], 0.0f);
    EXPECT_EQ(scene_at(r, hdr, {80, 10, 0})[0], 0.0f);
    EXPECT_EQ(r.beams.vertices.size(), 2u);  // the scene empties it, not the frame
}

TEST_F(EffectsGpu, EffectPassesFollowTheWorldOnlyWhenTheyHaveSomethingToDraw) {
    Renderer& r = *renderer_;
    // Keeps the lines up to and including the depth copy, so later passes do not affect the
    // comparison.
    const auto passes = [](const std::vector<std::string>& lines) {
        // Up to the copy that ends the scene.
        std::vector<std::string> out;
        for (const auto& line : lines) {
            out.push_back(line);
            if (line == "copy depth -> prev-depth") break;
        }
        return out;
    };
    EXPECT_EQ(passes(describe_next_frame(r)),
              (std::vector<std::string>{"pass main-pass color=clear depth=clear",
                                        "pass sky-pass color=load depth=load", "draw 3",
                                        "copy depth -> prev-depth"}));

    r.add_decal(floor_decal(DecalPattern::Blood, {1, 1, 1, 1}));
    r.add_decal(floor_decal(DecalPattern::Blood, {1, 1, 1, 1}));
    SmokeParticle puff;
    puff.size_start = puff.size_end = 4.0f;
    puff.spawn_time = 0.25f;
    puff.life = 1.0f;
    r.add_smoke(puff);
    r.queue_flare({0, 0, 0}, {1, 1, 1, 1}, 8.0f);
    push_lightning_beam(r.beams.vertices, {0, 0, 0}, {0, 10, 0}, {1, 1, 1, 1}, 1.0f, 3, 5);
    // The decals spawn at 1: queued but not drawn at 0.5, and the pass is still recorded.
    EXPECT_EQ(passes(describe_next_frame(r)),
              (std::vector<std::string>{
                  "pass main-pass color=clear depth=clear", "pass sky-pass color=load depth=load", "draw 3",
                  "pass decal-pass color=load depth=load", "pass particle-pass color=load depth=load",
                  "draw 6", "pass flare-pass color=load depth=load", "draw 6",
                  "pass beam-pass color=load depth=load", "draw 6", "copy depth -> prev-depth"}));
    // Decals that have not spawned yet stay queued.
    EXPECT_EQ(r.decals.queue.size(), 2u);

    // A skipped frame keeps the queued coronas; a map upload empties decals and particles and
    // replaces the map flares; the level clear empties everything but the beams.
    r.queue_flare({0, 0, 0}, {1, 1, 1, 1}, 8.0f);
    // render still returns true when the surface is outdated, though nothing is drawn. The earlier
    // corona was used up by the described frame, so the single one counted below is the one just
    // queued.
    r.surface->debug_fail_next_acquire(gpu::SurfaceError::Outdated);
    ASSERT_TRUE(r.render(0.5f));
    EXPECT_EQ(r.flares.queued.size(), 1u);
    bsp::Bsp map = plates_map({{10, 0, 255}});
    bsp::BspSurface flare = testsupport::bsp_surface(bsp::kSurfaceFlare, 0, 0, 0, 0, -1);
    flare.lightmap_vecs[0] = {1, 0, 0};
    map.surfaces.push_back(flare);
    // The capture has to start before the upload and at debug level, the level of the corona line.
    testsupport::LogCapture log(common::LogLevel::Debug);
    ASSERT_TRUE(r.upload_bsp(map));
    EXPECT_TRUE(log.contains(common::LogLevel::Debug, "flare: 1 coronas actifs"));
    EXPECT_TRUE(r.decals.empty());
    EXPECT_TRUE(r.particles.empty());
    EXPECT_EQ(r.flares.map_flares.size(), 1u);
    // The upload has just emptied both lists, so they are refilled to give the level clear
    // something to remove.
    r.add_decal(floor_decal(DecalPattern::Blood, {1, 1, 1, 1}));
    r.add_smoke(puff);
    r.clear_level_effects();
    EXPECT_TRUE(r.decals.empty());
    EXPECT_TRUE(r.particles.empty());
    EXPECT_TRUE(r.flares.empty());
    EXPECT_FALSE(r.beams.empty());
}

}  // namespace
}  // namespace kr::renderer::test
