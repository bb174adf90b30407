// The client's snapshot application with 16 players and 16 unacknowledged commands, against the
// 16 replayed movement steps alone from the same state: what the mirror adds to the replay.
#include <cmath>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>

#include "engine/match/test_util.hpp"
#include "engine/net/server.hpp"
#include "net/wire.hpp"
#include "support/brush_world.hpp"

namespace {

using kr::engine::App;

// Times applying a server snapshot to a client app, and separately the movement steps that are
// replayed for the pending commands. Both benchmarks take their input from the same two builders,
// so they start from the same own-player state and run the same commands. The arena is built once
// and shared: the first benchmark copies it into its app, the second reads its collision world
// directly.
constexpr int kPlayers = 16;
constexpr int kCommands = 16;

const kr::game::World& arena_world() {
    static const kr::game::World world = kr::game::World::from_bsp(kr::testsupport::arena().build());
    return world;
}

// Running and turning, 16 ms each.
std::vector<kr::net::UserCmd> pending_commands() {
    std::vector<kr::net::UserCmd> commands;
    for (int i = 0; i < kCommands; ++i) {
        kr::net::UserCmd c;
        // Sequence numbers run without gaps from 100 to 115, in the order the commands are
        // replayed.
        c.seq = static_cast<std::uint32_t>(100 + i);
        c.msec = 16;
        c.forward = 127;
        // Every fourth command also moves sideways, while the yaw rises by 4 per command from 0 to
        // 60, so the steps are not all alike.
        c.right = i % 4 == 0 ? 60 : 0;
        c.yaw = kr::net::angle_to_wire(static_cast<float>(i) * 4.0f);
        c.weapon = 2;
        commands.push_back(c);
    }
    return commands;
}

// The own player (slot 0) and 15 others round it, on the ground, all named.
kr::net::Snapshot sixteen_players() {
    kr::net::Snapshot s;
    s.slot = 0;
    s.server_time = 1000;
    for (int i = 0; i < kPlayers; ++i) {
        kr::net::PlayerState p;
        p.slot = static_cast<std::uint8_t>(i);
        const float a = static_cast<float>(i) * 0.39f;
        // Steps of 0.39 radians spread sixteen slots over 6.24, just under a full turn, on a
        // circle of radius 160. The comparison zeroes x for slot 0, whose sine is already 0, so
        // the own player stands in the middle at (0, 0, 24); slot 4 lands near (2, 160, 24).
        p.origin = {std::cos(a) * 160.0f * static_cast<float>(i != 0), std::sin(a) * 160.0f, 24.0f};
        p.velocity = {100.0f, 50.0f, 0.0f};
        p.angles = {0.0f, static_cast<float>(i) * 20.0f, 0.0f};
        p.health = 100;
        p.flags = kr::net::PlayerState::kFlagOnGround;
        p.frags = static_cast<std::int16_t>(i);
        s.players.push_back(p);
        kr::net::PlayerInfo info;
        info.slot = p.slot;
        info.name = kr::net::fixed_field<kr::net::PlayerInfo::kNameSize>("player" + std::to_string(i));
        s.players_info.push_back(info);
    }
    return s;
}

void BM_ApplySnapshot(benchmark::State& state) {
    auto app = kr::engine::testing_match::make_solo_app();
    app->world = arena_world();
    kr::net::Snapshot snapshot = sixteen_players();
    const std::vector<kr::net::UserCmd> commands = pending_commands();
    for (auto _ : state) {
        // Moves the server time on before each application, so no two iterations carry the same
        // time; the first one applied is 1050.
        snapshot.server_time += 50;
        app->apply_snapshot(snapshot, commands);
        benchmark::DoNotOptimize(app->player_move.origin);
    }
    // Each player but the own one should have a track, 15 in all. Any other number means the loop
    // did not do the work it claims to time, so the run stops.
    if (app->remote_tracks.size() != kPlayers - 1) std::abort();
}
BENCHMARK(BM_ApplySnapshot)->Unit(benchmark::kMicrosecond);

void BM_ReplayStepsAlone(benchmark::State& state) {
    const kr::net::Snapshot snapshot = sixteen_players();
    const std::vector<kr::net::UserCmd> commands = pending_commands();
    // Copies the own player's position, velocity and ground state out of the snapshot by hand,
    // because this benchmark has no app to do it.
    kr::game::MoveState start;
    const kr::net::PlayerState& own = snapshot.players[0];
    start.origin = {own.origin[0], own.origin[1], own.origin[2]};
    start.velocity = {own.velocity[0], own.velocity[1], own.velocity[2]};
    start.on_ground = 1;
    for (auto _ : state) {
        // Each iteration starts again from the same state; carrying the move over would let the
        // player drift and change the work from one iteration to the next.
        kr::game::MoveState move = start;
        // Commands hold milliseconds and the step takes seconds, so 16 becomes 0.016.
        for (const kr::net::UserCmd& c : commands)
            kr::engine::command_move(move, c, static_cast<float>(c.msec) / 1000.0f, arena_world().collision);
        benchmark::DoNotOptimize(move.origin);
    }
}
BENCHMARK(BM_ReplayStepsAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
