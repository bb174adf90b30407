/*
 * Checks the weapon tables and the shooting geometry with hand-placed bots and no game running.
 * bot_at builds a bot from just the fields the target scans read: origin, health and protection
 * time. The ray and homing tests pass a time of 1.0, so a bot protected until 5 or 9 is out of
 * play and the default of 0 is already over. Most tests walk a table of named cases and attach the
 * name to each failure.
 */
#include "game/weapon_fire.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kr::game {
namespace {

// Health may be 0 to make a dead bot; the maximum stays at 100 either way.
ArenaBot bot_at(glm::vec3 origin, std::int32_t health = 100, float protected_until = 0.0f) {
    ArenaBot bot;
    bot.move.origin = origin;
    bot.health = Health{health, 100};
    bot.spawn_protection_until = protected_until;
    return bot;
}

// Compares with a tolerance because the sine and cosine of 90 degrees are not exact in float, so
// an axis that should be 0 comes out as a tiny number.
void expect_near(glm::vec3 got, glm::vec3 want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

TEST(RayHitBot, HitGeometryTable) {
    // The ray starts 36 up, the height of a bot's centre above its origin. With origins at z = 0
    // the sideways offset is then the whole distance from the ray, so 27 and 29 lie either side of
    // the radius of 28.
    const glm::vec3 start{0, 0, 36};
    const glm::vec3 east{1, 0, 0};
    struct Case {
        std::string name;
        std::vector<ArenaBot> bots;
        // Stands for the distance to the first wall along the ray.
        float max_distance;
        std::optional<std::size_t> want;
        float distance;
    };
    const Case cases[] = {
        {"27 units off the centre hits", {bot_at({300, 27, 0})}, 4096, 0, 300},
        {"29 units off the centre misses", {bot_at({300, 29, 0})}, 4096, std::nullopt, 0},
        {"a wall before the bot", {bot_at({300, 0, 0})}, 250, std::nullopt, 0},
        {"behind the shooter", {bot_at({-50, 0, 0})}, 4096, std::nullopt, 0},
        {"the nearer bot wins", {bot_at({600, 0, 0}), bot_at({300, 10, 0})}, 4096, 1, 300},
        {"equal distances keep the earlier bot", {bot_at({300, 10, 0}), bot_at({300, -10, 0})}, 4096, 0, 300},
        {"dead and protected bots are passed",
         {bot_at({200, 0, 0}, 0), bot_at({250, 0, 0}, 100, 5.0f), bot_at({300, 0, 0})},
         4096,
         2,
         300},
    };
    for (const auto& c : cases) {
        const auto hit = ray_hit_bot(c.bots, start, east, c.max_distance, 1.0f);
        // Stops the test on a mismatch, because the lines below read both the hit and the expected
        // index.
        ASSERT_EQ(hit.has_value(), c.want.has_value()) << c.name;
        if (!hit) continue;
        EXPECT_EQ(hit->index, *c.want) << c.name;
        EXPECT_FLOAT_EQ(hit->distance, c.distance) << c.name;
        // The point lies on the ray and not at the bot: for the bot at y = 27 it is (300, 0, 36).
        expect_near(hit->point, start + east * c.distance, c.name);
    }
}

TEST(PelletDamage, QuadThenHeadTruncated) {
    // 80 × 4 = 320, then 320 × 3 / 2 = 480.
    EXPECT_EQ(pellet_damage(80, true, true), 480);
    EXPECT_EQ(pellet_damage(7, false, true), 10);  // 10.5 truncated
    EXPECT_EQ(pellet_damage(7, true, false), 28);
    EXPECT_EQ(pellet_damage(10, false, false), 10);
}

TEST(PickTarget, NearestLiveBotInTheCone) {
    const glm::vec3 eye{0, 0, 36};
    const glm::vec3 east{1, 0, 0};
    struct Case {
        std::string name;
        std::vector<ArenaBot> bots;
        std::optional<std::size_t> want;
    };
    // The eye is level with the centres, so the angle depends on x and y alone. (400, 400) lies at
    // 45 degrees with a cosine of 0.707, while (400, 230) gives 0.8669 against the limit of 0.866.
    // The two bots of the tie are both about 403 away.
    const Case cases[] = {
        {"nearest of two", {bot_at({800, 0, 0}), bot_at({400, 0, 0})}, 1},
        {"outside 30 degrees", {bot_at({400, 400, 0})}, std::nullopt},
        {"just inside 30 degrees", {bot_at({400, 230, 0})}, 0},
        {"beyond 1500", {bot_at({1501, 0, 0})}, std::nullopt},
        {"dead or protected", {bot_at({400, 0, 0}, 0), bot_at({500, 0, 0}, 100, 9.0f)}, std::nullopt},
        {"a tie keeps the earlier", {bot_at({400, 50, 0}), bot_at({400, -50, 0})}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(pick_target(c.bots, eye, east, 1.0f), c.want) << c.name;
}

// Each view uses a weapon with its own offsets. The gauntlet's (10, 5, 4) looking down becomes 10
// towards -z, 5 towards -y and 4 towards -x, as down along the view is then -x.
TEST(MuzzleOffset, AlongTheViewAxes) {
    const glm::vec3 eye{100, 200, 40};
    // Level view along +x: right is -y, up is +z.
    expect_near(muzzle_offset(eye, {0, 0, 0}, Weapon::Machinegun), eye + glm::vec3(28, -4, -4), "level");
    // Turned to +y: right is +x.
    expect_near(muzzle_offset(eye, {0, 90, 0}, Weapon::Rocketlauncher), eye + glm::vec3(6, 26, -5), "yaw 90");
    // Looking straight down: forward is -z, up is +x.
    expect_near(muzzle_offset(eye, {90, 0, 0}, Weapon::Gauntlet), eye + glm::vec3(-4, -5, -10), "pitch 90");
}

TEST(AutoswitchWeapon, FollowsThePreferenceOrder) {
    // Builds the ownership bit the same way as the function reads it, one above the weapon's
    // value.
    const auto bit = [](Weapon w) { return 1u << (value_of(w) + 1); };
    const auto ammo_with = [](std::initializer_list<std::pair<Weapon, std::int32_t>> counts) {
        // Nine weapons in slots 1 to 9; slot 0 stays unused. Weapons that are not listed have a
        // count of 0, which leaves them empty except for the gauntlet.
        std::array<std::int32_t, 10> a{};
        for (auto [w, n] : counts) a[value_of(w) + 1] = n;
        return a;
    };
    const std::uint32_t gauntlet_mg = bit(Weapon::Gauntlet) | bit(Weapon::Machinegun);
    struct Case {
        std::string name;
        std::uint32_t owned;
        std::array<std::int32_t, 10> ammo;
        Weapon current;
        std::optional<Weapon> want;
    };
    // The current weapon is passed over even when it is loaded. With the gauntlet in hand and
    // shells for both others, the machinegun wins by its place in the order, and an owned gauntlet
    // at count 0 is the last resort.
    const Case cases[] = {
        {"only the gauntlet is left", gauntlet_mg, ammo_with({}), Weapon::Machinegun, Weapon::Gauntlet},
        {"railgun before everything", gauntlet_mg | bit(Weapon::Railgun) | bit(Weapon::Rocketlauncher),
         ammo_with({{Weapon::Railgun, 1}, {Weapon::Rocketlauncher, 5}}), Weapon::Machinegun, Weapon::Railgun},
        {"an empty railgun is skipped", gauntlet_mg | bit(Weapon::Railgun) | bit(Weapon::Shotgun),
         ammo_with({{Weapon::Shotgun, 3}}), Weapon::Machinegun, Weapon::Shotgun},
        {"unowned ammo does not count", gauntlet_mg, ammo_with({{Weapon::Railgun, 10}}), Weapon::Machinegun,
         Weapon::Gauntlet},
        {"machinegun before grenades", gauntlet_mg | bit(Weapon::Grenadelauncher),
         ammo_with({{Weapon::Machinegun, 5}, {Weapon::Grenadelauncher, 5}}), Weapon::Gauntlet,
         Weapon::Machinegun},
        {"a negative gauntlet count leaves nothing", bit(Weapon::Gauntlet) | bit(Weapon::Machinegun),
         ammo_with({{Weapon::Gauntlet, -1}}), Weapon::Machinegun, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(autoswitch_weapon(c.owned, c.ammo, c.current), c.want) << c.name;
}

TEST(FireTables, ProjectileLooksAndAlternateCosts) {
    EXPECT_FALSE(projectile_look(Weapon::Railgun, false).has_value());
    const auto grenade = projectile_look(Weapon::Grenadelauncher, false);
    // The look is read through the optional below, so the test has to stop here if there is none.
    ASSERT_TRUE(grenade);
    EXPECT_TRUE(grenade->bounce);
    EXPECT_FALSE(projectile_look(Weapon::Grenadelauncher, true)->bounce);
    EXPECT_EQ(projectile_look(Weapon::Plasmagun, false)->model, ProjectileModelKind::Plasma);
    // These values also guard the row order: the neighbours of the machinegun's alternate row cost
    // 0 and 2, so a shifted table would show up here.
    EXPECT_EQ(fire_params(Weapon::Machinegun, true).ammo, 3);
    EXPECT_EQ(fire_params(Weapon::Shotgun, false).pellets, 11);
    EXPECT_EQ(fire_params(Weapon::Shotgun, true).pellets, 1);
    EXPECT_EQ(fire_params(Weapon::Gauntlet, true).range, 96.0f);
}

TEST(RecoilJitterUnit, StaysInTheUnitInterval) {
    // Zero is included because all its bits are 0 and it hashes to 0, the lower end of the range.
    for (float now : {0.0f, 0.001f, 1.5f, 123.456f, 1e6f}) {
        const float u = recoil_jitter_unit(now);
        EXPECT_GE(u, 0.0f) << now;
        EXPECT_LT(u, 1.0f) << now;
    }
    // Times a thousandth apart must give different values, or shots in quick succession would all
    // jerk the same way.
    EXPECT_NE(recoil_jitter_unit(1.0f), recoil_jitter_unit(1.001f));
}

}  // namespace
}  // namespace kr::game
