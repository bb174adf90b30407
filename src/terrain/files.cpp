// The three terrain files of a level: metadata JSON, big-endian r16 heights, and the splat image
// (whose presence alone is tested).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>

#include "common/log.hpp"
#include "common/numeric.hpp"
#include "common/text.hpp"
#include "terrain/json_record.hpp"
#include "terrain/terrain.hpp"

namespace kr::terrain {

namespace {

// The order is a contract: read_meta picks fields by index, and metadata written as a JSON array
// is matched by position. Moving or adding a name means changing the indices there too.
constexpr std::array<std::string_view, 11> kMetaFields = {
    "name",    "width",       "height", "z_min", "z_max", "origin_x", "origin_y", "units_per_sample",
    "ocean_z", "water_level", "pois",
};

// Takes the code as an argument instead of reading errno, so a caller can save it before another
// system call overwrites it.
TerrainError io_error(int os_code) {
    return TerrainError::io(common::to_string(common::EngineError::io_os(os_code)));
}

// Reads until end of file in blocks of 64 KiB and returns either the whole content or an error. A
// directory opens without complaint here and fails at the first read instead.
TerrainResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_error(errno);
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    // The size is a hint to avoid regrowth. If fstat fails, or the file changes length meanwhile,
    // the loop still reads what is there.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::array<std::uint8_t, 1 << 16> chunk;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            // A signal interrupted the call before any data arrived, so the read is simply
            // repeated.
            if (errno == EINTR) continue;
            // Saved before close, which may set errno itself.
            const int code = errno;
            ::close(fd);
            return io_error(code);
        }
        if (got == 0) break;
        // A read may return less than a full block, so just the bytes received are appended.
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + got);
    }
    ::close(fd);
    return bytes;
}

// The view borrows the buffer and has no terminating zero, so the vector must outlive it.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Stops at the first field that cannot be read, so with several bad values the order of these
// lines decides which one is reported.
Result<TerrainMeta, JsonError> read_meta(std::string_view text) {
    namespace jr = json_record;
    KR_TRY(auto doc, jr::parse_document(text));
    // f holds the values in kMetaFields order, whatever order the keys had in the object.
    KR_TRY(auto f, jr::open_record(doc, doc.root, "struct TerrainMeta", kMetaFields));
    TerrainMeta meta;
    KR_TRY(meta.name, jr::read_string(*f[0]));
    KR_TRY(meta.width, jr::read_u64(*f[1]));
    KR_TRY(meta.height, jr::read_u64(*f[2]));
    KR_TRY(meta.z_min, jr::read_f32(*f[3]));
    KR_TRY(meta.z_max, jr::read_f32(*f[4]));
    KR_TRY(meta.origin_x, jr::read_f32(*f[5]));
    KR_TRY(meta.origin_y, jr::read_f32(*f[6]));
    KR_TRY(meta.units_per_sample, jr::read_f32(*f[7]));
    KR_TRY(meta.ocean_z, jr::read_f32(*f[8]));
    KR_TRY(meta.water_level, jr::read_f32(*f[9]));
    KR_TRY(meta.pois, jr::read_pois(doc, *f[10]));
    return meta;
}

// Every query divides by units_per_sample and indexes width·height samples: refuse what would
// make them NaN or overflow before anything is allocated.
TerrainResult<void> validate_meta(const TerrainMeta& meta) {
    // units_per_sample is left out because it has a stricter check of its own below.
    const std::pair<std::string_view, float> numbers[] = {
        {"z_min", meta.z_min},       {"z_max", meta.z_max},     {"origin_x", meta.origin_x},
        {"origin_y", meta.origin_y}, {"ocean_z", meta.ocean_z}, {"water_level", meta.water_level},
    };
    for (const auto& [key, value] : numbers) {
        // A JSON number too large for a float arrives as infinity: -1e39 for origin_x ends up here
        // as -inf.
        if (!std::isfinite(value)) return TerrainError::format(fmt::format("{} non fini ({})", key, value));
    }
    // Two finite ends can still overflow when subtracted: 3e38 - (-3e38) is 6e38, beyond the float
    // limit of about 3.4e38.
    if (!std::isfinite(meta.z_max - meta.z_min)) {
        return TerrainError::format(
            fmt::format("plage z_min..z_max non finie ({}..{})", meta.z_min, meta.z_max));
    }
    // Stated as the negation of what is wanted, so zero, negative values, infinity and NaN are
    // refused by one test.
    if (!(std::isfinite(meta.units_per_sample) && meta.units_per_sample > 0.0f)) {
        return TerrainError::format(
            fmt::format("units_per_sample doit être fini et > 0 ({})", meta.units_per_sample));
    }
    // The product is checked because it could wrap: 2^63 × 2 would become 0 and pass the bound. A
    // true zero is let through here and refused later by assemble.
    const auto samples = common::checked_mul_u(meta.width, meta.height);
    if (!samples || *samples > kMaxTerrainSamples) {
        return TerrainError::format(
            fmt::format("grille démesurée : {} × {} échantillons", meta.width, meta.height));
    }
    return kr::ok();
}

