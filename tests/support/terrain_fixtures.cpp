/*
 * Supplies terrain tests with height data in memory and files on disk. A HeightmapSpec, written by
 * hand or started by centred_flat_spec(), becomes a ready map in make_heightmap(). encode_r16()
 * and terrain_meta_json() instead give the raw pieces of a level's files, which TerrainTempDir can
 * store in a folder that it removes when destroyed.
 */
#include "support/terrain_fixtures.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kr::testsupport {

std::vector<std::uint8_t> encode_r16(std::span<const std::uint16_t> samples) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (std::uint16_t s : samples) {
        // High byte first: 0x1234 becomes 0x12, 0x34.
        bytes.push_back(static_cast<std::uint8_t>(s >> 8));
        bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
    }
    return bytes;
}

// The sizes are only recorded, so a test that wants matching height data must encode width *
// height samples itself.
nlohmann::json terrain_meta_json(std::uint64_t width, std::uint64_t height) {
    return {
        {"name", "br_test"},
        {"width", width},
        {"height", height},
        {"z_min", -200.0},
        {"z_max", 1228.0},
        {"origin_x", -100.0},
        {"origin_y", -50.5},
        {"units_per_sample", 12.0},
        {"ocean_z", 0.0},
        {"water_level", 4.0},
        {"pois", nlohmann::json::array()},
    };
}

terrain::Heightmap make_heightmap(const HeightmapSpec& spec) {
    terrain::Heightmap map;
    map.width = spec.width;
    map.height = spec.height;
    map.meta.name = "fixture";
    // The size is held both in the map and in its metadata, and the two must agree.
    map.meta.width = spec.width;
    map.meta.height = spec.height;
    map.meta.units_per_sample = spec.units_per_sample;
    map.meta.origin_x = spec.origin_x;
    map.meta.origin_y = spec.origin_y;
    map.meta.z_min = spec.z_min;
    map.meta.z_max = spec.z_max;
    map.meta.ocean_z = spec.ocean_z;
    const std::size_t count = spec.width * spec.height;
    map.heights = spec.samples.empty() ? std::vector<std::uint16_t>(count, 0) : spec.samples;
    // Guards a caller's own samples: a 3 x 2 spec needs exactly 6, while an empty list was already
    // filled to fit.
    if (map.heights.size() != count) throw std::invalid_argument("make_heightmap: sample count");
    map.splat.assign(count, terrain::SplatTexel{255, 0, 0, 0});
    return map;
}

HeightmapSpec centred_flat_spec(std::uint64_t samples, float units_per_sample) {
    HeightmapSpec spec;
    spec.width = samples;
    spec.height = samples;
    // Filled explicitly, although empty would also mean zero, so that tests can raise samples by
    // index.
    spec.samples.assign(samples * samples, 0);
    spec.units_per_sample = units_per_sample;
    // Half the width, counting one spacing per sample: 5 samples 10 apart give -25.
    spec.origin_x = -0.5f * static_cast<float>(samples) * units_per_sample;
    spec.origin_y = spec.origin_x;
    spec.ocean_z = 0.0f;
    return spec;
}

TerrainTempDir::TerrainTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kr-terrain-XXXXXX").string();
    // Needs a writable buffer, as mkdtemp puts the real folder name into it.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TerrainTempDir::~TerrainTempDir() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TerrainTempDir::write(const std::filesystem::path& relative,
                                            std::string_view bytes) const {
    const std::filesystem::path full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    // Opening for output empties an existing file, so a second write replaces the first.
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("write failed: " + full.string());
    return full;
}

std::filesystem::path TerrainTempDir::write(const std::filesystem::path& relative,
                                            std::span<const std::uint8_t> bytes) const {
    // The view carries an explicit length, so zero bytes inside the data are written like the
    // others.
    return write(relative, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kr::testsupport
