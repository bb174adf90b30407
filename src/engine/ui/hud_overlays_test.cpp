/*
 * Checks the overlay pieces by feeding them a hand-built HudInput and inspecting the rectangles
 * and text runs they record. Most tests draw a single piece; the first one draws the whole HUD,
 * because it compares the order of texts across pieces. The expected positions assume a 1920 by
 * 1080 screen and a font eight pixels wide per byte at scale 1, so a text at scale 3.2 takes 25.6
 * per byte. Shadowed texts are recorded twice, the shadow first, which the lookups and run counts
 * have to allow for.
 */
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ui/hud_test_util.hpp"

namespace kr::engine {
namespace {

using testing_hud::draw;
using testing_hud::draw_piece;
using testing_hud::shadowed_run;
using testsupport::Quads;
using testsupport::TextRun;

// The em dash of the built-in texts counts three bytes and draws as one '?'.
constexpr std::string_view kFreeFlyTitle = "SPECTATING ? FREE FLY";
// Two more than kFreeFlyTitle.size(), since the title is measured before the dash becomes one
// character. The box comes to 23 * 25.6 + 64 = 652.8.
constexpr std::size_t kFreeFlyBytes = 23;
// 46 characters, so 736 pixels at scale 2; with 32 of padding this gives the 768 box of the
// short-label case.
constexpr std::string_view kFollowHint = "[ LMB next ]  [ RMB prev ]  [ SPACE free-fly ]";
constexpr std::string_view kFreeFlyHint = "[ LMB / RMB cycle players ]";

// The index of the text's last run (the text itself when it is shadowed); none when absent.
std::optional<std::size_t> own_run(const Quads& q, std::string_view text) {
    // The loop does not stop at the first match: that would be the shadow, which carries the same
    // text and is drawn earlier.
    std::optional<std::size_t> found;
    for (const TextRun& run : q.texts) {
        if (run.text == text) found = run.index;
    }
    return found;
}

// Each case lists the texts that must appear, in order; the fixed texts it leaves out must be
// absent. That way one table covers both the contents of the pieces and the conditions under which
// they stay silent.
TEST(HudOverlays, SpectatorAndDeathScreensDrawTheirTextsInOrder) {
    struct Case {
        const char* name;
        bool spectating;
        std::optional<std::string_view> follow_label;
        bool respawn_pending;
        std::optional<LastDeath> last_death;
        std::vector<std::string_view> texts;  // in drawing order
        // Empty means that the box is not checked, unlike `backdrop`, where empty means that no
        // backdrop may be drawn.
        std::optional<float> box_width;
        std::optional<float> backdrop;  // height of the death line's backdrop
    };
    // Has to agree with the respawn_in of 0.3 that the loop sets for all cases.
    const std::string_view died = "YOU DIED ? respawn in 0.3s";
    const Case cases[] = {
        {"playing", false, std::nullopt, false, std::nullopt, {}, std::nullopt, std::nullopt},
        {"free fly",
         true,
         std::nullopt,
         false,
         std::nullopt,
         {kFreeFlyTitle, kFreeFlyHint, "SPECTATING", "free-fly: WASD + SPACE/CTRL"},
         kFreeFlyBytes * 25.6f + 64.0f,
         std::nullopt},
        {"following with a short label: the hint sets the box",
         true,
         "FOLLOWING  Rook",
         false,
         std::nullopt,
         {"FOLLOWING  Rook", kFollowHint, "SPECTATING", "free-fly: WASD + SPACE/CTRL"},
         768.0f,
         std::nullopt},
        {"dead, no record", false, std::nullopt, true, std::nullopt, {died}, std::nullopt, 52.0f},
        {"dead, self-kill",
         false,
         std::nullopt,
         true,
         LastDeath{killer::Player{}, "Rocketlauncher"},
         {died, "killed by yourself (RL)"},
         std::nullopt,
         77.2f},
        {"spectating and dead",
         true,
         std::nullopt,
         true,
         LastDeath{killer::Bot{"Rook"}, "Gauntlet"},
         {kFreeFlyTitle, kFreeFlyHint, died, "killed by Rook (GAUNTLET)", "SPECTATING",
          "free-fly: WASD + SPACE/CTRL"},
         kFreeFlyBytes * 25.6f + 64.0f,
         77.2f},
        {"world, no cause",
         false,
         std::nullopt,
         true,
         LastDeath{killer::World{}, ""},
         {died, "killed by World (?)"},
         std::nullopt,
         77.2f},
    };
    // The fixed texts that are checked for absence. The "killed by" line differs from case to
    // case, so it is looked up by its beginning further down.
    const std::vector<std::string_view> every = {kFreeFlyTitle,
                                                 "FOLLOWING  Rook",
                                                 kFollowHint,
                                                 kFreeFlyHint,
                                                 died,
                                                 "SPECTATING",
                                                 "free-fly: WASD + SPACE/CTRL"};
    for (const auto& c : cases) {
        HudInput in;
        in.game_time = 3.0f;
        in.spectating = c.spectating;
        in.follow_label = c.follow_label;
        in.respawn_pending = c.respawn_pending;
        in.respawn_in = 0.3f;
        in.last_death = c.last_death;
        // Draws the whole HUD and not one piece, as the order between title, death screen and
        // banner is decided outside the pieces.
        const Quads q = draw(in);
        std::optional<std::size_t> previous;
        for (const std::string_view text : c.texts) {
            const auto index = own_run(q, text);
            ASSERT_TRUE(index) << c.name << ": " << text;
            // The first text has nothing to be compared with; from the second on the run index
            // must rise strictly.
            if (previous) {
                EXPECT_LT(*previous, *index) << c.name << ": " << text;
            }
            previous = index;
        }
        for (const std::string_view text : every) {
            if (std::find(c.texts.begin(), c.texts.end(), text) == c.texts.end()) {
                EXPECT_FALSE(q.text(text)) << c.name << ": " << text;
            }
        }
        // The second death line needs both a pending respawn and a death record; "dead, no record"
        // covers the case with only the first.
        EXPECT_EQ(q.text_starting("killed by") != nullptr, c.last_death && c.respawn_pending) << c.name;
        if (c.box_width) {
            // The box is centred, so its left edge follows from its width: 652.8 puts it at 633.6.
            // A wrong width therefore finds no rectangle at all.
            EXPECT_EQ(q.rects_at((1920 - *c.box_width) / 2, 0.06f * 1080 - 8, *c.box_width, 61.6f).size(), 1u)
                << c.name;
        }
        // Both heights are tried in every case, so a backdrop of the wrong size fails twice. An
        // empty optional equals neither height and so expects none.
        for (const float h : {52.0f, 77.2f}) {
            EXPECT_EQ(q.rects_at(0, 540 - 26, 1920, h).size(), c.backdrop == h ? 1u : 0u)
                << c.name << " " << h;
        }
    }
}

TEST(HudOverlays, SpectatorTextsSitWhereTheirWidthsPutThem) {
    HudInput in;
    in.spectating = true;
    in.follow_label = "FOLLOWING  slot 3";
    in.game_time = 0.25f;  // the banner's pulse at its peak
    const Quads q = draw_piece(hud::spectator_title, in);
    const auto title = shadowed_run(q, "FOLLOWING  slot 3");
    ASSERT_TRUE(title);
    // 17 characters at 25.6 make 435.2, which puts the title at 742.4.
    EXPECT_NEAR(title->text->x, (1920 - 17 * 25.6f) / 2, 1e-2);
    EXPECT_NEAR(title->text->y, 64.8f, 1e-3);
    // The title uses the default shadow offset of two pixels; the streak counter passes its own,
    // one pixel.
    EXPECT_NEAR(title->shadow->x, title->text->x + 2, 1e-3);
    EXPECT_EQ(title->text->colour, hud_colour::kWarningGold);
    const TextRun* hint = q.text(kFollowHint);
    ASSERT_TRUE(hint);
    EXPECT_NEAR(hint->x, (1920 - 46 * 16) / 2, 1e-2);
    EXPECT_NEAR(hint->y, 64.8f + 29.6f, 1e-3);

    const Quads banner = draw_piece(hud::spectating_banner, in);
    const auto spectating = shadowed_run(banner, "SPECTATING");
    ASSERT_TRUE(spectating);
    EXPECT_NEAR(spectating->text->x, (1920 - 288) / 2, 1e-3);
    EXPECT_NEAR(spectating->text->scale, 3.6f, 1e-5);
    // At a quarter second the sine is 1, so the pulse factor is 0.45 + 0.55 = 1 and the colour is
    // undimmed.
    EXPECT_NEAR(spectating->text->colour.g, 0.85f, 1e-5);
    in.game_time = 0.5f;  // the trough
    const Quads drawn_dim = draw_piece(hud::spectating_banner, in);
    const auto dim = shadowed_run(drawn_dim, "SPECTATING");
    ASSERT_TRUE(dim);
    // At half a second the sine is back at 0 and only the floor of 0.55 is left, which scales
    // green and blue alike but not red.
    EXPECT_NEAR(dim->text->colour.g, 0.85f * 0.55f, 1e-5);
    EXPECT_NEAR(dim->text->colour.b, 0.95f * 0.55f, 1e-5);
}

TEST(HudOverlays, DeathScreenFadesInAndShowsOneDecimal) {
    struct Case {
        float respawn_in;
        float k;  // fade
        std::string_view line;
    };
    // 1.35 is the middle of the fade: 0.15 of 0.3 s have passed. Its text reads 1.4 because the
    // nearest float lies slightly above 1.35 and rounds up.
    const Case cases[] = {
        {1.5f, 0.0f, "YOU DIED ? respawn in 1.5s"},
        {1.35f, 0.5f, "YOU DIED ? respawn in 1.4s"},
        {1.2f, 1.0f, "YOU DIED ? respawn in 1.2s"},
        {0.3f, 1.0f, "YOU DIED ? respawn in 0.3s"},
        {0.0f, 1.0f, "YOU DIED ? respawn in 0.0s"},
        {7.0f, 0.0f, "YOU DIED ? respawn in 7.0s"},  // further than the delay: no negative alpha
    };
    for (const auto& c : cases) {
        HudInput in;
        in.respawn_pending = true;
        in.respawn_in = c.respawn_in;
        const Quads q = draw_piece(hud::death_screen, in);
        // One full-screen tint, four border strips and the backdrop. Asserted first because the
        // checks below index into the list.
        ASSERT_GE(q.rects.size(), 6u);
        EXPECT_NEAR(q.rects[0].w, 1920, 1e-3);
        EXPECT_NEAR(q.rects[0].h, 1080, 1e-3);
        // The tint is drawn before the border and the backdrop, so it is the first rectangle.
        EXPECT_NEAR(q.rects[0].colour.a, 0.42f * c.k, 1e-5) << c.respawn_in;
        const auto top = q.rects_at(0, 0, 1920, 60);
        // The side strips run between the top and bottom ones, 1080 - 2 * 60 = 960 high, so the
        // translucent corners are not painted twice.
        const auto right = q.rects_at(1860, 60, 60, 960);
        ASSERT_EQ(top.size(), 1u);
        ASSERT_EQ(right.size(), 1u);
        EXPECT_NEAR(top[0].colour.a, 0.55f * c.k, 1e-5) << c.respawn_in;
        EXPECT_EQ(glm::vec3(right[0].colour), glm::vec3(0.45f, 0.05f, 0.05f));
        EXPECT_NEAR(right[0].colour.a, 0.55f * c.k, 1e-5) << c.respawn_in;
        const TextRun* line = q.text(c.line);
        ASSERT_TRUE(line) << c.line;
        // Measured with the em dash's three bytes.
        EXPECT_NEAR(line->x, (1920 - 28 * 32) / 2, 1e-3);
        EXPECT_NEAR(line->y, 522, 1e-3);
        // The piece spells this colour out as numbers, so changing the shared constant alone makes
        // this check fail.
        EXPECT_EQ(line->colour, hud_colour::kDangerRed);
    }
}

TEST(HudOverlays, EndScreenTitleAndColourFollowTheResult) {
    struct Case {
        Killer result;
        std::string_view title, subtitle;
        glm::vec4 colour;
    };
    const Case cases[] = {
        {killer::Bot{"Rook"}, "DEFEAT", "WINNER: Rook", {1, 0.3f, 0.3f, 1}},
        {killer::Player{}, "VICTORY", "LAST ONE STANDING", {0.3f, 1, 0.45f, 1}},
        {killer::World{}, "DRAW", "WIPED BY THE STORM", {0.85f, 0.85f, 0.85f, 1}},
    };
    for (const auto& c : cases) {
        HudInput in;
        // The input holds a pointer to the result, so the case has to outlive the draw.
        in.match_result = &c.result;
        const Quads q = draw_piece(hud::end_screen, in);
        const auto title = shadowed_run(q, c.title);
        ASSERT_TRUE(title) << c.title;
        EXPECT_EQ(title->text->colour, c.colour);
        // At scale 8 a character is 64 wide: "DEFEAT" takes 384 and starts at 768.
        EXPECT_NEAR(title->text->x, (1920 - c.title.size() * 64.0f) / 2, 1e-3);
        EXPECT_NEAR(title->text->y, 0.18f * 1080, 1e-3);
        const auto subtitle = shadowed_run(q, c.subtitle);
        ASSERT_TRUE(subtitle) << c.subtitle;
        EXPECT_NEAR(subtitle->text->y, 0.18f * 1080 + 76.8f, 1e-3);
        EXPECT_EQ(subtitle->text->colour, hud_colour::kWhite);
        // The dimming layer and the two coloured rules. The title and the statistics have no
        // backdrop of their own.
        ASSERT_EQ(q.rects.size(), 3u);
        EXPECT_EQ(q.rects[0].colour, glm::vec4(0, 0, 0, 0.65f));
        EXPECT_EQ(q.rects_at(0, 0.12f * 1080, 1920, 3)[0].colour, c.colour);
        EXPECT_EQ(q.rects_at(0, 0.32f * 1080, 1920, 3)[0].colour, c.colour);
        const auto back = shadowed_run(q, "ESC  RETURN TO MENU");
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->text->x, (1920 - 304) / 2, 1e-3);
        EXPECT_NEAR(back->text->y, 1020, 1e-3);
    }
    // Without a match result the piece returns before it draws anything.
    EXPECT_TRUE(draw_piece(hud::end_screen, HudInput{}).rects.empty());
}

TEST(HudOverlays, EndScreenStatisticsLines) {
    struct Case {
        std::uint32_t frags, deaths, fired, hit;
        int line;  // 0 FRAGS .. 5 HITS
        std::string_view text;
    };
    // The first two rows show K/D with no deaths, where the divisor becomes 1, and with two. The
    // accuracy rows show no shots at all, which gives 0.0 and not a division by zero, and 9 hits
    // of 12.
    const Case cases[] = {
        {10, 0, 0, 0, 2, "K/D      10.00"},
        {7, 2, 0, 0, 2, "K/D       3.50"},
        {0, 0, 0, 0, 3, "ACCURACY   0.0%"},
        {0, 0, 12, 9, 3, "ACCURACY  75.0%"},
        {1234, 0, 0, 0, 0, "FRAGS    1234"},
        {12345, 0, 0, 0, 0, "FRAGS    12345"},  // wider, and centred on its own width
        {0, 3, 0, 0, 1, "DEATHS      3"},
        {0, 0, 40, 0, 4, "SHOTS      40"},
        {0, 0, 40, 17, 5, "HITS       17"},
    };
    // Declared outside the loop and shared: the statistics do not depend on who won, but without a
    // result nothing would be drawn.
    const Killer result = killer::Player{};
    for (const auto& c : cases) {
        HudInput in;
        in.match_result = &result;
        in.frags = c.frags;
        in.deaths = c.deaths;
        in.shots_fired = c.fired;
        in.shots_hit = c.hit;
        const Quads drawn_stat = draw_piece(hud::end_screen, in);
        const auto stat = shadowed_run(drawn_stat, c.text);
        ASSERT_TRUE(stat) << c.text;
        // Each line is centred by its own length. Five-digit frags make 14 characters and start at
        // 792, where the usual 13 start at 804.
        EXPECT_NEAR(stat->text->x, (1920 - c.text.size() * 24.0f) / 2, 1e-3) << c.text;
        EXPECT_NEAR(stat->text->y, 0.42f * 1080 + 30.0f * c.line, 1e-3) << c.text;
        EXPECT_EQ(stat->text->colour, glm::vec4(0.85f, 0.85f, 0.92f, 0.95f));
    }
}

TEST(HudOverlays, MedalsFadeAndStackUpwards) {
    struct Case {
        float now;
        float alpha;
    };
    // A notice from 10 to 12 s.
    const Case cases[] = {{10.0f, 0.0f}, {10.15f, 0.5f}, {10.3f, 1.0f}, {11.15f, 0.5f},
                          {12.0f, 0.0f}, {15.0f, 0.0f},  {9.0f, 0.0f}};
    // 10.15 s is halfway through the fade-in, which takes 0.3 s here, and 11.15 s halfway through
    // the 1.7 s fade-out. The last two times lie after and before the notice's life and must be
    // clamped to 0.
    for (const auto& c : cases) {
        // The expiry comes first in the initialiser, then the start, then the kind.
        const Medal medal{12.0f, 10.0f, 1};
        HudInput in;
        in.game_time = c.now;
        in.medals = {&medal, 1};
        const Quads q = draw_piece(hud::medal_notices, in);
        const TextRun* text = q.text("EXCELLENT!");
        ASSERT_TRUE(text) << c.now;  // drawn, invisible, until the list drops it
        EXPECT_NEAR(text->colour.a, c.alpha, 1e-4) << c.now;
        EXPECT_EQ(glm::vec3(text->colour), glm::vec3(1, 0.85f, 0.2f));
        EXPECT_NEAR(text->x, 960 - 10 * 20, 1e-3);
        EXPECT_NEAR(text->scale, 5, 1e-5);
    }

    // Two overlapping windows of three are drawn from this array: first the three known kinds,
    // then the last three, which end with kind 9.
    const Medal medals[] = {{12, 10, 0}, {12.5f, 10.5f, 2}, {13, 11, 1}, {13, 11, 9}};
    HudInput in;
    in.game_time = 11.5f;
    in.medals = {medals, 3};
    Quads q = draw_piece(hud::medal_notices, in);
    // Medal texts have no shadow, so there is one run for each notice.
    ASSERT_EQ(q.texts.size(), 3u);
    EXPECT_EQ(q.texts[0].text, "HUMILIATION!");
    // The oldest of three is two steps of 54 above the base line at 216.
    EXPECT_NEAR(q.texts[0].y, 216 - 108, 1e-3);
    EXPECT_EQ(glm::vec3(q.texts[0].colour), glm::vec3(1, 0.25f, 0.2f));
    EXPECT_EQ(q.texts[1].text, "IMPRESSIVE!");
    EXPECT_NEAR(q.texts[1].y, 216 - 54, 1e-3);
    EXPECT_EQ(glm::vec3(q.texts[1].colour), glm::vec3(0.55f, 0.8f, 1.0f));
    EXPECT_EQ(q.texts[2].text, "EXCELLENT!");
    EXPECT_NEAR(q.texts[2].y, 216, 1e-3);
    // A kind past the table draws nothing but keeps its place in the stack.
    in.medals = {medals + 1, 3};
    q = draw_piece(hud::medal_notices, in);
    ASSERT_EQ(q.texts.size(), 2u);
    // "EXCELLENT!" is the second of three here, so it stays one step up although nothing is drawn
    // below it.
    EXPECT_NEAR(q.texts[1].y, 216 - 54, 1e-3);
}

TEST(HudOverlays, StreakCounterBands) {
    struct Case {
        std::uint32_t streak;
        int band;  // -1: nothing drawn
    };
    // The colours are written out again here instead of being read from the table in the piece, so
    // a changed row shows up as a failure.
    const glm::vec4 text[] = {{1, 0.95f, 0.55f, 1}, {1, 0.8f, 0.35f, 1}, {1, 0.55f, 0.35f, 1},
                              {1, 0.65f, 1, 1},     {1, 1, 0.65f, 1},    {1, 0.7f, 1, 1}};
    const glm::vec4 backdrop[] = {{1, 0.85f, 0.25f, 0.25f},  {1, 0.55f, 0.15f, 0.3f}, {1, 0.3f, 0.2f, 0.35f},
                                  {0.9f, 0.2f, 0.9f, 0.35f}, {1, 0.95f, 0.35f, 0.4f}, {1, 0.4f, 1, 0.45f}};
    // The streaks sit on both sides of each band's start, such as 9 and 10 or 14 and 15. The last
    // one does not fit a signed 32-bit integer, so it would fail if the count were narrowed to
    // one.
    const Case cases[] = {{0, -1}, {2, -1}, {3, 0},  {4, 0},  {5, 1},  {6, 1},  {7, 2},
                          {9, 2},  {10, 3}, {14, 3}, {15, 4}, {19, 4}, {20, 5}, {4000000000u, 5}};
    for (const auto& c : cases) {
        HudInput in;
        in.streak = c.streak;
        const Quads q = draw_piece(hud::streak_counter, in);
        if (c.band < 0) {
            EXPECT_TRUE(q.rects.empty() && q.texts.empty()) << c.streak;
            continue;
        }
        const std::string label = "x" + std::to_string(c.streak);
        ASSERT_EQ(q.rects.size(), 1u);
        EXPECT_NEAR(q.rects[0].x, 14, 1e-3);
        EXPECT_NEAR(q.rects[0].y, 1080 - 214.4f, 1e-3);
        // A character is 22.4 wide at scale 2.8, so "x10" needs 67.2 plus 12 of padding, 79.2.
        EXPECT_NEAR(q.rects[0].w, label.size() * 22.4f + 12, 1e-3);
        EXPECT_NEAR(q.rects[0].h, 34.4f, 1e-3);
        EXPECT_EQ(q.rects[0].colour, backdrop[c.band]) << c.streak;
        // The shadow is run 0 and the text itself run 1.
        ASSERT_EQ(q.texts.size(), 2u);
        EXPECT_EQ(q.texts[1].text, label);
        EXPECT_EQ(q.texts[1].colour, text[c.band]) << c.streak;
        EXPECT_NEAR(q.texts[1].x, 20, 1e-3);
        EXPECT_NEAR(q.texts[1].y, 1080 - 208.4f, 1e-3);
        EXPECT_NEAR(q.texts[0].x, 21, 1e-3);  // the shadow, one pixel off
        EXPECT_NEAR(q.texts[0].y, 1080 - 207.4f, 1e-3);
    }
    HudInput in;
    in.streak = 3;
    // The width for "x3" as a plain number, 2 * 22.4 + 12, independent of the label's length used
    // in the loop.
    EXPECT_NEAR(draw_piece(hud::streak_counter, in).rects[0].w, 56.8f, 1e-3);
}

}  // namespace
}  // namespace kr::engine
