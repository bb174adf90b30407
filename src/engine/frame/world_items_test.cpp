// The scene's world-item rules: beacons, the pickup prop table with its fallbacks, the flight
// orientation of projectiles and entities, and the placed-prop bases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/frame/scene.hpp"

namespace kr::engine {
namespace {

using game::PickupKind;
using game::Weapon;

// Compares unequal to everything, itself included, which the checks on broken input and on the
// kept transform rely on.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A misspelt name is recorded as a failure, and index 0 is returned so that the callers' array
// access stays in range.
std::size_t prop_named(std::string_view name) {
    for (std::size_t i = 0; i < kScenePropNames.size(); ++i) {
        if (kScenePropNames[i] == name) return i;
    }
    ADD_FAILURE() << "no prop " << name;
    return 0;
}

// A default ScenePropScales has nothing loaded. The scale of 1 merely marks a prop as present, as
// pickup_prop does not look at the value.
ScenePropScales only(std::initializer_list<std::string_view> names) {
    ScenePropScales out;
    for (const std::string_view name : names) out[prop_named(name)] = 1.0f;
    return out;
}

// The reverse of only(): it marks the whole set as loaded and then clears the named props. With an
// empty list nothing is missing.
ScenePropScales all_but(std::initializer_list<std::string_view> missing) {
    ScenePropScales out;
    out.fill(1.0f);
    for (const std::string_view name : missing) out[prop_named(name)].reset();
    return out;
}

// Builds a pickup from just the fields that the rules under test read. Amount and cap default to
// 0, which does no harm to weapons and powerups, whose table rows accept any amount.
game::MapPickup pickup(PickupKind kind, std::uint8_t sub_kind, std::int32_t amount = 0,
                       std::int32_t cap = 0) {
    game::MapPickup p;
    p.kind = kind;
    p.sub_kind = sub_kind;
    p.amount = amount;
    p.cap = cap;
    return p;
}

game::MapPickup weapon(Weapon w) { return pickup(PickupKind::Weapon, game::value_of(w)); }
// Repeats the rule that ammunition is numbered one above its weapon, so this must change together
// with the table's own ammo().
game::MapPickup ammo(Weapon w) {
    return pickup(PickupKind::Ammo, static_cast<std::uint8_t>(game::value_of(w) + 1));
}
game::MapPickup armour(std::int32_t amount) { return pickup(PickupKind::Armor, 0, amount); }
game::MapPickup powerup(game::Powerup p) { return pickup(PickupKind::Powerup, game::value_of(p)); }

// Covers three outcomes: a pickup's own prop, the ammunition prop standing in for a missing
// weapon, and no prop. The cases with a full set show which row comes first; those built with
// only() show that a fallback is reached, or that there is none.
TEST(ScenePickupProp, TheFirstAvailableRowElseTheMd3Model) {
    struct Case {
        std::string name;
        game::MapPickup pickup;
        ScenePropScales props;
        std::optional<std::string_view> want;  // none: the MD3 model
    };
    const Case cases[] = {
        {"railgun without its prop: no ammunition fallback", weapon(Weapon::Railgun),
         all_but({"railgun_pickup"}), std::nullopt},
        {"rocket launcher with only the rocket ammunition", weapon(Weapon::Rocketlauncher),
         only({"rocket_ammo"}), "rocket_ammo"},
        {"shard with only the heavy armour", armour(5), only({"big_armor"}), std::nullopt},
        {"shard", armour(5), all_but({}), "armor_shard"},
        {"combat armour", armour(50), all_but({}), "combat_armor"},
        {"heavy armour", armour(100), all_but({}), "big_armor"},
        {"an armour of another amount", armour(25), all_but({}), std::nullopt},
        {"machinegun", weapon(Weapon::Machinegun), all_but({}), "machinegun_pickup"},
        {"machinegun falls back to the crate", weapon(Weapon::Machinegun), all_but({"machinegun_pickup"}),
         "ammo_crate"},
        {"grenade launcher falls back", weapon(Weapon::Grenadelauncher), only({"grenade_ammo"}),
         "grenade_ammo"},
        {"lightning gun falls back", weapon(Weapon::Lightninggun), only({"lg_ammo"}), "lg_ammo"},
        {"plasma gun has no fallback", weapon(Weapon::Plasmagun), only({"cell_ammo"}), std::nullopt},
        {"cells", ammo(Weapon::Plasmagun), all_but({}), "cell_ammo"},
        {"slugs", ammo(Weapon::Railgun), all_but({}), "railgun_ammo"},
        {"shells", ammo(Weapon::Shotgun), all_but({}), "shotgun_ammo"},
        {"bfg ammunition", ammo(Weapon::Bfg), all_but({}), "bfg_ammo"},
        {"bfg", weapon(Weapon::Bfg), all_but({}), "bfg_pickup"},
        {"gauntlet", weapon(Weapon::Gauntlet), all_but({}), "gauntlet_pickup"},
        {"any health", pickup(PickupKind::Health, 0, 5, 100), all_but({}), "health_pack"},
        {"quad", powerup(game::Powerup::QuadDamage), all_but({}), "quad_pickup"},
        {"regeneration", powerup(game::Powerup::Regeneration), all_but({}), "regen_pickup"},
        {"haste has no prop", powerup(game::Powerup::Haste), all_but({}), std::nullopt},
        {"medkit", pickup(PickupKind::Holdable, game::value_of(game::Holdable::Medkit)), all_but({}),
         "medkit"},
        {"teleporter has no prop", pickup(PickupKind::Holdable, game::value_of(game::Holdable::Teleporter)),
         all_but({}), std::nullopt},
        {"nothing loaded", weapon(Weapon::Machinegun), ScenePropScales{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<std::size_t> got = pickup_prop(c.pickup, c.props);
        if (!c.want) {
            // The message dereferences got only when it holds a value, so a failure can name the
            // prop that was wrongly chosen.
            EXPECT_FALSE(got) << c.name << ": " << (got ? kScenePropNames[*got] : "");
        } else {
            // Stops the test here if nothing was found, since the next line dereferences the
            // result.
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(kScenePropNames[*got], *c.want) << c.name;
        }
    }
}

// Checks two separate lights for one pickup: the beacon, which many pickups lack, and the pickup's
// own colour, which is there even for unknown kinds. The two may differ, as for flight: a gold
// beacon over a violet light.
TEST(ScenePickupLights, BeaconsForMegaHealthHeavyArmourAndPowerups) {
    struct Case {
        std::string name;
        game::MapPickup pickup;
        std::optional<glm::vec3> beacon;
        glm::vec3 own;
    };
    // The two health cases differ in cap, 200 against 100, and it is the cap that earns the
    // beacon. Sub-kind 40 is meant to match no powerup: it still gets the general powerup beacon,
    // but the grey colour.
    const Case cases[] = {
        {"mega health",
         pickup(PickupKind::Health, 0, 100, 200),
         glm::vec3(0.4f, 1.0f, 0.55f),
         {0.3f, 1.0f, 0.4f}},
        {"small health", pickup(PickupKind::Health, 0, 25, 100), std::nullopt, {0.3f, 1.0f, 0.4f}},
        {"heavy armour", armour(100), glm::vec3(1.0f, 0.3f, 0.3f), {0.4f, 0.85f, 1.0f}},
        {"shard", armour(5), std::nullopt, {0.4f, 0.85f, 1.0f}},
        {"quad", powerup(game::Powerup::QuadDamage), glm::vec3(0.45f, 0.55f, 1.0f), {0.3f, 0.4f, 1.0f}},
        {"flight", powerup(game::Powerup::Flight), glm::vec3(1.0f, 0.85f, 0.4f), {0.85f, 0.4f, 1.0f}},
        {"weapon", weapon(Weapon::Railgun), std::nullopt, {1.0f, 0.85f, 0.3f}},
        {"ammunition", ammo(Weapon::Railgun), std::nullopt, {1.0f, 0.65f, 0.2f}},
        {"holdable", pickup(PickupKind::Holdable, 0), std::nullopt, {0.9f, 0.9f, 0.9f}},
        {"unknown powerup",
         pickup(PickupKind::Powerup, 40),
         glm::vec3(1.0f, 0.85f, 0.4f),
         {0.9f, 0.9f, 0.9f}},
    };
    for (const auto& c : cases) {
        const std::optional<SceneLight> beacon = pickup_beacon(c.pickup);
        EXPECT_EQ(beacon.has_value(), c.beacon.has_value()) << c.name;
        // The check above does not stop the test on a mismatch, so both sides must be tested
        // before they are dereferenced.
        if (beacon && c.beacon) {
            EXPECT_EQ(beacon->colour, *c.beacon) << c.name;
            EXPECT_EQ(beacon->radius, 260.0f) << c.name;
        }
        EXPECT_EQ(pickup_light_colour(c.pickup), c.own) << c.name;
    }
    // The loop compares colour and radius but not intensity, so the two powerup strengths are
    // checked here.
    EXPECT_EQ(pickup_beacon(powerup(game::Powerup::QuadDamage))->intensity, 4.0f);
    EXPECT_EQ(pickup_beacon(powerup(game::Powerup::Haste))->intensity, 3.5f);
}

// GLM indexes the column first and then the row; the loops visit all 16 elements.
bool finite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            if (!std::isfinite(m[c][r])) return false;
        }
    }
    return true;
}

// Each result must be a pure rotation plus the position: X along the velocity, a determinant of 1,
// and the translation passed through exactly.
TEST(SceneFlight, ModelXFollowsTheVelocityAndRestingShowsNoModel) {
    // Picked for the edges of the angle maths. Straight up and down have no yaw of their own,
    // 1e-30 squares to zero in a float so that x drops out of the speed, and 0.002 lies just above
    // the lowest speed of 0.001.
    const glm::vec3 velocities[] = {{900, 0, 0},   {0, -300, 0},   {100, 100, -50}, {0, 0, 700},
                                    {0, 0, -0.5f}, {1e-30f, 0, 5}, {0.002f, 0, 0}};
    for (const glm::vec3 v : velocities) {
        const auto m = velocity_transform({1, 2, 3}, v);
        ASSERT_TRUE(m) << v.x << " " << v.y << " " << v.z;
        ASSERT_TRUE(finite(*m)) << v.x << " " << v.y << " " << v.z;
        const glm::vec3 x{(*m)[0]};
        // Both vectors have length 1, so a dot product of 1 means the same direction; a model
        // flying backwards would give -1.
        EXPECT_NEAR(glm::dot(x, glm::normalize(v)), 1.0f, 1e-5f) << v.x << " " << v.y << " " << v.z;
        EXPECT_EQ(glm::vec3((*m)[3]), glm::vec3(1, 2, 3));
        EXPECT_NEAR(glm::determinant(*m), 1.0f, 1e-5f);
    }
    // Each component is below the limit and so is the length, about 0.0007. The cases after it
    // cover a standstill, a NaN speed and an infinite one, which are turned away by different
    // parts of the test in velocity_transform.
    EXPECT_FALSE(velocity_transform({}, {0.0005f, 0.0005f, 0}));
    EXPECT_FALSE(velocity_transform({}, {0, 0, 0}));
    EXPECT_FALSE(velocity_transform({}, {kNaN, 0, 0}));
    EXPECT_FALSE(velocity_transform({}, {std::numeric_limits<float>::infinity(), 0, 0}));

    // The snapshot entities: kind 4 and unknown kinds show nothing; a BFG ball flies the rocket.
    EXPECT_FALSE(entity_style(4));
    EXPECT_FALSE(entity_style(0));
    EXPECT_FALSE(entity_style(9));
    EXPECT_EQ(entity_style(5)->model, EntityModel::Rocket);
    EXPECT_EQ(entity_style(5)->light.radius, 180.0f);
    EXPECT_EQ(entity_style(3)->model, EntityModel::Grenade);
    EXPECT_EQ(entity_style(3)->light.intensity, 0.6f);
    EXPECT_EQ(projectile_light(Weapon::Plasmagun).radius, 90.0f);
    // The railgun has no case in projectile_light, so this pins the default radius.
    EXPECT_EQ(projectile_light(Weapon::Railgun).radius, 140.0f);
}

// The plain transform serves as the yardstick: an upward normal must reproduce it, and so must a
// normal that cannot be used. A usable slope must instead turn the model's Y onto the normal.
TEST(ScenePlacedProp, AnAlignedPropIsRightHandedAndPlainWhenTheNormalIsUp) {
    PlacedProp prop;
    prop.position = {10, 20, 30};
    prop.yaw = 0.7f;
    prop.scale = 2.5f;
    const glm::mat4 plain = prop_transform(2.5f, 0.7f, {10, 20, 30});
    // A positive determinant means the basis is not mirrored.
    EXPECT_GT(glm::determinant(plain), 0.0f);
    // Model Y up, X along the yaw.
    EXPECT_EQ(glm::vec3(plain[1]), glm::vec3(0, 0, 2.5f));
    EXPECT_NEAR(glm::vec3(plain[0]).x, 2.5f * std::cos(0.7f), 1e-6f);

    struct Case {
        std::string name;
        glm::vec3 normal;
        bool plain;
    };
    // 3e38 * 10 overflows to infinity. A normal along the yaw leaves no heading within the surface
    // and falls back to the plain form, while one across the yaw leaves the heading whole and lays
    // the prop against the wall. The 7 shows that the normal's length must not leak into the
    // scale.
    const Case cases[] = {
        {"up", {0, 0, 1}, true},
        {"up, not unit", {0, 0, 7}, true},
        {"zero", {0, 0, 0}, true},
        {"NaN", {kNaN, 0, 1}, true},
        {"beyond the range", {0, 0, 3e38f * 10.0f}, true},
        {"slope", {0.3f, -0.2f, 0.9f}, false},
        {"horizontal along the yaw", {std::cos(0.7f), std::sin(0.7f), 0}, true},
        {"horizontal across the yaw", {-std::sin(0.7f), std::cos(0.7f), 0}, false},
    };
    for (const auto& c : cases) {
        prop.align = 1;
        prop.normal = c.normal;
        const glm::mat4 m = placed_prop_transform(prop);
        ASSERT_TRUE(finite(m)) << c.name;
        // 2.5 cubed is 15.625 for the plain and the aligned form alike, so a lost scale or a
        // mirrored basis shows up in either.
        EXPECT_NEAR(glm::determinant(m), 2.5f * 2.5f * 2.5f, 1e-3f) << c.name;
        EXPECT_EQ(glm::vec3(m[3]), prop.position) << c.name;
        if (c.plain) {
            for (int i = 0; i < 3; ++i) {
                // Compared with a tolerance because the aligned path gets there by normalising and
                // a cross product, not by the plain formula.
                for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], plain[i][j], 1e-5f) << c.name;
            }
        } else {
            // Column 1 is the model's Y at scale 2.5, so its dot product with the unit normal
            // reaches 2.5 when the two line up.
            EXPECT_NEAR(glm::dot(glm::vec3(m[1]), glm::normalize(c.normal)), 2.5f, 1e-5f) << c.name;
        }
    }
    // Not aligned: the plain form whatever the normal.
    prop.align = 0;
    prop.normal = {1, 0, 0};
    // Exact equality holds because this path hands the same three values to prop_transform.
    EXPECT_EQ(placed_prop_transform(prop), plain);
}

