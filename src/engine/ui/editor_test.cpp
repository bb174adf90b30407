// The prop editor on a windowless App: clicks on a fixed panel layout, picking with the
// crosshair, ed_spawn through the console, the world click's warnings and the mouse ray. The
// prop meshes are the headless registry's (name → radius); levels are a BrushWorld floor or a
// flat in-memory height field.
#include "engine/ui/editor.hpp"

#include <gtest/gtest.h>

#include <glm/matrix.hpp>

#include "engine/app/window_ops_test_util.hpp"
#include "engine/match/test_util.hpp"
#include "renderer/camera.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testsupport::LogCapture;
using testsupport::LogLine;
namespace ea = editor_action;

LogLine info(std::string text) { return {LogLevel::Info, "kr::app", std::move(text)}; }
LogLine warn(std::string text) { return {LogLevel::Warn, "kr::app", std::move(text)}; }

// A floor with its top at z = 0 over ±2048, the player at the origin looking 45° down along +x:
// the crosshair meets the floor at (40, 0, 0).
game::World floor_world() {
    testsupport::BrushWorld w;
    w.box({-2048, -2048, -16}, {2048, 2048, 0});
    return game::World::from_bsp(w.build());
}

std::unique_ptr<App> editor_app() {
    auto app = testing_match::make_solo_app();
    app->world = floor_world();
    app->player_move.origin = {0.0f, 0.0f, 0.0f};
    app->player_move.angles = {45.0f, 0.0f, 0.0f};
    app->headless_prop_radii.emplace();
    (*app->headless_prop_radii)["rock"] = 10.0f;
    app->editor_on = true;
    return app;
}

PlacedProp prop_at(glm::vec3 at, bool generated = false, std::string name = "rock") {
    PlacedProp p;
    p.name = std::move(name);
    p.position = at;
    p.generated = generated;
    return p;
}

std::vector<LogLine> console(App& app, std::string_view line) {
    app.commands->dispatch(line);
    return testing_match::run_batch(app, {});
}

TEST(EditorClickAction, RowsOfTheDrawnLayoutInPanelOrder) {
    const EditorPanel panel;
    // 1280 x 720: the panel spans x 984..1264. Three placed props, the middle one generated.
    const std::vector<PlacedProp> placed{prop_at({1, 2, 3}), prop_at({0, 0, 0}, true), prop_at({4, 5, 6})};
    const std::map<std::string, float> none;
    const std::map<std::string, float> two{{"b", 1.0f}, {"a", 2.0f}};
    struct Case {
        const std::map<std::string, float>* scales;
        float x, y;
        EditorAction want;
    };
    const Case cases[] = {
        {&none, 983.0f, 300.0f, ea::SpawnAtCursor{}},  // one pixel left of the panel
        {&none, 1265.0f, 60.0f, ea::None{}},           // beyond its right edge
        {&none, 1264.0f, 60.0f, ea::ImportGlb{}},      // on the right edge
        {&none, 984.0f, 50.0f, ea::ImportGlb{}},
        {&none, 1000.0f, 32.0f, ea::None{}},  // the title
        {&none, 1000.0f, 85.0f, ea::None{}},  // the loaded header
        // No loaded prop: the six actions start right under the header (L = 100).
        {&none, 1000.0f, 106.0f, ea::Scale{1.1f}},
        {&none, 1000.0f, 128.0f, ea::Scale{1.1f}},  // the shared edge: the upper row
        {&none, 1000.0f, 128.5f, ea::Scale{0.9090909f}},
        {&none, 1000.0f, 150.5f, ea::Rotate{15.0f}},
        {&none, 1000.0f, 172.5f, ea::Rotate{-15.0f}},
        {&none, 1000.0f, 194.5f, ea::ToggleAlign{}},
        {&none, 1000.0f, 216.5f, ea::Delete{}},
        {&none, 1000.0f, 245.0f, ea::Save{}},
        {&none, 1000.0f, 270.0f, ea::Load{}},
        {&none, 1000.0f, 290.0f, ea::Close{}},
        {&none, 1000.0f, 325.0f, ea::None{}},  // the placed header (P = 316)
        {&none, 1000.0f, 340.0f, ea::Select{0}},
        {&none, 1000.0f, 370.0f, ea::Select{2}},  // the generated prop has no row
        {&none, 1000.0f, 400.0f, ea::None{}},     // below the rows
        // Two loaded names in byte order from y = 100.
        {&two, 1000.0f, 100.0f, ea::SetActive{"a"}},
        {&two, 1000.0f, 122.0f, ea::SetActive{"a"}},
        {&two, 1000.0f, 123.0f, ea::SetActive{"b"}},
        {&two, 1000.0f, 150.0f, ea::Scale{1.1f}},
        {&two, 1000.0f, 384.0f, ea::Select{0}},
    };
    for (const Case& c : cases) {
        const EditorLayout layout = editor_layout(panel, 1280.0f, 720.0f, *c.scales, placed);
        EXPECT_EQ(editor_click_action(layout, panel, c.x, c.y), c.want) << c.x << "," << c.y;
    }
}

