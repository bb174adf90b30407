#pragma once
// Terrain fixtures: small height fields built in code, r16 bytes, metadata JSON objects and a
// temporary folder holding the three terrain files of a level.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "terrain/terrain.hpp"

namespace kr::testsupport {

// Big-endian 16-bit samples, as the height file stores them.
std::vector<std::uint8_t> encode_r16(std::span<const std::uint16_t> samples);

// A metadata object with all eleven keys (no places); tests edit it before dumping.
nlohmann::json terrain_meta_json(std::uint64_t width, std::uint64_t height);

struct HeightmapSpec {
    std::uint64_t width = 2;
    std::uint64_t height = 2;
    std::vector<std::uint16_t> samples;  // row-major; empty means all zero
    float units_per_sample = 1.0f;
    float origin_x = 0.0f;
    float origin_y = 0.0f;
    float z_min = 0.0f;
    float z_max = 65535.0f;  // so that sample value s decodes to about s
    float ocean_z = -10.0f;
};

// A heightmap obeying the loader's invariants, with the uniform rock splat.
terrain::Heightmap make_heightmap(const HeightmapSpec& spec);

// A square field `samples` on a side, `units_per_sample` apart, centred on the origin, all at
// height 0 with the ocean at 0; tests raise samples in it before make_heightmap.
HeightmapSpec centred_flat_spec(std::uint64_t samples, float units_per_sample);

// A fresh folder under the system temporary folder, removed with the object.
class TerrainTempDir {
public:
    TerrainTempDir();
    ~TerrainTempDir();
    TerrainTempDir(const TerrainTempDir&) = delete;
    TerrainTempDir& operator=(const TerrainTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes bytes to a file below the folder (creating its parents) and returns its path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const;
    std::filesystem::path write(const std::filesystem::path& relative,
                                std::span<const std::uint8_t> bytes) const;

private:
    std::filesystem::path path_;
};

}  // namespace kr::testsupport
