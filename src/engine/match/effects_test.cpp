/*
 * Checks the match effects of an App: particles, flashes, blood, ground shadows, footsteps and
 * decal patterns. Most tests build a solo App, set its clock or the GameRng seed, run one effect
 * and read the App's lists, so they need no window. The generator is shared static state, hence
 * the reset just before a measured call and the count of draws after it. The last test attaches a
 * real renderer and follows decals and smoke into its queues.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "engine/match/test_util.hpp"
#include "game/rng.hpp"
#include "support/brush_world.hpp"

namespace kr::engine {
namespace {

using game::GameRng;
using testing_match::make_solo_app;

// How many draws moved the generator from `from` to the current state (bounded search).
int draws_since(std::uint32_t from) {
    // Replays the generator from the starting state until it meets the present one, so an effect
    // that drew nothing gives 0. More than 4999 draws give -1, which no expected count equals.
    std::uint32_t s = from;
    for (int k = 0; k < 5000; ++k) {
        if (s == GameRng::state()) return k;
        s = GameRng::advance(s);
    }
    return -1;
}

TEST(Particles, AFullPoolSwapsTheLastIntoTheFirstSlot) {
    auto app = make_solo_app();
    // Each particle carries its slot number as its life, so the checks below can tell which one
    // ended up where.
    for (std::size_t i = 0; i < kParticleCount; ++i) {
        Particle p;
        p.life = static_cast<float>(i);
        app->push_particle(p);
    }
    Particle newest;
    newest.life = 9999.0f;
    app->push_particle(newest);
    ASSERT_EQ(app->particles.size(), kParticleCount);
    // Slot 0 now holds what was in slot 511, the newcomer took the end and slot 1 is untouched. A
    // full pool keeps its size but not its order of age.
    EXPECT_EQ(app->particles.front().life, 511.0f);
    EXPECT_EQ(app->particles[1].life, 1.0f);
    EXPECT_EQ(app->particles.back().life, 9999.0f);
}

TEST(Particles, UpdateMovesFallsAndRemovesAtTheirTime) {
    auto app = make_solo_app();
    app->game_time = 2.0f;
    // The values are colour, position, velocity, die time and life. With the clock at 2.0 the
    // first particle is due at once and the second has half a second left.
    app->particles = {Particle{{1, 1, 1, 1}, {0, 0, 0}, {10, 0, 0}, 2.0f, 1.0f},
                      Particle{{1, 1, 1, 1}, {0, 0, 0}, {10, 0, 100}, 2.5f, 1.0f}};
    app->update_particles(0.1f);  // no level: nothing happens
    EXPECT_EQ(app->particles.size(), 2u);
    app->terrain = std::make_shared<terrain::Heightmap>();
    app->update_particles(0.1f);
    ASSERT_EQ(app->particles.size(), 1u);  // die time equal to the clock goes
    EXPECT_FLOAT_EQ(app->particles[0].position.x, 1.0f);
    // The move uses the velocity from before the fall: 100 * 0.1 = 10. Gravity then takes 60 off
    // in a tenth of a second, 600 units per second squared, which leaves 40.
    EXPECT_FLOAT_EQ(app->particles[0].position.z, 10.0f);
    EXPECT_FLOAT_EQ(app->particles[0].velocity.z, 40.0f);
}

// Pins the number of draws beside the number of particles, because one draw more or less shifts
// every later random choice made from the same seed.
TEST(Effects, ParticleCountsAndDrawsPerOperation) {
    struct Case {
        const char* name;
        void (*run)(App&);
        std::size_t particles;
        int draws;
    };
    const Case cases[] = {
        {"gib_burst",
         [](App& a) {
             // Three groups of 32, 16 and 16 particles, 400 draws in all. The loop below treats
             // the middle group apart.
             a.gib_burst({0, 0, 0});
         },
         64, 32 * 6 + 16 * 6 + 16 * 7},
        {"hit_spray",
         [](App& a) {
             a.hit_spray({0, 0, 0}, {1, 0, 0}, {1, 0, 0, 1});
         },
         6, 30},
        {"flash_effect",
         [](App& a) {
             // 14 particles at seven draws each and a ring of 16 at two: 98 + 32 = 130.
             a.flash_effect({0, 0, 0}, {1, 1, 1, 1});
         },
         30, 14 * 7 + 16 * 2},
        {"water_splash",
         [](App& a) {
             a.water_splash({0, 0, 0});
         },
         18, 18 * 7},
        {"explosion_sparks",
         [](App& a) {
             // 24 + 8 + 12 = 44 particles and 144 + 48 + 60 = 252 draws.
             a.explosion_sparks({0, 0, 0});
         },
         44, 24 * 6 + 8 * 6 + 12 * 5},
        // Without a renderer there is no smoke and no draw.
        {"smoke_puff",
         [](App& a) {
             a.smoke_puff({0, 0, 0});
         },
         0, 0},
    };
    for (const auto& c : cases) {
        auto app = make_solo_app();
        app->game_time = 1.0f;
        // Seeding comes after the App is made, so a draw taken during set-up cannot enter the
        // count.
        GameRng::reset(12345u);
        c.run(*app);
        EXPECT_EQ(app->particles.size(), c.particles) << c.name;
        EXPECT_EQ(draws_since(12345u), c.draws) << c.name;
        for (std::size_t i = 0; i < app->particles.size(); ++i) {
            const auto& p = app->particles[i];
            // Only gib_burst has 64 particles in this table, and slots 32 to 47 hold its second
            // group.
            const bool gib_chunk = c.particles == 64 && i >= 32 && i < 48;
            if (gib_chunk) {
                // Their life field stays 1.2 while they die between 0.84 and 1.2 s.
                EXPECT_EQ(p.life, 1.2f);
                // Subtracting the clock of 1.0 from a float die time leaves a rounding error,
                // which the 1e-5 allows for.
                EXPECT_GE(p.die_time - 1.0f, 0.84f - 1e-5f);
                EXPECT_LE(p.die_time - 1.0f, 1.2f + 1e-5f);
            } else {
                EXPECT_FLOAT_EQ(p.die_time - 1.0f, p.life) << c.name << " " << i;
            }
            // A direction normalised from a zero vector would turn up here as NaN.
            EXPECT_TRUE(std::isfinite(glm::length(p.velocity))) << c.name;
        }
    }
}

TEST(Effects, FlashColumnAndRing) {
    auto app = make_solo_app();
    app->game_time = 3.0f;
    app->flash_effect({1, 2, 3}, {0.5f, 0.3f, 1.0f, 1.0f});
    ASSERT_EQ(app->flashes.size(), 1u);
    // The column rises 64 units from the given point, 3 + 64 = 67, and expires 0.45 s after the
    // clock's 3.0.
    EXPECT_EQ(app->flashes[0].end, glm::vec3(1, 2, 67));
    EXPECT_FLOAT_EQ(app->flashes[0].expires_at, 3.45f);
    // The ring: 16 particles 4 units up, tinted toward white, rising at 5% of their speed.
    for (std::size_t i = 14; i < 30; ++i) {
        // Slots 0 to 13 hold the flash's other particles, so the ring starts at 14.
        const auto& p = app->particles[i];
        EXPECT_EQ(p.position, glm::vec3(1, 2, 7));
        EXPECT_FLOAT_EQ(p.colour.r, 0.85f * 0.5f + 0.15f);
        EXPECT_FLOAT_EQ(p.colour.a, 0.9f);
        // Speed is taken in the horizontal plane alone; 5% of 150 to 210 makes a rise of 7.5 to
        // 10.5.
        const float speed = std::hypot(p.velocity.x, p.velocity.y);
        EXPECT_NEAR(p.velocity.z, 0.05f * speed, 1e-3f);
        EXPECT_GE(speed, 150.0f - 1e-3f);
        EXPECT_LE(speed, 210.0f + 1e-3f);
    }
}

TEST(Effects, HitSprayWithoutDirectionSpraysUpward) {
    auto app = make_solo_app();
    GameRng::reset(99u);
    // The direction has no length, so normalising it would give NaN, and NaN fails the
    // greater-than check below too.
    app->hit_spray({0, 0, 0}, {0, 0, 0}, {0, 1, 0, 1});
    ASSERT_EQ(app->particles.size(), 6u);
    // |0.8 c| < 0.8 < 1.3: every direction keeps a positive z.
    for (const auto& p : app->particles) {
        EXPECT_GT(p.velocity.z, 0.0f);
        EXPECT_EQ(p.colour, glm::vec4(0, 1, 0, 1));
    }
}

TEST(Effects, SparksAlwaysRise) {
    auto app = make_solo_app();
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        GameRng::reset(seed);
        // The list starts empty for each seed, so slots 0 to 23 hold this run's first group and
        // not an earlier run's.
        app->particles.clear();
        app->explosion_sparks({0, 0, 0});
        for (std::size_t i = 0; i < 24; ++i) EXPECT_GE(app->particles[i].velocity.z, 0.0f);
    }
}

TEST(Effects, BloodSplatDrawsItsSizeOnlyOnAHit) {
    testsupport::BrushWorld brushes;
    // The floor is a slab with its top at z = 0: a splat from z = 64 has ground beneath it, one
    // from z = -600 has none.
    brushes.box({-256, -256, -16}, {256, 256, 0});
    auto app = make_solo_app();
    app->world = game::World::from_bsp(brushes.build());

    GameRng::reset(7u);
    app->blood_splat({0, 0, 64});  // above the floor
    EXPECT_EQ(draws_since(7u), 3);
    GameRng::reset(7u);
    app->blood_splat({0, 0, -600});  // below it: nothing under
    EXPECT_EQ(draws_since(7u), 2);
    // With the world gone the expected count is 0, so the level has to be checked ahead of the
    // first draw.
    app->world.reset();
    GameRng::reset(7u);
    app->blood_splat({0, 0, 64});  // no BSP level
    EXPECT_EQ(draws_since(7u), 0);
}

TEST(GroundShadow, FadesWithHeightAndSkipsSteepGround) {
    struct Case {
        float fraction;
        float normal_z;
        // Empty means that no shadow is cast at all.
        std::optional<float> want;
    };
    // The expected alpha is the base 0.55 times (1 - fraction) squared, so half the drop gives
    // 0.55 * 0.25 = 0.1375. The slope decides only whether there is a shadow and does not dim it:
    // the 60 degree row keeps the full 0.55.
    const Case cases[] = {
        {0.0f, 1.0f, 0.55f},
        {0.5f, 1.0f, 0.55f * 0.25f},
        {1.0f, 1.0f, std::nullopt},   // the floor exactly at the drop distance
        {0.95f, 1.0f, std::nullopt},  // too faint: 0.55 * 0.0025
        {0.0f, 0.5f, 0.55f},          // 60 degrees still casts
        {0.0f, 0.49f, std::nullopt},  // steeper does not
        {-0.5f, 1.0f, 0.55f},         // clamped
        {std::nanf(""), 1.0f, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto a = ground_shadow_alpha(c.fraction, c.normal_z, 0.55f);
        // Presence has to agree before the values are compared, since reading an empty optional is
        // undefined.
        ASSERT_EQ(a.has_value(), c.want.has_value()) << c.fraction << " " << c.normal_z;
        if (a) {
            EXPECT_FLOAT_EQ(*a, *c.want);
        }
    }
}

TEST(Footstep, OneSoundPlaysEveryStep) {
    auto app = make_solo_app();
    app->sfx_footsteps = {sound::SoundHandle{11}};
    app->player_move.origin = {0, 0, 0};
    // The arguments are the bob phase before and after a frame; a step falls due when the phase
    // passes a multiple of pi.
    app->footstep(0.0f, 3.0f);  // below pi: no step
    EXPECT_TRUE(app->particles.empty());
    app->footstep(3.0f, 3.2f);
    EXPECT_EQ(app->footstep_last, 0u);
    // step_phase records the multiple of pi that was stepped on, about 3.1416, and not the 3.2 the
    // frame reached.
    EXPECT_FLOAT_EQ(app->step_phase, std::numbers::pi_v<float>);
    EXPECT_EQ(app->particles.size(), 3u);
    // 2 pi is about 6.283, so 6.3 just passes it and three more particles appear.
    app->footstep(3.2f, 6.3f);
    EXPECT_EQ(app->footstep_last, 0u);
    EXPECT_EQ(app->particles.size(), 6u);
}

TEST(Footstep, SeveralSoundsNeverRepeatAndOneStepPerFrame) {
    auto app = make_solo_app();
    app->sfx_footsteps = {sound::SoundHandle{1}, sound::SoundHandle{2}, sound::SoundHandle{3}};
    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    float phase = 0.0f;
    std::optional<std::size_t> last;
    int steps = 0;
    for (int k = 0; k < 200; ++k) {
        // The frame's bob: advance, then wrap both phases past 2 pi.
        const float next = phase + 0.5f;
        const auto before = app->particles.size();
        app->footstep(phase, next);
        // A longer particle list is the sign of a step. This works because nothing here removes
        // particles and some 31 steps of 3 stay far below the pool's 512, where the size would
        // stop growing.
        if (app->particles.size() != before) {
            ++steps;
            if (last) {
                EXPECT_NE(*app->footstep_last, *last);
            }
            last = app->footstep_last;
        }
        phase = next;
        if (phase > kTwoPi) {
            phase -= kTwoPi;
            // Both phases lose the same 2 pi, which keeps the distance between them unchanged
            // across the wrap.
            app->step_phase -= kTwoPi;
        }
    }
    // 200 frames of 0.5 cover 100 radians, which hold 31 multiples of pi, so the bound leaves some
    // slack.
    EXPECT_GT(steps, 25);
    // Jumping past two multiples of pi: one step, to the first of them.
    auto jumper = make_solo_app();
    jumper->sfx_footsteps = {sound::SoundHandle{1}};
    jumper->footstep(0.0f, 7.0f);
    EXPECT_FLOAT_EQ(jumper->step_phase, std::numbers::pi_v<float>);
    EXPECT_EQ(jumper->particles.size(), 3u);
    // Without sounds nothing at all.
    auto silent = make_solo_app();
    silent->footstep(0.0f, 7.0f);
    EXPECT_TRUE(silent->particles.empty());
}

TEST(DecalPatterns, EachWeaponMarksWithItsOwn) {
    using game::Weapon;
    using renderer::DecalPattern;
    // The two patterns are looked up separately. BulletHole is also the answer for a weapon
    // without a mark of its own in that role, such as the railgun's explosion.
    const struct {
        Weapon weapon;
        DecalPattern hole;
        DecalPattern explosion;
    } cases[] = {
        {Weapon::Machinegun, DecalPattern::BulletHole, DecalPattern::BulletHole},
        {Weapon::Shotgun, DecalPattern::BulletHole, DecalPattern::BulletHole},
        {Weapon::Lightninggun, DecalPattern::LightningBurn, DecalPattern::BulletHole},
        {Weapon::Railgun, DecalPattern::RailScar, DecalPattern::BulletHole},
        {Weapon::Rocketlauncher, DecalPattern::BulletHole, DecalPattern::Scorch},
        {Weapon::Grenadelauncher, DecalPattern::BulletHole, DecalPattern::Scorch},
        {Weapon::Plasmagun, DecalPattern::BulletHole, DecalPattern::PlasmaBurn},
        {Weapon::Bfg, DecalPattern::BulletHole, DecalPattern::BulletHole},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hole_pattern(c.weapon), c.hole) << game::value_of(c.weapon);
        EXPECT_EQ(explosion_pattern(c.weapon), c.explosion) << game::value_of(c.weapon);
    }
}

// A real renderer on a hidden window: the App's effects land in its queues.
TEST(Effects, DecalsAndSmokeReachTheRendererQueues) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    auto window =
        gpu::Window::create({.title = "kr-effects-test", .width = 32, .height = 24, .hidden = true}, {});
    ASSERT_TRUE(window);
    auto made = renderer::Renderer::create(window.value());
    ASSERT_TRUE(made);
    testsupport::BrushWorld brushes;
    brushes.box({-256, -256, -16}, {256, 256, 0});
    auto app = make_solo_app();
    app->world = game::World::from_bsp(brushes.build());
    app->renderer.emplace(std::move(made).value());
    // Refers into the App's optional, so it is valid only until the reset at the end of the test.
    const renderer::Renderer& r = *app->renderer;
    app->game_time = 4.0f;

    app->blood_splat({0, 0, 64});
    ASSERT_EQ(r.decals.queue.size(), 1u);
    EXPECT_EQ(r.decals.queue[0].pattern, renderer::DecalPattern::Blood);
    EXPECT_EQ(r.decals.queue[0].life, 30.0f);

    // Blob shadows are this frame's only: the frame list, not the timed queue.
    app->player_move.origin = {0, 0, 24};
    // The origin is 24 above the floor and the shadow reaches down 128: 0.55 * (1 - 0.1875)
    // squared is about 0.363.
    app->ground_shadows();
    ASSERT_EQ(r.decals.frame_decals.size(), 1u);
    EXPECT_EQ(r.decals.frame_decals[0].pattern, renderer::DecalPattern::SoftDisc);
    EXPECT_NEAR(r.decals.frame_decals[0].colour.a, 0.55f * (1.0f - 24.0f / 128.0f) * (1.0f - 24.0f / 128.0f),
                2e-3f);  // traces stop just short of the floor
    EXPECT_EQ(r.decals.queue.size(), 1u);
    // Rendering uses up the frame list, so blob shadows have to be queued again for each frame.
    ASSERT_TRUE(app->renderer->render(app->game_time));
    EXPECT_TRUE(r.decals.frame_decals.empty());

    app->smoke_puff({0, 0, 32});
    ASSERT_EQ(r.particles.queue.size(), 6u);
    EXPECT_EQ(r.particles.queue[0].size_end, 24.0f);
    EXPECT_EQ(r.particles.queue[0].spawn_time, 4.0f);
    // Releases the renderer while the window it was created from still exists; r must not be used
    // after this.
    app->renderer.reset();
}

}  // namespace
}  // namespace kr::engine