TEST(EditorClick, PanelRowsActOnTheRealIndices) {
    auto app = editor_app();
    app->placed_props = {prop_at({1, 2, 3}), prop_at({0, 0, 0}, true), prop_at({4, 5, 6})};
    const glm::vec2 size = app->inner_size();
    const float px = size.x - 296.0f;
    LogCapture log(LogLevel::Info);
    // 640 x 480; no loaded prop: the second placed row (real index 2) has its top at 360.
    app->editor_click(px + 10.0f, 365.0f);
    EXPECT_EQ(app->selected_prop, 2u);
    EXPECT_EQ(log.lines(), std::vector<LogLine>{info("editor: sélectionné #2 'rock' pos=(4,5,6)")});
    app->editor_click(px + 10.0f, 110.0f);  // scale +
    EXPECT_FLOAT_EQ(app->placed_props[2].scale, 1.1f);
    app->editor_click(px + 10.0f, 220.0f);  // delete
    EXPECT_EQ(app->placed_props.size(), 2u);
    EXPECT_FALSE(app->selected_prop);
}

// The mouse and F2 reach the editor while it is on; its panel's last buttons.
TEST(EditorClick, InputSetActiveToggleAlignAndClose) {
    auto app = editor_app();
    std::vector<std::string> calls;
    app->window_ops = std::make_unique<testing_app::FakeWindowOps>(calls);
    app->prop_scales["rock"] = 3.0f;
    const std::vector<PlacedProp> one{prop_at({40, 0, 0})};
    app->placed_props = one;
    const float px = app->inner_size().x - 296.0f;
    EventLoop loop;
    LogCapture log(LogLevel::Info);

    // Left press on the loaded row (top 100), right press and F2 pick.
    app->cursor_pos = {px + 10.0f, 105.0f};
    app->mouse_input(loop, {MouseButton::Left, true});
    app->mouse_input(loop, {MouseButton::Left, false});
    EXPECT_EQ(app->active_prop, "rock");
    app->mouse_input(loop, {MouseButton::Right, true});
    EXPECT_EQ(app->selected_prop, 0u);
    app->selected_prop.reset();
    app->key_input(loop, {"F2", NamedKey::Other, true, false});
    EXPECT_EQ(app->selected_prop, 0u);
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.lines()[0], info("editor: prop actif → 'rock' (clic en monde pour spawn)"));
    EXPECT_EQ(log.lines()[1], info("editor: ed_pick → #0 'rock' à 0u"));
    EXPECT_EQ(log.lines()[2], log.lines()[1]);
    EXPECT_FALSE(app->held.attack);

    // toggle align (group 1, row 4 at L + 6 + 4 rh, L = 122): nothing on a BSP level.
    const float align_y = 122.0f + 6.0f + 4.0f * 22.0f + 5.0f;
    app->editor_click(px + 10.0f, align_y);
    EXPECT_EQ(app->placed_props[0].align, 0u);
    app->world.reset();
    app->terrain = std::make_shared<terrain::Heightmap>(
        testsupport::make_heightmap(testsupport::centred_flat_spec(64, 16.0f)));
    app->editor_click(px + 10.0f, align_y);
    EXPECT_EQ(app->placed_props[0].align, 1u);
    EXPECT_EQ(app->placed_props[0].normal, glm::vec3(0.0f, 0.0f, 1.0f));

    // close editor (group 2, row 2 at L + 12 + 8 rh): off, and the mouse is grabbed.
    app->editor_click(px + 10.0f, 122.0f + 12.0f + 8.0f * 22.0f + 5.0f);
    EXPECT_FALSE(app->editor_on);
    EXPECT_EQ(calls.front(), "lock true");
}

