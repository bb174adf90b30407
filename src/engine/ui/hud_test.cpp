/*
 * Tests the whole HUD as draw_hud puts it together, along with the helpers its pieces share. The
 * first test checks the quad reader itself, since the others trust what it reads back from the
 * layer. After that come the layout across resolutions, the bar, text and border helpers and the
 * kill tags, and finally which pieces draw in which state and in what order. Order is judged by
 * the index that rectangles and text runs carry from the reader.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ui/hud_test_util.hpp"

namespace kr::engine {
namespace {

using testing_hud::draw;
using testsupport::Quads;
using testsupport::read_quads;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(HudQuadReader, ReadsRectanglesAndJoinsGlyphsIntoRuns) {
    renderer::TextLayer layer;
    layer.reset(640, 480);
    layer.draw_rect(10, 20, 30, 40, {1, 0, 0, 0.5f});
    layer.draw_text(100, 50, 2, {1, 1, 1, 1}, "HP  25");
    layer.draw_text(100, 70, 2, {1, 1, 1, 1}, "AB");  // another y: its own run
    // At scale 2 a character advances 16 pixels, so "AB" ends at 132 and a start at 148 leaves a
    // gap of one character, which the reader turns into one space.
    layer.draw_text(148, 70, 2, {1, 1, 1, 1}, "C");   // one advance after B's end: joins as "AB C"
    layer.draw_text(100, 90, 1.5f, {0, 1, 0, 1}, "x");
    const Quads q = read_quads(layer);
    EXPECT_EQ(q.stray, 0u);
    ASSERT_EQ(q.rects.size(), 1u);
    EXPECT_NEAR(q.rects[0].x, 10, 1e-3);
    EXPECT_NEAR(q.rects[0].y, 20, 1e-3);
    EXPECT_NEAR(q.rects[0].w, 30, 1e-3);
    EXPECT_NEAR(q.rects[0].h, 40, 1e-3);
    EXPECT_EQ(q.rects[0].colour, glm::vec4(1, 0, 0, 0.5f));
    ASSERT_EQ(q.texts.size(), 3u);
    EXPECT_EQ(q.texts[0].text, "HP  25");
    EXPECT_NEAR(q.texts[0].scale, 2, 1e-5);
    EXPECT_EQ(q.texts[1].text, "AB C");
    EXPECT_EQ(q.texts[2].text, "x");
    EXPECT_NEAR(q.texts[2].scale, 1.5f, 1e-5);
    // Rectangles and runs are numbered in one common drawing order, which the ordering test at the
    // end of this file depends on.
    EXPECT_LT(q.rects[0].index, q.texts[0].index);
    // A quad sampling neither the solid texel nor a glyph cell is counted, not guessed at.
    layer.push_quad(0, 0, 4, 4, {0.1f, 0.1f, 0.2f, 0.2f}, {1, 1, 1, 1});
    // The layer was not reset, so this second reading covers the earlier quads as well, and the
    // new one alone is stray.
    EXPECT_EQ(read_quads(layer).stray, 1u);
}

// The area is as wide as the screen or 16/9 of its height, whichever is less, and is centred. For
// 2560 x 1080 it is 1920 wide, so its right edge is (2560 + 1920) / 2 = 2240. On 1440 x 1080 the
// screen is the narrower, and the edge is the screen's own.
TEST(HudFrame, RightEdgeOfTheCentred169Area) {
    struct Case {
        float w, h, right;
    };
    const Case cases[] = {
        {1280, 720, 1280}, {1920, 1080, 1920}, {2560, 1080, 2240}, {1440, 1080, 1440}, {3440, 1440, 3000}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(hud_right_edge(c.w, c.h), c.right) << c.w << "x" << c.h;

    // The right-anchored panels follow R; the holdable label follows W.
    HudInput in;
    in.holdable = game::Holdable::Medkit;
    const Quads q = draw(in, {2560, 1080});
    // The panel starts 208 pixels left of the area's edge: 2240 - 208 = 2032.
    EXPECT_EQ(q.rects_at(2032, 8, 200, 104).size(), 1u);         // status panel
    EXPECT_EQ(q.rects_at(2032, 1080 - 88, 200, 80).size(), 1u);  // weapon panel
    const testsupport::TextRun* shadow = q.text("MEDKIT");
    ASSERT_TRUE(shadow);
    // text() finds the shadow, so 2 is taken off to get the label's own x; its six characters must
    // then end 16 pixels from the screen edge at 2560.
    EXPECT_NEAR(shadow->x - 2 + 6 * 16, 2544, 1e-2);
}

TEST(HudFrame, PanelsAndTextsKeepTheirPixelSizesAcrossResolutions) {
    HudInput in;
    in.weapon_name = "railgun";
    in.weapon_ammo = 7;
    in.weapon_number = 7;
    in.holdable = game::Holdable::Teleporter;
    in.powerup_timers[1] = {1, 12.0f};
    // The product mark grows with the width on purpose: left out.
    const auto without_mark = [](Quads q) {
        // Takes its Quads by value and filters that copy. The mark's rectangles are recognised by
        // their exact colour, so a change of that colour has to be repeated here.
        std::erase_if(q.rects,
                      [](const auto& r) { return r.colour == glm::vec4(1.0f, 0.55f, 0.15f, 0.75f); });
        std::erase_if(q.texts, [](const auto& t) { return t.text == "KR FORGE"; });
        return q;
    };
    const Quads big = without_mark(draw(in, {1920, 1080}));
    const Quads small = without_mark(draw(in, {1280, 720}));
    // The two lists are compared index by index, which makes sense only if both resolutions drew
    // the same number of pieces, so a difference stops the test here.
    ASSERT_EQ(big.rects.size(), small.rects.size());
    for (std::size_t i = 0; i < big.rects.size(); ++i) {
        EXPECT_NEAR(big.rects[i].w, small.rects[i].w, 1e-3) << i;
        EXPECT_NEAR(big.rects[i].h, small.rects[i].h, 1e-3) << i;
    }
    ASSERT_EQ(big.texts.size(), small.texts.size());
    for (std::size_t i = 0; i < big.texts.size(); ++i) {
        EXPECT_EQ(big.texts[i].text, small.texts[i].text);
        EXPECT_NEAR(big.texts[i].scale, small.texts[i].scale, 1e-4)
            << big.texts[i].text;  // read back from clip space
    }
}

TEST(HudBar, FillWidthAndColourFollowTheFraction) {
    const glm::vec3 empty{1.0f, 0.25f, 0.2f};
    const glm::vec3 full{0.3f, 0.9f, 0.4f};
    struct Case {
        float fraction;
        std::size_t rects;
        float fill;
        glm::vec3 colour;
    };
    const Case cases[] = {
        {0.0f, 2, 0, {}},
        {0.006f, 2, 0, {}},  // 0.468 px: no fill, no highlight
        {0.25f, 4, 19.5f, {0.825f, 0.4125f, 0.25f}},
        {1.0f, 4, 78, full},
        {1.7f, 4, 78, empty + 1.7f * (full - empty)},  // full width; the colour takes the fraction as given
        {kNaN, 2, 0, {}},
        {-3.0f, 2, 0, {}},
    };
    for (const auto& c : cases) {
        renderer::TextLayer layer;
        layer.reset(640, 480);
        draw_hud_bar(layer, 100, 50, c.fraction, empty, full);
        const Quads q = read_quads(layer);
        ASSERT_EQ(q.rects.size(), c.rects) << c.fraction;
        EXPECT_EQ(q.rects[0].colour, glm::vec4(0, 0, 0, 0.65f));
        EXPECT_NEAR(q.rects[0].x, 99, 1e-3);
        EXPECT_NEAR(q.rects[0].w, 80, 1e-3);
        EXPECT_NEAR(q.rects[0].h, 8, 1e-3);
        EXPECT_EQ(q.rects[1].colour, glm::vec4(0.10f, 0.12f, 0.16f, 0.85f));
        EXPECT_NEAR(q.rects[1].w, 78, 1e-3);
        // The short cases have no third or fourth rectangle to look at.
        if (c.rects < 4) continue;
        EXPECT_NEAR(q.rects[2].w, c.fill, 1e-3) << c.fraction;
        EXPECT_NEAR(q.rects[2].h, 6, 1e-3);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(q.rects[2].colour[i], c.colour[i], 1e-5) << c.fraction;
        EXPECT_FLOAT_EQ(q.rects[2].colour.a, 0.95f);
        EXPECT_NEAR(q.rects[3].w, c.fill, 1e-3);
        EXPECT_NEAR(q.rects[3].h, 1, 1e-3);
        EXPECT_EQ(q.rects[3].colour, glm::vec4(1, 1, 1, 0.35f));
    }
}

// The shadow is drawn first, 2 pixels right and down, so that the text covers it. The border's
// sides are 480 - 2 x 24 = 432 high and meet the top and bottom strips without overlapping.
TEST(HudFrame, ShadowedTextAndBorder) {
    renderer::TextLayer layer;
    layer.reset(640, 480);
    draw_shadowed_text(layer, 10, 20, 2, {1, 0, 0, 0.3f}, "Hi");
    draw_border(layer, 640, 480, 24, {0, 1, 0, 1});
    const Quads q = read_quads(layer);
    ASSERT_EQ(q.texts.size(), 2u);
    EXPECT_NEAR(q.texts[0].x, 12, 1e-3);
    EXPECT_NEAR(q.texts[0].y, 22, 1e-3);
    EXPECT_EQ(q.texts[0].colour, glm::vec4(0, 0, 0, 0.85f));  // a faded text keeps its shadow
    EXPECT_NEAR(q.texts[1].x, 10, 1e-3);
    EXPECT_EQ(q.texts[1].colour, glm::vec4(1, 0, 0, 0.3f));
    ASSERT_EQ(q.rects.size(), 4u);
    const float want[4][4] = {{0, 0, 640, 24}, {0, 456, 640, 24}, {0, 24, 24, 432}, {616, 24, 24, 432}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(q.rects[i].x, want[i][0], 1e-3) << i;
        EXPECT_NEAR(q.rects[i].y, want[i][1], 1e-3) << i;
        EXPECT_NEAR(q.rects[i].w, want[i][2], 1e-3) << i;
        EXPECT_NEAR(q.rects[i].h, want[i][3], 1e-3) << i;
    }
}

// The match is exact and case-sensitive. A cause that is no known weapon name, such as "FALL", an
// all-lower-case spelling or an empty string, comes back unchanged.
TEST(HudKillCause, WeaponNamesBecomeTheirShortTags) {
    struct Case {
        std::string_view cause, shown;
    };
    const Case cases[] = {
        {"Rocketlauncher", "RL"},
        {"Gauntlet", "GAUNTLET"},
        {"Machinegun", "MG"},
        {"Bfg", "BFG"},
        {"Plasmagun", "PG"},
        {"FALL", "FALL"},
        {"rocketlauncher", "rocketlauncher"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kill_cause_label(c.cause), c.shown) << c.cause;
}

// Looks at position, texture coordinates and colour of each vertex. A layer without vertices
// passes, so the caller checks separately that something was drawn.
bool all_finite(const renderer::TextLayer& layer) {
    for (const renderer::Vertex2d& v : layer.vertices()) {
        for (const float x : {v.position[0], v.position[1], v.uv[0], v.uv[1], v.colour[0], v.colour[1],
                              v.colour[2], v.colour[3]}) {
            if (!std::isfinite(x)) return false;
        }
    }
    return true;
}

TEST(HudFrame, EveryQuadIsASolidRectangleOrAGlyphAndFinite) {
    testing_hud::BusyHud busy;
    // The loop runs on copies of the two inputs, while busy stays alive beside them as the owner
    // of the kill feed and damage number vectors. The default input covers the case where hardly
    // anything is set.
    for (const HudInput& in : {HudInput{}, busy.in}) {
        renderer::TextLayer layer;
        layer.reset(1920, 1080);
        draw_hud({layer, 1920, 1080, testing_hud::looking_along_x()}, in);
        EXPECT_TRUE(all_finite(layer));
        const Quads q = read_quads(layer);
        EXPECT_EQ(q.stray, 0u);  // rectangles all sample u = v = 0.96875
        EXPECT_FALSE(q.rects.empty());
        EXPECT_TRUE(q.text_starting("pos "));
    }
}

// Spectating hides all four pieces in the table, while a pending respawn hides just the low-ammo
// strip. The flash times lie shortly after game time 5, so a missing flash is due to the gate and
// not to its having run out.
TEST(HudFrame, SpectatingAndRespawnGateTheirPieces) {
    struct Case {
        const char* name;
        bool spectating, respawn_pending;
        bool status, weapon, low_ammo, powerup_flash;
    };
    const Case cases[] = {
        {"playing", false, false, true, true, true, true},
        {"spectating", true, false, false, false, false, false},
        {"respawn pending", false, true, true, true, false, true},
    };
    for (const auto& c : cases) {
        HudInput in;
        in.game_time = 5.0f;
        in.spectating = c.spectating;
        in.respawn_pending = c.respawn_pending;
        in.low_ammo = 1.0f;
        in.hurt_until = 5.2f;
        in.powerup_flash_until = 5.3f;
        in.powerup_flash_colour = {0.2f, 0.4f, 0.6f, 1.0f};
        in.holdable = game::Holdable::Medkit;
        const Quads q = draw(in);
        EXPECT_EQ(!q.rects_at(1712, 8, 200, 104).empty(), c.status) << c.name;
        EXPECT_EQ(!q.rects_at(1712, 992, 200, 80).empty(), c.weapon) << c.name;
        // With low_ammo at 1 the strip is 22 pixels high; at 0.5 it is 14, so this lookup depends
        // on the value set above.
        EXPECT_EQ(!q.rects_at(0, 1058, 1920, 22).empty(), c.low_ammo) << c.name;
        // The hurt border also starts at (0, 0), but rects_at compares sizes too: 18 pixels high
        // is the powerup flash, 32 the hurt flash.
        EXPECT_EQ(!q.rects_at(0, 0, 1920, 18).empty(), c.powerup_flash) << c.name;
        // Always there: the hurt flash, the holdable label and the position line.
        EXPECT_FALSE(q.rects_at(0, 0, 1920, 32).empty()) << c.name;
        EXPECT_TRUE(q.text("MEDKIT")) << c.name;
        EXPECT_TRUE(q.text_starting("pos ")) << c.name;
    }
}

TEST(HudFrame, PiecesFollowTheirOrder) {
    testing_hud::BusyHud busy;
    const Quads q = draw(busy.in, {1920, 1080, testing_hud::looking_along_x()});
    ASSERT_TRUE(q.text("+1 FRAG"));
    // The first rectangle is the underwater tint; the explosion tint ends the pieces before the
    // overlays (the console hint is the first of those), the radar's arrow comes just before it,
    // the status panel after the position line.
    ASSERT_FALSE(q.rects.empty());
    EXPECT_EQ(q.rects.front().colour.b, 0.55f);
    const auto tint = std::find_if(q.rects.begin(), q.rects.end(), [](const testsupport::QuadRect& r) {
        return r.colour == glm::vec4(1.0f, 0.35f, 0.1f, 0.35f);
    });
    ASSERT_NE(tint, q.rects.end());
    // The next check reads the rectangle just before the tint, so the tint must not be the first
    // one.
    ASSERT_NE(tint, q.rects.begin());
    EXPECT_EQ((tint - 1)->colour, glm::vec4(0.2f, 1.0f, 0.2f, 1.0f));
    const testsupport::TextRun* hint = q.text("press ` to open console");
    ASSERT_TRUE(hint);
    EXPECT_LT(tint->index, hint->index);
    // No rectangle may fall between the tint and the hint: whatever comes after the tint has to
    // come after the hint as well.
    for (const auto& r : q.rects) {
        if (r.index > tint->index) {
            EXPECT_GT(r.index, hint->index);
        }
    }
    const auto panel = q.rects_at(1712, 8, 200, 104);
    ASSERT_EQ(panel.size(), 1u);
    // Position in the drawing order decides what covers what, so moving a call in draw_hud shows
    // up in these comparisons even when each piece still draws the same quads.
    EXPECT_GT(panel[0].index, q.text_starting("pos ")->index);
    EXPECT_LT(q.text_starting("Sarge")->index, q.text("ROCKET")->index);  // kill feed, then weapon panel
}

}  // namespace
}  // namespace kr::engine
