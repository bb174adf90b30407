/*
 * Checks the fighting pieces of the HUD one at a time. Each test fills a HudInput, lets draw_piece
 * run a single piece on a surface, and compares the recorded rectangles and texts with positions,
 * sizes and colours worked out by hand. The quads are found by index, so the tests also fix the
 * drawing order: a shadow before its text, a backdrop before what lies on it. Where no surface is
 * passed, the expected values are those of 1920 x 1080, with the centre at (960, 540).
 */
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ui/hud_test_util.hpp"

namespace kr::engine {
namespace {

using testing_hud::draw_piece;
using testing_hud::looking_along_x;
using testsupport::QuadRect;
using testsupport::Quads;
using testsupport::TextRun;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Expected projections for this camera follow from the position: ndc is (-y / x, z / x), so (400,
// 200, 100) lands at (-0.5, 0.25).
const testing_hud::Surface kCamera{1920, 1080, looking_along_x()};

// The label goes into the failure message, which tells the cases of a loop apart.
void expect_rect(const QuadRect& r, float x, float y, float w, float h, const std::string& what) {
    EXPECT_NEAR(r.x, x, 1e-3) << what;
    EXPECT_NEAR(r.y, y, 1e-3) << what;
    EXPECT_NEAR(r.w, w, 1e-3) << what;
    EXPECT_NEAR(r.h, h, 1e-3) << what;
}

// The jitter of a damage number that expires at `expire`: bits 8-15 of its pattern.
float jitter_of(float expire) {
    // Repeats the formula of damage_numbers, so a change to the bits or the range there must be
    // made here too.
    const auto b = static_cast<float>((std::bit_cast<std::uint32_t>(expire) >> 8) & 0xFFu);
    return (b / 255.0f - 0.5f) * 30.0f;
}

// The numbers expire after 1.2 s of a 1.2 s life and the game time is 0, so p is 0: no rise and no
// fade blur the projected position.
TEST(HudDamageNumbers, ProjectSkipAndScale) {
    struct Case {
        const char* name;
        glm::vec3 position;
        std::uint8_t kind;
        bool drawn;
        // Zero means that the scale is not compared; the position check below then uses the scale
        // that was drawn.
        float scale;
        glm::vec2 ndc;
    };
    // The limit of 1.2 is tried from both sides: 476 / 400 = 1.19 is drawn, 484 / 400 = 1.21 is
    // not. From 1250 units on the scale stays at 1.7 x 2.8 = 4.76, and a frag marker has 1.6 times
    // that, 7.616.
    const Case cases[] = {
        {"in front", {400, 0, 0}, 0, true, 2.8f * (1 + 200.0f / 1500), {0, 0}},
        {"left and up", {400, 200, 100}, 0, true, 0, {-0.5f, 0.25f}},
        {"behind", {-400, 0, 0}, 0, false, 0, {}},
        {"at the eye (w = 0)", {0, 0, 0}, 0, false, 0, {}},
        {"just inside the square", {400, 476, 0}, 0, true, 0, {-1.19f, 0}},
        {"off the square", {400, -484, 0}, 0, false, 0, {}},
        {"off the square, up", {400, 0, 484}, 0, false, 0, {}},
        {"NaN w", {kNaN, 0, 0}, 0, false, 0, {}},
        {"1250 units", {1250, 0, 0}, 0, true, 4.76f, {0, 0}},
        {"3000 units", {3000, 0, 0}, 0, true, 4.76f, {0, 0}},
        {"frag marker far away", {3000, 0, 0}, 1, true, 7.616f, {0, 0}},
    };
    for (const auto& c : cases) {
        // The fields are position, amount, expiry, life, self_hit and kind.
        const std::vector<DamageNumber> numbers = {{c.position, 35, 1.2f, 1.2f, 1, c.kind}};
        HudInput in;
        in.damage_numbers = numbers;
        const Quads q = draw_piece(hud::damage_numbers, in, kCamera);
        if (!c.drawn) {
            EXPECT_TRUE(q.texts.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(q.texts.size(), 2u) << c.name;
        const TextRun& shadow = q.texts[0];
        const TextRun& text = q.texts[1];
        const float s = text.scale;
        if (c.scale > 0) {
            EXPECT_NEAR(s, c.scale, 1e-4) << c.name;
        }
        const float len = static_cast<float>(text.text.size());
        // The frag marker has no jitter.
        const float j = c.kind ? 0.0f : jitter_of(1.2f);
        // Half the text's width is 4 x scale for each byte.
        EXPECT_NEAR(text.x, (0.5f + 0.5f * c.ndc.x) * 1920 - len * 4 * s + j, 1e-2) << c.name;
        EXPECT_NEAR(text.y, (0.5f - 0.5f * c.ndc.y) * 1080 - 4 * s, 1e-2) << c.name;
        EXPECT_NEAR(shadow.x, text.x + 1.5f, 1e-3);
        EXPECT_NEAR(shadow.y, text.y + 1.5f, 1e-3);
        EXPECT_EQ(shadow.colour, glm::vec4(0, 0, 0, 0.6f));
        EXPECT_EQ(text.text, c.kind ? "+1 FRAG" : "35") << c.name;
    }
}

TEST(HudDamageNumbers, ColoursByAmountAndWhoseHit) {
    struct Case {
        std::int32_t amount;
        std::uint8_t self_hit;
        glm::vec3 colour;
    };
    // The amounts sit on or next to the limits: 24 is still grey and 25 yellow, while 50 is the
    // first self hit in the stronger red. The amount 35 appears with both flags, to show that the
    // flag alone changes the colour.
    const Case cases[] = {
        {35, 1, {1.0f, 0.45f, 0.3f}},  {50, 1, {1.0f, 0.2f, 0.15f}}, {24, 0, {0.85f, 0.85f, 0.85f}},
        {25, 0, {1.0f, 0.95f, 0.2f}},  {35, 0, {1.0f, 0.95f, 0.2f}}, {60, 0, {1.0f, 0.55f, 0.15f}},
        {75, 0, {1.0f, 0.55f, 0.15f}}, {100, 0, {1.0f, 0.3f, 0.2f}}, {120, 0, {1.0f, 0.3f, 0.2f}},
    };
    for (const auto& c : cases) {
        const std::vector<DamageNumber> numbers = {{{400, 0, 0}, c.amount, 1.2f, 1.2f, c.self_hit, 0}};
        HudInput in;
        in.damage_numbers = numbers;
        const Quads q = draw_piece(hud::damage_numbers, in, kCamera);
        ASSERT_EQ(q.texts.size(), 2u);
        EXPECT_EQ(q.texts[1].text, std::to_string(c.amount));
        EXPECT_EQ(q.texts[1].colour, glm::vec4(c.colour, 1.0f)) << c.amount << " self " << int{c.self_hit};
    }
}

TEST(HudDamageNumbers, RiseFadeAndTheFragMarkersGlow) {
    struct Case {
        float p;
        std::uint8_t kind;
        float alpha;
        glm::vec3 colour;
    };
    // p = 1 - left / life; the number rises 28 units (42 for the marker) over its life.
    const Case cases[] = {
        {0.0f, 0, 1.0f, {1.0f, 0.45f, 0.3f}},    {0.6f, 0, 1.0f, {1.0f, 0.45f, 0.3f}},
        {0.8f, 0, 0.5f, {1.0f, 0.45f, 0.3f}},    {0.0f, 1, 1.0f, {1.0f, 0.91f, 0.28f}},
        {0.075f, 1, 1.0f, {1.0f, 0.78f, 0.24f}}, {0.5f, 1, 1.0f, {1.0f, 0.65f, 0.2f}},
    };
    for (const auto& c : cases) {
        const float life = c.kind ? 1.6f : 1.2f;
        // The game time is 0, so an expiry of life x (1 - p) puts the number exactly at p.
        const std::vector<DamageNumber> numbers = {{{400, 0, 0}, 35, life * (1 - c.p), life, 1, c.kind}};
        HudInput in;
        in.damage_numbers = numbers;
        const Quads q = draw_piece(hud::damage_numbers, in, kCamera);
        ASSERT_EQ(q.texts.size(), 2u) << c.p;
        const TextRun& text = q.texts[1];
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(text.colour[i], c.colour[i], 1e-5) << c.p << " kind " << int{c.kind};
        EXPECT_NEAR(text.colour.a, c.alpha, 1e-4) << c.p;
        EXPECT_NEAR(q.texts[0].colour.a, 0.6f * c.alpha, 1e-4) << c.p;
        // At 400 units away a rise of 21 units, the marker's at p = 0.5, moves the text up by 21 /
        // 400 x 540, about 28 pixels.
        const float rise = (c.kind ? 42.0f : 28.0f) * c.p;
        EXPECT_NEAR(text.y, (0.5f - 0.5f * rise / 400.0f) * 1080 - 4 * text.scale, 1e-2) << c.p;
    }
}

TEST(HudDamageNumbers, JitterIsFixedPerNumberAndWithin15Pixels) {
    float lowest = 0;
    float highest = 0;
    for (int i = 0; i < 256; ++i) {
        // The 256 expiries run from 1.0 to about 1.94, enough to give many different values of the
        // byte behind the jitter.
        const float expire = 1.0f + static_cast<float>(i) * 0.0037f;
        const std::vector<DamageNumber> numbers = {{{400, 0, 0}, 7, expire, 1.2f, 0, 0}};
        HudInput in;
        in.damage_numbers = numbers;
        const Quads first = draw_piece(hud::damage_numbers, in, kCamera);
        in.game_time = 0.5f;  // another frame: same offset
        const Quads later = draw_piece(hud::damage_numbers, in, kCamera);
        ASSERT_EQ(first.texts.size(), 2u);
        ASSERT_EQ(later.texts.size(), 2u);
        // The text is one character, so its centred position is 960 - 4 x scale; what remains is
        // the jitter. The later frame is measured with its own scale, because a number that has
        // risen is slightly further from the player.
        const float j = first.texts[1].x - (960 - 4 * first.texts[1].scale);
        EXPECT_NEAR(j, jitter_of(expire), 1e-2);
        EXPECT_NEAR(later.texts[1].x - (960 - 4 * later.texts[1].scale), j, 1e-2);
        lowest = std::min(lowest, j);
        highest = std::max(highest, j);
    }
    EXPECT_GE(lowest, -15.0f);
    EXPECT_LE(highest, 15.0f);
    // Without these two checks a constant offset of zero would pass the range test.
    EXPECT_LT(lowest, -10.0f);  // the offsets do spread
    EXPECT_GT(highest, 10.0f);
    // A life of 0 counts as 0.001 and draws nothing broken.
    const std::vector<DamageNumber> instant = {{{400, 0, 0}, 7, 0.0f, 0.0f, 0, 0}};
    HudInput in;
    in.damage_numbers = instant;
    const Quads q = draw_piece(hud::damage_numbers, in, kCamera);
    ASSERT_EQ(q.texts.size(), 2u);
    EXPECT_EQ(q.texts[1].colour.a, 0.0f);
}

TEST(HudKillFeed, NewestFirstFadingAtR) {
    // Listed oldest first, as the piece expects, so the rows below come in reverse. The causes
    // cover a weapon name that becomes a tag and a text that is kept as it is.
    const std::vector<KillFeedEntry> feed = {
        {killer::Bot{"Anarki"}, killer::Player{}, "Rocketlauncher", 9.0f},
        {killer::World{}, killer::Bot{"Sarge"}, "FALL", 9.0f},
        {killer::Player{}, killer::Bot{"Sarge"}, "Railgun", 4.4f},
    };
    HudInput in;
    // The Railgun entry has 0.4 s left and is drawn at alpha 0.4; the others have 5 s left, which
    // clamps to 1.
    in.game_time = 4.0f;
    in.kill_feed = feed;
    // Wider than 16:9, so R is 2240 and differs from the window's edge at 2560. A feed anchored to
    // the window would fail.
    const Quads q = draw_piece(hud::kill_feed, in, {2560, 1080});
    struct Row {
        std::string text;
        glm::vec3 colour;
        float alpha;
    };
    const Row rows[] = {
        {"You  [RG]  Sarge", {1.0f, 0.9f, 0.3f}, 0.4f},
        {"World  [FALL]  Sarge", {0.8f, 0.2f, 0.2f}, 1.0f},
        {"Anarki  [RL]  You", {0.85f, 0.85f, 0.85f}, 1.0f},
    };
    ASSERT_EQ(q.rects.size(), 6u);
    ASSERT_EQ(q.texts.size(), 6u);
    for (std::size_t r = 0; r < 3; ++r) {
        const Row& row = rows[r];
        // Scale 2 makes 16 pixels a byte. "You  [RG]  Sarge" has 16 bytes, so it is 256 wide and
        // its box runs from 1964 to 2236.
        const float tw = 16.0f * static_cast<float>(row.text.size());
        const float y = 118.0f + 20.0f * static_cast<float>(r);
        // A row adds two rectangles, the box and then its accent, and two texts, the shadow and
        // then the line.
        const QuadRect& back = q.rects[2 * r];
        expect_rect(back, 2240 - tw - 20, y, tw + 16, 20, row.text);
        EXPECT_NEAR(back.x + back.w, 2236, 1e-2);  // ends at R - 4
        EXPECT_NEAR(back.colour.a, 0.65f * row.alpha, 1e-5);
        const QuadRect& accent = q.rects[2 * r + 1];
        expect_rect(accent, 2240 - tw - 20, y, 2, 20, row.text);
        EXPECT_NEAR(accent.colour.a, 0.85f * row.alpha, 1e-5);
        const TextRun& shadow = q.texts[2 * r];
        const TextRun& text = q.texts[2 * r + 1];
        EXPECT_EQ(text.text, row.text);
        EXPECT_NEAR(text.x, 2240 - tw - 12, 1e-2);
        EXPECT_NEAR(text.y, y + 2, 1e-3);
        EXPECT_NEAR(text.scale, 2, 1e-5);
        EXPECT_EQ(glm::vec3(text.colour), row.colour);
        EXPECT_NEAR(text.colour.a, row.alpha, 1e-5);
        EXPECT_EQ(shadow.colour, glm::vec4(0, 0, 0, 0.85f));
    }
    // The newest row again with plain numbers: 0.65 x 0.4 and 0.85 x 0.4.
    EXPECT_NEAR(q.rects[0].colour.a, 0.26f, 1e-5);
    EXPECT_NEAR(q.rects[1].colour.a, 0.34f, 1e-5);
}

TEST(HudCrosshair, EachWeaponHasItsStyle) {
    const glm::vec3 white{1.0f};
    struct Case {
        std::uint8_t weapon_number;
        std::size_t rects;
        glm::vec4 colour;  // of the first rectangle
        glm::vec4 first;   // x, y, w, h relative to the centre
        bool large_centre;
    };
    const float ring9 = 9 - 1;  // a ring's square 0 sits at (cx + rho - s/2, cy - s/2)
    // Recoil is 0 here, so the gap is 2 and the machinegun's left arm starts at -2 - 5. The counts
    // include the centre square: 24 + 1 for a ring, 4 + 1 for arms, 4 x 5 + 1 for the diagonal
    // cross. Numbers 0 and 10 belong to no weapon and must fall back to the first style.
    const Case cases[] = {
        {0, 25, {white, 1}, {ring9, -1, 2, 2}, false},
        {1, 25, {white, 1}, {ring9, -1, 2, 2}, false},
        {2, 5, {white, 1}, {-2 - 5, -1, 5, 2}, false},
        {3, 5, {1.0f, 0.85f, 0.4f, 1}, {-2 - 8, -1, 4, 2}, false},
        {4, 25, {1.0f, 0.65f, 0.2f, 1}, {8 - 0.5f, -0.5f, 1, 1}, true},
        {5, 25, {1.0f, 0.55f, 0.3f, 1}, {10 - 1, -1, 2, 2}, true},
        {6, 5, {0.55f, 0.85f, 1.0f, 1}, {-8, -0.5f, 6, 1}, false},
        {7, 25, {1.0f, 0.3f, 0.55f, 0.55f}, {5 - 0.5f, -0.5f, 1, 1}, false},
        {8, 21, {white, 1}, {1, 1, 1, 1}, false},
        {9, 5, {white, 1}, {-12, -12, 24, 2}, true},
        {10, 25, {white, 1}, {ring9, -1, 2, 2}, false},
    };
    for (const auto& c : cases) {
        HudInput in;
        in.weapon_number = c.weapon_number;
        const Quads q = draw_piece(hud::crosshair, in);
        const std::string name = "weapon_number " + std::to_string(c.weapon_number);
        ASSERT_EQ(q.rects.size(), c.rects) << name;
        expect_rect(q.rects[0], 960 + c.first.x, 540 + c.first.y, c.first.z, c.first.w, name);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(q.rects[0].colour[i], c.colour[i], 1e-6) << name;
        // The centre last, always opaque.
        const QuadRect& centre = q.rects.back();
        if (c.large_centre) {
            expect_rect(centre, 958.5f, 538.5f, 3, 3, name);
        } else {
            expect_rect(centre, 959, 539, 2, 2, name);
        }
        EXPECT_EQ(centre.colour, glm::vec4(glm::vec3(c.colour), 1.0f)) << name;
    }
    // A ring runs clockwise on screen: square 6 is below the centre.
    HudInput ring;
    ring.weapon_number = 1;
    // At 90 degrees the square's middle is 9 pixels below the centre, so its corner is at (959,
    // 540 + 9 - 1).
    expect_rect(draw_piece(hud::crosshair, ring).rects[6], 959, 548, 2, 2, "ring square 6");
}

TEST(HudCrosshair, RecoilOpensTheMachinegunGap) {
    struct Case {
        float recoil;
        float gap;
    };
    // 0.4 x 15 + 2 = 8. A recoil of 2 would add 30 and is held at 18, which gives 20, the same as
    // for 10. Negative and NaN recoil leave the resting gap of 2.
    const Case cases[] = {{0.0f, 2}, {0.4f, 8}, {2.0f, 20}, {10.0f, 20}, {-1.0f, 2}, {kNaN, 2}};
    for (const auto& c : cases) {
        HudInput in;
        in.weapon_number = 2;
        in.recoil = c.recoil;
        const Quads q = draw_piece(hud::crosshair, in);
        ASSERT_EQ(q.rects.size(), 5u);
        // The arms are drawn left, right, top, bottom, so index 3 is the lower one.
        EXPECT_NEAR(q.rects[1].x, 960 + c.gap, 1e-3) << c.recoil;      // right arm
        EXPECT_NEAR(q.rects[0].x, 960 - c.gap - 5, 1e-3) << c.recoil;  // left arm
        EXPECT_NEAR(q.rects[3].y, 540 + c.gap, 1e-3) << c.recoil;      // lower arm
        // The shotgun uses the same gap, with its arms starting 4 pixels further out.
        in.weapon_number = 3;
        EXPECT_NEAR(draw_piece(hud::crosshair, in).rects[1].x, 960 + c.gap + 4, 1e-3) << c.recoil;
    }
}

TEST(HudMarkers, HitTicksKillCrossAndCombo) {
    HudInput hit;
    hit.hit_confirm = true;
    Quads q = draw_piece(hud::hit_markers, hit);
    ASSERT_EQ(q.rects.size(), 4u);
    expect_rect(q.rects[0], 946, 529, 4, 2, "tick");
    // The last tick is the lower right one, at (960 + 10, 540 + 9).
    expect_rect(q.rects[3], 970, 549, 4, 2, "tick");
    EXPECT_EQ(q.rects[0].colour, glm::vec4(1.0f, 0.3f, 0.3f, 1.0f));

    struct Cross {
        float left, alpha;
    };
    // 0.1125 s is a quarter of 0.45 s, and the square root makes that 0.5. A full second left is
    // more than the fade length and must clamp to 1.
    for (const Cross c : {Cross{0.45f, 1.0f}, Cross{0.1125f, 0.5f}, Cross{1.0f, 1.0f}}) {
        HudInput kill;
        kill.game_time = 3.0f;
        kill.kill_confirm_until = 3.0f + c.left;
        q = draw_piece(hud::hit_markers, kill);
        // Four squares for each of the 16 distances from 9 to 24.
        ASSERT_EQ(q.rects.size(), 64u);
        expect_rect(q.rects[0], 951, 531, 2, 2, "cross");
        // The last square drawn is the lower left one at distance 24: (960 - 24, 540 + 24).
        expect_rect(q.rects.back(), 936, 564, 2, 2, "cross");
        EXPECT_NEAR(q.rects[0].colour.a, c.alpha, 1e-3) << c.left;
    }

    struct Combo {
        std::int32_t damage;
        float since;
        glm::vec3 colour;
        float alpha;  // 0: none
    };
    // Damage of 99 and 100 lies on either side of the first colour limit. At 1.05 s the text is
    // halfway through its fade, at 1.25 s it is past the end at 1.2 s, and a combo of 0 damage
    // draws nothing however fresh it is.
    const Combo combos[] = {
        {99, 0.5f, {1, 1, 1}, 1},
        {100, 0.5f, {1.0f, 0.85f, 0.25f}, 1},
        {200, 0.5f, {1.0f, 0.55f, 0.2f}, 1},
        {400, 0.5f, {1.0f, 0.35f, 0.25f}, 1},
        {99, 1.05f, {1, 1, 1}, 0.5f},
        {99, 1.25f, {}, 0},
        {0, 0.1f, {}, 0},
    };
    for (const auto& c : combos) {
        HudInput in;
        in.game_time = 10.0f;
        in.combo_damage = c.damage;
        in.combo_time = 10.0f - c.since;
        q = draw_piece(hud::hit_markers, in);
        if (c.alpha == 0) {
            EXPECT_TRUE(q.texts.empty()) << c.damage << " at " << c.since;
            continue;
        }
        ASSERT_EQ(q.texts.size(), 2u);
        const TextRun& text = q.texts[1];
        const std::string want = "+" + std::to_string(c.damage);
        EXPECT_EQ(text.text, want);
        // Half of 8 x 2.2 pixels for each byte, which centres the text.
        EXPECT_NEAR(text.x, 960 - 8.8f * static_cast<float>(want.size()), 1e-2);
        EXPECT_NEAR(text.y, 562, 1e-3);
        EXPECT_NEAR(text.scale, 2.2f, 1e-5);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(text.colour[i], c.colour[i], 1e-6) << c.damage;
        EXPECT_NEAR(text.colour.a, c.alpha, 1e-3) << c.since;
        EXPECT_NEAR(q.texts[0].colour.a, 0.85f * c.alpha, 1e-3) << c.since;
    }
}

TEST(HudDamageDirection, StripsAndDotFromWhereTheHitCame) {
    // Separate bits, so that a case can expect two strips at once.
    enum Strip { kTop = 1, kBottom = 2, kRight = 4, kLeft = 8 };
    struct Case {
        const char* name;
        glm::vec3 angles;
        glm::vec3 dir;  // from the attacker towards the player
        int strips;     // 0: nothing at all
        glm::vec2 dot;  // offset from the centre
    };
    // A direction of (0, 1, 0) means the attacker stands at -y, which is to the right when facing
    // +x. Facing +y, the right is +x, so there a direction of (-1, 0, 0) gives the same result.
    // The diagonal dot is at 70 / sqrt(2) = 49.497 on both axes.
    const Case cases[] = {
        {"front", {0, 0, 0}, {-1, 0, 0}, kTop, {0, -70}},
        {"behind", {0, 0, 0}, {1, 0, 0}, kBottom, {0, 70}},
        {"right", {0, 0, 0}, {0, 1, 0}, kRight, {70, 0}},
        {"left", {0, 0, 0}, {0, -1, 0}, kLeft, {-70, 0}},
        {"right, facing +y", {0, 90, 0}, {-1, 0, 0}, kRight, {70, 0}},
        {"front right", {0, 0, 0}, {-1, 1, 0}, kTop | kRight, {49.497f, -49.497f}},
        {"straight above", {0, 0, 0}, {0, 0, -1}, 0, {}},
        {"straight below", {0, 0, 0}, {0, 0, 1}, 0, {}},
        {"no direction", {0, 0, 0}, {0, 0, 0}, 0, {}},
        {"NaN view", {kNaN, 0, 0}, {-1, 0, 0}, 0, {}},
    };
    for (const auto& c : cases) {
        HudInput in;
        in.game_time = 1.0f;
        // 2 s left, the shortest time that still gives full strength.
        in.damage_dir_until = 3.0f;  // a = 1
        in.view_angles = c.angles;
        in.damage_dir = c.dir;
        const Quads q = draw_piece(hud::damage_direction, in);
        if (c.strips == 0) {
            EXPECT_TRUE(q.rects.empty()) << c.name;
            continue;
        }
        // The strips are 540 long, half of the height, so the upper and lower ones start at 960 -
        // 270 = 690 and the side ones at 540 - 270 = 270.
        const bool top = !q.rects_at(690, 0, 540, 14).empty();
        const bool bottom = !q.rects_at(690, 1066, 540, 14).empty();
        const bool right = !q.rects_at(1906, 270, 14, 540).empty();
        const bool left = !q.rects_at(0, 270, 14, 540).empty();
        EXPECT_EQ(top, (c.strips & kTop) != 0) << c.name;
        EXPECT_EQ(bottom, (c.strips & kBottom) != 0) << c.name;
        EXPECT_EQ(right, (c.strips & kRight) != 0) << c.name;
        EXPECT_EQ(left, (c.strips & kLeft) != 0) << c.name;
        ASSERT_GE(q.rects.size(), 2u);
        // The dot's two squares come after the strips, so they are counted from the end, however
        // many strips there are.
        const QuadRect& outer = q.rects[q.rects.size() - 2];
        const QuadRect& inner = q.rects.back();
        expect_rect(outer, 960 + c.dot.x - 5, 540 + c.dot.y - 5, 10, 10, c.name);
        expect_rect(inner, 960 + c.dot.x - 3, 540 + c.dot.y - 3, 6, 6, c.name);
        EXPECT_NEAR(outer.colour.a, 0.675f, 1e-5);
        EXPECT_NEAR(inner.colour.a, 0.9f, 1e-5);
    }
    // Strip alpha: c^2 x a x 0.55, at most 0.7; the strips' length follows the short side.
    HudInput in;
    in.game_time = 1.0f;
    in.damage_dir_until = 2.0f;  // a = 0.5
    in.damage_dir = {-1, 0, 0};
    Quads q = draw_piece(hud::damage_direction, in);
    // One strip and the two squares of the dot; the other three strips are left out.
    ASSERT_EQ(q.rects.size(), 3u);
    // 1 x 0.5 x 0.55: the hit is straight ahead and half faded.
    EXPECT_NEAR(q.rects[0].colour.a, 0.275f, 1e-5);
    EXPECT_EQ(q.rects[0].colour, glm::vec4(1.0f, 0.15f, 0.15f, q.rects[0].colour.a));
    q = draw_piece(hud::damage_direction, in, {200, 200});
    ASSERT_EQ(q.rects.size(), 3u);
    // Half of 200 is 100, which the lower limit raises to 120, so the strip starts at 100 - 60 =
    // 40.
    expect_rect(q.rects[0], 40, 0, 120, 14, "small window");
    // The expiry equals the game time, so exactly 0 s are left, and that already counts as over.
    in.damage_dir_until = 1.0f;  // over
    EXPECT_TRUE(draw_piece(hud::damage_direction, in).rects.empty());
}

TEST(HudRadar, FrameAndArrow) {
    const Quads q = draw_piece(hud::radar_frame, HudInput{});
    // The background, four border lines and three pieces of the arrow, in that order, which is why
    // index 4 is the right line and index 7 the last arrow piece.
    ASSERT_EQ(q.rects.size(), 8u);
    expect_rect(q.rects[0], 8, 90, 140, 140, "back");
    EXPECT_EQ(q.rects[0].colour, glm::vec4(0, 0, 0, 0.55f));
    expect_rect(q.rects[4], 146, 90, 2, 140, "right line");
    EXPECT_EQ(q.rects[4].colour, glm::vec4(0.7f, 0.7f, 0.8f, 0.6f));
    expect_rect(q.rects[7], 76, 158, 4, 6, "arrow");
    EXPECT_EQ(q.rects[7].colour, glm::vec4(0.2f, 1.0f, 0.2f, 1.0f));
}

}  // namespace
}  // namespace kr::engine
