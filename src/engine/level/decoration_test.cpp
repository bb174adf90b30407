// Terrain decoration as plain functions: the procedural meshes, the base scale, and the
// scatters on small fixtures and on the built-in island.
#include "engine/level/decoration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <glm/geometric.hpp>

#include "engine/level/assets.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

const terrain::Heightmap& island() {
    static const terrain::Heightmap built = terrain::generate_synthetic_island();
    return built;
}

// A width x height grid 12 units apart from (-100, -50), every sample `value` high (z_max 65535
// makes the value the height) with one splat texel everywhere, water at 4.
terrain::Heightmap flat(std::uint64_t width, std::uint64_t height, std::uint16_t value,
                        terrain::SplatTexel texel) {
    testsupport::HeightmapSpec spec;
    spec.width = width;
    spec.height = height;
    spec.units_per_sample = 12.0f;
    spec.origin_x = -100.0f;
    spec.origin_y = -50.0f;
    spec.samples.assign(width * height, value);
    terrain::Heightmap map = testsupport::make_heightmap(spec);
    map.meta.water_level = 4.0f;
    map.splat.assign(width * height, texel);
    return map;
}

constexpr terrain::SplatTexel kRock{255, 0, 0, 0};
constexpr terrain::SplatTexel kGreen{0, 0, 255, 0};

TEST(ProceduralMeshes, SizesRadiiAndOutwardRockFaces) {
    const struct {
        const char* name;
        model::GlbModel mesh;
        std::size_t vertices;
        std::size_t indices;
        float radius;
        float roughness;
    } cases[] = {
        {"grass_proc", grass_proc_mesh(), 12, 18, 29.15476f, 0.95f},
        {"rock_proc", rock_proc_mesh(), 60, 60, 45.726147f, 0.85f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mesh.vertices.size(), c.vertices) << c.name;
        EXPECT_EQ(c.mesh.indices.size(), c.indices) << c.name;
        EXPECT_NEAR(glb_radius(c.mesh), c.radius, 1e-4f) << c.name;
        EXPECT_EQ(c.mesh.roughness_factor, c.roughness) << c.name;
        EXPECT_EQ(c.mesh.metallic_factor, 0.0f) << c.name;
        EXPECT_TRUE(c.mesh.lights.empty()) << c.name;
        for (const std::uint32_t index : c.mesh.indices) EXPECT_LT(index, c.mesh.vertices.size()) << c.name;
    }

    // Every face of the rock faces away from its centre, with a unit normal.
    const model::GlbModel rock = rock_proc_mesh();
    for (std::size_t f = 0; f < 20; ++f) {
        glm::vec3 centroid(0.0f);
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& v = rock.vertices[3 * f + k];
            centroid += glm::vec3(v.position[0], v.position[1], v.position[2]) / 3.0f;
        }
        const auto& first = rock.vertices[3 * f];
        const glm::vec3 normal(first.normal[0], first.normal[1], first.normal[2]);
        EXPECT_GT(glm::dot(normal, centroid), 0.0f) << "face " << f;
        EXPECT_NEAR(glm::length(normal), 1.0f, 1e-5f) << "face " << f;
    }
    // Face 0's colour: k = 0, so base 0.55 and no variation.
    EXPECT_EQ(rock.vertices[0].color[0], 140);
    EXPECT_EQ(rock.vertices[0].color[2], 140);
    EXPECT_EQ(rock.vertices[0].color[3], 255);
}

