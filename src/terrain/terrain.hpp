#pragma once
// kr-terrain: the battle-royale terrain. A Heightmap is a regular grid of 16-bit height samples
// with four splat weights per sample and its placement metadata; it answers height, normal,
// layer weight and segment queries (never failing: off the grid reads ocean_z). Heightmaps come
// from the three terrain files under assets/maps (load_from_files, load_level_files) or from the
// built-in procedural island (generate_synthetic_island). Places and the zone are in
// terrain/zone.hpp, chunk meshes in terrain/mesh.hpp. A Heightmap never changes once built.
//
//   auto map = kr::terrain::load_level_files("br_reunion");
//   kr::terrain::Heightmap hm = map ? std::move(map).value() : kr::terrain::generate_synthetic_island();
//   float z = hm.height_at(x, y);
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <glm/vec3.hpp>

#include "common/result.hpp"
#include "terrain/zone.hpp"

namespace kr::terrain {

// The metadata record; the field names are also the keys of the metadata file.
struct TerrainMeta {
    std::string name;
    std::uint64_t width = 0;   // samples along x
    std::uint64_t height = 0;  // samples along y
    float z_min = 0.0f;        // height of sample value 0
    float z_max = 0.0f;        // height of sample value 65535
    float origin_x = 0.0f;     // world x of sample column 0
    float origin_y = 0.0f;     // world y of sample row 0
    float units_per_sample = 1.0f;
    float ocean_z = 0.0f;      // height reported everywhere off the grid
    float water_level = 0.0f;  // sea surface height
    std::vector<Poi> pois;

    bool operator==(const TerrainMeta&) const = default;
};

// Weights of the rock, sand, vegetation and urban layers, 0..255 each.
using SplatTexel = std::array<std::uint8_t, 4>;

struct TerrainHit {
    float fraction = 1.0f;               // 0..1 along the segment; 1 when nothing was hit
    glm::vec3 normal{0.0f, 0.0f, 1.0f};  // unit surface normal at the hit
    glm::vec3 position{0.0f};            // hit point; the segment's end when nothing was hit
};

// Invariants (kept by every builder here): heights and splat hold width·height entries,
// width·height > 0, width/height equal the metadata's, and the metadata numbers are finite with
// units_per_sample > 0. Sample (i, j) is at index j·width + i.
struct Heightmap {
    std::vector<std::uint16_t> heights;
    std::vector<SplatTexel> splat;
    TerrainMeta meta;
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    // Bilinear height; ocean_z off the grid (the last column and row count as off, so do NaN
    // and infinite points).
    float height_at(float x, float y) const;
    // height_at of every point (x[k], y[k]) into out[k], four points at a time: the same floats,
    // off-grid and empty-map rules included. The three spans hold the same number of points.
    void heights_at(std::span<const float> x, std::span<const float> y, std::span<float> out) const;
    // Unit normal from central differences of height_at one cell apart.
    glm::vec3 normal_at(float x, float y) const;
    // Weight 0..1 of one layer at the nearest sample (clamped to the grid); 0 for a layer above 3.
    float splat_weight(float x, float y, std::uint64_t layer) const;
    // First downward crossing of the surface from start to end (marching, then bisection).
    TerrainHit trace_segment(glm::vec3 start, glm::vec3 end) const;
    // The decoded height of sample (i, j); both must be inside the grid.
    float sample_height(std::uint64_t i, std::uint64_t j) const {
        const float s = static_cast<float>(heights[j * width + i]);
        return s / 65535.0f * (meta.z_max - meta.z_min) + meta.z_min;
    }
};

// The error of terrain loading; message() is its display text.
class TerrainError {
public:
    enum class Kind : std::uint8_t { Io, Json, DimensionMismatch, EmptyHeightmap, Format };

    static TerrainError io(std::string system_text) { return {Kind::Io, std::move(system_text)}; }
    static TerrainError json(std::string reader_text) { return {Kind::Json, std::move(reader_text)}; }
    static TerrainError dimension_mismatch(std::uint64_t found, std::uint64_t required);
    static TerrainError empty_heightmap() { return {Kind::EmptyHeightmap, {}}; }
    static TerrainError format(std::string text) { return {Kind::Format, std::move(text)}; }
    // Outcome needs a default; nothing returns it.
    TerrainError() = default;

    Kind kind() const { return kind_; }
    // The inner text (I/O, JSON or format); empty for the others.
    const std::string& text() const { return text_; }
    // DimensionMismatch: samples found in the height file and required by the metadata.
    std::uint64_t found() const { return found_; }
    std::uint64_t required() const { return required_; }
    std::string message() const;

    bool operator==(const TerrainError&) const = default;

private:
    TerrainError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_ = Kind::Format;
    std::string text_;
    std::uint64_t found_ = 0;
    std::uint64_t required_ = 0;
};

template <class T>
using TerrainResult = Result<T, TerrainError>;

// The uniform splat map: width·height texels (255, 0, 0, 0). Never reads the path; fails (Format)
// only for a grid beyond kMaxTerrainSamples, which the metadata reader already refuses.
TerrainResult<std::vector<SplatTexel>> default_splat_map(const std::filesystem::path& splat_path,
                                                         std::uint64_t width, std::uint64_t height);

// Reads and validates a metadata text: Json for syntax and record errors, Format for numbers that
// are not finite, units_per_sample <= 0, or a grid beyond kMaxTerrainSamples.
TerrainResult<TerrainMeta> parse_terrain_meta(std::string_view json_text);
inline constexpr std::uint64_t kMaxTerrainSamples = std::uint64_t{1} << 28;

// Decodes a big-endian r16 height file of exactly width·height samples (DimensionMismatch otherwise).
TerrainResult<std::vector<std::uint16_t>> decode_r16(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                     std::uint64_t height);

// Assembles a Heightmap from already read file contents, as load_from_files does after reading.
TerrainResult<Heightmap> heightmap_from_bytes(std::string_view metadata_text,
                                              std::span<const std::uint8_t> height_bytes, bool splat_present);

// The three files of one terrain level.
TerrainResult<Heightmap> load_from_files(const std::filesystem::path& height_path,
                                         const std::filesystem::path& splat_path,
                                         const std::filesystem::path& metadata_path);

struct TerrainPaths {
    std::filesystem::path base;      // assets/maps/<name>
    std::filesystem::path heights;   // <stem>.r16
    std::filesystem::path splat;     // <stem>.splat.png
    std::filesystem::path metadata;  // <stem>.terrain.json
};

// The file paths of a level name under assets/maps (relative to the working folder); none for a
// name holding '/', '\\' or "..", or naming no file.
std::optional<TerrainPaths> terrain_paths(std::string_view level_name);

// load_from_files on terrain_paths(level_name); a refused name reads as missing files (Io).
TerrainResult<Heightmap> load_level_files(std::string_view level_name);

// The built-in island "br_reunion": 2400 × 2200 samples, 12 units apart, with default_pois.
// The same on every run and every build.
Heightmap generate_synthetic_island();

// One island sample computed alone (the generator's arithmetic): its value, texel and mask.
struct IslandSample {
    std::uint16_t value = 0;
    SplatTexel texel{};
    float mask = 0.0f;
};
IslandSample island_sample(std::uint32_t column, std::uint32_t row);

}  // namespace kr::terrain

template <>
struct fmt::formatter<kr::terrain::TerrainError> : fmt::formatter<std::string_view> {
    auto format(const kr::terrain::TerrainError& error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(error.message(), ctx);
    }
};
