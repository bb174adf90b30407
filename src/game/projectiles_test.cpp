/*
 * Checks step_projectile against a box room, a flat height field or no level at all. Builders make
 * a projectile and a Scene, context() ties the Scene and an Outputs into one ProjectileContext,
 * and the tests compare the changed projectile and the filled lists with values worked out by
 * hand. The context only refers to the bots and the output lists, so Scene and Outputs must
 * outlive it. Tests with several steps build a new context for each to move the clock, while the
 * projectile and the lists carry over.
 */
#include "game/projectiles.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/brush_world.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::game {
namespace {

// The box room: floor top at z = 0, inner wall faces at +-496, ceiling at 512.
const collision::CollisionWorld& room() {
    // Built on the first call and kept for the whole run, so the address stored in a Scene stays
    // valid.
    static const auto world = collision::CollisionWorld::from_bsp(testsupport::arena().build());
    return world;
}

// Hits are measured to the body's centre, 36 above this origin, which is why most rockets here fly
// at z = 36.
ArenaBot bot_at(std::uint32_t id, glm::vec3 origin, std::int32_t health = 100, float protected_until = 0.0f) {
    ArenaBot bot;
    bot.id = id;
    bot.move.origin = origin;
    bot.health = Health{health, 100};
    bot.spawn_protection_until = protected_until;
    return bot;
}

// Expiry at 100 lies beyond every clock used here, so unless a test sets its own time these
// projectiles end only by hitting something.
Projectile rocket(glm::vec3 position, glm::vec3 velocity, ProjectileOwner owner = ProjectileOwner::Player) {
    Projectile p;
    p.owner_kind = owner;
    p.owner_id = owner == ProjectileOwner::Bot ? 42u : 0u;
    p.position = position;
    p.velocity = velocity;
    p.damage = 100;
    p.splash_damage = 100;
    p.splash_radius = 120.0f;
    p.expire_time = 100.0f;
    p.weapon = Weapon::Rocketlauncher;
    return p;
}

// Gravity of 800 adds 8 units/s downward in a step of 0.01 s, so the table's starting speeds of
// 292 and 42 reach the floor as 300 and 50.
Projectile grenade(glm::vec3 position, glm::vec3 velocity) {
    Projectile p = rocket(position, velocity);
    p.weapon = Weapon::Grenadelauncher;
    p.gravity = 800.0f;
    p.bounce = 1;
    return p;
}

struct Outputs {
    std::vector<Detonation> detonations;
    std::vector<TrailPuff> puffs;
    std::vector<glm::vec3> spiral;
};

// The player is far below the room unless a case places him. A terrain case must set world to
// null, because the terrain is used only without a collision world.
struct Scene {
    std::vector<ArenaBot> bots;
    glm::vec3 player_origin{0.0f, 0.0f, -1000.0f};
    std::int32_t player_health = 100;
    float player_protected_until = 0.0f;
    const collision::CollisionWorld* world = &room();
    const terrain::Heightmap* terrain = nullptr;
};

Scene with_bots(std::vector<ArenaBot> bots) {
    Scene s;
    s.bots = std::move(bots);
    return s;
}

Scene with_player(glm::vec3 origin, std::int32_t health, float protected_until) {
    Scene s;
    s.player_origin = origin;
    s.player_health = health;
    s.player_protected_until = protected_until;
    return s;
}

Scene without_level() {
    Scene s;
    s.world = nullptr;
    return s;
}

// The braces fill the context by position, so their order must follow the fields of
// ProjectileContext. Player values are copied, but bots are seen through a span, so a later change
// to a bot's health shows in an existing context.
ProjectileContext context(const Scene& s, Outputs& out, float now, float dt) {
    return ProjectileContext{
        now,     dt,        s.bots,          s.player_origin, s.player_health, s.player_protected_until,
        s.world, s.terrain, out.detonations, out.puffs,       out.spiral};
}

void expect_near(glm::vec3 got, glm::vec3 want, float tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

TEST(StepProjectile, FlightTable) {
    const glm::vec3 east{900.0f, 0.0f, 0.0f};
    struct Case {
        std::string name;
        Projectile projectile;
        Scene scene;
        float dt;
        bool keep;
        std::optional<DetonationHit> hit;  // none: no detonation
        std::uint32_t target_id;
        glm::vec3 where;     // detonation point, or the projectile's new position
        glm::vec3 velocity;  // the projectile's velocity after the step (kept ones)
        glm::vec3 normal;
    };
    // The heightmap is static because the Scene keeps only its address, which must stay valid
    // after this lambda returns.
    const Scene flat_terrain_scene = [] {
        testsupport::HeightmapSpec spec;
        spec.width = 64;
        spec.height = 64;
        spec.units_per_sample = 32.0f;
        spec.origin_x = -1024.0f;
        spec.origin_y = -1024.0f;
        static const auto hm = testsupport::make_heightmap(spec);
        Scene s;
        s.world = nullptr;
        s.terrain = &hm;
        return s;
    }();
    // At 900 units/s a step of 0.5 s covers 450 units, so a free rocket from x = -200 ends at 250.
    // Body hits are expected at the path's closest point to the centre, not where it enters the
    // 28-unit sphere. The wall case relies on this: the bot at x = 520 is within reach from 492,
    // before the trace stops at 495.875, yet the wall must win. A bounce keeps 0.65 of the speed,
    // 300 × 0.65 = 195, while the 32.5 left of 50 must become rest.
    const Case cases[] = {
        {"passes 27 units from a bot: hits it",
         rocket({-200, 0, 36}, east),
         with_bots({bot_at(5, {0, 27, 0})}),
         0.5f,
         false,
         DetonationHit::Bot,
         5,
         {0, 0, 36},
         {},
         {0, 0, 0}},
        {"passes 29 units from a bot: flies on",
         rocket({-200, 0, 36}, east),
         with_bots({bot_at(5, {0, 29, 0})}),
         0.5f,
         true,
         std::nullopt,
         0,
         {250, 0, 36},
         east,
         {}},
        {"the nearer of two bots wins, whatever the list order",
         rocket({-200, 0, 36}, east),
         with_bots({bot_at(1, {150, 0, 0}), bot_at(2, {50, 10, 0})}),
         0.5f,
         false,
         DetonationHit::Bot,
         2,
         {50, 0, 36},
         {},
         {0, 0, 0}},
        {"dead and spawn-protected bots are not targets",
         rocket({-200, 0, 36}, east),
         with_bots({bot_at(1, {0, 0, 0}, 0), bot_at(2, {100, 0, 0}, 100, 10.0f)}),
         0.5f,
         true,
         std::nullopt,
         0,
         {250, 0, 36},
         east,
         {}},
        {"a wall before the bot it would pass",
         rocket({400, 0, 36}, east),
         with_bots({bot_at(5, {520, 0, 0})}),
         0.5f,
         false,
         DetonationHit::None,
         0,
         {495.875f, 0, 36},  // traces stop 0.125 short of the wall
         {},
         {-1, 0, 0}},
        {"a grenade at 300 straight down bounces up at 195",
         grenade({0, 0, 2}, {0, 0, -292}),
         Scene{},
         0.01f,
         true,
         std::nullopt,
         0,
         {0, 0, 0.25f},  // the trace stops 0.125 short of the floor, then lifted 0.125
         {0, 0, 195},
         {}},
        {"a grenade at 50 stops on the floor",
         grenade({0, 0, 0.3f}, {0, 0, -42}),
         Scene{},
         0.01f,
         true,
         std::nullopt,
         0,
         {0, 0, 0.25f},
         {0, 0, 0},
         {}},
        {"a bot's rocket passes through bots",
         rocket({-200, 0, 36}, east, ProjectileOwner::Bot),
         with_bots({bot_at(5, {0, 0, 0})}),
         0.5f,
         true,
         std::nullopt,
         0,
         {250, 0, 36},
         east,
         {}},
        {"a bot's rocket passes through a protected player",
         rocket({-200, 0, 36}, east, ProjectileOwner::Bot),
         with_player({0, 0, 0}, 100, 10.0f),
         0.5f,
         true,
         std::nullopt,
         0,
         {250, 0, 36},
         east,
         {}},
        {"a bot's rocket hits the unprotected player",
         rocket({-200, 0, 36}, east, ProjectileOwner::Bot),
         with_player({0, 20, 0}, 100, 0.0f),
         0.5f,
         false,
         DetonationHit::Player,
         0,
         {0, 0, 36},
         {},
         {0, 0, 0}},
        {"a bot's rocket passes a dead player",
         rocket({-200, 0, 36}, east, ProjectileOwner::Bot),
         with_player({0, 0, 0}, 0, 0.0f),
         0.5f,
         true,
         std::nullopt,
         0,
         {250, 0, 36},
         east,
         {}},
        {"without a level nothing stops it but bodies",
         rocket({400, 0, 36}, east),
         without_level(),
         0.5f,
         true,
         std::nullopt,
         0,
         {850, 0, 36},
         east,
         {}},
        {"into flat terrain",
         rocket({0, 0, 100}, {0, 0, -900}),
         flat_terrain_scene,
         0.5f,
         false,
         DetonationHit::None,
         0,
         {0, 0, 0},
         {},
         {0, 0, 1}},
    };
    for (const auto& c : cases) {
        Outputs out;
        // At a clock of 1, protection until 10 is still in force and protection until 0 is over.
        auto ctx = context(c.scene, out, 1.0f, c.dt);
        Projectile p = c.projectile;
        EXPECT_EQ(step_projectile(p, ctx), c.keep) << c.name;
        if (!c.hit) {
            EXPECT_TRUE(out.detonations.empty()) << c.name;
            expect_near(p.position, c.where, 0.05f, c.name);
            expect_near(p.velocity, c.velocity, 0.05f, c.name);
            continue;
        }
        ASSERT_EQ(out.detonations.size(), 1u) << c.name;
        const Detonation& d = out.detonations[0];
        EXPECT_EQ(d.hit, *c.hit) << c.name;
        EXPECT_EQ(d.target_id, c.target_id) << c.name;
        expect_near(d.position, c.where, 0.05f, c.name);
        expect_near(d.normal, c.normal, 1e-4f, c.name);
        EXPECT_EQ(d.damage, *c.hit == DetonationHit::None ? 0 : 100) << c.name;
        EXPECT_EQ(d.splash_damage, 100) << c.name;
        EXPECT_EQ(d.owner_kind, c.projectile.owner_kind) << c.name;
        EXPECT_EQ(d.owner_id, c.projectile.owner_id) << c.name;
        // The starting direction serves as the expected one because no row that detonates uses the
        // grenade's gravity or a homing target.
        expect_near(d.direction, glm::normalize(c.projectile.velocity), 1e-4f, c.name);
        EXPECT_TRUE(out.puffs.empty()) << c.name;
    }
}

TEST(StepProjectile, ExpiryDetonatesInPlaceFacingUp) {
    Scene scene;
    Outputs out;
    auto ctx = context(scene, out, 5.0f, 0.016f);
    Projectile p = rocket({10, 20, 30}, {900, 0, 0});
    // Equal to the clock, so life ends at expire_time itself, not after it. The exact position
    // below shows that expiry comes before movement, which would have carried the rocket 900 ×
    // 0.016 = 14.4 units.
    p.expire_time = 5.0f;
    EXPECT_FALSE(step_projectile(p, ctx));
    ASSERT_EQ(out.detonations.size(), 1u);
    EXPECT_EQ(out.detonations[0].hit, DetonationHit::None);
    EXPECT_EQ(out.detonations[0].position, glm::vec3(10, 20, 30));
    EXPECT_EQ(out.detonations[0].direction, glm::vec3(0, 0, 1));
    EXPECT_EQ(out.detonations[0].normal, glm::vec3(0));
    EXPECT_EQ(out.detonations[0].damage, 0);
}

TEST(StepProjectile, RestingGrenadeStaysPutUntilItExpires) {
    Scene scene;
    Outputs out;
    Projectile p = grenade({0, 0, 0.3f}, {0, 0, -42});
    p.expire_time = 2.0f;
    float now = 0.0f;
    // Runs past the expiry at 2 s, so a grenade that failed to expire would leave the list empty
    // and fail below.
    for (; now < 2.1f; now += 1.0f / 60.0f) {
        auto ctx = context(scene, out, now, 1.0f / 60.0f);
        if (!step_projectile(p, ctx)) break;
        ASSERT_GE(p.position.z, 0.0f);
        ASSERT_LT(p.position.z, 0.5f);
    }
    ASSERT_EQ(out.detonations.size(), 1u);
    EXPECT_NEAR(out.detonations[0].position.z, p.position.z, 1e-6f);
}

TEST(StepProjectile, HomingTurnsFullyWhenFourDtReachesOne) {
    Scene scene = with_bots({bot_at(9, {0, 300, 0})});
    Outputs out;
    // With dt = 0.25 the turn factor 4·dt is 1, so the velocity points straight at the bot's
    // centre, (0, 300, 36), at the same speed of 900. The turn comes before the move: 900 × 0.25 =
    // 225 along y and nothing along x, still 75 short of the centre and so no hit.
    auto ctx = context(scene, out, 1.0f, 0.25f);
    Projectile p = rocket({0, 0, 36}, {900, 0, 0});
    p.homing_target = 9;
    EXPECT_TRUE(step_projectile(p, ctx));
    expect_near(p.velocity, {0, 900, 0}, 0.01f, "velocity");
    expect_near(p.position, {0, 225, 36}, 0.01f, "position");
    EXPECT_EQ(p.homing_target, std::optional<std::uint32_t>(9));
}

TEST(StepProjectile, HomingIsLostForGoodWhenTheTargetDiesOrLeaves) {
    Scene scene = with_bots({bot_at(9, {0, 300, 0}, 0)});
    Outputs out;
    Projectile p = rocket({0, 0, 36}, {900, 0, 0});
    p.homing_target = 9;
    auto ctx = context(scene, out, 1.0f, 0.01f);
    EXPECT_TRUE(step_projectile(p, ctx));
    EXPECT_FALSE(p.homing_target.has_value());
    // The bot respawns: the rocket keeps its heading.
    scene.bots[0].health.current = 100;
    // A step of 0.25 s would turn a rocket that still had its target fully towards +y, so an
    // unchanged velocity proves the target was forgotten.
    auto later = context(scene, out, 1.01f, 0.25f);
    EXPECT_TRUE(step_projectile(p, later));
    expect_near(p.velocity, {900, 0, 0}, 1e-4f, "velocity");

    // Bots cleared and a new one added in the same list slot: it is not the target.
    Projectile q = rocket({0, 0, 36}, {900, 0, 0});
    q.homing_target = 9;
    // The new bot takes slot 0 but has id 10, so the target is lost only if it is looked up by id
    // and not by list position.
    Scene replaced = with_bots({bot_at(10, {0, 300, 0})});
    auto ctx2 = context(replaced, out, 1.0f, 0.25f);
    EXPECT_TRUE(step_projectile(q, ctx2));
    EXPECT_FALSE(q.homing_target.has_value());
    expect_near(q.velocity, {900, 0, 0}, 1e-4f, "velocity");
}

TEST(StepProjectile, TrailsEveryFortyMilliseconds) {
    Scene scene;
    Outputs out;
    Projectile r = rocket({0, 0, 100}, {100, 0, 0});
    Projectile plasma = rocket({0, 0, 100}, {0, 100, 0});
    plasma.weapon = Weapon::Plasmagun;
    // The first step leaves a trail, 1.02 is too early and 1.04 is due again: two puffs from the
    // rocket and two sets of four points from the plasma ball, which adds no puffs.
    for (float now : {1.0f, 1.02f, 1.04f}) {
        auto ctx = context(scene, out, now, 0.01f);
        step_projectile(r, ctx);
        step_projectile(plasma, ctx);
    }
    ASSERT_EQ(out.puffs.size(), 2u);
    EXPECT_EQ(out.puffs[0].weapon, Weapon::Rocketlauncher);
    EXPECT_NEAR(out.puffs[0].position.x, 1.0f, 1e-4f);
    EXPECT_NEAR(r.next_trail_time, 1.08f, 1e-5f);
    ASSERT_EQ(out.spiral.size(), 8u);
    // Four points on a 4.5-unit circle around the point 6 units behind the ball, across its flight.
    const glm::vec3 behind{0.0f, 1.0f - 6.0f, 100.0f};
    for (int k = 0; k < 4; ++k) {
        const glm::vec3 off = out.spiral[k] - behind;
        EXPECT_NEAR(glm::length(off), 4.5f, 1e-3f);
        EXPECT_NEAR(off.y, 0.0f, 1e-3f);
    }
    // Four coinciding points would pass the checks above, so two neighbours must also differ.
    EXPECT_GT(glm::length(out.spiral[0] - out.spiral[1]), 1.0f);
}

}  // namespace
}  // namespace kr::game