TEST(DecorationBaseScale, TargetOverRadiusAboveAThousandthElseOne) {
    const struct {
        std::optional<float> radius;
        float want;
    } cases[] = {
        {2.0f, 40.0f},        {0.002f, 40000.0f}, {0.001f, 1.0f},
        {0.0f, 1.0f},         {-5.0f, 1.0f},      {std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {std::nullopt, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(decoration_base_scale(80.0f, c.radius), c.want) << c.radius.value_or(-1.0f);
}

TEST(ScatterRocks, AttemptZeroLooksAtItsHashedCellAndTheCountStopsAt400) {
    // High rocky ground: nearly every attempt is taken.
    // 0xDEADBEEF mod 9 = 2, 0x12345678 mod 5 = 1 (most widths would give the last column, which
    // height_at counts as off the grid).
    const terrain::Heightmap high = flat(9, 5, 1000, kRock);
    const Scatter rocks = scatter_rocks(high, 2.0f);
    ASSERT_EQ(rocks.props.size(), 400u);
    EXPECT_EQ(rocks.base_scale, 40.0f);
    const PlacedProp& first = rocks.props.front();
    EXPECT_EQ(first.name, "rock");
    EXPECT_EQ(first.position.x, 2.0f * 12.0f - 100.0f);
    EXPECT_EQ(first.position.y, 1.0f * 12.0f - 50.0f);
    EXPECT_NEAR(first.position.z, 1000.0f, 1e-3f);
    EXPECT_EQ(first.align, 0u);
    EXPECT_TRUE(first.generated);
    // Attempt 0's variations: (0 xor 0xC0DE) / 65535 of a turn, (0 xor 0x1E) / 255 + 0.5 of B.
    EXPECT_FLOAT_EQ(first.yaw, 49374.0f / 65535.0f * 2.0f * 3.14159265f);
    EXPECT_FLOAT_EQ(first.scale, (30.0f / 255.0f + 0.5f) * 40.0f);

    // Towns are left bare.
    EXPECT_TRUE(scatter_rocks(flat(9, 5, 1000, {255, 0, 0, 200}), 2.0f).props.empty());
}

TEST(Scatters, GroundNotClearOfTheWaterGetsNothing) {
    // Water at 4: rocks and statues want more than 5 units above it, tufts 4, procedural rocks 2.
    using Run = std::function<Scatter(const terrain::Heightmap&, std::optional<float>)>;
    const struct {
        const char* what;
        Run run;
        std::uint16_t height;
        terrain::SplatTexel texel;
    } cases[] = {
        {"rocks", scatter_rocks, 8, kRock},
        {"statues", place_statues, 8, kRock},
        {"beach statues", place_beach_statues, 8, kRock},
        {"tufts", scatter_grass_tufts, 7, kGreen},
        {"procedural rocks", scatter_proc_rocks, 5, kRock},
    };
    // A major beach in the middle of the grid.
    const std::vector<terrain::Poi> places = {{"plage", terrain::PoiKind::Beach, 0.0f, 20.0f, 50.0f, 3}};
    for (const auto& c : cases) {
        terrain::Heightmap low = flat(16, 16, c.height, c.texel);
        low.meta.pois = places;
        EXPECT_TRUE(c.run(low, 1.0f).props.empty()) << c.what;
        // Three units higher, each places something.
        terrain::Heightmap dry = flat(16, 16, static_cast<std::uint16_t>(c.height + 3), c.texel);
        dry.meta.pois = places;
        EXPECT_FALSE(c.run(dry, 1.0f).props.empty()) << c.what;
    }
}

TEST(Scatters, TuftsStandOnTheSlopeWithTheirTint) {
    const terrain::Heightmap meadow = flat(16, 16, 100, kGreen);
    const Scatter tufts = scatter_grass_tufts(meadow, 28.0f / 2.0f);
    ASSERT_EQ(tufts.props.size(), 1800u);
    EXPECT_EQ(tufts.base_scale, 2.0f);
    for (const PlacedProp& tuft : tufts.props) {
        EXPECT_EQ(tuft.align, 1u);
        EXPECT_EQ(tuft.normal, meadow.normal_at(tuft.position.x, tuft.position.y));
        EXPECT_EQ(tuft.tint.r, 0.85f);
        EXPECT_GE(tuft.tint.g, 0.85f);
        EXPECT_LE(tuft.tint.g, 1.0f);
        EXPECT_GE(tuft.scale, 0.7f * 2.0f);
        EXPECT_LE(tuft.scale, 1.4f * 2.0f);
    }
    // Nothing grows above 600 or on bare rock.
    EXPECT_TRUE(scatter_grass_tufts(flat(16, 16, 700, kGreen), 1.0f).props.empty());
    EXPECT_TRUE(scatter_grass_tufts(flat(16, 16, 100, kRock), 1.0f).props.empty());
}

TEST(Scatters, OnTheIslandTheSameEveryRunWithStatuesAtMostByThePlaces) {
    const terrain::Heightmap& h = island();
    using Run = std::function<Scatter(const terrain::Heightmap&, std::optional<float>)>;
    const struct {
        const char* what;
        Run run;
        std::size_t at_most;
    } cases[] = {
        {"rocks", scatter_rocks, 400},
        {"tufts", scatter_grass_tufts, 1800},
        {"procedural rocks", scatter_proc_rocks, 1200},
        {"statues", place_statues, 20},
        {"beach statues", place_beach_statues, 6},
    };
    for (const auto& c : cases) {
        const Scatter first = c.run(h, 3.0f);
        EXPECT_GT(first.props.size(), 0u) << c.what;
        EXPECT_LE(first.props.size(), c.at_most) << c.what;
        EXPECT_EQ(first.props, c.run(h, 3.0f).props) << c.what;
        for (const PlacedProp& prop : first.props) {
            EXPECT_TRUE(prop.generated) << c.what;
            EXPECT_GT(prop.position.z, h.meta.water_level + 2.0f) << c.what;
        }
        // A NaN radius draws the models at their own size.
        const Scatter unsized = c.run(h, std::numeric_limits<float>::quiet_NaN());
        EXPECT_EQ(unsized.base_scale, 1.0f) << c.what;
        for (const PlacedProp& prop : unsized.props) EXPECT_TRUE(std::isfinite(prop.scale)) << c.what;
    }
    // The statues are the island's places of tier 3 or more and its beaches of tier 2 or more.
    std::size_t major = 0, beaches = 0;
    for (const terrain::Poi& place : h.meta.pois) {
        major += place.tier >= 3;
        beaches += place.kind == terrain::PoiKind::Beach && place.tier >= 2;
    }
    EXPECT_EQ(major, 20u);
    EXPECT_EQ(beaches, 6u);
}

TEST(IsReunionLevel, TheNameWithoutBrInAnyLetterCase) {
    const struct {
        const char* name;
        bool want;
    } cases[] = {
        {"br_reunion", true},   {"br_ReUnion", true}, {"reunion", true},
        {"br_reunion2", false}, {"br_", false},       {"br_réunion", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_reunion_level(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace kr::engine
