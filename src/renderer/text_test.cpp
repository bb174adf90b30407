// The 2-D layer's CPU half: the atlas texels, the vertices text and rectangles queue, the
// right-edge stop and the vertex cap. No GPU.
#include "renderer/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kr::renderer {
namespace {

std::uint8_t atlas_at(const std::vector<std::uint8_t>& atlas, std::uint32_t x, std::uint32_t y) {
    return atlas[std::size_t{y} * kAtlasSize + x];
}

// The top-left texel of a font pixel's 4 x 4 block.
std::array<std::uint32_t, 2> block(int code, int row, int column) {
    const auto c = static_cast<std::uint32_t>(code);
    return {(c % 16) * kAtlasCell + 8 + 4 * static_cast<std::uint32_t>(column),
            (c / 16) * kAtlasCell + 8 + 4 * static_cast<std::uint32_t>(row)};
}

TEST(TextAtlas, SignedDistancesAroundTheGivenGlyphsAndTheSolidCell) {
    EXPECT_EQ(kFont8x8['A'], (std::array<std::uint8_t, 8>{0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00}));
    EXPECT_EQ(kFont8x8['?'], (std::array<std::uint8_t, 8>{0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00}));
    for (int blank : {0, 10, 31, 32, 127})
        EXPECT_EQ(kFont8x8[blank], (std::array<std::uint8_t, 8>{})) << blank;

    const auto atlas = build_text_atlas();
    ASSERT_EQ(atlas.size(), std::size_t{kAtlasSize} * kAtlasSize);
    // 'A' row 0 is 0x0C: columns 2 and 3. The block of column 2 starts at x0; its left edge is
    // the outline, so the texel just inside is one step in and the one left of it one step out.
    const auto [x0, y0] = block('A', 0, 2);
    const struct {
        const char* what;
        std::uint32_t x, y;
        int want;
    } cases[] = {
        {"one step inside the left edge", x0, y0 + 2, 149},
        {"one step outside the left edge", x0 - 1, y0 + 2, 106},
        {"rounded top-left corner (nothing above or left)", x0, y0, 106},
        {"in the cell margin, far from ink", 50, 194, 0},
        {"middle of the solid cell", 744, 744, 255},
        {"last texel of the solid cell", 767, 767, 255},
        {"first texel of the solid cell", 720, 720, 149},
        {"next to the solid cell", 719, 740, 106},
    };
    for (const auto& c : cases) EXPECT_EQ(atlas_at(atlas, c.x, c.y), c.want) << c.what;
    // The space's cell (0, 2) holds no ink.
    for (std::uint32_t y = 0; y < kAtlasCell; ++y)
        for (std::uint32_t x = 0; x < kAtlasCell; ++x)
            ASSERT_LT(atlas_at(atlas, x, 96 + y), 128) << x << "," << y;
}

TextLayer layer_of(std::uint32_t width, std::uint32_t height) {
    TextLayer layer;
    layer.reset(width, height);
    return layer;
}

TEST(TextLayer, ResetSetsTheViewportFromTheSurfaceAndEmptiesTheList) {
    TextLayer layer;
    EXPECT_EQ(layer.viewport(), glm::vec2(1, 1));
    layer.draw_rect(0, 0, 1, 1, {1, 1, 1, 1});
    layer.reset(0, 720);
    EXPECT_EQ(layer.viewport(), glm::vec2(1, 720));
    EXPECT_TRUE(layer.vertices().empty());
}

TEST(TextLayer, RectanglesAndGlyphsQueueSixCornersInTheLayersOrder) {
    TextLayer layer = layer_of(64, 48);
    layer.draw_rect(16, 12, 32, 12, {1, 0, 0, 0.5f});
    layer.draw_text(8, 24, 1, {0, 1, 0, 1}, "A");
    const auto& v = layer.vertices();
    ASSERT_EQ(v.size(), 12u);
    // (left, top), (right, top), (left, bottom), (right, top), (right, bottom), (left, bottom).
    const float rect[6][2] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {-0.5f, 0}, {0.5f, 0.5f}, {0.5f, 0}, {-0.5f, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].position[0], rect[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i].position[1], rect[i][1]) << i;
        EXPECT_EQ(v[i].uv[0], kSolidTexel);
        EXPECT_EQ(v[i].uv[1], kSolidTexel);
        EXPECT_EQ(v[i].colour[3], 0.5f);
    }
    // 'A' = 65: cell (1, 4), its centre from texel (56, 200) to (88, 232).
    const float left = 56.0f / 768, right = 88.0f / 768, top = 200.0f / 768, bottom = 232.0f / 768;
    const float glyph[6][4] = {{-0.75f, 0, left, top},
                               {-0.5f, 0, right, top},
                               {-0.75f, -1.0f / 3, left, bottom},
                               {-0.5f, 0, right, top},
                               {-0.5f, -1.0f / 3, right, bottom},
                               {-0.75f, -1.0f / 3, left, bottom}};
    for (int i = 0; i < 6; ++i) {
        const Vertex2d& g = v[6 + static_cast<std::size_t>(i)];
        EXPECT_FLOAT_EQ(g.position[0], glyph[i][0]) << i;
        EXPECT_FLOAT_EQ(g.position[1], glyph[i][1]) << i;
        EXPECT_FLOAT_EQ(g.uv[0], glyph[i][2]) << i;
        EXPECT_FLOAT_EQ(g.uv[1], glyph[i][3]) << i;
        EXPECT_EQ(g.colour[1], 1.0f);
    }
}