// Steps after the metadata: heights, splat, the empty check. Nothing partial is returned.
TerrainResult<Heightmap> assemble(TerrainMeta meta, std::span<const std::uint8_t> height_bytes,
                                  const std::filesystem::path& splat_path, bool splat_present) {
    // Runs first, so a file of the wrong length is reported before the splat is built or the grid
    // is found empty.
    KR_TRY(auto heights, decode_r16(height_bytes, meta.width, meta.height));
    std::vector<SplatTexel> splat;
    if (!splat_present) {
        KR_INFO("kr_terrain", "terrain: splatmap absente, fallback all-rock");
    }
    // Absent or present, every terrain gets the uniform rock splat.
    KR_TRY(splat, default_splat_map(splat_path, meta.width, meta.height));
    // Reached for a grid with a zero side and a height file of zero bytes; with any bytes present,
    // decode_r16 has already reported a mismatch.
    if (heights.empty()) return TerrainError::empty_heightmap();
    Heightmap map;
    map.heights = std::move(heights);
    map.splat = std::move(splat);
    map.width = meta.width;
    map.height = meta.height;
    // Moved last, because the lines above still read from it.
    map.meta = std::move(meta);
    return map;
}

// Any failure of stat counts as absent, including a folder that may not be searched. A directory
// of that name counts as present.
bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Splits faults by kind: text that does not parse or fit the record gives a Json error, while
// well-formed values that are out of range give a Format error.
TerrainResult<TerrainMeta> parse_terrain_meta(std::string_view json_text) {
    auto meta = read_meta(json_text);
    if (!meta) return TerrainError::json(std::move(meta).error().text);
    KR_TRYV(validate_meta(meta.value()));
    return std::move(meta).value();
}

// Requires exactly two bytes for each sample. A zero grid with no bytes succeeds with an empty
// vector, which the caller must deal with.
TerrainResult<std::vector<std::uint16_t>> decode_r16(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                                     std::uint64_t height) {
    const auto samples = common::checked_mul_u(width, height);
    // The byte count needs its own check: 2^63 × 1 samples fit in 64 bits, but doubling them would
    // wrap to 0 and match an empty file.
    const auto size = samples ? common::checked_mul_u(*samples, 2) : std::nullopt;
    if (!size) {
        return TerrainError::format(fmt::format("grille démesurée : {} × {} échantillons", width, height));
    }
    // The reported count is in whole samples, so an odd last byte is dropped from it: 9 bytes for
    // a 2 × 2 grid read as 4 against 4.
    if (bytes.size() != *size) return TerrainError::dimension_mismatch(bytes.size() / 2, *samples);
    std::vector<std::uint16_t> heights(*samples);
    for (std::size_t k = 0; k < heights.size(); ++k) {
        // High byte first, whatever the host's byte order: 0x12, 0x34 gives 0x1234.
        heights[k] = static_cast<std::uint16_t>((bytes[2 * k] << 8) | bytes[2 * k + 1]);
    }
    return heights;
}

TerrainResult<Heightmap> heightmap_from_bytes(std::string_view metadata_text,
                                              std::span<const std::uint8_t> height_bytes,
                                              bool splat_present) {
    KR_TRY(auto meta, parse_terrain_meta(metadata_text));
    // No file stands behind these bytes, so the splat path is empty.
    return assemble(std::move(meta), height_bytes, {}, splat_present);
}

// Metadata comes first because its dimensions are needed to check the heights; if it is bad, the
// height file is not opened. The load line is logged before the heights are read, so it can
// precede a failure.
TerrainResult<Heightmap> load_from_files(const std::filesystem::path& height_path,
                                         const std::filesystem::path& splat_path,
                                         const std::filesystem::path& metadata_path) {
    KR_TRY(auto metadata_bytes, read_whole_file(metadata_path));
    KR_TRY(auto meta, parse_terrain_meta(as_text(metadata_bytes)));
    KR_INFO("kr_terrain", "terrain: load '{}' ({}×{}, z=[{:.0f},{:.0f}])", meta.name, meta.width, meta.height,
            meta.z_min, meta.z_max);
    KR_TRY(auto height_bytes, read_whole_file(height_path));
    return assemble(std::move(meta), height_bytes, splat_path, path_exists(splat_path));
}

// Builds the paths without touching the disk, or returns nullopt for a refused name. The forbidden
// set is given with an explicit length of 3 so that its zero byte counts as a member.
std::optional<TerrainPaths> terrain_paths(std::string_view level_name) {
    // The name is joined under assets/maps: it must stay one file name inside that folder.
    if (level_name.empty() || level_name == "." ||
        level_name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
        level_name.find("..") != std::string_view::npos) {
        return std::nullopt;
    }
    // The final extension, if any; a leading dot alone does not start one.
    const std::size_t dot = level_name.rfind('.');
    // "br_test.v2" gives "br_test" and "br_x." gives "br_x", while ".br" is kept whole.
    const std::string_view stem =
        (dot == std::string_view::npos || dot == 0) ? level_name : level_name.substr(0, dot);
    // A stem that is not valid UTF-8 is replaced by "terrain" in the splat and metadata names; the
    // height file keeps the raw bytes.
    const std::string text_stem = common::is_valid_utf8(stem) ? std::string(stem) : std::string("terrain");

    const std::filesystem::path folder = "assets/maps";
    TerrainPaths paths;
    paths.base = folder / std::string(level_name);
    paths.heights = folder / (std::string(stem) + ".r16");
    paths.splat = folder / (text_stem + ".splat.png");
    paths.metadata = folder / (text_stem + ".terrain.json");
    return paths;
}

TerrainResult<Heightmap> load_level_files(std::string_view level_name) {
    const auto paths = terrain_paths(level_name);
    // A refused name looks to the caller just like a missing file.
    if (!paths) return io_error(ENOENT);
    return load_from_files(paths->heights, paths->splat, paths->metadata);
}

}  // namespace kr::terrain
