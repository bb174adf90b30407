/*
 * Checks weapon cycling, direct selection, the weapon-back toggle and the refire wait on a solo
 * App without a window. A test sets the App's public state directly (owned bits, held weapon, game
 * time, powerup ends), calls one of the weapon methods and reads the resulting fields. Log capture
 * shows whether a switch was announced. Several expectations rest on a fresh App holding the
 * Machinegun, owning the Gauntlet as well, and having next_fire_at at 0.
 */
#include <gtest/gtest.h>

#include "engine/match/test_util.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using game::Weapon;
using testing_match::make_solo_app;

// Folds the list into the bit mask that App::owned_weapons uses; a weapon listed twice changes
// nothing, because the bits are or-ed.
std::uint32_t owned(std::initializer_list<Weapon> weapons) {
    std::uint32_t bits = 0;
    for (const auto w : weapons) bits |= App::weapon_bit(w);
    return bits;
}

TEST(NextWeapon, CyclesThroughOwnedWeapons) {
    struct Case {
        std::uint32_t owned;
        Weapon holding;
        int step;
        Weapon want;
    };
    // The expected neighbours follow the order of game::kAllWeapons, not the order of this list.
    const auto three = owned({Weapon::Gauntlet, Weapon::Shotgun, Weapon::Railgun});
    const Case cases[] = {
        {three, Weapon::Gauntlet, +1, Weapon::Shotgun},
        {three, Weapon::Railgun, +1, Weapon::Gauntlet},  // wraps forward
        {three, Weapon::Gauntlet, -1, Weapon::Railgun},  // wraps backward
        {three, Weapon::Shotgun, -1, Weapon::Gauntlet},
        {owned({Weapon::Machinegun}), Weapon::Machinegun, +1, Weapon::Machinegun},  // alone
        // Holding a weapon no longer owned: counted from position 0.
        {three, Weapon::Bfg, +1, Weapon::Shotgun},
        {three, Weapon::Bfg, -1, Weapon::Railgun},
    };
    // A new App for each row keeps the switch made by one case out of the next.
    for (const auto& c : cases) {
        auto app = make_solo_app();
        app->owned_weapons = c.owned;
        app->weapon = c.holding;
        app->previous_weapon = c.holding;
        app->next_weapon(c.step);
        EXPECT_EQ(app->weapon, c.want) << game::to_string(c.holding) << " " << c.step;
    }
}

TEST(NextWeapon, NothingToSwitchToLogsNothing) {
    auto app = make_solo_app();
    app->owned_weapons = owned({Weapon::Machinegun});
    app->game_time = 3.0f;
    // Captures from Trace up, so even a low-level message under this target would fail the test.
    testsupport::LogCapture capture(common::LogLevel::Trace);
    app->next_weapon(+1);
    EXPECT_TRUE(capture.texts("kr::app").empty());
    // A switch at game time 3.0 would have moved this to 3.1; 0 shows that select_weapon made no
    // change.
    EXPECT_EQ(app->next_fire_at, 0.0f);
}

TEST(SelectWeapon, SwitchesOwnedWeaponsOnly) {
    auto app = make_solo_app();
    app->game_time = 7.0f;
    app->held.attack = true;
    app->held.zoom = true;

    // The current weapon and an unowned one change nothing.
    app->select_weapon(Weapon::Machinegun);
    // The Railgun is not among the starting weapons, so this call ends at the ownership check.
    app->select_weapon(Weapon::Railgun);
    EXPECT_EQ(app->previous_weapon, Weapon::Machinegun);
    EXPECT_EQ(app->next_fire_at, 0.0f);
    EXPECT_TRUE(app->held.attack && app->held.zoom);

    testsupport::LogCapture capture(common::LogLevel::Info);
    app->select_weapon(Weapon::Gauntlet);
    EXPECT_EQ(app->weapon, Weapon::Gauntlet);
    EXPECT_EQ(app->previous_weapon, Weapon::Machinegun);
    // Game time 7.0 plus the switch delay of 0.1 s.
    EXPECT_FLOAT_EQ(app->next_fire_at, 7.1f);
    EXPECT_EQ(app->weapon_switch_time, 7.0f);
    EXPECT_FALSE(app->held.attack || app->held.zoom);
    EXPECT_TRUE(capture.contains(common::LogLevel::Info, "weapon → gauntlet"));
}

TEST(PreviousWeapon, TogglesBetweenTwoWeapons) {
    auto app = make_solo_app();
    // Or-ing keeps the starting weapons, so the Machinegun stays owned and can be returned to.
    app->owned_weapons |= App::weapon_bit(Weapon::Rocketlauncher);
    app->select_weapon(Weapon::Rocketlauncher);
    app->select_previous_weapon();
    EXPECT_EQ(app->weapon, Weapon::Machinegun);
    app->select_previous_weapon();
    EXPECT_EQ(app->weapon, Weapon::Rocketlauncher);

    // A previous weapon that is gone is not taken back.
    app->owned_weapons &= ~App::weapon_bit(Weapon::Machinegun);
    // previous_weapon still names the Machinegun here, so it is the ownership check that refuses
    // the switch.
    app->select_previous_weapon();
    EXPECT_EQ(app->weapon, Weapon::Rocketlauncher);
}

TEST(Refire, HasteShortensTheMachinegunWait) {
    auto app = make_solo_app();
    app->game_time = 10.0f;
    app->apply_refire(true);
    EXPECT_FLOAT_EQ(app->next_fire_at, 10.1f);
    app->powerups[game::value_of(game::Powerup::Haste)] = 20.0f;
    app->apply_refire(true);
    // Haste scales the wait of 0.1 s to about 0.077 s, so the next shot is due near 10.077.
    EXPECT_FLOAT_EQ(app->next_fire_at, 10.0f + 0.1f * 0.7692308f);
    app->apply_refire(false);
    // Passing false selects the wait after an attempt that fired nothing: 0.2 s here, although
    // Haste still runs until 20.
    EXPECT_FLOAT_EQ(app->next_fire_at, 10.2f);
    // An expired Haste no longer counts.
    app->powerups[game::value_of(game::Powerup::Haste)] = 10.0f;
    // The end time equals game_time exactly, which checks the strict comparison in powerup_active.
    app->apply_refire(true);
    EXPECT_FLOAT_EQ(app->next_fire_at, 10.1f);
}

}  // namespace
}  // namespace kr::engine
