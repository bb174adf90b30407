// A solo frame with 16 bots at skill 3 while the player holds attack with the rocket launcher:
// App::run_frame at 144 frames per second for 10 s of game time (one iteration is one frame), on
// a windowless App without renderer or sound, on the test arena and on the built-in island (with
// its zone). The player is healed before every frame, so that he keeps firing. The random source starts from
// its initial state. Beside each frame, on copies of the same state, the bare game calls it cannot do without
// are timed: the bot driver, a step of every projectile and a step of the player's body. The reported time is
// the frame's; the counters give the frame's mean and 99th percentile and the bare calls' mean, in
// microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/level/level.hpp"
#include "engine/window/event_loop.hpp"
#include "game/bot_driver.hpp"
#include "game/projectiles.hpp"
#include "game/rng.hpp"
#include "game/terrain_bots.hpp"
#include "game/world.hpp"
#include "support/brush_world.hpp"
#include "terrain/terrain.hpp"

namespace {

using kr::engine::App;
using Clock = std::chrono::steady_clock;

constexpr int kBots = 16;
constexpr float kFrame = 1.0f / 144.0f;
constexpr int kFrames = 1440;

void quiet_logs() {
    // Frags and respawns log at info, and every shot without a sound system warns: only the
    // errors stay.
    kr::common::init_logging();
    kr::common::LogDirectives quiet;
    quiet.default_level = kr::common::LogLevel::Error;
    kr::common::set_log_directives(quiet);
}

std::unique_ptr<App> solo_app() {
    auto app = std::make_unique<App>(std::make_shared<kr::filesystem::Vfs>(), 640, 480,
                                     std::string("maps/bench.bsp"), kr::engine::net_request::Solo{}, false, 0,
                                     false, std::nullopt, std::nullopt,
                                     [](const char*) { return std::optional<std::string>(); });
    app->owned_weapons |= App::weapon_bit(kr::game::Weapon::Rocketlauncher);
    app->weapon = kr::game::Weapon::Rocketlauncher;
    app->held.attack = true;
    app->match_start = 0.0f;
    return app;
}

// Four rows of four, 120 units apart, centred `ahead` units in front of `origin` along +y.
void add_bots(App& app, glm::vec3 origin, float ahead, float (*ground)(const App&, float, float)) {
    for (int i = 0; i < kBots; ++i) {
        kr::game::ArenaBot bot;
        bot.id = static_cast<std::uint32_t>(i + 1);
        bot.state.name = "bot" + std::to_string(i + 1);
        bot.state.skill = kr::game::bot_tier_for_skill(3);
        const float x = origin.x + 120.0f * (static_cast<float>(i % 4) - 1.5f);
        const float y = origin.y + ahead + 120.0f * (static_cast<float>(i / 4) - 1.5f);
        bot.move.origin = {x, y, ground(app, x, y)};
        bot.move.on_ground = 1;
        bot.state.position = bot.move.origin;
        app.bots.push_back(std::move(bot));
    }
}

std::unique_ptr<App> arena_app() {
    auto app = solo_app();
    app->world = kr::game::World::from_bsp(kr::testsupport::arena().build());
    app->player_move.stand_at({0.0f, -400.0f, 24.0f}, {0.0f, 90.0f, 0.0f});
    add_bots(*app, app->player_move.origin, 500.0f, [](const App&, float, float) { return 24.0f; });
    return app;
}

std::unique_ptr<App> island_app() {
    auto app = solo_app();
    auto map = std::make_shared<kr::terrain::Heightmap>(kr::terrain::generate_synthetic_island());
    const float x = map->meta.origin_x + static_cast<float>(map->width) * map->meta.units_per_sample * 0.5f;
    const float y = map->meta.origin_y + static_cast<float>(map->height) * map->meta.units_per_sample * 0.5f;
    app->zone = kr::engine::terrain_zone(map->meta.pois);
    app->terrain = map;
    app->player_move.stand_at({x, y, map->height_at(x, y)}, {0.0f, 90.0f, 0.0f});
    add_bots(*app, app->player_move.origin, 500.0f,
             [](const App& a, float bx, float by) { return a.terrain->height_at(bx, by); });
    return app;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The bare calls over copies of the frame's state; the random source is put back afterwards so
// that the frame itself draws what it would have drawn.
Clock::duration bare_calls(const App& app) {
    const std::uint32_t rng = kr::game::GameRng::state();
    std::vector<kr::game::ArenaBot> bots = app.bots;
    std::vector<kr::game::Projectile> projectiles = app.projectiles;
    kr::game::MoveState body = app.player_move;
    std::vector<kr::game::Detonation> detonations;
    std::vector<kr::game::TrailPuff> puffs;
    std::vector<glm::vec3> spirals;
    const std::vector<kr::game::BotGoal> goals =
        app.world ? kr::game::bot_goals(app.pickups) : kr::game::bot_goals_terrain(app.pickups);
    const kr::game::MoveCmd cmd{.forward = 1.0f, .dt = kFrame};
    const float now = app.game_time + kFrame;

    const Clock::time_point start = Clock::now();
    if (app.world) {
        auto result = kr::game::drive_bots(bots, kFrame, now, app.move_params, app.world->collision,
                                           app.world->spawn_points, app.player_move.origin, true, false,
                                           app.rocket_model, goals);
        benchmark::DoNotOptimize(result.damage);
    } else {
        auto result = kr::game::drive_terrain_bots(bots, kFrame, now, app.move_params, *app.terrain,
                                                   app.zone ? &*app.zone : nullptr, app.player_move.origin,
                                                   true, goals);
        benchmark::DoNotOptimize(result.damage);
    }
    kr::game::ProjectileContext context = app.projectile_context(kFrame, detonations, puffs, spirals);
    for (kr::game::Projectile& p : projectiles)
        benchmark::DoNotOptimize(kr::game::step_projectile(p, context));
    if (app.world) {
        body.step(cmd, app.move_params, app.world->collision);
    } else {
        body.step_on_terrain(cmd, app.move_params, *app.terrain);
    }
    const Clock::duration spent = Clock::now() - start;
    benchmark::DoNotOptimize(body.origin);
    kr::game::GameRng::reset(rng);
    return spent;
}

void solo_frames(benchmark::State& state, App& app) {
    kr::engine::EventLoop loop;
    kr::game::GameRng::reset();
    std::vector<double> frames;
    double bare = 0.0;
    frames.reserve(kFrames);
    for (auto _ : state) {
        // Nothing respawns the player here: he is healed instead, so that he keeps firing.
        app.ammo[kr::game::value_of(kr::game::Weapon::Rocketlauncher) + 1] = 100;
        app.health.current = app.health.max;
        bare += micros(bare_calls(app));
        const Clock::time_point start = Clock::now();
        app.run_frame(loop, kFrame);
        const Clock::duration spent = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        frames.push_back(micros(spent));
    }
    if (frames.empty()) return;
    const double count = static_cast<double>(frames.size());
    double sum = 0.0;
    for (const double f : frames) sum += f;
    std::sort(frames.begin(), frames.end());
    const auto p99 = static_cast<std::size_t>(0.99 * (count - 1.0));
    state.counters["mean_us"] = sum / count;
    state.counters["p99_us"] = frames[p99];
    state.counters["bare_us"] = bare / count;
    state.counters["shots"] = static_cast<double>(app.shots_fired);
    state.counters["frags"] = static_cast<double>(app.frags);
}

void solo_frame_16_bots_arena(benchmark::State& state) {
    quiet_logs();
    auto app = arena_app();
    solo_frames(state, *app);
}
BENCHMARK(solo_frame_16_bots_arena)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);

void solo_frame_16_bots_island(benchmark::State& state) {
    quiet_logs();
    auto app = island_app();
    solo_frames(state, *app);
}
BENCHMARK(solo_frame_16_bots_island)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
