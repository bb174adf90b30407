// Applying a client's commands on the listen server: each new command once, within the command
// time the client has earned, the view turned at a limited rate, the move checked against what
// a body can travel. Spectators fly freely through the same time budget.
#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "common/log.hpp"
#include "common/numeric.hpp"
#include "engine/net/server.hpp"
#include "net/command_rules.hpp"

namespace kr::engine {

namespace {

constexpr const char* kTarget = "kr::net::server";
constexpr float kDisplacementSpeed = 2400.0f;  // units per second of command time
// A faster body may go a quarter beyond its own speed, plus what gravity adds in the step:
// falls and knockback pass, a teleport does not.
constexpr float kDisplacementSpeedFactor = 1.25f;
constexpr float kDisplacementGravity = 800.0f;
constexpr float kSpectatorSpeed = 640.0f;
constexpr float kSpectatorStop = 0.0001f;  // squared wish length

float axis(std::int8_t value) { return std::clamp(static_cast<float>(value) / 127.0f, -1.0f, 1.0f); }

bool button(const net::UserCmd& cmd, std::uint16_t bit) { return (cmd.buttons & bit) != 0; }

}  // namespace

void spectator_flight(game::MoveState& state, const net::UserCmd& cmd, float dt) {
    const glm::vec3 angles = net::command_angles(cmd);
    state.angles = angles;
    const ViewAxes axes = server_view_axes(angles);
    glm::vec3 wish = axes.forward * axis(cmd.forward) + axes.right * axis(cmd.right);
    if (button(cmd, net::UserCmd::kButtonJump)) wish.z += 1.0f;
    if (button(cmd, net::UserCmd::kButtonCrouch)) wish.z -= 1.0f;
    const float length_sq = glm::dot(wish, wish);
    state.velocity =
        length_sq > kSpectatorStop ? wish * (kSpectatorSpeed / std::sqrt(length_sq)) : glm::vec3(0.0f);
    state.origin += state.velocity * dt;
    state.on_ground = 0;
    state.crouched = 0;
}

void command_move(game::MoveState& state, const net::UserCmd& cmd, float dt,
                  const collision::CollisionWorld& world) {
    state.angles = net::update_view(state.angles, net::command_angles(cmd), net::kTurnRate * dt);
    game::MoveCmd move;
    move.forward = axis(cmd.forward);
    move.right = axis(cmd.right);
    move.up = axis(cmd.up);
    move.dt = dt;
    move.jump = button(cmd, net::UserCmd::kButtonJump) ? 1 : 0;
    move.crouch = button(cmd, net::UserCmd::kButtonCrouch) ? 1 : 0;
    move.walk = button(cmd, net::UserCmd::kButtonWalk) ? 1 : 0;
    state.step(move, game::MoveParams{}, world);
}

void ServerState::apply_user_cmds(const ClientKey& key, net::ClientPacket packet,
                                  const collision::CollisionWorld* world) {
    const auto it = clients.find(key);
    if (it == clients.end()) return;
    ServerClient& client = it->second;
    client.snapshot_ack = packet.ack;
    if (world == nullptr) return;

    std::vector<HitscanShot> shots;
    std::vector<ServerProjectile> fired;
    for (const net::UserCmd& cmd : packet.commands) {
        if (cmd.seq <= client.last_cmd_seq) continue;
        // What is not applied now keeps its seq unacknowledged: the client sends it again and it
        // applies once the budget has grown back.
        if (client.commands_this_tick >= kMaxCommandsPerTick) break;
        const std::uint32_t budget = common::saturating_cast<std::uint32_t>(client.cmd_budget_ms);
        if (budget < 1) break;
        const std::uint32_t duration = net::command_duration_ms(cmd.msec);
        std::uint32_t m = duration;
        if (budget < duration) {
            m = budget;
            client.cmd_budget_ms = 0.0f;
        } else {
            client.cmd_budget_ms -= static_cast<float>(m);
        }
        ++client.commands_this_tick;

        if (button(cmd, net::UserCmd::kButtonAttack))
            fire_server_weapon(client, cmd.weapon, cmd.seq, shots, fired);
        const float dt = static_cast<float>(m) / 1000.0f;
        if (client.spectator) {
            spectator_flight(client.move_state, cmd, dt);
        } else {
            move_player(client, cmd, dt, m, *world);
        }
        client.last_cmd_seq = cmd.seq;
        if (cmd.weapon >= 1 && cmd.weapon <= 9) client.weapon = cmd.weapon;
    }
    hand_off_projectiles(fired);
    resolve_hitscan_shots(client.slot, shots, world);
}

void ServerState::move_player(ServerClient& client, const net::UserCmd& cmd, float dt, std::uint32_t dt_ms,
                              const collision::CollisionWorld& world) {
    game::MoveState& state = client.move_state;
    const glm::vec3 before = state.origin;
    const float speed_before = glm::length(state.velocity);
    command_move(state, cmd, dt, world);
    const float displaced = glm::distance(before, state.origin);
    const float max_u =
        std::fmax(kDisplacementSpeed, kDisplacementSpeedFactor * speed_before + kDisplacementGravity * dt) *
        dt;
    if (displaced > max_u) {
        KR_WARN_LIMITED(kTarget,
                        "anti-cheat: teleport détecté (displaced {} > max {}), revert slot={} displaced_u={} "
                        "max_u={} dt_ms={}",
                        displaced, max_u, client.slot, displaced, max_u, dt_ms);
        state.origin = before;
        state.velocity = glm::vec3(0.0f);
    }
}

}  // namespace kr::engine