// One slot is reused for the whole test. Each call is compared with a fresh calculation, so a
// field that the slot failed to watch would show up as a stale matrix.
TEST(ScenePlacedProp, TheKeptTransformFollowsEveryChangeOfPlacement) {
    PlacedProp prop;
    prop.align = 1;
    prop.normal = {0.3f, -0.2f, 0.9f};
    prop.position = {10, 20, 30};
    prop.yaw = 0.7f;
    prop.scale = 2.5f;
    PlacedPropTransform slot;
    // The first call meets an untouched slot and must calculate rather than hand back its initial
    // contents.
    EXPECT_EQ(cached_placed_prop_transform(slot, prop), placed_prop_transform(prop));
    // The element type is spelled out so that the captureless lambdas convert to one function
    // pointer type. The changes pile up on the same prop, so their order matters: the normal has
    // to change while align is still 1, or it would have no effect on the matrix.
    const auto changes = std::to_array<void (*)(PlacedProp&)>({
        [](PlacedProp& p) { p.position.z += 1.0f; }, [](PlacedProp& p) { p.yaw = 1.2f; },
        [](PlacedProp& p) { p.scale = 0.5f; },
        [](PlacedProp& p) {
            p.normal = {0, 0.4f, 1};
        },
        [](PlacedProp& p) { p.align = 0; },
        [](PlacedProp& p) { p.name = "renamed"; },  // the name is not part of the placement
    });
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Alters the prop between two calls on the same slot, so the slot still holds the
        // placement from the step before.
        changes[i](prop);
        EXPECT_EQ(cached_placed_prop_transform(slot, prop), placed_prop_transform(prop)) << i;
    }
    // A NaN placement is never taken for the kept one.
    prop.yaw = kNaN;
    (void)cached_placed_prop_transform(slot, prop);
    // The slot has just seen a NaN yaw, whose matrix could not be compared as equal even to
    // itself, hence the discarded result. A usable yaw must then bring a fresh matrix and not the
    // NaN one.
    prop.yaw = 0.3f;
    EXPECT_EQ(cached_placed_prop_transform(slot, prop), placed_prop_transform(prop));
}

}  // namespace
}  // namespace kr::engine
