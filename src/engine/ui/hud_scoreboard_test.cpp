/*
 * Builds HUD inputs by hand and checks the scoreboard at two levels. The sorting tests call
 * score_rows directly and compare the returned rows, while the others draw the piece and look up
 * the recorded rectangles and text runs by colour, position or content. Expected positions are
 * worked out from the panel rectangle found in the drawing, so the panel must be located before
 * anything inside it is checked. The last test also draws the full HUD, to compare the
 * scoreboard's place in the drawing order with the end screen's.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/ui/hud_test_util.hpp"

namespace kr::engine {
namespace {

using testing_hud::draw;
using testing_hud::draw_piece;
using testing_hud::shadowed_run;
using testsupport::Quads;

// The tier is stored as given, and the scoreboard shows it one higher: the default 2 appears as
// "III".
game::ArenaBot make_bot(std::string name, std::uint32_t frags, std::uint32_t deaths, std::uint8_t tier = 2) {
    game::ArenaBot bot;
    bot.state.name = std::move(name);
    bot.state.skill = tier;
    bot.frags = frags;
    bot.deaths = deaths;
    return bot;
}

// The expected values of one sorted row. The local flag is left out because the test derives it
// from the name.
struct Counts {
    std::string name;
    std::uint32_t frags, deaths;
    std::uint8_t team;
};

// Each case supplies the local counts, bots and remote players, and lists the rows in their
// expected final order.
TEST(HudScoreboard, RowsSortByTeamThenFragsThenDeathsAndKeepTheirOrderOnTies) {
    struct Case {
        const char* name;
        std::uint32_t frags, deaths;
        std::uint8_t local_team;
        std::vector<game::ArenaBot> bots;
        std::vector<RemoteScore> remotes;
        std::vector<Counts> want;
    };
    // In the team case the bot has no team and shares the last group with team 7, so Odd's 30
    // frags put it above Bot's 20. Red leads with only 3 frags because the team is compared before
    // the score.
    const Case cases[] = {
        {"ties keep the local row first",
         5,
         3,
         0,
         {make_bot("Rook", 5, 3)},
         {{"Ada", 5, 3, 0}},
         {{"YOU", 5, 3, 0}, {"Rook", 5, 3, 0}, {"Ada", 5, 3, 0}}},
        {"fewer deaths rank higher",
         5,
         3,
         0,
         {make_bot("Rook", 5, 2)},
         {},
         {{"Rook", 5, 2, 0}, {"YOU", 5, 3, 0}}},
        {"more frags rank higher",
         1,
         0,
         0,
         {make_bot("Rook", 3, 9), make_bot("Sarge", 2, 0)},
         {},
         {{"Rook", 3, 9, 0}, {"Sarge", 2, 0, 0}, {"YOU", 1, 0, 0}}},
        {"team mode: red, blue, then every other team value together",
         0,
         0,
         2,
         {make_bot("Bot", 20, 0)},
         {{"Blu", 9, 0, 2}, {"Red", 3, 0, 1}, {"Odd", 30, 0, 7}},
         {{"Red", 3, 0, 1}, {"Blu", 9, 0, 2}, {"YOU", 0, 0, 2}, {"Odd", 30, 0, 7}, {"Bot", 20, 0, 0}}},
        {"negative remote counts show 0",
         1,
         1,
         0,
         {},
         {{"Neg", -3, -3, 0}},
         {{"YOU", 1, 1, 0}, {"Neg", 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        HudInput in;
        in.frags = c.frags;
        in.deaths = c.deaths;
        in.local_team = c.local_team;
        in.bots = c.bots;
        in.remote_scores = c.remotes;
        const std::vector<hud::ScoreRow> rows = hud::score_rows(in);
        // A wrong row count has to stop the test here, since the loop below indexes want by the
        // same i.
        ASSERT_EQ(rows.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].name, c.want[i].name) << c.name << " row " << i;
            EXPECT_EQ(rows[i].frags, c.want[i].frags) << c.name << " row " << i;
            EXPECT_EQ(rows[i].deaths, c.want[i].deaths) << c.name << " row " << i;
            EXPECT_EQ(rows[i].team, c.want[i].team) << c.name << " row " << i;
            // No bot or remote player in the cases is called YOU, so the name alone tells which
            // row must carry the local flag.
            EXPECT_EQ(rows[i].is_local, rows[i].name == "YOU") << c.name << " row " << i;
        }
    }
}

// Standard library sorts often handle short ranges with an insertion sort, which keeps ties in
// order by itself. A hundred and one equal rows are enough to expose a sort that is not stable.
TEST(HudScoreboard, AHundredEqualRowsKeepTheirOrder) {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back(fmt::format("p{:02}", i));
    std::vector<RemoteScore> remotes;
    for (const auto& name : names) remotes.push_back({name, 4, 1, 0});
    HudInput in;
    in.frags = 4;
    in.deaths = 1;
    in.remote_scores = remotes;
    const std::vector<hud::ScoreRow> rows = hud::score_rows(in);
    ASSERT_EQ(rows.size(), 101u);
    EXPECT_EQ(rows[0].name, "YOU");
    // The local row takes index 0, so remote player i is expected at i + 1.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(rows[i + 1].name, names[i]);
}

// The panel's left and top edges and its size, from the drawn panel rectangle.
testsupport::QuadRect panel(const Quads& q) {
    // The panel is recognised by its fill colour, which passes over the full-screen dim drawn
    // before it. With no match the test is marked failed and an empty rectangle is returned, so
    // the caller can continue.
    for (const auto& r : q.rects) {
        if (r.colour == hud_colour::kPanel) return r;
    }
    ADD_FAILURE() << "no panel";
    return {};
}

TEST(HudScoreboard, GeometryFollowsTheNamesAndTheRowCount) {
    struct Case {
        const char* name;
        std::vector<game::ArenaBot> bots;
        float name_column, height;
    };
    // Heights follow (rows + 2.5) * 18 + 60, with the local row counted: 1, 3 and 2 rows give 123,
    // 159 and 141. The 14-byte name widens its column to (14 + 2) * 16 = 256; the shorter names
    // stay at the minimum of 192.
    const Case cases[] = {
        {"solo", {}, 192, 123},
        {"short names", {make_bot("Rook", 0, 0), make_bot("Sarge", 0, 0)}, 192, 159},
        {"a 14-byte name", {make_bot("Fourteen_bytes", 0, 0)}, 256, 141},
    };
    for (const auto& c : cases) {
        HudInput in;
        in.scoreboard_held = true;
        in.bots = c.bots;
        const Quads q = draw_piece(hud::scoreboard, in);
        const auto p = panel(q);
        const float pw = c.name_column + 432;
        EXPECT_NEAR(p.w, pw, 1e-3) << c.name;
        EXPECT_NEAR(p.h, c.height, 1e-3) << c.name;
        // The expected centring is on a 1920 by 1080 canvas.
        EXPECT_NEAR(p.x, (1920 - pw) / 2, 1e-3) << c.name;
        EXPECT_NEAR(p.y, (1080 - c.height) / 2, 1e-3) << c.name;
        const float hy = p.y + 44;
        const auto frags = shadowed_run(q, "FRAGS");
        ASSERT_TRUE(frags);
        EXPECT_NEAR(frags->text->x, p.x + 16 + c.name_column, 1e-3) << c.name;
        EXPECT_NEAR(frags->text->y, hy, 1e-3);
        // The skill column starts 288 pixels after the frags column, which itself starts 16 pixels
        // plus the name column from the panel's edge: 16 + 288 = 304.
        EXPECT_NEAR(shadowed_run(q, "SKILL")->text->x, p.x + 304 + c.name_column, 1e-3) << c.name;
        EXPECT_EQ(q.rects_at(p.x + 12, hy + 16.2f, pw - 24, 1).size(), 1u) << c.name;  // header rule
        const auto title = shadowed_run(q, "SCOREBOARD");
        ASSERT_TRUE(title);
        EXPECT_NEAR(title->text->x, p.x + (pw - 240) / 2, 1e-3);
        EXPECT_EQ(q.rects.front().colour, glm::vec4(0, 0, 0, 0.3f));  // the dim comes first
    }
}

TEST(HudScoreboard, RowsStripesColoursAndSkills) {
    // Sorted: Rook, Sarge, YOU, Anarki, Doom.
    const std::vector<game::ArenaBot> bots = {make_bot("Rook", 9, 0, 2), make_bot("Sarge", 8, 0, 6),
                                              make_bot("Anarki", 1, 0, 0), make_bot("Doom", 0, 0, 4)};
    HudInput in;
    in.scoreboard_held = true;
    in.frags = 5;
    in.bots = bots;
    const Quads q = draw_piece(hud::scoreboard, in);
    const auto p = panel(q);
    const float hy = p.y + 44;
    struct Row {
        std::string_view name, skill;
        std::optional<glm::vec4> background;
        glm::vec4 colour;
    };
    const glm::vec4 stripe{0.1f, 0.12f, 0.18f, 0.35f};
    const glm::vec4 amber{0.45f, 0.32f, 0.08f, 0.35f};
    // Stored tiers 2, 6, 0 and 4 are shown as 3, 7, 1 and 5. That covers both ends of the numeral
    // table and one value past it, which falls back to digits. Stripes belong to odd indices, so
    // Rook and Doom have no background.
    const Row rows[] = {
        {"Rook", "III", std::nullopt, hud_colour::kWhite}, {"Sarge", "7", stripe, hud_colour::kWhite},
        {"YOU", "--", amber, hud_colour::kWarningGold},  // even index, still amber
        {"Anarki", "I", stripe, hud_colour::kWhite},       {"Doom", "V", std::nullopt, hud_colour::kWhite},
    };
    const float fx = p.x + 16 + 192;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const float y = hy + 18.0f * static_cast<float>(i + 1);
        const auto name = shadowed_run(q, rows[i].name);
        ASSERT_TRUE(name) << rows[i].name;
        EXPECT_NEAR(name->text->y, y, 1e-3) << rows[i].name;
        EXPECT_NEAR(name->text->x, p.x + 16, 1e-3);
        EXPECT_EQ(name->text->colour, rows[i].colour) << rows[i].name;
        const testsupport::TextRun* skill = nullptr;
        // The skill is found by its column and row position, leaving its text free to be checked
        // afterwards.
        for (const auto& t : q.texts) {
            if (std::fabs(t.x - (fx + 288)) < 0.01f && std::fabs(t.y - y) < 0.01f) skill = &t;
        }
        ASSERT_TRUE(skill) << rows[i].name;
        EXPECT_EQ(skill->text, rows[i].skill);
        const auto background = q.rects_at(p.x + 8, y - 2, p.w - 16, 18);
        // Counting the rectangles also catches a row that received both a stripe and the local
        // highlight.
        ASSERT_EQ(background.size(), rows[i].background ? 1u : 0u) << rows[i].name;
        if (rows[i].background) {
            EXPECT_EQ(background[0].colour, *rows[i].background) << rows[i].name;
        }
    }
    EXPECT_FALSE(q.text_starting("RED"));  // no teams, no totals
}

// The local player is on blue with no frags, so one drawing covers the grouping, the team colours
// and a player without a team.
TEST(HudScoreboard, TeamModeSeparatorsAndTotals) {
    const std::vector<RemoteScore> remotes = {
        {"Red1", 8, 0, 1}, {"Blue1", 7, 0, 2}, {"Red2", 4, 0, 1}, {"Loner", 2, 0, 0}};
    HudInput in;
    in.scoreboard_held = true;
    in.local_team = 2;
    in.frags = 0;
    in.remote_scores = remotes;
    const Quads q = draw_piece(hud::scoreboard, in);
    const auto p = panel(q);
    const float hy = p.y + 44;
    // Red1, Red2 | Blue1, YOU | Loner: 5 rows and the team line.
    EXPECT_NEAR(p.h, (5 + 2.5f + 1) * 18 + 60, 1e-3);
    std::vector<float> separators;
    for (const auto& r : q.rects) {
        // The header rule has the same x and height as the separators but lies at hy + 16.2, so
        // the bound of hy + 17 leaves it out.
        if (std::fabs(r.x - (p.x + 12)) < 0.01f && std::fabs(r.h - 1) < 0.01f && r.y > hy + 17) {
            separators.push_back(r.y);
        }
    }
    ASSERT_EQ(separators.size(), 2u);
    // The team changes at row indices 2 and 4, whose text starts 3 and 5 row heights below the
    // header; each line sits 3 pixels above that text.
    EXPECT_NEAR(separators[0], hy + 18 * 3 - 3, 1e-3);
    EXPECT_NEAR(separators[1], hy + 18 * 5 - 3, 1e-3);
    EXPECT_EQ(shadowed_run(q, "Red2")->text->colour, glm::vec4(1, 0.45f, 0.45f, 1));
    EXPECT_EQ(shadowed_run(q, "YOU")->text->colour, glm::vec4(0.5f, 0.7f, 1, 1));
    // Team mode leaves a player without a team in the ordinary white.
    EXPECT_EQ(shadowed_run(q, "Loner")->text->colour, hud_colour::kWhite);

    // Red adds 8 + 4 and blue 7 + 0. Loner's 2 frags count for neither side.
    const auto red = shadowed_run(q, "RED  12");
    const auto blue = shadowed_run(q, "BLUE  7");
    ASSERT_TRUE(red);
    ASSERT_TRUE(blue);
    // Both totals are 7 characters long at 16 pixels each, with a gap of 64 between them.
    const float w = 7 * 16 + 64 + 7 * 16;
    EXPECT_NEAR(red->text->x, p.x + (p.w - w) / 2, 1e-3);
    EXPECT_NEAR(blue->text->x, red->text->x + 7 * 16 + 64, 1e-3);
    EXPECT_NEAR(red->text->y, hy + 18 * 6 + 6, 1e-3);
    // The accuracy line moves down one row height to make room for the totals: 5 rows + 1.5 + 1.
    // Its em dash is recorded as a question mark.
    EXPECT_NEAR(q.text_starting("YOU ?")->y, hy + (5 + 2.5f) * 18, 1e-3);
}

TEST(HudScoreboard, AccuracyLineAndWhenItShows) {
    struct Case {
        std::uint32_t fired, hit;
        std::string_view line;
    };
    // The cases cover an exact percentage, no shots at all, rounding up from 66.7, and counts near
    // the 32-bit limit, where multiplying by 100 in 32-bit integers would overflow.
    const Case cases[] = {
        {12, 9, "YOU ? ACC: 75%   (9/12)"},
        {0, 0, "YOU ? ACC: 0%   (0/0)"},
        {3, 2, "YOU ? ACC: 67%   (2/3)"},
        {4000000000u, 4000000000u, "YOU ? ACC: 100%   (4000000000/4000000000)"},
    };
    for (const auto& c : cases) {
        HudInput in;
        in.scoreboard_held = true;
        in.shots_fired = c.fired;
        in.shots_hit = c.hit;
        const Quads q = draw_piece(hud::scoreboard, in);
        const auto* line = q.text(c.line);
        ASSERT_TRUE(line) << c.line;
        const auto p = panel(q);
        // Measured with the em dash's three bytes.
        EXPECT_NEAR(line->x, p.x + (p.w - (c.line.size() + 2) * 16.0f) / 2, 1e-3);
        // One row and no team line: 1 + 1.5 row heights below the header.
        EXPECT_NEAR(line->y, p.y + 44 + 2.5f * 18, 1e-3);
        EXPECT_EQ(line->colour, hud_colour::kMutedGrey);
    }

    HudInput in;
    // With the key not held and no match result, the scoreboard draws nothing.
    EXPECT_TRUE(draw_piece(hud::scoreboard, in).rects.empty());
    const Killer result = killer::World{};
    // The input holds a pointer to result, which therefore has to outlive the draw call. The key
    // is still not held, so the result alone brings the scoreboard up.
    in.match_result = &result;
    const Quads ended = draw(in);
    ASSERT_TRUE(ended.text("SCOREBOARD"));
    // A lower index means drawn earlier, and so underneath.
    EXPECT_LT(ended.text("SCOREBOARD")->index, ended.text("DRAW")->index);  // the end screen covers it
}

}  // namespace
}  // namespace kr::engine