// The glyph codes a list's quads show, read back from their uv cells ('_' for rectangles).
std::string codes_of(const TextLayer& layer) {
    std::string out;
    const auto& v = layer.vertices();
    for (std::size_t i = 0; i + 6 <= v.size(); i += 6) {
        if (v[i].uv[0] == kSolidTexel) {
            out += '_';
            continue;
        }
        const auto column = static_cast<int>(v[i].uv[0] * 768 + 0.5f) / 48;
        const auto row = static_cast<int>(v[i].uv[1] * 768 + 0.5f) / 48;
        out += static_cast<char>(row * 16 + column);
    }
    return out;
}

// Where the pen went: the left edge of each quad, in whole pixels.
std::vector<long> quad_lefts(const TextLayer& layer) {
    std::vector<long> out;
    const auto& v = layer.vertices();
    for (std::size_t i = 0; i + 6 <= v.size(); i += 6)
        out.push_back(std::lround((v[i].position[0] + 1.0f) * layer.viewport().x / 2.0f));
    return out;
}

TEST(TextLayer, TextDecodesUtf8AndAdvancesTheTable) {
    const struct {
        const char* what;
        std::string text;
        float scale;
        std::string codes;
        std::vector<long> lefts;
    } cases[] = {
        {"spaces only advance", "   ", 1, "", {}},
        {"a space moves the next glyph", "a b", 1, "ab", {10, 26}},
        {"scale 2 doubles the advance", "ab", 2, "ab", {10, 26}},
        {"an accented letter is '?'", "\xC3\xA9t\xC3\xA9", 1, "?t?", {10, 18, 26}},
        {"beyond the BMP is one '?'", "\xF0\x9F\x98\x80!", 1, "?!", {10, 18}},
        {"a lone continuation byte", "\x80x", 1, "?x", {10, 18}},
        {"a cut sequence at the end", "x\xE2\x82", 1, "x??", {10, 18, 26}},
        {"a control code draws its blank cell", "a\nb", 1, "a\nb", {10, 18, 26}},
        {"DEL draws its blank cell", "\x7F", 1, "\x7F", {10}},
    };
    for (const auto& c : cases) {
        TextLayer layer = layer_of(640, 480);
        layer.draw_text(10, 20, c.scale, {1, 1, 1, 1}, c.text);
        EXPECT_EQ(codes_of(layer), c.codes) << c.what;
        EXPECT_EQ(quad_lefts(layer), c.lefts) << c.what;
    }
    // An empty view of a string that ends mid-sequence: nothing is read past it.
    const std::string bytes = "ab\xE2\x82\xAC";
    TextLayer layer = layer_of(640, 480);
    layer.draw_text(0, 0, 1, {1, 1, 1, 1}, std::string_view(bytes).substr(0, 4));
    EXPECT_EQ(codes_of(layer), "ab??");
}

