/*
 * Checks terrain loading from the inside out: metadata parsing, height decoding, assembly from
 * memory, path naming, and finally real files in a temporary folder. Most inputs start from a
 * valid metadata object given by terrain_meta_json and alter one thing, so the expected error has
 * a single cause. Error kinds and messages are compared as well as success, which ties these tests
 * to the exact wording and to the order in which the loader makes its checks. The tests on files
 * share a fixture that holds the folder and the three paths.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/terrain_fixtures.hpp"
#include "terrain/terrain.hpp"

namespace kr::terrain {
namespace {

using testsupport::encode_r16;
using testsupport::terrain_meta_json;

// One refused input with the error it must give. An empty message means that the kind alone is
// compared.
struct MetaCase {
    std::string name;
    std::string text;
    TerrainError::Kind kind;
    std::string message = {};  // exact message(), or its beginning when it ends with "…"
};

void expect_message(const std::string& got, const std::string& want, const std::string& label) {
    if (want.empty()) return;
    if (want.ends_with("…")) {
        // The ellipsis takes three bytes in UTF-8, so its length is measured instead of assumed to
        // be one.
        EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - std::string("…").size())))
            << label << ": " << got;
    } else {
        EXPECT_EQ(got, want) << label;
    }
}

// Sets a single key of a valid 2 × 2 record, replacing its value, so that nothing else can cause
// the refusal.
std::string with(std::string_view key, nlohmann::json value) {
    nlohmann::json meta = terrain_meta_json(2, 2);
    meta[std::string(key)] = std::move(value);
    return meta.dump();
}

// For faults that need several keys at once, such as a height range whose two ends are each
// acceptable.
std::string with_all(const nlohmann::json& changes) {
    nlohmann::json meta = terrain_meta_json(2, 2);
    meta.update(changes);
    return meta.dump();
}

// Removes the key altogether, which is a different fault from giving it a bad value.
std::string without(std::string_view key) {
    nlohmann::json meta = terrain_meta_json(2, 2);
    meta.erase(std::string(key));
    return meta.dump();
}

TEST(ParseTerrainMeta, ReadsAllElevenKeysInEitherForm) {
    nlohmann::json object = terrain_meta_json(3, 2);
    object["pois"] =
        nlohmann::json::parse(R"([{"name":"Port","kind":"Industrial","x":1,"y":2,"radius":3,"tier":4}])");
    // An unknown key must be ignored, whatever its value, and must not disturb the eleven known
    // ones.
    object["comment"] = {{"anything", true}};
    const auto meta = parse_terrain_meta(object.dump());
    ASSERT_TRUE(meta.has_value()) << meta.error().message();
    // Filled by position in member order. The numbers are exactly representable as floats, so
    // plain equality is enough.
    const TerrainMeta want{"br_test",
                           3,
                           2,
                           -200.0f,
                           1228.0f,
                           -100.0f,
                           -50.5f,
                           12.0f,
                           0.0f,
                           4.0f,
                           {{"Port", PoiKind::Industrial, 1.0f, 2.0f, 3.0f, 4}}};
    EXPECT_EQ(meta.value(), want);

    // The same record as a bare array, where position replaces the key; the nested place is
    // written that way too. Both forms must give equal results.
    const auto array =
        parse_terrain_meta(R"(["br_test",3,2,-200,1228,-100,-50.5,12,0,4,[["Port","Industrial",1,2,3,4]]])");
    ASSERT_TRUE(array.has_value()) << array.error().message();
    EXPECT_EQ(array.value(), want);
}

TEST(ParseTerrainMeta, RefusesMalformedMetadata) {
    using K = TerrainError::Kind;
    // The duplicate key is made by dropping the opening brace of a valid dump and putting a second
    // width in front. Values of 1e39 parse as numbers but become infinite as floats, so they are
    // Format faults, not Json ones. The last two widths are doubled by the height of 2: 2^63
    // overflows 64 bits, while 2^27 + 1 gives 2^28 + 2 samples, which fits but exceeds the bound.
    const MetaCase cases[] = {
        {"missing key", without("ocean_z"), K::Json, "metadata JSON: missing field `ocean_z`"},
        {"duplicate key", R"({"width":2,)" + terrain_meta_json(2, 2).dump().substr(1), K::Json,
         "metadata JSON: duplicate field `width`"},
        {"negative width", with("width", -5), K::Json,
         "metadata JSON: invalid value: integer `-5`, expected u64"},
        {"fractional width", with("width", 2.5), K::Json,
         "metadata JSON: invalid type: floating point `2.5`, expected u64"},
        {"string height", with("height", "2"), K::Json,
         "metadata JSON: invalid type: string \"2\", expected u64"},
        {"trailing text", terrain_meta_json(2, 2).dump() + " {}", K::Json,
         "metadata JSON: [json.exception.parse_error.101] parse error at line 1, column…"},
        {"not JSON", "width=2", K::Json, "metadata JSON: [json.exception.parse_error.101]…"},
        {"empty", "", K::Json, "metadata JSON: [json.exception.parse_error.101]…"},
        {"not a record", "[1,2]", K::Json,
         "metadata JSON: invalid length 2, expected struct TerrainMeta with 11 elements"},
        {"a string", R"("br")", K::Json,
         "metadata JSON: invalid type: string \"br\", expected struct TerrainMeta"},
        {"bad place",
         with("pois", nlohmann::json::parse(R"([{"name":"a","kind":"Town","x":0,"y":0,"radius":1}])")),
         K::Json, "metadata JSON: missing field `tier`"},
        {"units 0", with("units_per_sample", 0), K::Format,
         "format inattendu : units_per_sample doit être fini et > 0 (0)"},
        {"units negative", with("units_per_sample", -12), K::Format, "format inattendu : units_per_sample…"},
        {"units beyond f32", with("units_per_sample", 1e39), K::Format,
         "format inattendu : units_per_sample doit être fini et > 0 (inf)"},
        {"origin beyond f32", with("origin_x", -1e39), K::Format,
         "format inattendu : origin_x non fini (-inf)"},
        {"z range beyond f32", with_all({{"z_min", -3e38}, {"z_max", 3e38}}), K::Format,
         "format inattendu : plage z_min..z_max non finie (-3e+38..3e+38)"},
        {"huge width overflows", with("width", std::uint64_t{1} << 63), K::Format,
         "format inattendu : grille démesurée : 9223372036854775808 × 2 échantillons"},
        {"beyond the sample bound", with("width", (std::uint64_t{1} << 27) + 1), K::Format,
         "format inattendu : grille démesurée…"},
    };
    for (const MetaCase& c : cases) {
        const auto meta = parse_terrain_meta(c.text);
        // Has to be fatal, since the lines below read error(), which a successful result does not
        // hold.
        ASSERT_FALSE(meta.has_value()) << c.name;
        EXPECT_EQ(meta.error().kind(), c.kind) << c.name;
        expect_message(meta.error().message(), c.message, c.name);
    }
}

TEST(DecodeR16, ReadsBigEndianSamplesOfTheExactSize) {
    const std::vector<std::uint8_t> one = {0x12, 0x34};
    EXPECT_EQ(decode_r16(one, 1, 1).value(), std::vector<std::uint16_t>{0x1234});
    // The two samples mirror each other, so swapped bytes would show up as swapped values.
    const std::vector<std::uint8_t> two = {0xFF, 0x00, 0x00, 0xFF};
    EXPECT_EQ(decode_r16(two, 2, 1).value(), (std::vector<std::uint16_t>{0xFF00, 0x00FF}));

    // Six bytes make 3 samples where a 2 × 2 grid needs 4.
    const std::vector<std::uint8_t> six(6, 0);
    const auto short_file = decode_r16(six, 2, 2);
    ASSERT_FALSE(short_file.has_value());
    EXPECT_EQ(short_file.error(), TerrainError::dimension_mismatch(3, 4));
    // Nine bytes are one too many. Halving drops the odd byte, so both counts read 4 although the
    // sizes differ.
    EXPECT_EQ(decode_r16(std::vector<std::uint8_t>(9, 0), 2, 2).error(),
              TerrainError::dimension_mismatch(4, 4));
    // 2^63 × 1 samples wrap a 64-bit byte count to 0: refused, never decoded from an empty file.
    const auto wrapped = decode_r16({}, std::uint64_t{1} << 63, 1);
    ASSERT_FALSE(wrapped.has_value());
    // The kind matters: a mismatch here would mean that the byte count had been computed despite
    // the overflow.
    EXPECT_EQ(wrapped.error().kind(), TerrainError::Kind::Format);
}

TEST(HeightmapFromBytes, AssemblesOrReportsTheFirstFault) {
    // Holds both ends of the 16-bit range, plus a value whose two bytes differ.
    const std::vector<std::uint16_t> samples = {0, 1, 65535, 0x1234};
    const auto map = heightmap_from_bytes(terrain_meta_json(2, 2).dump(), encode_r16(samples), true);
    ASSERT_TRUE(map.has_value()) << map.error().message();
    EXPECT_EQ(map.value().heights, samples);
    // One rock texel for each of the 4 samples, though no image is read even with the flag set to
    // true.
    EXPECT_EQ(map.value().splat, std::vector<SplatTexel>(4, SplatTexel{255, 0, 0, 0}));
    EXPECT_EQ(map.value().width, 2u);
    EXPECT_EQ(map.value().height, 2u);
    EXPECT_EQ(map.value().meta.name, "br_test");
    // Column 0 of row 1 is index 1 × 2 + 0 = 2, the sample 65535, which must map to z_max, 1228.
    // Reading by columns would pick the sample 1 instead.
    EXPECT_EQ(map.value().sample_height(0, 1), 1228.0f);

    const auto mismatch =
        heightmap_from_bytes(terrain_meta_json(2, 2).dump(), std::vector<std::uint8_t>(6), true);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().message(), "dimensions inconsistantes : heightmap 3 vs metadata 4");

    // A zero on either side or both gives zero samples, which the empty byte list matches exactly.
    // The size check therefore passes and the emptiness check has to catch it.
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        const auto empty = heightmap_from_bytes(terrain_meta_json(w, h).dump(), {}, true);
        ASSERT_FALSE(empty.has_value());
        EXPECT_EQ(empty.error(), TerrainError::empty_heightmap()) << w << "x" << h;
    }
}

TEST(TerrainPaths, NameTheThreeFilesUnderAssetsMaps) {
    struct Case {
        std::string name, heights, splat, metadata;
    };
    // Covers a plain name, an extension to drop, a trailing dot, a leading dot that starts no
    // extension, and a byte that is not valid UTF-8. In the last case the height path alone keeps
    // the original stem.
    const Case cases[] = {
        {"br_reunion", "assets/maps/br_reunion.r16", "assets/maps/br_reunion.splat.png",
         "assets/maps/br_reunion.terrain.json"},
        {"br_test.v2", "assets/maps/br_test.r16", "assets/maps/br_test.splat.png",
         "assets/maps/br_test.terrain.json"},
        {"br_x.", "assets/maps/br_x.r16", "assets/maps/br_x.splat.png", "assets/maps/br_x.terrain.json"},
        {".br", "assets/maps/.br.r16", "assets/maps/.br.splat.png", "assets/maps/.br.terrain.json"},
        {"br_\xFF", "assets/maps/br_\xFF.r16", "assets/maps/terrain.splat.png",
         "assets/maps/terrain.terrain.json"},
    };
    for (const Case& c : cases) {
        const auto paths = terrain_paths(c.name);
        ASSERT_TRUE(paths.has_value()) << c.name;
        // base keeps the full name, extension included, unlike the other three paths.
        EXPECT_EQ(paths->base, "assets/maps/" + c.name);
        EXPECT_EQ(paths->heights, c.heights);
        EXPECT_EQ(paths->splat, c.splat);
        EXPECT_EQ(paths->metadata, c.metadata);
    }
    // Two dots in a row are refused anywhere, even in "br_..", where they could not climb out of
    // the folder. The backslash is refused on every platform.
    for (std::string_view refused : {"br_../../x", "../br", "br/x", "br\\x", "..", ".", "", "br_.."}) {
        EXPECT_FALSE(terrain_paths(refused).has_value()) << refused;
    }
    // The explicit length of 6 keeps the zero byte inside the view; built from a plain literal it
    // would end at "br_x" and be accepted.
    EXPECT_FALSE(terrain_paths(std::string_view("br_x\0y", 6)).has_value());
}

class LoadFromFiles : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    testsupport::TerrainTempDir dir;
    std::filesystem::path heights = dir.path() / "t.r16";
    std::filesystem::path splat = dir.path() / "t.splat.png";
    std::filesystem::path metadata = dir.path() / "t.terrain.json";

    // The byte count is passed separately from the dimensions so that a test can make them
    // disagree. A matching file has 2 × w × h bytes.
    void write_pair(std::uint64_t w, std::uint64_t h, std::size_t height_bytes) {
        dir.write("t.terrain.json", terrain_meta_json(w, h).dump());
        // With equal bytes a sample is 0x0101 in either byte order, so byte order is left to the
        // decoding test.
        dir.write("t.r16", std::vector<std::uint8_t>(height_bytes, 0x01));
    }
};

TEST_F(LoadFromFiles, LoadsAndLogsWithTheSplatImageAbsentOrPresent) {
    // 3 × 2 samples of two bytes make 12, so this pair is consistent.
    write_pair(3, 2, 12);
    {
        // The inner scope ends this capture before the second load, whose log must be judged on
        // its own.
        testsupport::LogCapture log;
        const auto map = load_from_files(heights, splat, metadata);
        ASSERT_TRUE(map.has_value()) << map.error().message();
        EXPECT_EQ(map.value().heights, std::vector<std::uint16_t>(6, 0x0101));
        EXPECT_EQ(map.value().splat, std::vector<SplatTexel>(6, SplatTexel{255, 0, 0, 0}));
        EXPECT_TRUE(log.contains(common::LogLevel::Info, "terrain: load 'br_test' (3×2, z=[-200,1228])"));
        EXPECT_TRUE(log.contains(common::LogLevel::Info, "terrain: splatmap absente, fallback all-rock"));
    }
    // Plain text will do as the image: the loader looks at whether the file exists and does not
    // decode it.
    dir.write("t.splat.png", std::string_view("not even a PNG"));
    testsupport::LogCapture log;
    const auto map = load_from_files(heights, splat, metadata);
    ASSERT_TRUE(map.has_value());
    // The same splat as without the image; the one difference checked is the missing fallback line
    // below.
    EXPECT_EQ(map.value().splat, std::vector<SplatTexel>(6, SplatTexel{255, 0, 0, 0}));
    EXPECT_FALSE(log.contains(common::LogLevel::Info, "terrain: splatmap absente, fallback all-rock"));
}

TEST_F(LoadFromFiles, ReportsIoAndSizeFaults) {
    // Nothing has been written yet, so the metadata, which is read first, is what fails.
    const auto no_meta = load_from_files(heights, splat, metadata);
    ASSERT_FALSE(no_meta.has_value());
    EXPECT_EQ(no_meta.error().message(), "I/O: No such file or directory (os error 2)");

    // With valid metadata in place, loading gets as far as the missing height file.
    dir.write("t.terrain.json", terrain_meta_json(2, 2).dump());
    const auto no_heights = load_from_files(heights, splat, metadata);
    ASSERT_FALSE(no_heights.has_value());
    EXPECT_EQ(no_heights.error().kind(), TerrainError::Kind::Io);

    // Opening a folder for reading succeeds and the read then fails, so this covers the error path
    // inside the read loop.
    const auto folder = load_from_files(heights, splat, dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message(), "I/O: Is a directory (os error 21)");

    // Six bytes for a 2 × 2 grid: 3 samples against 4, as in the in-memory test but through real
    // files.
    write_pair(2, 2, 6);
    EXPECT_EQ(load_from_files(heights, splat, metadata).error(), TerrainError::dimension_mismatch(3, 4));
    // A zero height with a file of zero bytes agrees in size, so the error must be the empty
    // heightmap and not a mismatch.
    write_pair(2, 0, 0);
    EXPECT_EQ(load_from_files(heights, splat, metadata).error(), TerrainError::empty_heightmap());
}

TEST_F(LoadFromFiles, ReadsALevelByNameFromTheWorkingFolder) {
    const std::vector<std::uint16_t> samples = {1, 2, 3, 4};
    dir.write("assets/maps/br_test.terrain.json", terrain_meta_json(2, 2).dump());
    dir.write("assets/maps/br_test.r16", encode_r16(samples));
    // Level paths are relative, so the working folder has to be the temporary one during the two
    // loads. It is put back before the assertions, because a fatal one would leave the test early
    // and strand later tests there.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The files on disk are named br_test, so this succeeds only if ".v2" is dropped.
    const auto dotted = load_level_files("br_test.v2");
    const auto escaped = load_level_files("br_../../x");
    std::filesystem::current_path(previous);

    ASSERT_TRUE(dotted.has_value()) << dotted.error().message();
    EXPECT_EQ(dotted.value().heights, samples);
    ASSERT_FALSE(escaped.has_value());
    // The refused name gives the same text as a missing file, which keeps the two cases alike for
    // callers.
    EXPECT_EQ(escaped.error().message(), "I/O: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kr::terrain
