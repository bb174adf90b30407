/*
 * Turns a bot's state into one movement command per step. bot_think advances the clock, picks the
 * mode and hands over to roam or combat, which turn the view first and then choose the movement.
 * Both share stuck_check and escape_timer, so an escape begun in one mode can carry on in the
 * other. The timers and phases live in BotState and advance by dt, so the same state, steps and
 * sight answers give the same commands.
 */
#include "bot/bot.hpp"

#include <cmath>

#include <glm/geometric.hpp>

#include "collision/collision.hpp"
#include "common/log.hpp"

namespace kr::bot {
namespace {

constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kPi = 3.14159265358979f;

// Corrects by one turn at most, so the argument must lie within 540 degrees of zero; callers pass
// fmod results, which stay below 360. Both 180 and -180 are left as they are.
float wrap(float angle) {
    if (angle > 180.0f) return angle - 360.0f;
    if (angle < -180.0f) return angle + 360.0f;
    return angle;
}

// The idle command keeps the bot's own view: angles 0 would snap every idle bot to yaw 0.
BotCmd zero_command(const BotState& s) {
    BotCmd cmd;
    cmd.pitch = s.pitch;
    cmd.yaw = s.yaw;
    cmd.roll = s.roll;
    return cmd;
}

// Called after turning, so the command carries this step's view and not the last one's.
BotCmd with_angles(BotCmd cmd, const BotState& s) {
    cmd.pitch = s.pitch;
    cmd.yaw = s.yaw;
    cmd.roll = s.roll;
    return cmd;
}

// Runs the stuck check when its timer is due; returns the distance moved since the last
// check, or none when no check ran.
std::optional<float> stuck_check(BotState& s, float dt) {
    s.stuck_timer += dt;
    if (s.stuck_timer < 0.6f) return std::nullopt;
    const float moved = glm::distance(s.stuck_check_position, s.position);
    s.stuck_timer = 0;
    // The reference point moves only when a check runs, so the next check measures straight-line
    // displacement since this one, not the path walked.
    s.stuck_check_position = s.position;
    return moved;
}

// Needs at least one waypoint, which bot_think ensures by choosing Roam only then. Pitch is left
// alone here; only yaw follows the goal.
BotCmd roam(BotState& s, float dt) {
    const glm::vec3 goal = s.waypoints.front();
    const glm::vec3 delta = goal - s.position;
    const float d2 = glm::dot(delta, delta);
    // 1024 is 32 squared, and height counts in the distance.
    if (d2 < 1024.0f) {
        s.reached_waypoint = goal;
        s.waypoints.erase(s.waypoints.begin());
        // Gives the next waypoint a full 0.6 s before it can be judged stuck.
        s.stuck_timer = 0;
        return zero_command(s);
    }
    s.yaw = turn_toward(s.yaw, std::atan2(delta.y, delta.x) * kDegreesPerRadian, s.turn_rate * dt);
    BotCmd cmd;
    // Beyond 200 units the stuck timer stands still, because this branch returns before
    // stuck_check.
    if (std::sqrt(d2) > 200.0f) {
        s.weave_phase += dt;
        if (s.weave_phase > 10.0f) s.weave_phase -= 10.0f;
        s.jump_pulse += dt;
        if (s.jump_pulse >= 0.6f) {
            cmd.jump = 1;
            s.jump_pulse = 0;
        }
        cmd.forward = 1;
        // A full weave takes 0.8 s: at phase 0.2 the sine is 1 and right is 0.6, at phase 0.6 it
        // is -0.6.
        cmd.right = 0.6f * std::sin(s.weave_phase * kPi / 0.4f);
        return with_angles(cmd, s);
    }
    if (auto moved = stuck_check(s, dt); moved && *moved < 16.0f) {
        // The goal is dropped without setting reached_waypoint. The escape starts in this same
        // step, but if no waypoint is left the next step is Idle, which does not run the timer
        // down.
        s.waypoints.erase(s.waypoints.begin());
        s.escape_timer = 0.7f;
        KR_TRACE("kr_bot", "bot {} STUCK detected (traveled {:.1f}u) → drop wp + escape", s.name, *moved);
    }
    if (s.escape_timer > 0) {
        s.escape_timer = std::max(s.escape_timer - dt, 0.0f);
        cmd.forward = 0.5f;
        // The first half of the 0.7 s escape sidesteps right, the second half left.
        cmd.right = s.escape_timer > 0.35f ? 1.0f : -1.0f;
        cmd.jump = 1;
        return with_angles(cmd, s);
    }
    cmd.forward = 1;
    return with_angles(cmd, s);
}

// Needs an enemy point. Priority runs from escape to dodge to ordinary strafing, and the first
// that applies returns the command.
BotCmd combat(BotState& s, float dt, const SightTest& sight) {
    const glm::vec3 target = *s.enemy;
    const glm::vec3 d = target - s.position;
    const float h2 = d.x * d.x + d.y * d.y;
    const float d2 = h2 + d.z * d.z;
    // With the enemy on the bot's own position there is no direction to aim in, and turning would
    // pull the view toward 0.
    if (d2 < 1e-6f) return zero_command(s);
    const float budget = s.turn_rate * dt;
    s.yaw = turn_toward(s.yaw, std::atan2(d.y, d.x) * kDegreesPerRadian, budget);
    // The height difference is negated because positive pitch looks down: a target 100 units away
    // and 100 higher wants pitch -45.
    s.pitch = turn_toward(s.pitch, std::atan2(-d.z, std::sqrt(h2)) * kDegreesPerRadian, budget);
    const bool visible = sight(s.position, target);

    const float pref = std::fmax(s.preferred_distance, 50.0f);
    const float dist = std::sqrt(d2);
    float forward = 0;
    // At the default distance of 400 the bot advances beyond 600, backs off below 240 and holds
    // its range in between.
    if (dist > 1.5f * pref) {
        forward = 1;
    } else if (dist < 0.6f * pref) {
        forward = -0.6f;
    }
    // stuck_check comes first in the condition so that its timer and reference point keep moving
    // even while the bot holds its range; standing still then is not counted as stuck.
    if (auto moved = stuck_check(s, dt); moved && std::fabs(forward) > 0.1f && *moved < 16.0f) {
        s.escape_timer = 0.7f;
        KR_TRACE("kr_bot", "bot {} COMBAT-STUCK (traveled {:.1f}u) → escape", s.name, *moved);
    }

    BotCmd cmd;
    if (s.escape_timer > 0) {
        s.escape_timer = std::max(s.escape_timer - dt, 0.0f);
        cmd.forward = 1;
        cmd.right = s.escape_timer / 0.7f > 0.5f ? 1.0f : -1.0f;
        cmd.jump = 1;
        return with_angles(cmd, s);
    }
    // dodge_until is a time on the state's own clock; its default of minus infinity means no
    // dodge.
    if (s.dodge_until > s.clock) {
        cmd.forward = forward * 0.5f;
        cmd.right = s.dodge_side;
        cmd.jump = 1;
        cmd.fire = visible ? 1 : 0;
        return with_angles(cmd, s);
    }
    s.strafe_phase += dt;
    if (s.strafe_phase > 1.4f) s.strafe_phase -= 1.4f;
    cmd.right = s.strafe_phase < 0.7f ? 1.0f : -1.0f;
    cmd.forward = forward;
    cmd.fire = visible ? 1 : 0;
    return with_angles(cmd, s);
}

}  // namespace

std::string_view to_string(BotMode mode) {
    switch (mode) {
        case BotMode::Idle:
            return "Idle";
        case BotMode::Roam:
            return "Roam";
        case BotMode::Combat:
            return "Combat";
    }
    return "Idle";
}

// For 170 toward -90 with budget 30, the difference of -260 wraps to 100, is cut to 30, and 200
// wraps to -160.
float turn_toward(float current, float target, float budget) {
    float d = wrap(std::fmod(target - current, 360.0f));
    if (d > budget) d = budget;
    if (d < -budget) d = -budget;
    return wrap(std::fmod(current + d, 360.0f));
}

BotCmd bot_think(BotState& state, float dt, const SightTest& sight) {
    state.clock += dt;
    state.reached_waypoint.reset();
    // An enemy outranks waypoints, which stay queued until the enemy point is cleared.
    state.mode = state.enemy ? BotMode::Combat : (state.waypoints.empty() ? BotMode::Idle : BotMode::Roam);
    KR_TRACE("kr_bot", "bot {} state={}", state.name, state.mode);
    switch (state.mode) {
        case BotMode::Idle:
            return zero_command(state);
        case BotMode::Roam:
            return roam(state, dt);
        case BotMode::Combat:
            return combat(state, dt, sight);
    }
    return zero_command(state);
}

bool trace_visible(const collision::CollisionWorld& world, const glm::vec3& from, const glm::vec3& to) {
    if (!world.has_nodes) return true;
    // The small tolerance lets a ray that stops just short of its end still count as clear.
    return world.trace_ray(from, to, collision::kMaskShot).fraction >= 0.999f;
}

}  // namespace kr::bot
