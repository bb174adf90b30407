// Placeholder bodies until the implementations land.
#include "terrain/mesh.hpp"
#include "terrain/terrain.hpp"
#include "terrain/zone.hpp"

namespace kr::terrain {

std::string_view to_string(PoiKind) { return "City"; }
glm::vec3 BrZone::center() const { return start_center; }
float BrZone::radius() const { return 0.0f; }
// No point counts as inside, and damage_outside still gives 0, so being outside costs nothing
// here.
bool BrZone::contains(float, float) const { return false; }
float BrZone::damage_outside(float, float, float) const { return 0.0f; }
// The JsonError converts to the failed side of the Result, so callers take their error path
// instead of seeing an empty list.
Result<std::vector<Poi>, JsonError> parse_poi(std::string_view) { return JsonError{"unimplemented"}; }
std::vector<Poi> default_pois() { return {}; }
glm::vec3 pick_spawn_poi(const std::vector<Poi>&, std::uint8_t, float, float) { return glm::vec3(0.0f); }

float Heightmap::height_at(float, float) const { return meta.ocean_z; }
glm::vec3 Heightmap::normal_at(float, float) const { return {0.0f, 0.0f, 1.0f}; }
float Heightmap::splat_weight(float, float, std::uint64_t) const { return 0.0f; }
// Reports a miss: fraction 1 with the segment's own end, so a caller that scales a move by
// fraction keeps its full length.
TerrainHit Heightmap::trace_segment(glm::vec3, glm::vec3 end) const {
    return {1.0f, {0.0f, 0.0f, 1.0f}, end};
}
float Heightmap::sample_height(std::uint64_t, std::uint64_t) const { return 0.0f; }

TerrainError TerrainError::dimension_mismatch(std::uint64_t found, std::uint64_t required) {
    // The private constructor takes only the kind and the text, so the two counts are set
    // afterwards; text_ stays empty.
    TerrainError error(Kind::DimensionMismatch, {});
    error.found_ = found;
    error.required_ = required;
    return error;
}
// Gives the bare text without a prefix for the kind, so a dimension mismatch reads as an empty
// string.
std::string TerrainError::message() const { return text_; }

TerrainResult<std::vector<SplatTexel>> default_splat_map(const std::filesystem::path&, std::uint64_t,
                                                         std::uint64_t) {
    // Succeeds with zero texels whatever size was asked for, so the result must not be indexed by
    // sample.
    return std::vector<SplatTexel>{};
}
TerrainResult<TerrainMeta> parse_terrain_meta(std::string_view) {
    return TerrainError::format("unimplemented");
}
TerrainResult<std::vector<std::uint16_t>> decode_r16(std::span<const std::uint8_t>, std::uint64_t,
                                                     std::uint64_t) {
    return TerrainError::format("unimplemented");
}
TerrainResult<Heightmap> heightmap_from_bytes(std::string_view, std::span<const std::uint8_t>, bool) {
    return TerrainError::format("unimplemented");
}
TerrainResult<Heightmap> load_from_files(const std::filesystem::path&, const std::filesystem::path&,
                                         const std::filesystem::path&) {
    return TerrainError::format("unimplemented");
}
std::optional<TerrainPaths> terrain_paths(std::string_view) { return std::nullopt; }
TerrainResult<Heightmap> load_level_files(std::string_view) { return TerrainError::format("unimplemented"); }
// A value-initialised Heightmap: width and height are 0 and both sample vectors are empty.
Heightmap generate_synthetic_island() { return {}; }
IslandSample island_sample(std::uint32_t, std::uint32_t) { return {}; }

TerrainChunkMesh build_chunk_mesh(const Heightmap&, std::uint32_t chunk_x, std::uint32_t chunk_y,
                                  std::uint8_t lod) {
    // Only the chunk's coordinates and level are filled in; everything else keeps the defaults of
    // TerrainChunkMesh.
    TerrainChunkMesh mesh;
    mesh.chunk_x = chunk_x;
    mesh.chunk_y = chunk_y;
    mesh.lod = lod;
    return mesh;
}

}  // namespace kr::terrain
