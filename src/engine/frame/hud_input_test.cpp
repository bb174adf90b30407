#include <gtest/gtest.h>

#include "engine/frame/hud_input.hpp"
#include "engine/match/test_util.hpp"

namespace kr::engine {
namespace {

TEST(HudInput, MapsTheAppsFieldsForTheHud) {
    auto app = testing_match::make_solo_app();
    app->game_time = 10.0f;
    app->match_clock_origin = 3.0f;
    app->respawn_at = 9.0f;  // overdue: never a negative countdown
    app->powerups[0] = 25.5f;
    app->powerups[3] = 8.0f;  // expired, not yet cleared
    app->hit_marker_until = 10.1f;
    app->player_move.velocity = {3, 4, 100};
    app->ammo[game::value_of(game::Weapon::Railgun) + 1] = 7;

    struct Case {
        game::Weapon weapon;
        std::string_view name;
        std::optional<std::int32_t> ammo;
        std::uint8_t number;
    };
    const Case cases[] = {{game::Weapon::Gauntlet, "gauntlet", std::nullopt, 1},
                          {game::Weapon::Railgun, "railgun", 7, 7}};
    for (const auto& c : cases) {
        app->weapon = c.weapon;
        const HudInput in = hud_input(*app);
        EXPECT_EQ(in.weapon_name, c.name);
        EXPECT_EQ(in.weapon_ammo, c.ammo) << c.name;
        EXPECT_EQ(in.weapon_number, c.number) << c.name;
    }
    const HudInput in = hud_input(*app);
    EXPECT_TRUE(in.respawn_pending);
    EXPECT_EQ(in.respawn_in, 0.0f);
    EXPECT_TRUE(in.hit_confirm);
    EXPECT_FLOAT_EQ(in.match_time_left, 293.0f);
    EXPECT_EQ(in.powerup_timers[0].active, 1u);
    EXPECT_FLOAT_EQ(in.powerup_timers[0].seconds_left, 15.5f);
    EXPECT_EQ(in.powerup_timers[3].active, 0u);
    EXPECT_EQ(in.powerup_timers[1].active, 0u);
    EXPECT_FLOAT_EQ(in.horizontal_speed, 5.0f);
    EXPECT_EQ(in.health, 100);
    EXPECT_EQ(in.match_result, nullptr);
}

}  // namespace
}  // namespace kr::engine
