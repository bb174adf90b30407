// The menu end to end: an App on the real event loop under the display, driven by key events
// pushed into SDL's queue, picks the fixture map from the menu, then Escape reopens the menu.
#include <cstdlib>
#include <memory>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/window/event_loop.hpp"
#include "support/brush_world.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

void push_key(SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

TEST(MenuLoopGpu, KeysPickTheFixtureMapThenEscapeReopensTheMenu) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    testsupport::TempTree tree;
    tree.write("data/maps/fixture.bsp", testsupport::arena().bytes());
    auto vfs = std::make_shared<filesystem::Vfs>();
    ASSERT_TRUE(vfs->mount(tree.path("data")));
    const std::string config = tree.path("cfg").string();
    auto app =
        std::make_unique<App>(vfs, 640, 480, std::nullopt, net_request::Solo{}, false, 0, false, std::nullopt,
                              std::nullopt, [config](const char* name) -> std::optional<std::string> {
                                  // One frame per run: the automatic screenshot ends the loop.
                                  if (std::string_view(name) == "KR_AUTOSHOT") return "0";
                                  if (std::string_view(name) == "XDG_CONFIG_HOME") return config;
                                  return std::nullopt;
                              });
    // The built-in island comes first.
    ASSERT_EQ(app->menu.maps, (std::vector<std::string>{"maps/br_reunion.bsp", "maps/fixture.bsp"}));
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();

    // Enter on PLAY, Down twice to the fixture, Enter: queued before the window exists, so they
    // come first.
    push_key(SDL_SCANCODE_RETURN);
    push_key(SDL_SCANCODE_DOWN);
    push_key(SDL_SCANCODE_DOWN);
    push_key(SDL_SCANCODE_RETURN);
    run_event_loop(*app);
    ASSERT_TRUE(app->window);
    EXPECT_TRUE(app->world);
    EXPECT_FALSE(app->terrain);
    EXPECT_FALSE(app->menu.open);
    EXPECT_TRUE(app->menu.in_game);
    EXPECT_TRUE(app->mouse_captured);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);

    // Escape, then one more frame.
    app->auto_shot_taken = false;
    push_key(SDL_SCANCODE_ESCAPE);
    run_event_loop(*app);
    EXPECT_TRUE(app->menu.open);
    EXPECT_EQ(app->menu.page, MenuPage::Main);
    EXPECT_EQ(app->menu.row_count(), 4u);
    EXPECT_FALSE(app->mouse_captured);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);

    app.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace kr::engine
