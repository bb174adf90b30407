/*
 * Checks the panels by building their layouts from fixed input and searching the result for exact
 * texts, colours and rectangles, with no window or renderer involved. The expected strings include
 * the padding spaces, so a change to a format string or column width shows up here. The editor
 * test also feeds each laid-out row back through the click lookup to tie drawing and hit testing
 * together.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/ui/panels.hpp"

namespace kr::engine {
namespace {

// The 120-slot ring is filled only in part, so the remaining zeros also show that empty slots are
// left out of the statistics.
TEST(FrameTimePanel, TailsAndEmptyRing) {
    std::array<float, 120> ring{};
    EXPECT_FALSE(frame_time_stats(ring));
    EXPECT_TRUE(frame_time_panel(ring, 720).items.empty());
    // 100 samples: the 1 % tail is the slowest one; 101: the mean of the slowest two.
    for (std::size_t i = 0; i < 99; ++i) ring[i] = 0.01f;
    // With 100 samples the tail starts at index 99 and holds this value alone.
    ring[99] = 0.05f;
    EXPECT_FLOAT_EQ(frame_time_stats(ring)->p99, 0.05f);
    // A second slow sample moves the count to 101 while the tail still starts at floor(99.99) =
    // 99, so 0.03 and 0.05 average to 0.04.
    ring[100] = 0.03f;
    EXPECT_FLOAT_EQ(frame_time_stats(ring)->p99, 0.04f);
    EXPECT_FLOAT_EQ(frame_time_stats(ring)->p999, 0.05f);  // floor(0.999 x 101) = 100
    EXPECT_FLOAT_EQ(frame_time_stats(ring)->min, 0.01f);
    EXPECT_EQ(frame_time_stats(ring)->samples, 101u);
}

TEST(FrameTimePanel, SixtyFramesASecond) {
    std::array<float, 120> ring;
    ring.fill(1.0f / 60.0f);
    const Layout2d out = frame_time_panel(ring, 720);
    const Text2d* fps = out.find_text(" 60.0 FPS");
    ASSERT_NE(fps, nullptr);
    // 60 lies between the limits of 45 and 90, hence yellow. The lows below equal the average,
    // which makes them green.
    EXPECT_EQ(fps->colour, glm::vec4(1.0f, 0.85f, 0.35f, 1.0f));
    const Text2d* lows = out.find_text("1%  60  .1%  60");
    ASSERT_NE(lows, nullptr);
    EXPECT_EQ(lows->colour, glm::vec4(0.7f, 0.95f, 0.7f, 1.0f));
    ASSERT_NE(out.find_text("min  60  max  60  16.7 ms"), nullptr);
    const auto rects = out.rects();
    // The panel adds its bars last, one per filled slot, so the final 120 rectangles are the
    // graph.
    std::vector<Rect2d> bars(rects.end() - 120, rects.end());
    for (std::size_t i = 0; i < bars.size(); ++i) {
        // 16.667 ms out of 50 ms over 20 pixels gives 6.667.
        EXPECT_NEAR(bars[i].h, 6.6667f, 1e-3f);
        EXPECT_NEAR(bars[i].x, 18.0f + 1.6666666f * static_cast<float>(i), 1e-3f);
        EXPECT_FLOAT_EQ(bars[i].y + bars[i].h, 720.0f - 100.0f + 84.0f);
        EXPECT_EQ(bars[i].colour, glm::vec4(0.45f, 0.95f, 0.45f, 0.9f));
    }
}

TEST(StatsPanel, RatiosAndAccuracy) {
    struct Case {
        std::uint32_t frags, deaths, hits, shots;
        std::string_view kd, acc;
    };
    const Case cases[] = {
        {7, 0, 0, 0, "K/D      7.00", "ACC      0%"},
        {7, 2, 1, 8, "K/D      3.50", "ACC      13%"},  // 12.5 rounds away from zero
        {0, 3, 3, 2, "K/D      0.00", "ACC      150%"},
    };
    for (const Case& c : cases) {
        // The time is 130 and the spawn at 100, so each case is 30 seconds alive. The 150 % case
        // shows that accuracy is not capped when hits exceed shots.
        const Layout2d out =
            stats_panel({1280, 720, 130.0f, c.frags, c.deaths, c.hits, c.shots, 100.0f, 10.0f});
        EXPECT_NE(out.find_text(c.kd), nullptr) << c.kd;
        EXPECT_NE(out.find_text(c.acc), nullptr) << c.acc;
        EXPECT_NE(out.find_text("ALIVE    30s"), nullptr);
    }
    // The clock starts at 10, so 120 seconds have passed and 6 frags make 3 a minute.
    const Layout2d rate = stats_panel({1280, 720, 130.0f, 6, 0, 0, 0, 0.0f, 10.0f});
    EXPECT_NE(rate.find_text("F/MIN    3.0"), nullptr);
    // Half a second after the start the rate is still held at 0.
    EXPECT_NE(stats_panel({1280, 720, 10.5f, 6, 0, 0, 0, 0.0f, 10.0f}).find_text("F/MIN    0.0"), nullptr);
}

PlacedProp prop(std::string name, float x, float y, bool generated = false) {
    PlacedProp p;
    p.name = std::move(name);
    p.position = {x, y, 0};
    p.generated = generated;
    return p;
}

TEST(EditorPanel, RowsAndTheirClicks) {
    const EditorPanel panel;
    const std::map<std::string, float> none;
    const EditorLayout empty = editor_layout(panel, 1280, 720, none, {});
    EXPECT_EQ(empty.x0, 1280.0f - 296.0f);
    // One import row, six actions and three file buttons; nothing is loaded or placed.
    ASSERT_EQ(empty.rows.size(), 10u);
    EXPECT_EQ(empty.rows[1].button, EditorButton::ScaleUp);
    // The empty prop list still leaves its start at 100, plus the gap of 6.
    EXPECT_EQ(empty.rows[1].y, 106.0f);
    EXPECT_EQ(empty.rows[7].button, EditorButton::Save);
    EXPECT_EQ(empty.rows[7].y, 106.0f + 6 * 22.0f + 6.0f);

    const std::map<std::string, float> loaded = {{"tree", 1.0f}, {"Rock", 1.0f}};
    // The first name is longer than the 14-character column, its coordinates need rounding, and
    // the generated prop sits in the middle so that list positions and indices differ.
    std::vector<PlacedProp> placed = {prop("abcdefghijklmnopqrst", 12.4f, -3.6f), prop("grass", 0, 0, true),
                                      prop("tree", 100, 200)};
    const EditorLayout l = editor_layout(panel, 1280, 720, loaded, placed);
    EXPECT_EQ(l.loaded, (std::vector<std::string_view>{"Rock", "tree"}));  // byte order
    const Layout2d out = editor_side_panel(l, placed, std::string("tree"), 2);
    EXPECT_NE(out.find_text("EDITOR (2 props)"), nullptr);
    EXPECT_NE(out.find_text("   Rock"), nullptr);
    EXPECT_NE(out.find_text(">> tree"), nullptr);
    EXPECT_NE(out.find_text("#  0 abcdefghijklmn (   12,   -4)"), nullptr);
    EXPECT_NE(out.find_text("#  2 tree           (  100,  200)"), nullptr);  // keeps its index
    EXPECT_EQ(out.find_text_starting("#  1"), nullptr);                      // generated: not listed
    // Every button is drawn where the click test finds it.
    for (const EditorRow& row : l.rows) {
        const auto drawn = out.rects_sized(row.w, row.h);
        EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(),
                                [&](const Rect2d& r) { return r.x == row.x && r.y == row.y; }));
        // One pixel inside the corner is clear of the gap between rows, so the lookup must return
        // this very row.
        const auto hit = editor_row_at(l, {row.x + 1.0f, row.y + 1.0f});
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->button, row.button);
        EXPECT_EQ(hit->index, row.index);
    }
    EXPECT_FALSE(editor_row_at(l, {10.0f, 10.0f}));
    // Rows are 280 - 8 wide and 22 - 2 high. An equal count means that each row is drawn once and
    // nothing else has that size.
    EXPECT_EQ(out.rects_sized(272.0f, 20.0f).size(), l.rows.size());
    const auto& last = l.rows.back();
    EXPECT_EQ(last.button, EditorButton::PlacedProp);
    EXPECT_EQ(last.index, 2u);
    EXPECT_EQ(out.find_text("#  2 tree           (  100,  200)")->colour,
              glm::vec4(0.95f, 0.95f, 0.95f, 1.0f));

    // Too many loaded props for the height: no placed rows, no negative count.
    std::map<std::string, float> many;
    // 40 rows of 22 pixels take 880, more than the window's 720, so the space left for placed
    // props is negative before clamping.
    for (int i = 0; i < 40; ++i) many.emplace("p" + std::to_string(i), 1.0f);
    const EditorLayout full = editor_layout(panel, 1280, 720, many, placed);
    EXPECT_TRUE(std::none_of(full.rows.begin(), full.rows.end(),
                             [](const EditorRow& r) { return r.button == EditorButton::PlacedProp; }));
}

}  // namespace
}  // namespace kr::engine
