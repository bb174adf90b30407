/*
 * Reads an IBSP map into vectors of records that own their data. parse_bsp checks size, magic and
 * version, then takes each lump through lump_slice, which finds its byte range from the header,
 * and mostly through copy_lump, which turns the range into typed records. The first error ends the
 * parse. Only the place and size of lumps are checked, along with the encoding of the entity text:
 * indexes and counts inside the records are copied as they stand, so code that uses them must
 * check their range itself.
 */
#include "bsp/bsp.hpp"

#include <cstring>

#include "common/bytes.hpp"
#include "common/log.hpp"
#include "common/numeric.hpp"
#include "common/text.hpp"

namespace kr::bsp {
namespace {

using common::EngineError;

// The order must follow the values of Lump, since to_string uses the value as an index.
constexpr std::string_view kLumpNames[kLumpCount] = {
    "Entities",    "Shaders",  "Planes",    "Nodes",      "Leafs",      "LeafSurfaces",
    "LeafBrushes", "Models",   "Brushes",   "BrushSides", "DrawVerts",  "DrawIndexes",
    "Fogs",        "Surfaces", "Lightmaps", "LightGrid",  "Visibility",
};

// Callers must make sure that four bytes exist at this offset.
std::int32_t read_i32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return common::read_le<std::int32_t>(bytes, at);
}

// The byte range of lump `lump` inside the file, or the range error.
Result<std::span<const std::uint8_t>> lump_slice(std::span<const std::uint8_t> file, Lump lump) {
    // The lump table starts after the 4-byte magic and 4-byte version, with 8 bytes per lump: the
    // lump with value 2 has its offset at byte 24 and its length at byte 28. The caller must
    // already have checked that the file holds the header.
    const std::size_t entry = 8 + 8 * static_cast<std::size_t>(lump);
    // Sign-extended, then read as unsigned: a negative field always fails below.
    const auto offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_i32(file, entry)));
    // A length of -1 becomes 2^64 - 1: with offset 0 the end lies past the file, and with any
    // larger offset the sum overflows.
    const auto length = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_i32(file, entry + 4)));
    const auto end = common::checked_add_u(offset, length);
    if (!end) return EngineError::bsp(fmt::format("lump {} overflow ({} + {})", lump, offset, length));
    // An end equal to the file size is allowed, so the last lump may run right up to the end of
    // the file.
    if (*end > file.size()) {
        return EngineError::bsp(fmt::format("lump {} hors limites ({} > {})", lump, *end, file.size()));
    }
    KR_TRACE("kr_bsp", "bsp: lump {} offset={} len={}", lump, offset, length);
    return file.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Records copied byte for byte; the lump must hold whole records at a 4-aligned file offset.
template <class T>
Result<std::vector<T>> typed_copy(std::span<const std::uint8_t> file, std::span<const std::uint8_t> lump,
                                  std::string_view typed_name) {
    // An empty lump passes and gives no records. The alignment check below still applies to its
    // offset.
    if (lump.size() % sizeof(T) != 0) {
        return EngineError::bsp(
            fmt::format("lump {} : {} bytes pas multiple de {}", typed_name, lump.size(), sizeof(T)));
    }
    // The file offset, not the pointer: the buffer itself may sit anywhere.
    const auto file_offset = static_cast<std::size_t>(lump.data() - file.data());
    if (file_offset % 4 != 0) {
        return EngineError::bsp(
            fmt::format("lump {} cast: {}", typed_name, "input is not aligned for the record type"));
    }
    // Copying into a fresh vector gives properly aligned records wherever the buffer sits. T must
    // be plain data whose memory layout matches the file's, since no field is converted.
    std::vector<T> records(lump.size() / sizeof(T));
    // An empty vector's data pointer may be null, and memcpy must not be given one even for zero
    // bytes.
    if (!lump.empty()) std::memcpy(records.data(), lump.data(), lump.size());
    return records;
}

// The type of the output vector sets the record size, so each call must pair a lump with the
// vector of its own record type.
template <class T>
Result<void> copy_lump(std::span<const std::uint8_t> file, Lump lump, std::string_view typed_name,
                       std::vector<T>& out) {
    KR_TRY(auto slice, lump_slice(file, lump));
    KR_TRY(out, typed_copy<T>(file, slice, typed_name));
    return kr::ok();
}

}  // namespace

std::string_view to_string(Lump lump) {
    const auto index = static_cast<std::size_t>(lump);
    return index < kLumpCount ? kLumpNames[index] : std::string_view("?");
}

// A name that fills all 64 characters has no terminator and is used whole. The result points into
// the field and is good only as long as that array lives; text that is not UTF-8 gives an empty
// name.
std::string_view BspShader::name_text(const std::array<char, 64>& field) {
    const auto* nul = static_cast<const char*>(std::memchr(field.data(), 0, field.size()));
    const std::string_view text(field.data(),
                                nul ? static_cast<std::size_t>(nul - field.data()) : field.size());
    return common::is_valid_utf8(text) ? text : std::string_view();
}