TEST(EdPick, NearestUserPropWithinLessThan256Units) {
    // Offsets from where the crosshair meets the floor.
    struct Case {
        const char* what;
        std::vector<PlacedProp> props;
        std::optional<std::size_t> want;
        std::vector<LogLine> lines;
    };
    const Case cases[] = {
        {"nearest",
         {prop_at({0, 100, 0}), prop_at({0, 50, 0})},
         1,
         {info("editor: ed_pick → #1 'rock' à 50u")}},
        {"tie: the first",
         {prop_at({0, 50, 0}), prop_at({0, -50, 0})},
         0,
         {info("editor: ed_pick → #0 'rock' à 50u")}},
        {"exactly 256",
         {prop_at({0, 256, 0})},
         std::nullopt,
         {info("editor: ed_pick — aucun prop assez proche du crosshair (256u)")}},
        {"generated never",
         {prop_at({0, 0, 0}, true), prop_at({0, 200, 0})},
         1,
         {info("editor: ed_pick → #1 'rock' à 200u")}},
        {"only generated", {prop_at({0, 0, 0}, true)}, std::nullopt, {}},
        {"none", {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        auto app = editor_app();
        const auto hit = app->crosshair_hit();
        ASSERT_TRUE(hit);
        EXPECT_NEAR(hit->x, 40.0f, 0.2f);  // the trace stops just short of the floor
        app->placed_props = c.props;
        for (PlacedProp& p : app->placed_props) p.position += *hit;
        EXPECT_EQ(console(*app, "ed_pick"), c.lines) << c.what;
        EXPECT_EQ(app->selected_prop, c.want) << c.what;
    }

    // A BSP world without its tree is never hit.
    auto app = editor_app();
    app->world = testing_match::spawn_world({});
    app->placed_props = {prop_at({40, 0, 0})};
    EXPECT_FALSE(app->crosshair_hit());
    EXPECT_TRUE(console(*app, "ed_pick").empty());
    EXPECT_FALSE(app->selected_prop);
}

TEST(EdSpawn, ScaleRulesMeshesAndTheCrosshair) {
    struct Case {
        const char* line;
        bool auto_scale;
        float pitch;
        std::optional<float> want_scale;  // none: nothing placed
        LogLine line_logged;
    };
    const Case cases[] = {
        {"ed_spawn rock 2.5", true, 45.0f, 2.5f, info("editor: spawn 'rock' #0 pos=(40,0,0) scale=2.500")},
        {"ed_spawn rock", true, 45.0f, 3.0f, info("editor: spawn 'rock' #0 pos=(40,0,0) scale=3.000")},
        {"ed_spawn rock", false, 45.0f, 1.0f, info("editor: spawn 'rock' #0 pos=(40,0,0) scale=1.000")},
        {"ed_spawn rock 0", true, 45.0f, 0.001f, info("editor: spawn 'rock' #0 pos=(40,0,0) scale=0.001")},
        {"ed_spawn rock -3", false, 45.0f, 0.001f, info("editor: spawn 'rock' #0 pos=(40,0,0) scale=0.001")},
        {"ed_spawn ROCK", false, 45.0f, 1.0f, info("editor: spawn 'rock' #0 pos=(40,0,0) scale=1.000")},
        {"ed_spawn tree", true, 45.0f, std::nullopt,
         warn("editor: prop 'tree' non chargé. Utilise `ed_load_glb tree <chemin.glb>` d'abord.")},
        {"ed_spawn rock", true, -45.0f, std::nullopt, warn("editor: rien sous le crosshair (max 4096u)")},
    };
    for (const Case& c : cases) {
        auto app = editor_app();
        if (c.auto_scale) app->prop_scales["rock"] = 3.0f;
        app->player_move.angles.x = c.pitch;
        EXPECT_EQ(console(*app, c.line), std::vector<LogLine>{c.line_logged}) << c.line;
        if (!c.want_scale) {
            EXPECT_TRUE(app->placed_props.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(app->placed_props.size(), 1u) << c.line;
        EXPECT_FLOAT_EQ(app->placed_props[0].scale, *c.want_scale) << c.line;
        EXPECT_EQ(app->selected_prop, 0u);
        EXPECT_NEAR(app->placed_props[0].position.x, 40.0f, 0.2f);
    }

    // On terrain the height field is traced instead.
    auto app = editor_app();
    app->world.reset();
    app->terrain = std::make_shared<terrain::Heightmap>(
        testsupport::make_heightmap(testsupport::centred_flat_spec(64, 16.0f)));
    EXPECT_EQ(console(*app, "ed_spawn rock"),
              std::vector<LogLine>{info("editor: spawn 'rock' #0 pos=(40,0,0) scale=1.000")});
}

TEST(SpawnAtCursor, WarnsWithoutAnActivePropOrItsMesh) {
    auto app = editor_app();
    LogCapture log(LogLevel::Info);
    app->editor_click(10.0f, 10.0f);
    app->active_prop = "statue";
    app->editor_click(10.0f, 10.0f);
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{warn("editor: pas de prop actif (clique sur un nom dans la liste)"),
                                    warn("editor: prop 'statue' non chargé")}));
    EXPECT_TRUE(app->placed_props.empty());
}

TEST(MouseRay, TheCentrePixelFollowsTheCrosshair) {
    auto app = editor_app();
    const glm::vec3 eye(0.0f, 0.0f, 40.0f);
    renderer::Camera camera;
    camera.origin = eye;
    camera.angles = app->player_move.angles;
    camera.aspect = 640.0f / 480.0f;
    const auto d = mouse_ray(glm::inverse(camera.view_proj()), 320.0f, 240.0f, 640.0f, 480.0f, eye);
    ASSERT_TRUE(d);
    const LevelHit hit = app->trace_level(eye, eye + 8192.0f * *d, 0x6000001);
    ASSERT_LT(hit.fraction, 1.0f);
    const glm::vec3 at = eye + hit.fraction * 8192.0f * *d;
    const auto crosshair = app->crosshair_hit();
    ASSERT_TRUE(crosshair);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(at[k], (*crosshair)[k], 0.05f) << k;

    // A far-plane point at the eye itself is no ray.
    EXPECT_FALSE(mouse_ray(glm::mat4(0.0f), 320.0f, 240.0f, 640.0f, 480.0f, glm::vec3(0.0f)));
}

}  // namespace
}  // namespace kr::engine
