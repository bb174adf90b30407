// SdlWindowOps: the screen-unit conversion alone, then a real SDL window under the display:
// desktop full screen, a resize to a physical size, and relative mouse mode.
#include <cstdlib>
#include <limits>

#include <SDL.h>
#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "engine/window/sdl_window_ops.hpp"

namespace kr::engine {
namespace {

// 801 * 1280 / 2560 = 400.5 gives 401, and 1 * 1000 / 3000 rounds to 0 before being raised to 1.
// The kHuge row checks that a side too big for int saturates.
TEST(ScreenUnits, PhysicalPixelsOverTheDrawableToWindowRatio) {
    struct Case {
        std::uint32_t w, h;
        std::array<int, 2> drawable, window;
        std::array<int, 2> want;
    };
    constexpr std::uint32_t kHuge = std::numeric_limits<std::uint32_t>::max();
    const Case cases[] = {
        {1600, 900, {1280, 720}, {1280, 720}, {1600, 900}},
        {1600, 900, {2560, 1440}, {1280, 720}, {800, 450}},
        {801, 601, {2560, 1440}, {1280, 720}, {401, 301}},  // halves round half away from zero
        {1, 1, {3000, 3000}, {1000, 1000}, {1, 1}},         // never below 1
        {1600, 900, {0, 0}, {1280, 720}, {1600, 900}},      // no drawable yet: as asked
        {kHuge, kHuge, {1, 1}, {1, 1}, {std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}},
    };
    for (const Case& c : cases) EXPECT_EQ(screen_units(c.w, c.h, c.drawable, c.window), c.want) << c.w;
}

// Events until `done` or a bounded number of rounds.
template <typename Done>
bool pump_until(Done done) {
    // At most 200 rounds of 10 ms, about two seconds, so a resize that never arrives fails the
    // test instead of hanging it.
    for (int i = 0; i < 200; ++i) {
        SDL_PumpEvents();
        if (done()) return true;
        SDL_Delay(10);
    }
    return done();
}

// Requests go through the App and not straight to the ops, so its own state, such as
// mouse_captured, is checked along with SDL's.
TEST(SdlWindowOpsGpu, FullScreenResizeAndRelativeMode) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    auto window = gpu::Window::create({.title = "kr-window-ops-test", .width = 320, .height = 240}, {});
    ASSERT_TRUE(window);
    auto app = testing_match::make_solo_app();
    app->window = window.value();
    app->window_ops = std::make_unique<SdlWindowOps>(app->window);
    SDL_Window* sdl = app->window->sdl();
    EventLoop loop;

    app->apply_menu_action(menu_action::ToggleFullscreen{}, loop);
    // The desktop flag includes the plain full screen bit plus one more, so the masked value is
    // compared with the whole flag. After leaving, testing the shared bit is enough.
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP);
    app->apply_menu_action(menu_action::ToggleFullscreen{}, loop);
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN, 0u);

    app->apply_menu_action(menu_action::ApplyResolution{800, 600}, loop);
    // A window manager may apply a resize later, so the size is polled while events are pumped.
    EXPECT_TRUE(pump_until([&] {
        const auto size = app->window->drawable_size();
        return size[0] == 800 && size[1] == 600;
    })) << app->window->drawable_size()[0]
        << "x" << app->window->drawable_size()[1];

    app->set_mouse_grab(true);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
    EXPECT_TRUE(app->mouse_captured);
    app->set_mouse_grab(false);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_FALSE(app->mouse_captured);
    // The ops hold their own shared reference to the window, so both are released here.
    app->window_ops.reset();
    app->window.reset();
}

}  // namespace
}  // namespace kr::engine
