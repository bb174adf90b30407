#include <gtest/gtest.h>

#include "engine/frame/overlays.hpp"
#include "engine/match/test_util.hpp"

namespace kr::engine {
namespace {

TEST(MenuStatus, OneLinePerDownloadState) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    struct Case {
        MapDlState state;
        std::string_view text;
    };
    const Case cases[] = {
        {map_dl::Idle{}, ""},
        {map_dl::Downloading{"dm7", 5 * kMiB / 2, 10 * kMiB}, "dm7 25%"},
        {map_dl::Downloading{"dm7", 999, 1000}, "dm7 99%"},
        {map_dl::Downloading{"dm7", 3000, 1000}, "dm7 300%"},  // received > total: no wrap
        {map_dl::Downloading{"big", ~0ull, 1}, "big 4294967295%"},
        {map_dl::Downloading{"dm7", 5000, 0}, "dm7 4KB"},
        {map_dl::Verifying{"dm7"}, "dm7 verifying"},
        {map_dl::Extracting{"dm7"}, "dm7 extracting"},
        {map_dl::Done{"dm7", "basekr/dm7.pk3"}, "dm7 OK"},
        {map_dl::Error{"dm7", "HTTP 404"}, "dm7 ERR: HTTP 404"},
    };
    for (const Case& c : cases) EXPECT_EQ(menu_status_text(c.state), c.text) << to_debug_string(c.state);
}

TEST(ScopeShown, OnlyZoomedWithTheRailgunAliveAndUncovered) {
    auto app = testing_match::make_solo_app();
    app->weapon = game::Weapon::Railgun;
    app->held.zoom = true;
    EXPECT_TRUE(scope_shown(*app));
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

}  // namespace
}  // namespace kr::engine
