/*
 * Maps are turned into file bytes in memory, given to `parse_bsp`, and the outcome is compared
 * with the records, error text or log lines expected. A `Bsp` supplies the contents and a
 * `BspFileLayout` overrides how they are laid out, so a test can bend one offset, length or byte
 * run and leave the rest as built. Tables of cases share one loop, and `error_text` reduces a
 * failed result to a string for them. Error texts are matched in full, so a change of wording, or
 * of the order in which checks run, shows up here.
 */
#include "bsp/bsp.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bsp_builder.hpp"
#include "support/log_capture.hpp"

namespace kr::bsp {
namespace {

using common::EngineError;
using testsupport::BspFileLayout;
using testsupport::build_bsp;

// Gives the table loops one string to compare in either outcome. A file that parses by mistake
// yields "<parsed>", which matches no wanted error, so the case fails without touching a missing
// error. The kind check does not stop the test, so the text is still returned and printed.
std::string error_text(const Result<Bsp>& result) {
    if (result.has_value()) return "<parsed>";
    EXPECT_EQ(result.error().kind(), common::ErrorKind::Bsp);
    return result.error().text();
}

TEST(ParseBsp, SampleMapRoundTripsThroughTheBuilder) {
    const Bsp map = testsupport::sample_bsp();
    auto parsed = parse_bsp(build_bsp(map));
    // Stops the test here on failure, since the lines below read the value.
    ASSERT_TRUE(parsed.has_value()) << common::to_string(parsed.error());
    // Field by field first, so a failure names the lump.
    const Bsp& got = parsed.value();
    EXPECT_EQ(got.entity_text, map.entity_text);
    EXPECT_EQ(got.shaders, map.shaders);
    EXPECT_EQ(got.planes, map.planes);
    EXPECT_EQ(got.nodes, map.nodes);
    EXPECT_EQ(got.leafs, map.leafs);
    EXPECT_EQ(got.leaf_surfaces, map.leaf_surfaces);
    EXPECT_EQ(got.leaf_brushes, map.leaf_brushes);
    EXPECT_EQ(got.models, map.models);
    EXPECT_EQ(got.brushes, map.brushes);
    EXPECT_EQ(got.brush_sides, map.brush_sides);
    EXPECT_EQ(got.draw_verts, map.draw_verts);
    EXPECT_EQ(got.draw_indexes, map.draw_indexes);
    EXPECT_EQ(got.fogs, map.fogs);
    EXPECT_EQ(got.surfaces, map.surfaces);
    EXPECT_EQ(got.lightmaps, map.lightmaps);
    EXPECT_EQ(got.light_grid, map.light_grid);
    EXPECT_EQ(got.visibility, map.visibility);
    EXPECT_EQ(got.lightmap_pages(), 1u);
    EXPECT_EQ(got.surfaces[1].surface_type, kSurfacePatch);
}

TEST(ParseBsp, RecordsAreReadAtTheirFileOffsets) {
    // One hand-written plane and one surface, checked against the byte positions of the format.
    Bsp map;
    map.planes.push_back({{0.0f, 0.0f, 1.0f}, 0.0f});
    std::vector<std::uint8_t> file = build_bsp(map);
    std::int32_t offset;
    // The directory starts at byte 8, after four bytes of magic and four of version, and each
    // entry is an offset and a length of four bytes each. Planes is entry 2, so its offset stands
    // at 8 + 8 * 2 = 24.
    std::memcpy(&offset, file.data() + 8 + 8 * 2, 4);
    const float dist = 12.5f;
    // The normal takes three floats, so `dist` is 12 bytes into the record. Patching the file
    // rather than the map keeps the builder's own idea of the record out of the check.
    std::memcpy(file.data() + offset + 12, &dist, 4);
    auto parsed = parse_bsp(file);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed.value().planes.at(0).dist, 12.5f);
    EXPECT_EQ(parsed.value().planes.at(0).normal.z, 1.0f);
}

TEST(ParseBsp, HeaderOnlyFileWithZeroDirectoryIsAnEmptyMap) {
    // 144 is the 8 bytes of magic and version plus 17 directory entries of 8 bytes. With zeros in
    // the directory each lump is the empty range at offset 0.
    std::vector<std::uint8_t> file(144, 0);
    std::memcpy(file.data(), "IBSP", 4);
    // The version is a little-endian 32-bit number; 46 fits its low byte and the other three stay
    // zero.
    file[4] = 46;
    auto parsed = parse_bsp(file);
    ASSERT_TRUE(parsed.has_value()) << common::to_string(parsed.error());
    EXPECT_EQ(parsed.value(), Bsp{});
    EXPECT_EQ(parsed.value().lightmap_pages(), 0u);
}

TEST(ParseBsp, AlignmentIsJudgedOnFileOffsetsNotOnTheBuffer) {
    const std::vector<std::uint8_t> file = build_bsp(testsupport::sample_bsp());
    // The extra leading byte moves the whole file by one, so records that sit at multiples of four
    // in the file no longer do so in memory. A reader that cast pointers into the buffer, or
    // tested their addresses, would fail here.
    std::vector<std::uint8_t> shifted(file.size() + 1);
    std::memcpy(shifted.data() + 1, file.data(), file.size());
    auto parsed = parse_bsp(std::span(shifted).subspan(1));
    ASSERT_TRUE(parsed.has_value()) << common::to_string(parsed.error());
    EXPECT_EQ(parsed.value(), testsupport::sample_bsp());
}

TEST(ParseBsp, RejectsBadHeadersAndLumpRanges) {
    struct Case {
        const char* what;
        // Receives the map as well as the layout because one case needs a real shader record in
        // the file; the others change the layout alone.
        std::function<void(Bsp&, BspFileLayout&)> make;
        std::string want;
    };
    const Case cases[] = {
        {"143 bytes", [](Bsp&, BspFileLayout& l) { l.file_size = 143; }, "fichier trop petit (143 bytes)"},
        {"empty", [](Bsp&, BspFileLayout& l) { l.file_size = 0; }, "fichier trop petit (0 bytes)"},
        {"magic IBSQ",
         [](Bsp&, BspFileLayout& l) {
             l.magic = {'I', 'B', 'S', 'Q'};
         },
         "mauvais magic : IBSQ"},
        {"magic FF",
         [](Bsp&, BspFileLayout& l) {
             l.magic = {'\xff', '\xff', '\xff', '\xff'};
         },
         "mauvais magic : <non-utf8>"},
        {"version 47", [](Bsp&, BspFileLayout& l) { l.version = 47; },
         "version 47 non supportée (attendu 46)"},
        {"past the end",
         [](Bsp&, BspFileLayout& l) {
             // The range ends at 100 + 200 = 300, past the 250 bytes the file is set to; the
             // message prints both numbers.
             l[Lump::Planes].offset = 100;
             l[Lump::Planes].length = 200;
             l.file_size = 250;
         },
         "lump Planes hors limites (300 > 250)"},
        {"negative offset",
         [](Bsp&, BspFileLayout& l) {
             // The offset is widened to unsigned 64 bits, so -4 becomes 2^64 - 4. Adding 8 wraps
             // around, and that is reported as an overflow before the end is compared with the
             // file size.
             l[Lump::Planes].offset = -4;
             l[Lump::Planes].length = 8;
         },
         "lump Planes overflow (18446744073709551612 + 8)"},
        {"negative length",
         [](Bsp&, BspFileLayout& l) {
             l[Lump::LeafSurfaces].offset = 144;
             // A length of -1 becomes 2^64 - 1 in the same way, and adding it to 144 wraps.
             l[Lump::LeafSurfaces].length = -1;
         },
         "lump LeafSurfaces overflow (144 + 18446744073709551615)"},
        {"range before size",
         [](Bsp& m, BspFileLayout& l) {
             // The lump starts at 144 and claims 73 bytes, ending at 217 in a file of 216. Since
             // 73 is no multiple of 72 either, the wanted text shows that the range is checked
             // before the record size.
             m.shaders.resize(1);
             l[Lump::Shaders].length = 73;
             l.file_size = 144 + 72;
         },
         "lump Shaders hors limites (217 > 216)"},
        {"first bad lump wins",
         [](Bsp&, BspFileLayout& l) {
             // Shaders has a bad size and Planes, the next lump, a bad range. Wanting the Shaders
             // error means each lump's size is checked before the range of the next one, not all
             // ranges first.
             l[Lump::Shaders].bytes = std::vector<std::uint8_t>(73);
             l[Lump::Planes].offset = -4;
         },
         "lump shaders : 73 bytes pas multiple de 72"},
        {"empty shaders at 146", [](Bsp&, BspFileLayout& l) { l[Lump::Shaders].pad_before = 2; },
         "lump shaders cast: input is not aligned for the record type"},
        {"lightmaps 49153",
         [](Bsp&, BspFileLayout& l) { l[Lump::Lightmaps].bytes = std::vector<std::uint8_t>(49153); },
         "lightmaps : taille 49153 pas multiple de 49152"},
    };
    // The map and layout are made anew for each case, so no override reaches the next one.
    for (const Case& c : cases) {
        Bsp map;
        BspFileLayout layout;
        c.make(map, layout);
        EXPECT_EQ(error_text(parse_bsp(build_bsp(map, layout))), c.want) << c.what;
    }
}

TEST(ParseBsp, EveryLumpNamesItselfInRangeAndRecordErrors) {
    struct Typed {
        Lump lump;
        const char* name;
        std::size_t record;
    };
    // The thirteen lumps read as arrays of records. Their errors use these lower-case names, while
    // range errors use the `to_string` names tested further down.
    const Typed typed[] = {
        {Lump::Shaders, "shaders", 72},
        {Lump::Planes, "planes", 16},
        {Lump::Nodes, "nodes", 36},
        {Lump::Leafs, "leafs", 48},
        {Lump::LeafSurfaces, "leafSurfaces", 4},
        {Lump::LeafBrushes, "leafBrushes", 4},
        {Lump::Models, "models", 40},
        {Lump::Brushes, "brushes", 12},
        {Lump::BrushSides, "brushSides", 8},
        {Lump::DrawVerts, "drawVerts", 44},
        {Lump::DrawIndexes, "drawIndexes", 4},
        {Lump::Fogs, "fogs", 72},
        {Lump::Surfaces, "surfaces", 104},
    };
    for (const Typed& t : typed) {
        BspFileLayout layout;
        // One byte more than a record is never a whole number of records; for planes that is 17
        // bytes against 16.
        layout[t.lump].bytes = std::vector<std::uint8_t>(t.record + 1);
        EXPECT_EQ(error_text(parse_bsp(build_bsp({}, layout))),
                  fmt::format("lump {} : {} bytes pas multiple de {}", t.name, t.record + 1, t.record));

        BspFileLayout misaligned;
        // One byte of padding puts the lump at an odd offset. The contents are exactly one record,
        // so range and size pass and only the alignment can fail.
        misaligned[t.lump].pad_before = 1;
        misaligned[t.lump].bytes = std::vector<std::uint8_t>(t.record);
        EXPECT_EQ(error_text(parse_bsp(build_bsp({}, misaligned))),
                  fmt::format("lump {} cast: input is not aligned for the record type", t.name));
    }

    // Must follow the order of `Lump`, because the loop below casts the index to the enum.
    const char* names[kLumpCount] = {"Entities",     "Shaders",     "Planes", "Nodes",    "Leafs",
                                     "LeafSurfaces", "LeafBrushes", "Models", "Brushes",  "BrushSides",
                                     "DrawVerts",    "DrawIndexes", "Fogs",   "Surfaces", "Lightmaps",
                                     "LightGrid",    "Visibility"};
    for (std::size_t k = 0; k < kLumpCount; ++k) {
        const auto lump = static_cast<Lump>(k);
        EXPECT_EQ(to_string(lump), names[k]);
        BspFileLayout layout;
        layout[lump].offset = 0;
        // An empty map builds to the 144-byte header alone, so a range from 0 of 145 bytes ends
        // one byte too far.
        layout[lump].length = 145;
        EXPECT_EQ(error_text(parse_bsp(build_bsp({}, layout))),
                  fmt::format("lump {} hors limites (145 > 144)", names[k]));
    }
}

TEST(ParseBsp, EntityTextMustBeUtf8AndLosesTrailingNuls) {
    struct Case {
        // A view made with the `sv` suffix keeps its length, so NULs inside and at the end count;
        // a plain C string would stop at the first one.
        std::string_view lump;
        std::string want;  // the entity text, or the error
    };
    using namespace std::literals;
    // Only NULs at the end go, so "a\0b\0" keeps its inner one. The last case fixes the order of
    // steps: UTF-8 is checked before the NULs are removed, so the cut sequence is followed by a
    // NUL and is invalid, not incomplete as it would be at the end of the text.
    const Case cases[] = {
        {"{}\0\0\0"sv, "{}"},
        {"a\0b\0"sv, "a\0b"s},
        {"\0\0"sv, ""},
        {"{\"message\" \"Été\"}"sv, "{\"message\" \"Été\"}"},
        {"ab\xff"sv, "entities UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
        {"ab\x80"sv, "entities UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
        {"a\xc0\xaf"sv, "entities UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
        {"a\xed\xa0\x80"sv, "entities UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
        {"a\xe2\x82x"sv, "entities UTF-8: invalid utf-8 sequence of 2 bytes from index 1"},
        {"a\xf0\x9f\x98x"sv, "entities UTF-8: invalid utf-8 sequence of 3 bytes from index 1"},
        {"abc\xe2\x82"sv, "entities UTF-8: incomplete utf-8 byte sequence from index 3"},
        {"\xe2\x82\0"sv, "entities UTF-8: invalid utf-8 sequence of 2 bytes from index 0"},
    };
    for (const Case& c : cases) {
        Bsp map;
        map.entity_text = std::string(c.lump);
        auto parsed = parse_bsp(build_bsp(map));
        const std::string got = parsed.has_value() ? parsed.value().entity_text : error_text(parsed);
        EXPECT_EQ(got, c.want) << testing::PrintToString(std::string(c.lump));
    }
}

TEST(ParseBsp, LightmapPagesAndVisibility) {
    struct Case {
        std::size_t lightmap_bytes;
        std::size_t pages;
    };
    for (const Case c : {Case{0, 0}, Case{49152, 1}, Case{98304, 2}}) {
        Bsp map;
        map.lightmaps.assign(c.lightmap_bytes, 0x5a);
        auto parsed = parse_bsp(build_bsp(map));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed.value().lightmap_pages(), c.pages);
        EXPECT_EQ(parsed.value().lightmaps, map.lightmaps);
    }

    BspFileLayout layout;
    // Seven bytes cannot hold the two 32-bit counts, which need eight. Such a lump gives the
    // default, empty visibility instead of an error.
    layout[Lump::Visibility].bytes = std::vector<std::uint8_t>{9, 0, 0, 0, 1, 0, 0};
    auto short_vis = parse_bsp(build_bsp({}, layout));
    ASSERT_TRUE(short_vis.has_value());
    EXPECT_EQ(short_vis.value().visibility, BspVisibility{});

    // Rows are kept as they are, even when they disagree with the counts.
    layout[Lump::Visibility].bytes = std::vector<std::uint8_t>{9, 0, 0, 0, 2, 0, 0, 0, 0xaa};
    auto odd_vis = parse_bsp(build_bsp({}, layout));
    ASSERT_TRUE(odd_vis.has_value());
    // Nine clusters of two bytes would need 18 bytes of rows; the single byte present is kept.
    EXPECT_EQ(odd_vis.value().visibility, (BspVisibility{9, 2, {0xaa}}));
}

TEST(ParseBsp, LogsHeaderLumpsAndCounts) {
    // Has to exist before the parse whose messages it collects.
    testsupport::LogCapture capture;
    const std::vector<std::uint8_t> file = build_bsp(testsupport::sample_bsp());
    ASSERT_TRUE(parse_bsp(file).has_value());
    const auto texts = capture.texts("kr_bsp");
    // One header line, one line for each of the 17 lumps, and one line of counts: 19 in all.
    ASSERT_EQ(texts.size(), 2 + kLumpCount);
    EXPECT_EQ(texts.front(), fmt::format("bsp: magic=IBSP version=46 taille={} bytes", file.size()));
    EXPECT_EQ(texts[1], fmt::format("bsp: lump Entities offset=144 len={}",
                                    testsupport::sample_bsp().entity_text.size()));
    EXPECT_EQ(texts.back(), "bsp: shaders=2 planes=7 nodes=1 leafs=2 verts=13 indexes=6 surfs=2 lms=1");
    EXPECT_TRUE(capture.contains(common::LogLevel::Debug, texts.back()));
    EXPECT_TRUE(capture.contains(common::LogLevel::Trace, texts[1]));
}

TEST(BspShaderName, ReadsUpToTheFirstNul) {
    struct Case {
        std::string field;
        std::string want;
    };
    // Fields with a NUL inside are built with an explicit length, or the string would end there.
    // Invalid bytes before the first NUL empty the whole name, while those after it do not matter,
    // as "ok" shows.
    const Case cases[] = {
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string("\0textures/x", 11), ""},
        {std::string("textures/sky\0junk", 17), "textures/sky"},
        {"textures/été", "textures/été"},
        {"bad\xff", ""},
        {std::string("ok\0\xff", 4), "ok"},
    };
    for (const Case& c : cases) {
        // The braces zero the array, so shorter texts are NUL-padded; the case of 64 letters
        // leaves no NUL at all. A case longer than 64 bytes would overrun the copy.
        std::array<char, 64> field{};
        std::memcpy(field.data(), c.field.data(), c.field.size());
        const std::string_view got = BspShader::name_text(field);
        EXPECT_EQ(got, c.want) << testing::PrintToString(c.field);
        // An empty result is left out, since its pointer need not lead into the field.
        if (!got.empty()) {
            EXPECT_EQ(got.data(), field.data());  // borrowed, not copied
        }
    }
}

}  // namespace
}  // namespace kr::bsp