// The result keeps no view of the input, so the caller may free the bytes once this returns.
Result<Bsp> parse_bsp(std::span<const std::uint8_t> bytes) {
    // This must come before any header read, because read_i32 and lump_slice rely on the header
    // being there.
    if (bytes.size() < kHeaderSize) {
        return EngineError::bsp(fmt::format("fichier trop petit ({} bytes)", bytes.size()));
    }
    const std::string_view magic(reinterpret_cast<const char*>(bytes.data()), 4);
    if (magic != "IBSP") {
        return EngineError::bsp(
            fmt::format("mauvais magic : {}", common::is_valid_utf8(magic) ? magic : "<non-utf8>"));
    }
    const std::int32_t version = read_i32(bytes, 4);
    if (version != kBspVersion) {
        return EngineError::bsp(fmt::format("version {} non supportée (attendu {})", version, kBspVersion));
    }
    KR_DEBUG("kr_bsp", "bsp: magic=IBSP version={} taille={} bytes", version, bytes.size());

    Bsp bsp;
    {
        KR_TRY(auto text, lump_slice(bytes, Lump::Entities));
        // Zero bytes are valid UTF-8, so padding at the end passes this check and is removed
        // afterwards.
        if (auto error = common::validate_utf8(text)) {
            return EngineError::bsp(fmt::format("entities UTF-8: {}", *error));
        }
        // Only trailing zeros go: six bytes holding four letters and two zeros give a text of
        // four, while a zero in the middle stays.
        std::size_t size = text.size();
        while (size > 0 && text[size - 1] == 0) --size;
        bsp.entity_text.assign(reinterpret_cast<const char*>(text.data()), size);
    }
    KR_TRYV(copy_lump(bytes, Lump::Shaders, "shaders", bsp.shaders));
    KR_TRYV(copy_lump(bytes, Lump::Planes, "planes", bsp.planes));
    KR_TRYV(copy_lump(bytes, Lump::Nodes, "nodes", bsp.nodes));
    KR_TRYV(copy_lump(bytes, Lump::Leafs, "leafs", bsp.leafs));
    KR_TRYV(copy_lump(bytes, Lump::LeafSurfaces, "leafSurfaces", bsp.leaf_surfaces));
    KR_TRYV(copy_lump(bytes, Lump::LeafBrushes, "leafBrushes", bsp.leaf_brushes));
    KR_TRYV(copy_lump(bytes, Lump::Models, "models", bsp.models));
    KR_TRYV(copy_lump(bytes, Lump::Brushes, "brushes", bsp.brushes));
    KR_TRYV(copy_lump(bytes, Lump::BrushSides, "brushSides", bsp.brush_sides));
    KR_TRYV(copy_lump(bytes, Lump::DrawVerts, "drawVerts", bsp.draw_verts));
    KR_TRYV(copy_lump(bytes, Lump::DrawIndexes, "drawIndexes", bsp.draw_indexes));
    KR_TRYV(copy_lump(bytes, Lump::Fogs, "fogs", bsp.fogs));
    KR_TRYV(copy_lump(bytes, Lump::Surfaces, "surfaces", bsp.surfaces));
    {
        KR_TRY(auto lightmaps, lump_slice(bytes, Lump::Lightmaps));
        // Pages are found by position, so a partial page is refused; an empty lump means no pages
        // and is accepted.
        if (lightmaps.size() % kLightmapPageBytes != 0) {
            return EngineError::bsp(fmt::format("lightmaps : taille {} pas multiple de {}", lightmaps.size(),
                                                kLightmapPageBytes));
        }
        bsp.lightmaps.assign(lightmaps.begin(), lightmaps.end());
    }
    {
        KR_TRY(auto grid, lump_slice(bytes, Lump::LightGrid));
        // Kept as raw bytes of whatever length the lump has.
        bsp.light_grid.assign(grid.begin(), grid.end());
    }
    {
        KR_TRY(auto vis, lump_slice(bytes, Lump::Visibility));
        // A lump too short for its two counts is no error: the visibility data keeps its defaults.
        if (vis.size() >= 8) {
            bsp.visibility.num_clusters = read_i32(vis, 0);
            bsp.visibility.bytes_per_cluster = read_i32(vis, 4);
            // The rows start after the two 4-byte counts, so a 20-byte lump leaves 12 bytes of
            // rows. Their number is not compared with the counts here.
            bsp.visibility.rows.assign(vis.begin() + 8, vis.end());
        }
    }
    KR_DEBUG("kr_bsp", "bsp: shaders={} planes={} nodes={} leafs={} verts={} indexes={} surfs={} lms={}",
             bsp.shaders.size(), bsp.planes.size(), bsp.nodes.size(), bsp.leafs.size(), bsp.draw_verts.size(),
             bsp.draw_indexes.size(), bsp.surfaces.size(), bsp.lightmap_pages());
    return bsp;
}

}  // namespace kr::bsp
