/*
 * Checks the text, timing and drawing of the 2-D overlays. The small tests call menu_status_text,
 * refresh_menu_status and scope_shown on hand-made state. The two Draw2dPhase tests run
 * draw_2d_phase into a TextLayer and read the result back as text runs and rectangles, looked up
 * by their text or their place on the screen. A layer is reset to its size before each pass, so
 * what is read back belongs to that pass alone.
 */
#include <gtest/gtest.h>

#include "engine/frame/overlays.hpp"
#include "engine/frame/overlays_test_util.hpp"
#include "engine/match/test_util.hpp"
#include "support/quad_reader.hpp"

namespace kr::engine {
namespace {

TEST(MenuStatus, OneLinePerDownloadState) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    struct Case {
        MapDlState state;
        std::string_view text;
    };
    // Percentages are cut, not rounded: 999 of 1000 is 99.9 and shows 99. The largest 64-bit count
    // over 1 stops at 4294967295, the top of 32 bits. With a total of 0 there is nothing to divide
    // by, so the size shows instead: 5000 / 1024 = 4.88, cut to 4KB.
    const Case cases[] = {
        {map_dl::Idle{}, ""},
        {map_dl::Downloading{"dm7", 5 * kMiB / 2, 10 * kMiB}, "dm7 25%"},
        {map_dl::Downloading{"dm7", 999, 1000}, "dm7 99%"},
        {map_dl::Downloading{"dm7", 3000, 1000}, "dm7 300%"},  // received > total: no wrap
        {map_dl::Downloading{"big", ~0ull, 1}, "big 4294967295%"},
        {map_dl::Downloading{"dm7", 5000, 0}, "dm7 4KB"},
        {map_dl::Verifying{"dm7"}, "dm7 verifying"},
        {map_dl::Extracting{"dm7"}, "dm7 extracting"},
        {map_dl::Done{"dm7", "basekr/dm7.pk3"}, "dm7 OK → basekr/dm7.pk3 (disponible au prochain démarrage)"},
        {map_dl::Error{"dm7", "HTTP 404"}, "dm7 ERR: HTTP 404"},
    };
    for (const Case& c : cases) EXPECT_EQ(menu_status_text(c.state), c.text) << to_debug_string(c.state);
}

TEST(MenuStatus, ARefusedDownloadStaysThreeSecondsBeforeTheRewrite) {
    // What the menu's download action leaves at game time 20.
    Menu menu;
    menu.status = "queue full or invalid id";
    menu.status_hold_until = 23.0f;
    const MapDlState idle = map_dl::Idle{};
    // The hold ends at 23.0 itself: a tenth before it the refusal stays, and at 23.0 the idle
    // state's empty text replaces it.
    refresh_menu_status(menu, idle, 22.9f);
    EXPECT_EQ(menu.status, "queue full or invalid id");
    refresh_menu_status(menu, idle, 23.0f);
    EXPECT_EQ(menu.status, "");
    refresh_menu_status(menu, map_dl::Downloading{"arena2", 5, 10}, 23.1f);
    EXPECT_EQ(menu.status, "arena2 50%");
}

TEST(ScopeShown, OnlyZoomedWithTheRailgunAliveAndUncovered) {
    auto app = testing_match::make_solo_app();
    app->weapon = game::Weapon::Railgun;
    app->held.zoom = true;
    EXPECT_TRUE(scope_shown(*app));
    // Each condition is broken alone and put back before the next, so each false has a single
    // cause.
    app->menu.open = true;
    EXPECT_FALSE(scope_shown(*app));
    app->menu.open = false;
    app->console.open = true;
    EXPECT_FALSE(scope_shown(*app));
    app->console.open = false;
    app->health.current = 0;
    EXPECT_FALSE(scope_shown(*app));
    app->health.current = 100;
    app->weapon = game::Weapon::Shotgun;
    EXPECT_FALSE(scope_shown(*app));
}

TEST(Draw2dPhase, TheWorstFrameStaysUnderTheCap) {
    auto app = testing_overlays::make_busy_app();
    renderer::TextLayer layer;
    layer.reset(1920, 1080);
    draw_2d_phase(*app, {layer, 1920, 1080, testing_hud::looking_along_x()});
    const testsupport::Quads q = testsupport::read_quads(layer);
    EXPECT_EQ(q.stray, 0u);
    // The busiest frame may use less than a quarter of the layer's vertices.
    EXPECT_LT(layer.vertices().size(), renderer::kMaxTextVertices / 4);
    // Every step drew: the phase label, the HUD, the demo line, the item timers,
    // the frame times, the editor, the minimap, the statistics, the rig warning and the wheel.
    for (const std::string_view text :
         {"PHASE 1", "FRAGS 0/", "DEMO  busy.krdemo", "QUAD", "1% ", "EDITOR (200 props)", "ACC ",
          "WARNING: rig MD3", "1.GG", "MATCH BEGINS IN"}) {
        EXPECT_NE(q.text_starting(text), nullptr) << text;
    }
    // In the phase's order: the scope mask covers the HUD, the wheel covers the minimap.
    EXPECT_LT(q.text_starting("PHASE 1")->index, q.text_starting("FRAGS 0/")->index);
    EXPECT_LT(q.text_starting("DEMO")->index, q.text_starting("EDITOR")->index);
    EXPECT_LT(q.text_starting("EDITOR")->index, q.text_starting("ACC ")->index);
    EXPECT_LT(q.text_starting("WARNING")->index, q.text_starting("1.GG")->index);
}

TEST(Draw2dPhase, TheMenuGetsTheDownloadStatusAndHidesTheMinimap) {
    auto app = testing_match::make_solo_app();
    renderer::TextLayer layer;
    layer.reset(1280, 720);
    const HudTarget target{layer, 1280, 720, testing_hud::looking_along_x()};
    // At this size the text should start at x = 574.4 + 9.6 = 584 and y = 489.6 - 20 = 469.6.
    app->pickup_messages.push_back({"Railgun", {1.0f, 0.5f, 0.0f, 1.0f}, 2.0f, 2.5f});
    app->menu.status = "stale";
    draw_2d_phase(*app, target);
    EXPECT_EQ(app->menu.status, "stale");  // closed: untouched
    const testsupport::Quads drawn = testsupport::read_quads(layer);
    // Centred at 0.68 H - 24, its text 9.6 px in and 4 px down.
    const testsupport::TextRun* message =
        drawn.text_at((1280.0f - 131.2f) / 2.0f + 9.6f, 0.68f * 720.0f - 20.0f);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text, "Railgun");
    // The minimap's square is found by its place: 1024 + 240 = 1264, 16 px from the right edge.
    EXPECT_FALSE(testsupport::read_quads(layer).rects_at(1024, 248, 240, 240).empty());
    app->menu.open = true;
    layer.reset(1280, 720);
    draw_2d_phase(*app, target);
    // The open menu is refreshed during the draw, so the idle download state clears the stale
    // text.
    EXPECT_EQ(app->menu.status, "");
    EXPECT_TRUE(testsupport::read_quads(layer).rects_at(1024, 248, 240, 240).empty());
}

}  // namespace
}  // namespace kr::engine
