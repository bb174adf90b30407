// The effect parts' vertex lists, built on the CPU: decals, smoke particles, coronas, beams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "renderer/beams.hpp"
#include "renderer/decals.hpp"
#include "renderer/flares.hpp"
#include "renderer/particles.hpp"

namespace kr::renderer {
namespace {

// Every ordered comparison with NaN is false, so a check written as "is expired" and one written
// as "is not alive" treat it differently. The tests pass it as a life, a spawn time and a corona
// size.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

glm::vec3 position_of(const QuadVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
glm::vec3 position_of(const BeamVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }

// Pins the corner order as well as the positions: two triangles that share the diagonal from (0,
// 0) to (1, 1), each vertex carrying its own uv.
TEST(QuadBuilder, SixCornersInTheSharedOrder) {
    VertexList<QuadVertex> out;
    // A corner is centre + right * (2u - 1) * 2 + up * (2v - 1) * 2. For uv (1, 0) that gives 10 +
    // 2, 20 and 30 - 2, so (12, 20, 28).
    push_quad(out, {10, 20, 30}, {1, 0, 0}, {0, 0, 1}, 2.0f, {0.1f, 0.2f, 0.3f, 0.4f});
    ASSERT_EQ(out.size(), 6u);
    const struct {
        float u, v;
        glm::vec3 at;
    } want[] = {{0, 0, {8, 20, 28}}, {1, 0, {12, 20, 28}}, {1, 1, {12, 20, 32}},
                {0, 0, {8, 20, 28}}, {1, 1, {12, 20, 32}}, {0, 1, {8, 20, 32}}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(out[i].uv[0], want[i].u) << i;
        EXPECT_EQ(out[i].uv[1], want[i].v) << i;
        // Exact equality holds because these small whole numbers have no rounding error as floats.
        EXPECT_EQ(position_of(out[i]), want[i].at) << i;
        EXPECT_EQ(out[i].colour[3], 0.4f) << i;
    }
}

// A decal at the origin facing straight up with alpha 0.8. The tests change only what they
// examine, and the alpha below 1 shows whether the fade multiplies it or replaces it.
Decal mark(float spawn, float life, float size = 8.0f) {
    return {{0.2f, 0.3f, 0.4f, 0.8f}, {0, 0, 0}, {0, 0, 1}, size, spawn, life, DecalPattern::Blood};
}

// With a life of 10 the fade stays at 1 up to age 7.5, then falls in a straight line to 0 at age
// 10. Age 8.75 gives (10 - 8.75) / 2.5 = 0.5.
TEST(Decals, FadeFromThreeQuartersOfTheLife) {
    const struct {
        float age;
        float want;
    } cases[] = {{0.0f, 1.0f}, {5.0f, 1.0f}, {7.5f, 1.0f}, {8.75f, 0.5f}, {9.999f, 0.0004f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(decal_fade(c.age, 10.0f), c.want, 1e-4f) << c.age;
        DecalRenderer decals;
        decals.add(mark(0.0f, 10.0f));
        const auto& v = decals.build(c.age);
        ASSERT_EQ(v.size(), 6u) << c.age;
        // The fade scales the decal's own alpha: at age 8.75 the vertex carries 0.8 * 0.5 = 0.4.
        EXPECT_NEAR(v[0].quad.colour[3], 0.8f * c.want, 1e-4f) << c.age;
        EXPECT_EQ(v[0].pattern, 2u);
        EXPECT_EQ(v[0].spawn_time, 0.0f);
    }
}

// Checks the basis alone and then the built quad, so a wrong normal can be told from a wrong
// placement.
TEST(Decals, QuadsLieOneUnitOffTheSurfaceAndAZeroNormalIsHorizontal) {
    const struct {
        const char* what;
        glm::vec3 normal;
        // The tiny normal is not scaled up to +x: below some small length the direction counts as
        // missing and +z takes its place. The wall normal of length 3 must come out at length 1,
        // or the quad would lie three units off the surface.
        glm::vec3 unit;
    } cases[] = {
        {"zero", {0, 0, 0}, {0, 0, 1}},
        {"tiny", {1e-5f, 0, 0}, {0, 0, 1}},
        {"long wall normal", {-3, 0, 0}, {-1, 0, 0}},
        {"slope", {0, 1, 1}, {0, 0.70710677f, 0.70710677f}},
    };
    for (const auto& c : cases) {
        const DecalBasis basis = decal_basis(c.normal);
        EXPECT_NEAR(glm::length(basis.normal - c.unit), 0.0f, 1e-6f) << c.what;
        DecalRenderer decals;
        Decal d = mark(0.0f, 1.0f, 4.0f);
        d.position = {5, 6, 7};
        d.normal = c.normal;
        decals.add(d);
        const auto& v = decals.build(0.0f);
        ASSERT_EQ(v.size(), 6u);
        for (const DecalVertex& corner : v) {
            const glm::vec3 off = position_of(corner.quad) - d.position;
            EXPECT_NEAR(glm::dot(off, c.unit), 1.0f, 1e-5f) << c.what;  // in the plane one unit out
            // Taking the unit normal off leaves the part within the plane, from the centre to a
            // corner. With half side 4 that is sqrt(16 + 16) = sqrt(32), about 5.66.
            EXPECT_NEAR(glm::length(off - c.unit), std::sqrt(32.0f), 1e-4f) << c.what;
        }
    }
}

// The decals are added out of time order, so a kept one with a late spawn time sits between two
// living ones. Expiry has to look at the whole queue and may not stop at the first survivor.
TEST(Decals, ExpiryKeepsLivingAndFutureDecalsInOrderAndDropsNaNLives) {
    DecalRenderer decals;
    decals.add(mark(0.0f, 1.0f));  // age 1 = life: gone
    decals.add(mark(0.5f, 1.0f));  // lives
    decals.add(mark(5.0f, 1.0f));  // not yet spawned: kept, not drawn
    decals.add(mark(0.0f, kNaN));  // gone
    decals.add(mark(kNaN, 1.0f));  // gone
    decals.add(mark(0.9f, 1.0f));  // lives
    decals.expire(1.0f);
    ASSERT_EQ(decals.queue.size(), 3u);
    EXPECT_EQ(decals.queue[0].spawn_time, 0.5f);
    EXPECT_EQ(decals.queue[1].spawn_time, 5.0f);
    EXPECT_EQ(decals.queue[2].spawn_time, 0.9f);
    // Two of the three kept decals are drawn, at 6 vertices each. The one that spawns at 5 has a
    // negative age at time 1 and gives no quad.
    EXPECT_EQ(decals.build(1.0f).size(), 12u);
}

TEST(Decals, TheNewest1024AreKeptAndFrameDecalsPushOutTheOldestMarks) {
    DecalRenderer decals;
    // The size tells the marks apart.
    for (int i = 0; i < 1100; ++i) decals.add(mark(0.0f, 100.0f, static_cast<float>(i + 1)));
    ASSERT_EQ(decals.queue.size(), kDecalCount);
    // 1100 marks less 1024 places pushes out the 76 oldest, so the front is the 77th, whose size
    // is 77.
    EXPECT_EQ(decals.queue.front().size, 77.0f);
    // Reads a decal's size back from its quad. This works because the marks lie at the origin and
    // face up, so the distance of a corner along x is the half side.
    const auto half_side = [](const DecalVertex& v) { return std::fabs(v.quad.position[0]); };
    {
        // The list runs from the oldest mark to the newest, and at age 1 of 100 nothing has faded
        // or expired. The block ends the scope of this reference so that the name can be used
        // again below.
        const auto& v = decals.build(1.0f);
        ASSERT_EQ(v.size(), std::size_t{kDecalVertexCount});
        EXPECT_EQ(half_side(v.front()), 77.0f);
        EXPECT_EQ(half_side(v.back()), 1100.0f);
    }
    // Spawned at the very time of the build, so its age is 0 and its short life of 0.05 does not
    // hide it. Size and pattern both differ from the marks, which makes the two kinds easy to tell
    // apart in the list.
    Decal shadow = mark(1.0f, 0.05f, 0.5f);
    shadow.pattern = DecalPattern::SoftDisc;
    for (int i = 0; i < 50; ++i) decals.add_frame(shadow);
    const auto& v = decals.build(1.0f);
    ASSERT_EQ(v.size(), std::size_t{kDecalVertexCount});
    // Frame decals come first: 50 of them at 6 vertices fill indices 0 to 299, and the marks start
    // at 300. That leaves 1024 - 50 = 974 places for marks, which go to the newest, sizes 127 to
    // 1100.
    EXPECT_EQ(v[0].pattern, 6u);
    EXPECT_EQ(v[299].pattern, 6u);
    EXPECT_EQ(half_side(v[300]), 127.0f);  // the 50 oldest marks left out
    EXPECT_EQ(half_side(v.back()), 1100.0f);
    // A new frame starts without them; past 1024 frame decals are dropped.
    decals.end_frame();
    EXPECT_TRUE(decals.frame_decals.empty());
    for (int i = 0; i < 1030; ++i) decals.add_frame(shadow);
    EXPECT_EQ(decals.frame_decals.size(), kDecalCount);
    // The frame decals alone now fill the list, and the total still stops at the vertex cap
    // although 1024 marks are waiting too.
    EXPECT_EQ(decals.build(1.0f).size(), std::size_t{kDecalVertexCount});
}

// Shrinks from half side 10 to 2 while it rises, so size and position change in different
// directions and a mix-up between them would show.
SmokeParticle puff(float spawn, float life) {
    SmokeParticle p;
    p.colour = {0.4f, 0.4f, 0.4f};
    p.alpha = 0.6f;
    p.position = {10, 0, 0};
    p.velocity = {0, 0, 4};
    p.size_start = 10.0f;
    p.size_end = 2.0f;
    p.spawn_time = spawn;
    p.life = life;
    return p;
}

// At age 1.5 of 2 the puff is 0.75 through its life: half side 10 - 8 * 0.75 = 4. The fade starts
// at age 1, so the opacity is 0.6 * (2 - 1.5) / 1 = 0.3.
TEST(Particles, StraightPathLinearSizeAndFadeOverTheSecondHalf) {
    const glm::vec3 right{0, -1, 0};
    const glm::vec3 up{0, 0, 1};
    const struct {
        float age;
        float opacity;
        float half_size;
    } cases[] = {{0.0f, 0.6f, 10.0f}, {1.0f, 0.6f, 6.0f}, {1.5f, 0.3f, 4.0f}, {1.9f, 0.06f, 2.4f}};
    for (const auto& c : cases) {
        ParticleRenderer particles;
        particles.add(puff(0.0f, 2.0f));
        const auto& v = particles.build(c.age, right, up);
        ASSERT_EQ(v.size(), 6u) << c.age;
        EXPECT_NEAR(v[0].colour[3], c.opacity, 1e-6f) << c.age;
        EXPECT_EQ(v[0].colour[0], 0.4f);
        // Corner (0, 0) = centre - R s - U s, the centre rising at 4 units a second, no gravity.
        const glm::vec3 centre{10, 0, 4.0f * c.age};
        // At age 1 the centre is (10, 0, 4) and the half side 6. With right along -y the corner is
        // (10, 6, -2).
        EXPECT_NEAR(glm::length(position_of(v[0]) - (centre - right * c.half_size - up * c.half_size)), 0.0f,
                    1e-4f)
            << c.age;
    }
}

TEST(Particles, FutureOnesWaitAndExpiredOnesGoInOrder) {
    ParticleRenderer particles;
    particles.add(puff(0.0f, 1.0f));  // age 1 = life at t 1: gone
    particles.add(puff(3.0f, 1.0f));  // future
    particles.add(puff(0.5f, 1.0f));
    particles.expire(1.0f);
    ASSERT_EQ(particles.queue.size(), 2u);
    EXPECT_EQ(particles.queue[0].spawn_time, 3.0f);
    // The future puff stays in the queue but is left out here, so only the one spawned at 0.5
    // gives vertices.
    EXPECT_EQ(particles.build(1.0f, {1, 0, 0}, {0, 0, 1}).size(), 6u);
    // The two puffs already queued are the first to be pushed out, then those with spawn times 0
    // to 51. What is left runs from 52 to 2099, which is 2048 puffs. Order of arrival decides, not
    // spawn time.
    for (int i = 0; i < 2100; ++i) particles.add(puff(static_cast<float>(i), 1.0f));
    ASSERT_EQ(particles.queue.size(), kParticleCount);
    EXPECT_EQ(particles.queue.front().spawn_time, 52.0f);
}

// The flare lies 100 units along +x from the eye, so the direction back to the eye is -x and the
// alpha is the negated x of a unit normal. The "barely" normal gives about 0.005, which is above
// zero yet under the 0.01 threshold for drawing.
TEST(Flares, FacingSkipsFlaresTurnedAwayAndDrawsZeroNormals) {
    const glm::vec3 eye{0, 0, 0};
    const struct {
        const char* what;
        glm::vec3 normal;
        bool drawn;
        float alpha;
    } cases[] = {
        {"facing", {-1, 0, 0}, true, 1.0f},  {"sixty degrees", {-0.5f, 0.8660254f, 0}, true, 0.5f},
        {"edge on", {0, 1, 0}, false, 0.0f}, {"barely", {-0.005f, 1, 0}, false, 0.0f},
        {"away", {1, 0, 0}, false, 0.0f},    {"zero normal", {0, 0, 0}, true, 1.0f},
    };
    for (const auto& c : cases) {
        FlareRenderer flares;
        flares.set_map_flares({{{100, 0, 0}, c.normal, {0.9f, 0.8f, 0.7f}}});
        const auto& v = flares.build(eye, {0, -1, 0}, {0, 0, 1});
        ASSERT_EQ(v.size(), c.drawn ? 6u : 0u) << c.what;
        if (!c.drawn) continue;
        EXPECT_NEAR(v[0].colour[3], c.alpha, 1e-5f) << c.what;
        EXPECT_EQ(v[0].colour[0], 0.9f);
        // Corner (0, 0) is centre - right * 16 - up * 16. Right points along -y, which turns the y
        // offset positive.
        EXPECT_EQ(position_of(v[0]), glm::vec3(100, 16, -16)) << c.what;  // half side 16
    }
    // An eye on the flare counts as facing.
    EXPECT_EQ(flare_facing({{1, 2, 3}, {1, 0, 0}, {1, 1, 1}}, {1, 2, 3}), 1.0f);
}

TEST(Flares, MapFlaresAndQueuedCoronasShareTheCapAndADrawForgetsTheQueue) {
    FlareRenderer flares;
    // 600 flares are cut to 512, which uses up the whole cap, so the corona queued next is
    // refused. Zero normals keep every flare facing the eye, so the vertex counts below depend on
    // the caps alone.
    flares.set_map_flares(std::vector<MapFlare>(600, {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}}));
    EXPECT_EQ(flares.map_flares.size(), kCoronaCount);
    flares.queue({0, 0, 0}, {1, 0, 0, 1}, 8.0f);
    EXPECT_TRUE(flares.queued.empty());

    flares.set_map_flares(std::vector<MapFlare>(500, {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}}));
    // 500 map flares leave 12 places, and the 13th corona is refused.
    for (int i = 0; i < 13; ++i) flares.queue({0, 0, 0}, {1, 0, 0, 1}, 8.0f);
    EXPECT_EQ(flares.queued.size(), 12u);
    // Frees places first, so that the sizes tried next can only be refused for their value and not
    // because of the cap.
    flares.queued.clear();
    for (float size : {0.0f, -4.0f, kNaN}) flares.queue({0, 0, 0}, {1, 0, 0, 1}, size);
    EXPECT_TRUE(flares.queued.empty());

    flares.queue({50, 0, 0}, {0.5f, 0.25f, 1.0f, 0.3f}, 4.0f);
    const auto& v = flares.build({0, 0, 0}, {0, -1, 0}, {0, 0, 1});
    // 500 map flares and one corona. Coronas follow the map flares, so the last vertex belongs to
    // the queued one.
    ASSERT_EQ(v.size(), 501u * 6u);
    EXPECT_EQ(position_of(v.back()), glm::vec3(50, 4, 4));  // corner (0, 1)
    EXPECT_EQ(v.back().colour[3], 0.3f);
    EXPECT_TRUE(flares.queued.empty());
    // The same call again, with nothing queued in between, gives the map flares only.
    EXPECT_EQ(flares.build({0, 0, 0}, {0, -1, 0}, {0, 0, 1}).size(), 500u * 6u);
}

// A beam is a list of separate lines with two vertices per segment, so the count is twice the
// segments after the floor: 4 for a helix, 2 for a bolt. A bolt of 1 becomes 2 segments and 4
// vertices.
TEST(Beams, SegmentCountsHaveTheirFloors) {
    const struct {
        const char* what;
        bool helix;
        std::uint32_t segments;
        std::size_t vertices;
    } cases[] = {
        {"helix 2 -> 4 segments", true, 2, 8}, {"helix 0", true, 0, 8}, {"helix 10", true, 10, 20},
        {"bolt 1 -> 2 segments", false, 1, 4}, {"bolt 0", false, 0, 4}, {"bolt 14", false, 14, 28},
    };
    for (const auto& c : cases) {
        VertexList<BeamVertex> v;
        const glm::vec4 colour{1, 1, 1, 1};
        if (c.helix)
            push_helix_beam(v, {0, 0, 0}, {100, 0, 0}, colour, colour, 4.0f, 2.0f, c.segments);
        else
            push_lightning_beam(v, {0, 0, 0}, {100, 0, 0}, colour, 4.0f, c.segments, 7);
        EXPECT_EQ(v.size(), c.vertices) << c.what;
        // A continuous line from the start to exactly the end.
        EXPECT_EQ(position_of(v.front()), glm::vec3(0, 0, 0)) << c.what;
        // Compared exactly, so neither the spiral nor the jitter may move the ends, and rounding
        // along the way may not leave a gap at the target.
        EXPECT_EQ(position_of(v.back()), glm::vec3(100, 0, 0)) << c.what;
        // The second vertex of one segment has to be the first of the next: v[1] with v[2], v[3]
        // with v[4] and so on.
        for (std::size_t i = 2; i < v.size(); i += 2)
            EXPECT_EQ(position_of(v[i]), position_of(v[i - 1])) << c.what;
    }
}

TEST(Beams, HelixSpiralsInsideItsEnvelopeAndBlendsItsColours) {
    VertexList<BeamVertex> v;
    // Radius 6, one turn, 8 segments. Segment i holds points i and i + 1 at v[2i] and v[2i + 1],
    // so v[7] is point 4, the middle of the beam.
    push_helix_beam(v, {0, 0, 0}, {0, 0, 80}, {1, 0, 0, 1}, {0, 0, 1, 0.5f}, 6.0f, 1.0f, 8);
    ASSERT_EQ(v.size(), 16u);
    // Point 4 (k = 0.5): full radius, half a turn round the vertical axis; colour halfway.
    const glm::vec3 mid = position_of(v[7]);
    EXPECT_NEAR(mid.z, 40.0f, 1e-4f);
    EXPECT_NEAR(std::hypot(mid.x, mid.y), 6.0f, 1e-4f);
    // Red goes from 1 to 0 and alpha from 1 to 0.5, so halfway they are 0.5 and 0.75.
    EXPECT_NEAR(v[7].colour[0], 0.5f, 1e-6f);
    EXPECT_NEAR(v[7].colour[3], 0.75f, 1e-6f);
    EXPECT_EQ(v.back().colour[2], 1.0f);
}

// The same seed must give the same bytes on every call, so a bolt can be rebuilt without any
// stored state. A different seed must change both the shape and the brightness.
TEST(Beams, BoltsDependOnTheirSeedAlone) {
    const glm::vec4 colour{0.6f, 0.7f, 1.0f, 0.9f};
    VertexList<BeamVertex> a, b, c;
    push_lightning_beam(a, {0, 0, 0}, {0, 200, 0}, colour, 8.0f, 10, 42);
    push_lightning_beam(b, {0, 0, 0}, {0, 200, 0}, colour, 8.0f, 10, 42);
    push_lightning_beam(c, {0, 0, 0}, {0, 200, 0}, colour, 8.0f, 10, 43);
    ASSERT_EQ(a.size(), 20u);
    ASSERT_EQ(c.size(), 20u);
    bool offsets_differ = false;
    bool brightness_differs = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(BeamVertex)), 0) << i;
        // The differences are collected over the whole bolt, because both bolts share their exact
        // end points and not every vertex can differ.
        offsets_differ |= position_of(a[i]) != position_of(c[i]);
        brightness_differs |= a[i].colour[3] != c[i].colour[3];
        // Jitter across the line within the amplitude on both axes; brightness in [0.8, 1).
        const glm::vec3 p = position_of(a[i]);
        // The bolt runs along y, so x and z hold nothing but the jitter.
        EXPECT_LE(std::fabs(p.x), 8.0f);
        EXPECT_LE(std::fabs(p.z), 8.0f);
        // Brightness scales the alpha only: 0.9 times a factor in [0.8, 1) lies from 0.72 up to
        // just under 0.9. The small margin allows for rounding at the lower end, and the colour
        // stays as given.
        EXPECT_GE(a[i].colour[3], 0.8f * 0.9f - 1e-6f);
        EXPECT_LT(a[i].colour[3], 0.9f);
        EXPECT_EQ(a[i].colour[0], 0.6f);
    }
    EXPECT_TRUE(offsets_differ);
    EXPECT_TRUE(brightness_differs);
}

