/*
 * Pins the value and name of every item enum against lists written out in the test, so that
 * reordering an enum or a table shows up as a failure. The first test walks the valid values up to
 * each count, and the second tries values at and beyond the end.
 */
#include "game/items.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace kr::game {
namespace {

TEST(ItemEnums, ValuesAndNamesFollowTheListOrder) {
    const char* weapons[] = {"Gauntlet",        "Machinegun",     "Shotgun",
                             "Grenadelauncher", "Rocketlauncher", "Lightninggun",
                             "Railgun",         "Plasmagun",      "Bfg"};
    const char* short_names[] = {"gauntlet",  "machinegun", "shotgun", "grenade", "rocket",
                                 "lightning", "railgun",    "plasma",  "bfg"};
    for (std::uint8_t v = 0; v < kWeaponCount; ++v) {
        const auto w = weapon_from_value(v);
        // Stops the test here on an empty optional, before the lines below dereference it.
        ASSERT_TRUE(w);
        EXPECT_EQ(value_of(*w), v);
        // kAllWeapons is a separate list, so its order is checked against the values as well.
        EXPECT_EQ(kAllWeapons[v], *w);
        // Formatting goes through the fmt formatter, which calls to_string, so one check covers
        // both.
        EXPECT_EQ(fmt::format("{}", *w), weapons[v]);
        EXPECT_EQ(weapon_short_name(*w), short_names[v]);
    }
    const char* powerups[] = {"QuadDamage", "Haste", "Regeneration", "BattleSuit", "Invisibility", "Flight"};
    // The dereference relies on every value below kPowerupCount being accepted.
    for (std::uint8_t v = 0; v < kPowerupCount; ++v)
        EXPECT_EQ(to_string(*powerup_from_value(v)), powerups[v]);
    EXPECT_EQ(to_string(*holdable_from_value(0)), "Medkit");
    EXPECT_EQ(to_string(*holdable_from_value(1)), "Teleporter");

    const char* kinds[] = {
        "HealthSmall",   "HealthMed",   "HealthLarge",  "HealthMega",   "ArmorShard",        "ArmorCombat",
        "ArmorBody",     "PowerupQuad", "PowerupHaste", "PowerupRegen", "PowerupBattleSuit", "PowerupInvis",
        "PowerupFlight", "AmmoBullets", "AmmoShells",   "AmmoGrenades", "AmmoRockets",       "AmmoLightning",
        "AmmoSlugs",     "AmmoCells",   "AmmoBfg"};
    for (std::uint8_t v = 0; v < kItemKindCount; ++v) {
        EXPECT_EQ(value_of(*item_kind_from_value(v)), v);
        EXPECT_EQ(fmt::format("{}", *item_kind_from_value(v)), kinds[v]);
    }
}

TEST(ItemEnums, ValuesPastTheLastAreRefused) {
    // Each number equals that enum's count and so is the first value refused; the last weapon,
    // Bfg, is 8.
    EXPECT_FALSE(weapon_from_value(9));
    EXPECT_FALSE(powerup_from_value(6));
    EXPECT_FALSE(holdable_from_value(2));
    EXPECT_FALSE(item_kind_from_value(21));
    // The largest byte, far from the boundary, is refused too.
    EXPECT_FALSE(item_kind_from_value(255));
    // A stray byte cast to the enum still prints without reading past the table.
    EXPECT_EQ(to_string(static_cast<Weapon>(200)), "?");
}

}  // namespace
}  // namespace kr::game
