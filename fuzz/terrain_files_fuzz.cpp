// The terrain file readers on arbitrary bytes: the places list, the metadata record (and, when it
// is accepted with a small grid, a whole heightmap queried and meshed), and the r16 decoder with
// the grid size taken from the first 16 bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "terrain/mesh.hpp"
#include "terrain/terrain.hpp"
#include "terrain/zone.hpp"

namespace {

// Samples three quarters of a cell in x and a quarter in y from the map's origin, then a NaN and
// infinite position. The caller passes only maps that heightmap_from_bytes accepted.
void exercise(const kr::terrain::Heightmap& map) {
    const auto& m = map.meta;
    const float x = m.origin_x + m.units_per_sample * 0.75f;
    const float y = m.origin_y + m.units_per_sample * 0.25f;
    (void)map.height_at(x, y);
    (void)map.normal_at(x, y);
    (void)map.splat_weight(x, y, 2);
    (void)map.splat_weight(NAN, INFINITY, 0);
    // Runs from 10 units above the highest z to 10 below the lowest, so the segment spans the
    // map's whole height range.
    const auto hit = map.trace_segment({x, y, m.z_max + 10.0f}, {x + 50.0f, y, m.z_min - 10.0f});
    // The negated range test is also true for NaN, so the second condition is what lets a NaN
    // fraction through.
    if (!(hit.fraction >= 0.0f && hit.fraction <= 1.0f) && !std::isnan(hit.fraction)) std::abort();
    const auto mesh = kr::terrain::build_chunk_mesh(map, 0, 0, 4);
    // Four cells a side need 5 x 5 = 25 vertices and 4 x 4 x 6 = 96 indices, whatever the grid's
    // own size.
    if (mesh.vertices.size() != 25 || mesh.indices.size() != 96) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)kr::terrain::parse_poi(text);

    if (auto meta = kr::terrain::parse_terrain_meta(text)) {
        const auto& m = meta.value();
        // Written as a negated comparison so that NaN aborts as well as zero and negative spacing.
        if (!(m.units_per_sample > 0.0f) || !std::isfinite(m.units_per_sample)) std::abort();
        if (m.width * m.height <= 4096) {
            // Two bytes per sample. With both bytes 0x80 each sample reads 0x8080 in either byte
            // order.
            const std::vector<std::uint8_t> heights(m.width * m.height * 2, 0x80);
            auto map = kr::terrain::heightmap_from_bytes(text, heights, size % 2 == 0);
            if (map) {
                if (map.value().heights.size() != m.width * m.height) std::abort();
                if (map.value().splat.size() != map.value().heights.size()) std::abort();
                exercise(map.value());
            } else if (map.error().kind() != kr::terrain::TerrainError::Kind::EmptyHeightmap) {
                std::abort();
            }
        }
    }

    if (size >= 16) {
        std::uint64_t width = 0, height = 0;
        std::memcpy(&width, data, 8);
        std::memcpy(&height, data + 8, 8);
        const auto samples = kr::terrain::decode_r16(bytes.subspan(16), width, height);
        // An accepted decode must account for the whole payload: a 24-byte input leaves 8 bytes,
        // so exactly 4 samples.
        if (samples && samples.value().size() * 2 != size - 16) std::abort();
    }
    return 0;
}
