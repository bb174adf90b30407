// One shotgun blast per iteration (11 pellets: 11 level traces and 11 passes over the bots)
// against 16 bots standing in front of the player, on the test arena and on the built-in island,
// where each pellet's trace walks the height field. Bots are too tough to die, and the lists a
// shot fills are emptied between iterations so that they stay small.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/app/app.hpp"
#include "game/world.hpp"
#include "support/brush_world.hpp"
#include "terrain/terrain.hpp"

namespace {

using kr::engine::App;

constexpr int kBots = 16;

std::unique_ptr<App> solo_app() {
    auto app = std::make_unique<App>(std::make_shared<kr::filesystem::Vfs>(), 640, 480,
                                     std::string("maps/bench.bsp"), kr::engine::net_request::Solo{}, false, 0,
                                     false, std::nullopt, std::nullopt);
    app->owned_weapons |= App::weapon_bit(kr::game::Weapon::Shotgun);
    app->weapon = kr::game::Weapon::Shotgun;
    app->game_time = 10.0f;
    return app;
}

// A block of bots 200 to 400 units ahead of `origin` (the player looks along +x).
void place_bots(App& app, glm::vec3 origin) {
    for (int i = 0; i < kBots; ++i) {
        kr::game::ArenaBot bot;
        bot.id = static_cast<std::uint32_t>(i + 1);
        bot.state.name = "bot" + std::to_string(i + 1);
        bot.move.origin = origin + glm::vec3(200.0f + 50.0f * static_cast<float>(i / 4),
                                             -60.0f + 40.0f * static_cast<float>(i % 4), 0.0f);
        app.bots.push_back(bot);
    }
}

void blast(benchmark::State& state, App& app) {
    for (auto _ : state) {
        app.ammo[kr::game::value_of(kr::game::Weapon::Shotgun) + 1] = 100;
        for (auto& bot : app.bots) bot.health = kr::game::Health{1000000, 1000000};
        benchmark::DoNotOptimize(app.fire_weapon());
        app.flashes.clear();
        app.particles.clear();
        app.damage_numbers.clear();
        app.recoil_kick = 0.0f;
    }
}

void BM_ShotgunArena(benchmark::State& state) {
    auto app = solo_app();
    app->world = kr::game::World::from_bsp(kr::testsupport::arena().build());
    app->player_move.origin = {-200.0f, 0.0f, 0.0f};
    place_bots(*app, app->player_move.origin);
    blast(state, *app);
}
BENCHMARK(BM_ShotgunArena);

void BM_ShotgunIsland(benchmark::State& state) {
    auto app = solo_app();
    auto map = std::make_shared<kr::terrain::Heightmap>(kr::terrain::generate_synthetic_island());
    const float x = map->meta.origin_x + static_cast<float>(map->width) * map->meta.units_per_sample * 0.5f;
    const float y = map->meta.origin_y + static_cast<float>(map->height) * map->meta.units_per_sample * 0.5f;
    app->player_move.origin = {x, y, map->height_at(x, y)};
    app->terrain = map;
    place_bots(*app, app->player_move.origin);
    blast(state, *app);
}
BENCHMARK(BM_ShotgunIsland);

}  // namespace
