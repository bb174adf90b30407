/*
 * Checks the generated island against fixed expectations: its metadata, a few known samples,
 * agreement between whole-map and single-sample generation, and one hash over all the data. The
 * map is built once for the suite and handed to the tests by const reference, so they share it
 * without affecting each other.
 */
#include <gtest/gtest.h>

#include "terrain/terrain.hpp"

namespace kr::terrain {
namespace {

// FNV-1a over the heights (little-endian) and then the splat bytes.
std::uint64_t island_hash(const Heightmap& map) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    auto mix = [&h](std::uint8_t byte) {
        h ^= byte;
        h *= 0x100000001B3ull;
    };
    for (std::uint16_t s : map.heights) {
        // Split by shifts rather than read from memory, so the hash does not depend on the host's
        // byte order.
        mix(static_cast<std::uint8_t>(s & 0xFF));
        mix(static_cast<std::uint8_t>(s >> 8));
    }
    for (const SplatTexel& t : map.splat) {
        for (std::uint8_t b : t) mix(b);
    }
    return h;
}

class Island : public ::testing::Test {
protected:
    // Generating 5,280,000 samples is the costly part, so it runs once before the first test, and
    // TearDownTestSuite frees the map after the last.
    static void SetUpTestSuite() { island_ = new Heightmap(generate_synthetic_island()); }
    static void TearDownTestSuite() {
        delete island_;
        island_ = nullptr;
    }
    static const Heightmap& island() { return *island_; }

private:
    static inline Heightmap* island_ = nullptr;
};

TEST_F(Island, HasTheBuiltInMetadataAndPlaces) {
    const Heightmap& map = island();
    EXPECT_EQ(map.width, 2400u);
    EXPECT_EQ(map.height, 2200u);
    EXPECT_EQ(map.heights.size(), 2400u * 2200u);
    EXPECT_EQ(map.splat.size(), 2400u * 2200u);
    const TerrainMeta& meta = map.meta;
    EXPECT_EQ(meta.name, "br_reunion");
    EXPECT_EQ(meta.width, 2400u);
    EXPECT_EQ(meta.height, 2200u);
    EXPECT_EQ(meta.z_min, -200.0f);
    EXPECT_EQ(meta.z_max, 1228.0f);
    EXPECT_EQ(meta.origin_x, -14400.0f);
    EXPECT_EQ(meta.origin_y, -13200.0f);
    EXPECT_EQ(meta.units_per_sample, 12.0f);
    EXPECT_EQ(meta.ocean_z, 0.0f);
    EXPECT_EQ(meta.water_level, 4.0f);
    EXPECT_EQ(meta.pois, default_pois());
}

TEST_F(Island, DocumentedSamples) {
    const Heightmap& map = island();
    // Open sea at the corner.
    EXPECT_EQ(map.heights[0], 9178);
    EXPECT_EQ(map.splat[0], (SplatTexel{120, 90, 0, 0}));
    EXPECT_EQ(island_sample(0, 0).value, 9178);
    // Sample (1200, 1100) is the world origin and the top of the mask.
    EXPECT_EQ(island_sample(1200, 1100).mask, 1.0f);
    // World (0, 0) falls exactly on a sample, (0 + 14400) / 12 = 1200, so both fractions are 0 and
    // the blend returns that sample unchanged.
    EXPECT_EQ(map.height_at(0.0f, 0.0f), map.sample_height(1200, 1100));
    // With the mask at 1, mix is at least −0.25, so t is at least 0.4125 − 0.3 = 0.1125 and the
    // height at least 138, whatever the noise gives.
    EXPECT_GT(map.sample_height(1200, 1100), 100.0f);
}

TEST_F(Island, RowByRowGenerationMatchesSamplesComputedAlone) {
    const Heightmap& map = island();
    // Takes in the first and last samples, the centres of both inner mask falloffs, and a
    // neighbour of the middle.
    const std::pair<std::uint32_t, std::uint32_t> points[] = {
        {0, 0}, {2399, 2199}, {1200, 1100}, {1630, 1057}, {600, 550}, {1800, 300}, {123, 2000}, {1199, 1101},
    };
    for (auto [x, y] : points) {
        const IslandSample alone = island_sample(x, y);
        EXPECT_EQ(map.heights[std::size_t{y} * 2400 + x], alone.value) << x << "," << y;
        EXPECT_EQ(map.splat[std::size_t{y} * 2400 + x], alone.texel) << x << "," << y;
    }
}

// The island must be the same on every run and every build (no FMA, no fast-math, no reordering).
TEST_F(Island, IsPinnedByOneHash) { EXPECT_EQ(island_hash(island()), 0x27B6B49CE99CC299ull); }

}  // namespace
}  // namespace kr::terrain
