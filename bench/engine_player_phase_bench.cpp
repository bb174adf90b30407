// The local player's phase of one frame at 125 frames per second (one movement step): with no
// triggers, and with 64 jump pads, 64 teleporters and 64 hurt zones that the player does not
// touch; in the test arena (a dozen brushes) standing or running, and running in a generated
// level of rooms of about 1 MB. A running iteration starts from the same running state. The
// trigger scans should cost little next to the movement step and the water test.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/app/app.hpp"
#include "game/world.hpp"
#include "support/brush_world.hpp"
#include "support/generated_map.hpp"

namespace {

using kr::engine::App;

constexpr float kFrame = 1.0f / 125.0f;
constexpr int kEach = 64;

std::unique_ptr<App> solo_app() {
    auto app = std::make_unique<App>(std::make_shared<kr::filesystem::Vfs>(), 640, 480,
                                     std::string("maps/bench.bsp"), kr::engine::net_request::Solo{}, false, 0,
                                     false, std::nullopt, std::nullopt);
    app->game_clock = 10.0;
    app->game_time = 10.0f;
    return app;
}

// Boxes of 12 units in a row from `from`, 15 units apart along x, away from the player.
void add_triggers(App& app, glm::vec3 from) {
    for (int i = 0; i < kEach; ++i) {
        const glm::vec3 mins = from + glm::vec3(15.0f * static_cast<float>(i), 0.0f, 0.0f);
        const glm::vec3 maxs = mins + glm::vec3(12.0f);
        const glm::vec3 centre = (mins + maxs) * 0.5f;
        app.jump_pads.push_back({mins, maxs, centre, {0.0f, 0.0f, 600.0f}});
        app.teleports.push_back({mins, maxs, centre, {0.0f, 0.0f, 24.0f}, {0.0f, 90.0f, 0.0f}});
        app.hurt_zones.push_back({"HURT", mins, maxs, 5, 0.1f, 0.0f, 0});
    }
}

std::unique_ptr<App> arena_app(bool triggers) {
    auto app = solo_app();
    app->world = kr::game::World::from_bsp(kr::testsupport::arena().build());
    app->player_move.stand_at({0.0f, 0.0f, 24.0f}, {0.0f, 0.0f, 0.0f});
    if (triggers) add_triggers(*app, {-480.0f, 400.0f, 400.0f});
    return app;
}

// The player in the middle of the first room, the triggers spread over the level.
std::unique_ptr<App> level_app(bool triggers) {
    constexpr std::size_t kBytes = 1'000'000;
    auto app = solo_app();
    app->world = kr::game::World::from_bsp(kr::testsupport::generated_map(kBytes));
    const std::size_t rooms = kr::testsupport::generated_map_rooms(kBytes);
    const glm::vec3 room = kr::testsupport::room_origin(0, rooms);
    app->player_move.stand_at(room + glm::vec3(128.0f, 256.0f, 24.0f), {0.0f, 0.0f, 0.0f});
    if (triggers) add_triggers(*app, kr::testsupport::room_origin(rooms - 1, rooms) + glm::vec3(16.0f));
    return app;
}

void run_from(benchmark::State& state, App& app) {
    app.player_move.velocity = {320.0f, 0.0f, 0.0f};
    app.held.forward = true;
    const kr::game::MoveState start = app.player_move;
    for (auto _ : state) {
        app.player_move = start;
        app.local_player_phase(kFrame);
        benchmark::DoNotOptimize(app.player_move.origin);
    }
}

void check_untouched(benchmark::State& state, const App& app) {
    if (app.health.current != 100 || app.last_jump_pad || app.last_teleport) state.SkipWithError("touched");
}

void BM_PlayerPhaseStanding(benchmark::State& state) {
    auto app = arena_app(state.range(0) != 0);
    for (auto _ : state) {
        app->local_player_phase(kFrame);
        benchmark::DoNotOptimize(app->player_move.origin);
    }
    check_untouched(state, *app);
}
BENCHMARK(BM_PlayerPhaseStanding)->ArgName("triggers")->Arg(0)->Arg(1);

void BM_PlayerPhaseRunning(benchmark::State& state) {
    auto app = arena_app(state.range(0) != 0);
    run_from(state, *app);
    check_untouched(state, *app);
}
BENCHMARK(BM_PlayerPhaseRunning)->ArgName("triggers")->Arg(0)->Arg(1);

void BM_PlayerPhaseRunningInALevel(benchmark::State& state) {
    auto app = level_app(state.range(0) != 0);
    run_from(state, *app);
    check_untouched(state, *app);
}
BENCHMARK(BM_PlayerPhaseRunningInALevel)->ArgName("triggers")->Arg(0)->Arg(1);

}  // namespace
