// Movement steps per second on the test arena: open running, running up a 16-unit step, and
// sliding along a wall. Each step is one 0.008 s slice, as the local player runs.
#include <benchmark/benchmark.h>

#include "collision/collision.hpp"
#include "game/movement.hpp"
#include "support/brush_world.hpp"

namespace {

using kr::game::MoveCmd;
using kr::game::MoveParams;
using kr::game::MoveState;

const kr::collision::CollisionWorld& arena() {
    static const auto world = kr::collision::CollisionWorld::from_bsp(kr::testsupport::arena().build());
    return world;
}

MoveState start_at(float x, float y, float yaw) {
    MoveState s;
    s.origin = {x, y, 24.125f};
    s.angles = {0.0f, yaw, 0.0f};
    s.on_ground = 1;
    return s;
}

// Runs `cmd` from `start`, putting the body back every `lap` steps so it keeps doing the same
// kind of move.
void run_laps(benchmark::State& state, MoveState start, MoveCmd cmd, int lap) {
    const auto& world = arena();
    const MoveParams params;
    MoveState s = start;
    int steps = 0;
    for (auto _ : state) {
        s.step(cmd, params, world);
        benchmark::DoNotOptimize(s);
        if (++steps == lap) {
            s = start;
            steps = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

MoveCmd forward() {
    MoveCmd cmd;
    cmd.forward = 1.0f;
    cmd.dt = 0.008f;
    return cmd;
}

void BM_MoveRunOpenFloor(benchmark::State& state) {
    run_laps(state, start_at(-470.0f, -300.0f, 0.0f), forward(), 150);
}
BENCHMARK(BM_MoveRunOpenFloor);

// Reaches the step after about 40 steps, climbs it and runs on along its top.
void BM_MoveRunUpStep(benchmark::State& state) { run_laps(state, start_at(0.0f, 0.0f, 0.0f), forward(), 70); }
BENCHMARK(BM_MoveRunUpStep);

// Pressed diagonally into the south wall: every step hits it and slides along.
void BM_MoveSlideAlongWall(benchmark::State& state) {
    run_laps(state, start_at(400.0f, -470.0f, 225.0f), forward(), 200);
}
BENCHMARK(BM_MoveSlideAlongWall);

}  // namespace
