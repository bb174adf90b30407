// One drive_bots frame per iteration on the test arena with 16 bots and 60 pickups; the items
// count bots, so the time shown per item is the time per bot per frame. Roaming: the player is
// dead, so the bots only fetch items and patrol. Fighting: the player stands in the middle,
// seen by most bots, which turn, shoot and fire rockets.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "game/bot_driver.hpp"
#include "game/rng.hpp"
#include "game/world.hpp"
#include "support/brush_world.hpp"

namespace {

using kr::game::ArenaBot;
using kr::game::MapPickup;
using kr::game::PickupKind;

constexpr int kBots = 16;
constexpr int kPickups = 60;
constexpr float kFrame = 1.0f / 60.0f;

const kr::game::World& arena() {
    static const auto world = kr::game::World::from_bsp(kr::testsupport::arena().build());
    return world;
}

std::vector<MapPickup> pickups() {
    const PickupKind kinds[] = {PickupKind::Health, PickupKind::Armor, PickupKind::Weapon, PickupKind::Ammo,
                                PickupKind::Powerup};
    std::vector<MapPickup> out;
    for (int i = 0; i < kPickups; ++i) {
        MapPickup p;
        p.kind = kinds[i % 5];
        p.amount = (i % 3) * 50;
        p.cap = i % 2 ? 200 : 100;
        p.position = {-440.0f + 80.0f * static_cast<float>(i % 12),
                      -440.0f + 180.0f * static_cast<float>(i / 12), 16.0f};
        if (i % 7 == 0) p.respawn_at = 1e9f;
        out.push_back(p);
    }
    return out;
}

std::vector<ArenaBot> bots() {
    std::vector<ArenaBot> out;
    for (int i = 0; i < kBots; ++i) {
        ArenaBot bot;
        bot.id = static_cast<std::uint32_t>(i + 1);
        bot.state.name = "bot" + std::to_string(i + 1);
        bot.state.skill = static_cast<std::uint8_t>(i % 5);
        bot.move.origin = {-400.0f + 50.0f * static_cast<float>(i), i % 2 ? 380.0f : -380.0f, 24.0f};
        bot.move.angles = {0.0f, i % 2 ? -90.0f : 90.0f, 0.0f};
        bot.move.on_ground = 1;
        bot.state.position = bot.move.origin;
        bot.state.yaw = bot.move.angles.y;
        out.push_back(bot);
    }
    return out;
}

// Starts the bots over every `lap` frames so that the run keeps doing the same kind of work.
void run(benchmark::State& state, bool player_alive) {
    const auto& world = arena();
    const auto items = pickups();
    const auto goals = kr::game::bot_goals(items);
    const auto start = bots();
    auto list = start;
    const kr::game::ModelHandle rocket = std::make_shared<int>(0);
    constexpr int kLap = 600;
    int frame = 0;
    double shots = 0;
    kr::game::GameRng::reset();
    for (auto _ : state) {
        const float now = 10.0f + static_cast<float>(frame) * kFrame;
        auto out =
            kr::game::drive_bots(list, kFrame, now, kr::game::MoveParams{}, world.collision,
                                 world.spawn_points, {0.0f, 0.0f, 24.0f}, player_alive, false, rocket, goals);
        benchmark::DoNotOptimize(out);
        shots += static_cast<double>(out.rockets.size() + out.impacts.size()) + (out.damage > 0 ? 1.0 : 0.0);
        if (++frame == kLap) {
            state.PauseTiming();
            list = start;
            frame = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kBots);
    // Rockets, marked misses and frames with hits, per frame: shows the bots really fight.
    state.counters["shots"] = benchmark::Counter(shots, benchmark::Counter::kAvgIterations);
    state.counters["per_bot"] = benchmark::Counter(
        kBots, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DriveBotsRoaming(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_DriveBotsRoaming);

void BM_DriveBotsFighting(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_DriveBotsFighting);

}  // namespace
