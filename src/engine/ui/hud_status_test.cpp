/*
 * Checks the HUD's status panels and screen flashes one piece at a time: a test fills a HudInput
 * by hand, draw_piece draws a single piece from it, and the quads are read back as rectangles and
 * text runs. The tables put neighbouring values side by side, so that their rows pin which side of
 * a threshold a value falls on. Expected pixels hold for the default 1920 x 1080 surface unless a
 * test passes another size. bar_fill and shadowed pick the wanted quads out of the result, and
 * shadowed also checks the shadow it passes over.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/ui/hud_test_util.hpp"

namespace kr::engine {
namespace {

using testing_hud::draw_piece;
using testsupport::Quads;
using testsupport::TextRun;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const glm::vec4 kRed = hud_colour::kDangerRed;
const glm::vec4 kGold = hud_colour::kWarningGold;
const glm::vec4 kGrey = hud_colour::kMutedGrey;
const glm::vec4 kWhite = hud_colour::kWhite;

// At 1920 x 1080 the status panel spans 1712..1912; its bars start at 1826.
constexpr float kBarX = 1826;

// The bar fill at (kBarX, y): the rectangle of height 6 in alpha 0.95, if any.
std::optional<testsupport::QuadRect> bar_fill(const Quads& q, float y) {
    for (const auto& r : q.rects) {
        // Position alone is not enough: the bar's highlight line has alpha 0.35 and its dark track
        // 0.85, so height and alpha together single out the fill.
        if (std::fabs(r.x - kBarX) < 0.01f && std::fabs(r.y - y) < 0.01f && std::fabs(r.h - 6) < 0.01f &&
            r.colour.a == 0.95f)
            return r;
    }
    // An empty result means that no fill was drawn, which the health table expects for fractions
    // of zero or less.
    return std::nullopt;
}

// The text's own run (drawn after its shadow) and a check of that shadow.
const TextRun* shadowed(const Quads& q, std::string_view text) {
    // text() is taken to give the shadow because draw_shadowed_text draws the shadow before the
    // text. The pointer returned below points into q.texts, so callers keep the Quads in a local
    // variable while they use it.
    const TextRun* shadow = q.text(text);
    // A text that was not drawn at all adds no failure here; the caller's ASSERT_TRUE reports it
    // with its own message.
    if (!shadow) return nullptr;
    for (const TextRun& run : q.texts) {
        // Shadow and text hold the same string, so the address is what tells the two runs apart.
        if (&run != shadow && run.text == text) {
            EXPECT_NEAR(shadow->x, run.x + 2, 1e-3) << text;
            EXPECT_NEAR(shadow->y, run.y + 2, 1e-3) << text;
            EXPECT_EQ(shadow->colour, glm::vec4(0, 0, 0, 0.85f)) << text;
            return &run;
        }
    }
    // A lone run means the text was drawn without its shadow. That is recorded as a failure, and
    // the null result then stops the caller before it reads the run.
    ADD_FAILURE() << "no shadow pair for " << text;
    return nullptr;
}

// The colour goes by health itself: up to 25 red, up to 50 gold, above that white. The bar is 78
// pixels wide, so 26 of 100 fills 0.26 x 78 = 20.28. With max_health 0 a health of 10 still gives
// red text but a full bar, and 0 of 0 gives no fill. The number is padded to three places and
// negative health shows as 0.
TEST(HudStatus, HealthTextColourAndBarFromTheRawValues) {
    struct Case {
        std::int32_t health, max_health;
        std::string text;
        glm::vec4 colour;
        float fill;  // 0: no fill
    };
    const Case cases[] = {
        {-5, 100, "HP   0", kRed, 0},        {25, 100, "HP  25", kRed, 19.5f},
        {26, 100, "HP  26", kGold, 20.28f},  {50, 100, "HP  50", kGold, 39},
        {51, 100, "HP  51", kWhite, 39.78f}, {150, 100, "HP 150", kWhite, 78},
        {10, 0, "HP  10", kRed, 78},         {0, 0, "HP   0", kRed, 0},
    };
    for (const auto& c : cases) {
        HudInput in;
        in.health = c.health;
        in.max_health = c.max_health;
        const Quads q = draw_piece(hud::status_panel, in);
        const TextRun* text = shadowed(q, c.text);
        ASSERT_TRUE(text) << c.text;
        EXPECT_NEAR(text->x, 1722, 1e-3);
        EXPECT_NEAR(text->y, 16, 1e-3);
        EXPECT_EQ(text->colour, c.colour) << c.health;
        const auto fill = bar_fill(q, 21);
        // Checked in both directions, so a stray fill at zero health fails just like a missing
        // one.
        ASSERT_EQ(fill.has_value(), c.fill > 0) << c.health << "/" << c.max_health;
        if (fill) {
            EXPECT_NEAR(fill->w, c.fill, 1e-3) << c.health;
        }
    }
    // Above max_health the fill takes the full colour.
    HudInput over;
    // draw_hud_bar clamps the width but lets the colour run on past full for a fraction above 1,
    // so a panel handing it the unclamped fraction would miss these values.
    over.health = 150;
    const auto fill = bar_fill(draw_piece(hud::status_panel, over), 21);
    ASSERT_TRUE(fill);
    EXPECT_NEAR(fill->colour.r, 0.3f, 1e-6);
    EXPECT_NEAR(fill->colour.g, 0.9f, 1e-6);
    EXPECT_NEAR(fill->colour.b, 0.4f, 1e-6);
}

TEST(HudStatus, ArmourFillsAQuarterAt50) {
    // A fill of 19.5 out of 78 pixels is 0.25, so the armour bar counts 50 against a full value of
    // 200.
    HudInput in;
    in.armor = 50;
    const Quads q = draw_piece(hud::status_panel, in);
    const TextRun* text = shadowed(q, "ARM  50");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->colour, kWhite);
    const auto fill = bar_fill(q, 39);
    ASSERT_TRUE(fill);
    EXPECT_NEAR(fill->w, 19.5f, 1e-4);
    EXPECT_NEAR(fill->colour.r, 0.2625f, 1e-6);
    EXPECT_NEAR(fill->colour.g, 0.5875f, 1e-6);
    EXPECT_NEAR(fill->colour.b, 0.7375f, 1e-6);
}

TEST(HudStatus, FragsDeathsAndTimeAlignRight) {
    struct Case {
        float left;
        bool ended;
        std::string text;
        glm::vec4 colour;
    };
    // The text drops the fraction of a second while the colour compares the time as given: 30.0
    // and 30.9 both read 0:30, but the first is red and the second gold. Minutes do not roll over
    // into hours. Infinity is held at the largest 32-bit int, 2147483647 s = 35791394 x 60 + 7.
    const Case cases[] = {
        {30.0f, false, "TIME 0:30", kRed},
        {30.9f, false, "TIME 0:30", kGold},
        {60.0f, false, "TIME 1:00", kGold},
        {60.9f, false, "TIME 1:00", kGrey},
        {-1.0f, false, "TIME 0:00", kRed},
        {6000.0f, false, "TIME 100:00", kGrey},
        {kNaN, false, "TIME 0:00", kGrey},  // no comparison holds for NaN
        {kInf, false, "TIME 35791394:07", kGrey},
        {200.0f, true, "TIME 0:00", kRed},  // a finished match shows 0
    };
    // The input holds a pointer to the result, so the winner is declared outside the loop and
    // outlives the draws. A non-null pointer is what marks the match as finished.
    const Killer winner = killer::Player{};
    for (const auto& c : cases) {
        HudInput in;
        in.frags = 7;
        in.deaths = 12;
        in.match_time_left = c.left;
        in.match_result = c.ended ? &winner : nullptr;
        const Quads q = draw_piece(hud::status_panel, in);
        const TextRun* time = shadowed(q, c.text);
        ASSERT_TRUE(time) << c.text;
        EXPECT_EQ(time->colour, c.colour) << c.left;
        // Right-aligned 10 pixels inside the panel's right edge (1912).
        EXPECT_NEAR(time->x + 16.0f * static_cast<float>(c.text.size()), 1902, 1e-2) << c.text;
        EXPECT_NEAR(time->y, 88, 1e-3);
    }
    // A character advances 16 pixels here, so the 10 characters of "FRAGS 7/20" start 160 pixels
    // left of the edge at 1902 and the 9 of "DEATHS 12" start 144 left of it.
    HudInput in;
    in.frags = 7;
    in.deaths = 12;
    const Quads q = draw_piece(hud::status_panel, in);
    const TextRun* frags = shadowed(q, "FRAGS 7/20");
    ASSERT_TRUE(frags);
    EXPECT_EQ(frags->colour, kGold);
    EXPECT_NEAR(frags->x, 1902 - 160, 1e-2);
    EXPECT_NEAR(frags->y, 52, 1e-3);
    const TextRun* deaths = shadowed(q, "DEATHS 12");
    ASSERT_TRUE(deaths);
    EXPECT_EQ(deaths->colour, kGrey);
    EXPECT_NEAR(deaths->x, 1902 - 144, 1e-2);
    EXPECT_NEAR(deaths->y, 70, 1e-3);
    // The frame: panel, accent, rule.
    ASSERT_GE(q.rects.size(), 3u);
    // Looked up by exact position and size, so the order of the three does not matter here. The
    // rule lies on the panel's last pixel row: 8 + 104 - 1 = 111.
    EXPECT_EQ(q.rects_at(1712, 8, 200, 104).at(0).colour, hud_colour::kPanel);
    EXPECT_EQ(q.rects_at(1712, 8, 200, 2).at(0).colour, hud_colour::kPanelAccent);
    EXPECT_EQ(q.rects_at(1712, 111, 200, 1).at(0).colour, hud_colour::kPanelRule);
}

// An ammo count of 3 pulses while 5 is plain white; zero and below turn red with the sign kept,
// and a weapon without a count shows dashes in grey.
TEST(HudStatus, WeaponAmmoTextAndColour) {
    struct Case {
        std::optional<std::int32_t> ammo;
        std::string text;
        glm::vec4 colour;
    };
    // At t = 0 the low-ammo pulse q is 0.5.
    const Case cases[] = {
        {5, "5", kWhite},  {3, "3", {1.0f, 0.5f, 0.45f, 1.0f}}, {0, "0", kRed}, {-2, "-2", kRed},
        {{}, "--", kGrey},
    };
    for (const auto& c : cases) {
        HudInput in;
        in.weapon_name = "machinegun";
        in.weapon_ammo = c.ammo;
        // Game time is 0, so a switch 10 seconds ago has long finished its dip; otherwise the
        // panel could be shifted and faded.
        in.weapon_switch_time = -10.0f;
        const Quads q = draw_piece(hud::weapon_panel, in);
        const TextRun* ammo = shadowed(q, c.text);
        ASSERT_TRUE(ammo) << c.text;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(ammo->colour[i], c.colour[i], 1e-6) << c.text;
        EXPECT_NEAR(ammo->scale, 3.6f, 1e-5);
        // At scale 3.6 a character is 8 x 3.6 = 28.8 pixels wide. The number ends 22 pixels from
        // the right edge, so "--" starts at 1898 - 57.6 = 1840.4.
        EXPECT_NEAR(ammo->x, 1920 - 22 - 28.8f * static_cast<float>(c.text.size()), 1e-2);
        EXPECT_NEAR(ammo->y, 1080 - 40.8f, 1e-2);
        const TextRun* name = shadowed(q, "MACHINEGUN");
        ASSERT_TRUE(name);
        EXPECT_NEAR(name->x, 1724, 1e-2);
        EXPECT_NEAR(name->y, 1000, 1e-2);
    }
}

// The dip lasts 0.22 s and is deepest halfway, at 0.11 s: 24 pixels down with alpha times 0.35. At
// both ends, and for a switch time still in the future, the panel is at rest.
TEST(HudStatus, WeaponPanelDipsAndFadesAfterASwitch) {
    struct Case {
        float since;
        float dy, m;
    };
    const Case cases[] = {{-0.1f, 0, 1}, {0.0f, 0, 1}, {0.11f, 24, 0.35f}, {0.22f, 0, 1}};
    for (const auto& c : cases) {
        HudInput in;
        in.game_time = 10.0f;
        in.weapon_switch_time = 10.0f - c.since;
        in.weapon_ammo = 50;
        const Quads q = draw_piece(hud::weapon_panel, in);
        // Panel, accent and rule, in drawing order; the indices below rely on it. Halfway through
        // the dip the panel's alpha is 0.72 x 0.35 = 0.252.
        ASSERT_EQ(q.rects.size(), 3u);
        EXPECT_NEAR(q.rects[0].y, 992 + c.dy, 1e-3) << c.since;
        EXPECT_NEAR(q.rects[0].colour.a, 0.72f * c.m, 1e-5) << c.since;
        EXPECT_NEAR(q.rects[1].colour.a, 0.95f * c.m, 1e-5) << c.since;
        // The rule moves along with the panel and stays on its last row, 79 below the top of the
        // 80-pixel frame.
        EXPECT_NEAR(q.rects[2].y, 992 + c.dy + 79, 1e-3) << c.since;
        EXPECT_NEAR(q.rects[2].colour.a, 0.35f * c.m, 1e-5) << c.since;
        const TextRun* name = shadowed(q, "GAUNTLET");
        ASSERT_TRUE(name);
        EXPECT_NEAR(name->colour.a, c.m, 1e-5);  // the shadow stays at 0.85
        const TextRun* ammo = shadowed(q, "50");
        ASSERT_TRUE(ammo);
        EXPECT_NEAR(ammo->y, 1080 - 40.8f + c.dy, 1e-2);
        EXPECT_NEAR(ammo->colour.a, c.m, 1e-5);
    }
}

TEST(HudStatus, PowerupListTakesRowsInOrderWithoutGaps) {
    HudInput in;
    for (auto& timer : in.powerup_timers) timer = {1, 20.0f};
    Quads q = draw_piece(hud::powerup_list, in);
    // Six runs for six powerups: these texts are drawn without a shadow, so q.texts can be indexed
    // by row.
    ASSERT_EQ(q.texts.size(), 6u);
    EXPECT_EQ(q.texts[5].text, "FLIGHT 20");
    // Rows are 32.8 pixels apart from y = 12, so the sixth is at 12 + 5 x 32.8 = 176. The line is
    // centred by its own length of 9 characters.
    EXPECT_NEAR(q.texts[5].y, 176, 1e-3);
    EXPECT_NEAR(q.texts[5].x, (1920 - 28.8f * 9) / 2, 1e-2);
    EXPECT_NEAR(q.texts[5].scale, 3.6f, 1e-5);

    // An inactive one leaves no gap; seconds round halves away from zero and never go below 0.
    struct Case {
        std::size_t slot;
        float left;
        std::string text;
    };
    const Case cases[] = {
        {0, 2.5f, "QUAD 3"}, {2, 2.4f, "REGEN 2"}, {3, -0.4f, "ENVIRO 0"}, {5, kNaN, "FLIGHT 0"}};
    HudInput some;
    some.game_time = 1.0f;  // sin(4) < 0: the blink's dim phase
    for (const auto& c : cases) some.powerup_timers[c.slot] = {1, c.left};
    // Slot 4 has time left but its active flag is 0, so it is skipped and slot 5 moves up to the
    // fifth row. The flag decides alone: slot 3 is still listed with its time already below zero.
    some.powerup_timers[4] = {0, 30.0f};
    some.powerup_timers[1] = {1, 10.0f};
    q = draw_piece(hud::powerup_list, some);
    const std::string want[] = {"QUAD 3", "HASTE 10", "REGEN 2", "ENVIRO 0", "FLIGHT 0"};
    ASSERT_EQ(q.texts.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(q.texts[i].text, want[i]);
        EXPECT_NEAR(q.texts[i].y, 12 + 32.8f * static_cast<float>(i), 1e-3);
        // Under 3 s left it blinks; 10 s stays steady.
        EXPECT_FLOAT_EQ(q.texts[i].colour.a, i == 1 ? 1.0f : 0.35f) << want[i];
    }
    // The blink replaces the alpha and leaves the powerup's own colour as it is.
    EXPECT_EQ(q.texts[0].colour, glm::vec4(0.35f, 0.55f, 1.0f, 0.35f));
}

// The full 240 pixels stand for 12 s of air, 20 pixels a second. At 0 and below the width stops at
// 4.8, two percent of the full bar, so a sliver stays visible.
TEST(HudStatus, UnderwaterTintAndAirBar) {
    struct Case {
        float air;
        float width;
        glm::vec3 colour;
    };
    // At t = 0 the no-air pulse is 0.5.
    const Case cases[] = {{12, 240, {0.3f, 0.85f, 1.0f}},
                          {6, 120, {0.3f, 0.85f, 1.0f}},
                          {3, 60, {1.0f, 0.75f, 0.15f}},
                          {0, 4.8f, {1.0f, 0.25f, 0.15f}},
                          {-4, 4.8f, {1.0f, 0.25f, 0.15f}}};
    for (const auto& c : cases) {
        HudInput in;
        in.underwater = true;
        in.air_left = c.air;
        const Quads q = draw_piece(hud::underwater, in);
        // The full-screen tint comes first, then the bar's backing and its fill; the backing
        // starts 2 pixels further left than the fill.
        ASSERT_EQ(q.rects.size(), 3u);
        EXPECT_EQ(q.rects[0].colour, glm::vec4(0.08f, 0.28f, 0.55f, 0.25f));
        EXPECT_NEAR(q.rects[1].x, 838, 1e-3);
        EXPECT_NEAR(q.rects[1].y, 1006, 1e-3);
        EXPECT_NEAR(q.rects[2].x, 840, 1e-3);
        EXPECT_NEAR(q.rects[2].w, c.width, 1e-3) << c.air;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(q.rects[2].colour[i], c.colour[i], 1e-6) << c.air;
    }
    EXPECT_TRUE(draw_piece(hud::underwater, HudInput{}).rects.empty());
}

TEST(HudStatus, ScreenFlashes) {
    struct Case {
        const char* name;
        testing_hud::Piece piece;
        HudInput in;
        std::vector<glm::vec4> rects;  // x, y, w, h
        std::vector<float> alphas;
    };
    // Game time is 0 in these inputs, so k is the end time divided by the length of the flash:
    // 0.125 of 0.25 s gives 0.5.
    HudInput armour;
    armour.armor_flash_until = 0.125f;  // k = 0.5
    HudInput hurt;
    hurt.hurt_until = 0.175f;  // k = 0.5
    HudInput powerup;
    powerup.powerup_flash_until = 0.275f;  // k = 0.5
    // The zero alpha is deliberate input: the table still expects visible alphas, so the flash
    // takes just the red, green and blue from this colour.
    powerup.powerup_flash_colour = {0.35f, 0.55f, 1.0f, 0.0f};
    HudInput lightning;
    lightning.lightning_flash_until = 0.06f;  // k = 0.5
    HudInput ammo;
    ammo.low_ammo = 0.5f;  // at t = 0 the pulse is 0.6
    HudInput explosion;
    explosion.explosion_near = true;
    // Top and bottom run the full width and the sides fit between them, 1080 - 2 x 24 = 1032 high.
    // Overlapping corners would be blended twice and look darker.
    const std::vector<glm::vec4> border24 = {
        {0, 0, 1920, 24}, {0, 1056, 1920, 24}, {0, 24, 24, 1032}, {1896, 24, 24, 1032}};
    const std::vector<glm::vec4> border32 = {
        {0, 0, 1920, 32}, {0, 1048, 1920, 32}, {0, 32, 32, 1016}, {1888, 32, 32, 1016}};
    const std::vector<glm::vec4> screen = {{0, 0, 1920, 1080}};
    std::vector<glm::vec4> border18 = {
        {0, 0, 1920, 1080}, {0, 0, 1920, 18}, {0, 1062, 1920, 18}, {0, 18, 18, 1044}, {1902, 18, 18, 1044}};
    // Rectangles are compared by index, so their order counts: the hurt flash draws its border
    // before the faint full-screen tint, the powerup flash the other way round.
    const Case cases[] = {
        {"armour", hud::armor_flash, armour, border24, {0.225f, 0.225f, 0.225f, 0.225f}},
        {"hurt",
         hud::hurt_flash,
         hurt,
         {border32[0], border32[1], border32[2], border32[3], screen[0]},
         {0.275f, 0.275f, 0.275f, 0.275f, 0.05f}},
        {"powerup", hud::powerup_flash, powerup, border18, {0.1125f, 0.325f, 0.325f, 0.325f, 0.325f}},
        {"lightning", hud::lightning_flash, lightning, screen, {0.06875f}},
        {"low ammo", hud::low_ammo_strip, ammo, {{0, 1066, 1920, 14}}, {0.315f}},
        {"explosion", hud::explosion_tint, explosion, screen, {0.35f}},
    };
    for (const auto& c : cases) {
        const Quads q = draw_piece(c.piece, c.in);
        ASSERT_EQ(q.rects.size(), c.rects.size()) << c.name;
        for (std::size_t i = 0; i < c.rects.size(); ++i) {
            const auto& r = q.rects[i];
            EXPECT_NEAR(r.x, c.rects[i].x, 1e-3) << c.name << i;
            EXPECT_NEAR(r.y, c.rects[i].y, 1e-3) << c.name << i;
            // In these vec4s z holds the width and w the height.
            EXPECT_NEAR(r.w, c.rects[i].z, 1e-3) << c.name << i;
            EXPECT_NEAR(r.h, c.rects[i].w, 1e-3) << c.name << i;
            EXPECT_NEAR(r.colour.a, c.alphas[i], 1e-5) << c.name << i;
        }
        // Over: nothing.
        HudInput late = c.in;
        // Time 5 lies past every end time above. The low-ammo strip and the explosion tint have no
        // end time, so their inputs are cleared by hand.
        late.game_time = 5.0f;
        late.low_ammo = 0.0f;
        late.explosion_near = false;
        EXPECT_TRUE(draw_piece(c.piece, late).rects.empty()) << c.name;
    }
}

// A health of 10 gives 0.2475 x 0.6 = 0.1485. At 25 the factor reaches zero and nothing is drawn;
// zero health and a max_health of 0 draw nothing either.
TEST(HudStatus, LowHealthVignette) {
    struct Case {
        std::int32_t health, max_health;
        float alpha;  // 0: none
    };
    // At t = 0: a = 0.45 x 0.55 x (1 - health / 25).
    const Case cases[] = {{10, 100, 0.1485f}, {1, 100, 0.2376f}, {25, 100, 0},
                          {26, 100, 0},       {0, 100, 0},       {10, 0, 0}};
    for (const auto& c : cases) {
        HudInput in;
        in.health = c.health;
        in.max_health = c.max_health;
        const Quads q = draw_piece(hud::low_health_vignette, in);
        if (c.alpha == 0) {
            EXPECT_TRUE(q.rects.empty()) << c.health;
            continue;
        }
        ASSERT_EQ(q.rects.size(), 4u) << c.health;
        EXPECT_NEAR(q.rects[0].colour.a, c.alpha, 1e-5);
        // Unlike draw_border, the side strips here are not shortened to make room for the top and
        // bottom ones.
        EXPECT_EQ(q.rects_at(0, 0, 28, 1080).size(), 1u);  // the sides run the full height
        EXPECT_EQ(q.rects_at(1892, 0, 28, 1080).size(), 1u);
    }
}

TEST(HudStatus, PositionLineAndHoldableLabel) {
    HudInput in;
    in.player_origin = {12.4f, -300.6f, 0.0f};
    Quads q = draw_piece(hud::position_line, in);
    // Coordinates are rounded to whole units, -300.6 to -301, and right-aligned in six places, so
    // the columns keep still as the player moves.
    const TextRun* pos = shadowed(q, "pos     12   -301      0");
    ASSERT_TRUE(pos);
    EXPECT_NEAR(pos->x, 8, 1e-3);
    EXPECT_NEAR(pos->scale, 1.6f, 1e-5);
    EXPECT_EQ(pos->colour, kGrey);

    in.holdable = game::Holdable::Teleporter;
    // Assigning q drops the runs that pos pointed into; pos is not used after this.
    q = draw_piece(hud::holdable_label, in, {1280, 720});
    const TextRun* label = shadowed(q, "TPORT");
    ASSERT_TRUE(label);
    // Both lines end 16 pixels from the right edge: five characters take 80 pixels, and the seven
    // of "[ENTER]" take 112, which gives 1280 - 16 - 112 = 1152.
    EXPECT_NEAR(label->x, 1280 - 16 - 80, 1e-2);
    EXPECT_NEAR(label->y, 720 - 127.6f, 1e-2);
    EXPECT_EQ(label->colour, glm::vec4(0.6f, 0.4f, 1.0f, 1.0f));
    const TextRun* enter = shadowed(q, "[ENTER]");
    ASSERT_TRUE(enter);
    EXPECT_NEAR(enter->x, 1152, 1e-2);
    EXPECT_NEAR(enter->y, 720 - 109.6f, 1e-2);
    EXPECT_TRUE(draw_piece(hud::holdable_label, HudInput{}).texts.empty());
}

}  // namespace
}  // namespace kr::engine
