// The scene's effects on the beam list: flash fades, bolts and their forks and segments, rail
// trails, and the room left for lines and particle streaks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/frame/scene.hpp"

namespace kr::engine {
namespace {

using renderer::BeamVertex;
using renderer::VertexList;

glm::vec3 position_of(const BeamVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }

// An empty list passes, so the tests also compare the vertex count: that shows something was drawn
// before this says it is finite.
bool all_finite(const VertexList<BeamVertex>& beams) {
    for (const BeamVertex& v : beams) {
        for (const float f : v.position) {
            if (!std::isfinite(f)) return false;
        }
        for (const float f : v.colour) {
            if (!std::isfinite(f)) return false;
        }
    }
    return true;
}

// Builds a flash with alpha 1, so its fade is simply the time left over the life. Where expires_at
// equals life, drawing at time 0 gives (0.08 - 0) / 0.08 = 1, the full strength.
game::FlashEffect flash(game::FlashKind kind, glm::vec3 start, glm::vec3 end, float expires_at, float life) {
    game::FlashEffect f;
    f.kind = kind;
    f.start = start;
    f.end = end;
    f.colour = {0.2f, 0.4f, 1.0f, 1.0f};
    f.expires_at = expires_at;
    f.life = life;
    return f;
}

TEST(SceneFlashes, FadeAndTheFrameTick) {
    // A column 0.2 s before its end, life 0.45, alpha 1.
    const game::FlashEffect column = game::FlashEffect::column({0, 0, 0}, {1, 1, 1, 1}, 10.0f);
    // The column made at 10.0 ends at 10.45, so 0.2 s of its 0.45 s remain at 10.25 and the alpha
    // of 1 is scaled to 0.444.
    EXPECT_NEAR(flash_fade(column, 10.25f), 0.2f / 0.45f, 1e-5f);
    EXPECT_NEAR(flash_fade(column, 10.25f), 0.444f, 1e-3f);
    EXPECT_EQ(flash_fade(column, 20.0f), 0.0f);
    game::FlashEffect no_life = column;
    // A life of zero must not be divided by: the fade is then the colour's alpha alone, here 0.5.
    no_life.life = 0.0f;
    no_life.colour.a = 0.5f;
    EXPECT_EQ(flash_fade(no_life, no_life.expires_at - 1.0f), 0.5f);

    // The tick counts sixtieths of a second, so 1.5 s is 90. Negative times and NaN give 0 and
    // infinity gives the largest tick, because a plain cast of such floats to an integer is
    // undefined.
    EXPECT_EQ(flash_tick(-3.0f), 0u);
    EXPECT_EQ(flash_tick(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(flash_tick(1.5f), 90u);
    EXPECT_EQ(flash_tick(std::numeric_limits<float>::infinity()), std::numeric_limits<std::uint64_t>::max());
}

TEST(SceneFlashes, ABoltForksTowardMinusYAtTickZeroAndAPointBoltDrawsOnlyItsBeams) {
    VertexList<BeamVertex> beams;
    std::vector<renderer::DroneInstance> segments;
    const game::FlashEffect bolt = flash(game::FlashKind::Lightning, {0, 0, 0}, {100, 0, 0}, 0.08f, 0.08f);
    draw_flashes(beams, std::span(&bolt, 1), 0.0f, &segments, 2.0f);
    // Two 14-piece beams, then two 7-piece forks.
    ASSERT_EQ(beams.size(), 2u * (14 + 14 + 7 + 7));
    // Every piece takes two vertices, so the two beams fill 0 to 55, the first fork 56 to 69 and
    // the second 70 to 83. Adding 13 picks the last vertex of a fork, its tip.
    const glm::vec3 fork_one_end = position_of(beams[56 + 13]);
    // The forks leave the bolt at 33 and 66 hundredths of its length. Each runs 15 forward and 20
    // sideways, the first toward minus y and the second toward plus y.
    EXPECT_NEAR(fork_one_end.x, 33.0f + 15.0f, 1e-3f);
    EXPECT_NEAR(fork_one_end.y, -20.0f, 1e-3f);
    EXPECT_NEAR(fork_one_end.z, 0.0f, 1e-3f);
    const glm::vec3 fork_two_end = position_of(beams[70 + 13]);
    EXPECT_NEAR(fork_two_end.x, 66.0f + 15.0f, 1e-3f);
    EXPECT_NEAR(fork_two_end.y, 20.0f, 1e-3f);
    // Four segments along the bolt, each 100/32 deep along it.
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[0].model, "lightning_beam");
    // Segments sit at the middle of their quarter of the bolt: the second is at (1 + 0.5) × 100 /
    // 4 = 37.5.
    EXPECT_NEAR(segments[1].transform[3].x, 37.5f, 1e-4f);
    EXPECT_NEAR(segments[3].transform[2].x, 100.0f / 32.0f, 1e-4f);
    EXPECT_NEAR(glm::length(glm::vec3(segments[0].transform[0])), 2.4f, 1e-4f);
    EXPECT_NEAR(segments[0].tint.a, 0.8f, 1e-6f);

    // Without the segment prop only the beams are drawn.
    beams.clear();
    draw_flashes(beams, std::span(&bolt, 1), 0.0f, nullptr, 0.0f);
    EXPECT_EQ(beams.size(), 84u);

    // Start = end: the two beams, no forks, no segments, nothing NaN.
    beams.clear();
    segments.clear();
    // A bolt of no length has no direction, and normalising one would put NaN into the vertices.
    // The 56 vertices are the two 14-piece beams alone.
    const game::FlashEffect point = flash(game::FlashKind::Lightning, {5, 5, 5}, {5, 5, 5}, 1.0f, 0.08f);
    draw_flashes(beams, std::span(&point, 1), 0.5f, &segments, 2.0f);
    EXPECT_EQ(beams.size(), 56u);
    EXPECT_TRUE(segments.empty());
    EXPECT_TRUE(all_finite(beams));

    // A vertical bolt crosses another reference axis.
    beams.clear();
    // The side vector comes from a cross product, which vanishes when the bolt is parallel to the
    // reference axis. This case keeps the forks present and finite along z.
    const game::FlashEffect down = flash(game::FlashKind::Lightning, {0, 0, 100}, {0, 0, 0}, 1.0f, 0.08f);
    draw_flashes(beams, std::span(&down, 1), 0.5f, &segments, 2.0f);
    EXPECT_EQ(beams.size(), 84u);
    EXPECT_TRUE(all_finite(beams));
}

TEST(SceneFlashes, ARailIs322VerticesAndAColumnIsOneLine) {
    VertexList<BeamVertex> beams;
    const game::FlashEffect rail = flash(game::FlashKind::Rail, {0, 0, 0}, {100, 0, 0}, 0.6f, 0.6f);
    draw_flashes(beams, std::span(&rail, 1), 0.0f, nullptr, 0.0f);
    // The core is the last line, so 320 vertices of trail come before it and its ends are at 320
    // and 321.
    ASSERT_EQ(beams.size(), 322u);
    // The core at half the fade.
    EXPECT_EQ(position_of(beams[320]), glm::vec3(0, 0, 0));
    EXPECT_EQ(position_of(beams[321]), glm::vec3(100, 0, 0));
    EXPECT_FLOAT_EQ(beams[321].colour[3], 0.5f);

    beams.clear();
    const game::FlashEffect column = game::FlashEffect::column({1, 2, 3}, {1, 0, 0, 1}, 0.0f);
    draw_flashes(beams, std::span(&column, 1), 0.0f, nullptr, 0.0f);
    ASSERT_EQ(beams.size(), 2u);
    // The column rises 64 units from its start: z goes from 3 to 67.
    EXPECT_EQ(position_of(beams[1]), glm::vec3(1, 2, 67));
}

TEST(SceneFlashes, OneMoreLineOrStreakFitsAt8190VerticesNotAt8191) {
    Particle particle;
    particle.position = {0, 0, 10};
    particle.velocity = {0, 0, 100};
    particle.die_time = 1.0f;
    particle.life = 2.0f;
    const game::FlashEffect column = game::FlashEffect::column({0, 0, 0}, {1, 1, 1, 1}, 0.0f);
    // The list holds at most 8192 vertices and a line needs two. From 8190 it just fits; from 8191
    // it would end at 8193, so nothing is added rather than half a line.
    struct Case {
        std::size_t filled;
        std::size_t want;
    };
    for (const Case c : {Case{8190, 8192}, Case{8191, 8191}}) {
        VertexList<BeamVertex> beams(c.filled);
        draw_flashes(beams, std::span(&column, 1), 0.0f, nullptr, 0.0f);
        EXPECT_EQ(beams.size(), c.want) << c.filled;
        VertexList<BeamVertex> streaks(c.filled);
        draw_particles(streaks, std::span(&particle, 1), 0.0f);
        EXPECT_EQ(streaks.size(), c.want) << c.filled;
    }

    // The streak: its head at the particle with the life's share, its tail 0.022 s behind, clear.
    VertexList<BeamVertex> beams;
    draw_particles(beams, std::span(&particle, 1), 0.5f);
    ASSERT_EQ(beams.size(), 2u);
    // At 0.5 s the particle has 0.5 s left of a 2 s life, which gives 0.25. The tail lies 100 ×
    // 0.022 = 2.2 below the head because the particle is moving up.
    EXPECT_FLOAT_EQ(beams[0].colour[3], 0.25f);
    EXPECT_NEAR(position_of(beams[1]).z, 10.0f - 2.2f, 1e-5f);
    EXPECT_EQ(beams[1].colour[3], 0.0f);
}

}  // namespace
}  // namespace kr::engine