TEST(Beams, AWholeBeamOrNothingWithinTheList) {
    const glm::vec4 colour{1, 1, 1, 1};
    VertexList<BeamVertex> v(8150, BeamVertex{});
    // 96 segments need 192 vertices, and 8150 + 192 = 8342 is over the limit, so nothing is added,
    // not even a part. The bolt's 28 vertices still fit and bring the list to 8178.
    push_helix_beam(v, {0, 0, 0}, {10, 0, 0}, colour, colour, 2.0f, 3.0f, 96);
    EXPECT_EQ(v.size(), 8150u);
    push_lightning_beam(v, {0, 0, 0}, {10, 0, 0}, colour, 2.0f, 14, 1);
    EXPECT_EQ(v.size(), 8178u);

    VertexList<BeamVertex> empty;
    // Doubling 0x80000000 in 32 bits wraps to 0, which would look like a beam that fits. The count
    // has to be checked before any such wrap.
    for (std::uint32_t huge : {0xFFFFFFFFu, 0x80000000u}) {
        push_helix_beam(empty, {0, 0, 0}, {10, 0, 0}, colour, colour, 2.0f, 3.0f, huge);
        push_lightning_beam(empty, {0, 0, 0}, {10, 0, 0}, colour, 2.0f, huge, 1);
        EXPECT_TRUE(empty.empty());
        // A refused beam may not reserve memory either, since a reservation for such a count would
        // be enormous.
        EXPECT_EQ(empty.capacity(), 0u);
    }
}

// The direction has no length here, and dividing by it would give NaN. Six segments are above both
// floors, so each beam adds 12 vertices.
TEST(Beams, AStartOnTheEndGivesFinitePointsAtTheStart) {
    VertexList<BeamVertex> v;
    const glm::vec4 colour{1, 1, 1, 1};
    push_helix_beam(v, {5, 5, 5}, {5, 5, 5}, colour, colour, 4.0f, 2.0f, 6);
    push_lightning_beam(v, {5, 5, 5}, {5, 5, 5}, colour, 4.0f, 6, 9);
    ASSERT_EQ(v.size(), 24u);
    for (const BeamVertex& vertex : v) {
        EXPECT_EQ(position_of(vertex), glm::vec3(5, 5, 5));
        for (float c : vertex.colour) EXPECT_TRUE(std::isfinite(c));
    }
}

}  // namespace
}  // namespace kr::renderer