TEST(TextLayer, ARunStopsAtTheRightEdgeAndKeepsAGlyphPartlyInside) {
    const struct {
        const char* what;
        float x;
        std::string text;
        std::size_t glyphs;
    } cases[] = {
        {"eight glyphs fill the 64 px", 0, std::string(10, 'W'), 8},
        {"a glyph starting exactly at the edge is dropped", 56, "WW", 1},
        {"starting past the edge queues nothing", 64, "W", 0},
        {"spaces past the edge cost nothing", 0, std::string(100, ' ') + "W", 0},
        {"left of the screen still queues", -20, "WWWW", 4},
        {"a NaN pen queues nothing", NAN, "W", 0},
    };
    for (const auto& c : cases) {
        TextLayer layer = layer_of(64, 48);
        layer.draw_text(c.x, 0, 1, {1, 1, 1, 1}, c.text);
        EXPECT_EQ(layer.vertices().size(), 6 * c.glyphs) << c.what;
    }
    // The glyph partly inside keeps its whole quad: from 60 to 68 on a 64-px wide layer.
    TextLayer layer = layer_of(64, 48);
    layer.draw_text(60, 0, 1, {1, 1, 1, 1}, "WW");
    ASSERT_EQ(layer.vertices().size(), 6u);
    EXPECT_FLOAT_EQ(layer.vertices()[1].position[0], 2.0f * 68 / 64 - 1);
}

TEST(TextLayer, EveryAppendStopsAtTheCapKeepingTheVerticesADrawCutWould) {
    // 50,000 rectangles are 300,000 vertices: 43,690 whole ones and 4 corners of the next.
    TextLayer layer = layer_of(64, 48);
    for (int i = 0; i < 50000; ++i) layer.draw_rect(static_cast<float>(i % 64), 0, 1, 1, {1, 1, 1, 1});
    ASSERT_EQ(layer.vertices().size(), kMaxTextVertices);
    const Vertex2d& last = layer.vertices().back();  // corner 4 (right, top) of rectangle 43,690
    EXPECT_FLOAT_EQ(last.position[0], 2.0f * (43690 % 64 + 1) / 64 - 1);
    EXPECT_FLOAT_EQ(last.position[1], 1.0f);
    // Nothing more fits, whatever the path.
    layer.draw_text(0, 0, 1, {1, 1, 1, 1}, "ABC");
    const std::array<Vertex2d, 6> extra{};
    layer.append(extra);
    layer.draw_rect(0, 0, 1, 1, {1, 1, 1, 1});
    EXPECT_EQ(layer.vertices().size(), kMaxTextVertices);

    // Text at the cap keeps the corners that fit too.
    TextLayer text = layer_of(64, 48);
    for (std::size_t i = 0; i < (kMaxTextVertices - 2) / 6; ++i) text.draw_rect(0, 0, 1, 1, {1, 1, 1, 1});
    EXPECT_EQ(text.room(), 4u);
    text.draw_text(0, 0, 1, {1, 1, 1, 1}, "AB");
    EXPECT_EQ(text.vertices().size(), kMaxTextVertices);
    EXPECT_NE(text.vertices().back().uv[0], kSolidTexel);
}

TEST(TextLayer, AFullConsoleAHudAndTheMenuStayUnderTheCap) {
    // 64 console lines of 400 characters at scale 2 on 3840 x 2160, then a HUD and the menu.
    TextLayer layer = layer_of(3840, 2160);
    const std::string line(400, 'x');
    layer.draw_rect(0, 0, 3840, 1080, {0, 0, 0, 0.8f});
    for (int i = 0; i < 64; ++i) layer.draw_text(4, 16.0f * static_cast<float>(i), 2, {1, 1, 1, 1}, line);
    for (int i = 0; i < 400; ++i) layer.draw_rect(10, 1500, 200, 20, {0.2f, 0.2f, 0.2f, 0.7f});
    for (int i = 0; i < 40; ++i) layer.draw_text(20, 1600, 3, {1, 1, 0, 1}, "HEALTH 100  ARMOR 50  AMMO 25");
    const std::size_t before_menu = layer.vertices().size();
    layer.draw_rect(1520, 600, 800, 900, {0.05f, 0.05f, 0.1f, 0.92f});
    layer.draw_text(1600, 640, 4, {1, 1, 1, 1}, "KRFORGE");
    for (int i = 0; i < 12; ++i)
        layer.draw_text(1600, 720 + 48.0f * static_cast<float>(i), 3, {1, 1, 1, 1}, "Resume");
    EXPECT_LT(layer.vertices().size(), kMaxTextVertices);
    // Every menu quad was queued: 1 panel, 7 title glyphs, 12 x 6 row glyphs.
    EXPECT_EQ(layer.vertices().size() - before_menu, 6u * (1 + 7 + 72));
}

}  // namespace
}  // namespace kr::renderer
