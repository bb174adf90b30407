/*
 * Turns one input command into new velocity, timers and stance, and moves a body over a height
 * field. step_on_terrain sets the stance and ground flag, calls accelerate, removes uphill motion
 * on steep slopes, then moves the origin and settles it against the ground. accelerate never moves
 * the origin; it relies on its caller having set on_ground and crouched first.
 */
#include "game/movement.hpp"

#include <algorithm>
#include <cmath>

#include "game/movement_detail.hpp"
#include "terrain/terrain.hpp"

namespace kr::game {

using namespace move_detail;

// Crouching lowers only the top, so the feet and the origin stay put when the stance changes.
MoveBox player_box(bool crouched) {
    return {{-kPlayerHalfWidth, -kPlayerHalfWidth, -kPlayerFeet},
            {kPlayerHalfWidth, kPlayerHalfWidth, crouched ? kCrouchedTop : kPlayerTop}};
}

void MoveState::stand_at(glm::vec3 at, glm::vec3 facing) {
    jump_kind = 0;
    origin = at;
    velocity = glm::vec3(0.0f);
    angles = facing;
    slide_time = 0.0f;
    slide_cooldown = 0.0f;
    dash_time = 0.0f;
    dash_cooldown = 0.0f;
    walljump_cooldown = 0.0f;
    ledge_time = 0.0f;
    on_ground = 1;
    crouched = 0;
}

void MoveState::accelerate(const MoveCmd& cmd, const MoveParams& params) {
    const float dt = cmd.dt;

    // Runs before the timers count down, so the starting step already uses up part of the slide:
    // with dt 0.008, 0.6 becomes 0.592.
    if (cmd.slide && on_ground && slide_cooldown <= 0.0f && slide_time <= 0.0f) {
        const float speed = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y);
        if (speed >= kSlideMinSpeed) {
            // 300 units/s becomes 405; 600 would become 810 and is held to 700. The minimum speed
            // test above also keeps this division away from zero.
            const float scale = std::min(kSlideBoost * speed, kSlideMaxSpeed) / speed;
            velocity.x *= scale;
            velocity.y *= scale;
            crouched = 1;
            slide_time = kSlideDuration;
            slide_cooldown = kSlideCooldown;
        }
    }

    const ViewAxes axes = view_axes(angles);
    const Flat wish{axes.forward.x * cmd.forward + axes.right.x * cmd.right,
                    axes.forward.y * cmd.forward + axes.right.y * cmd.right};

    if (cmd.dash && dash_cooldown <= 0.0f) {
        // Without directional input the dash goes where the body faces. It replaces the horizontal
        // velocity and leaves the vertical part alone.
        const float wish_length = std::sqrt(dot(wish, wish));
        const Flat dir = wish_length > 0.0001f ? Flat{wish.x / wish_length, wish.y / wish_length}
                                               : normalized(axes.forward);
        velocity.x = dir.x * kDashSpeed;
        velocity.y = dir.y * kDashSpeed;
        dash_time = kDashDuration;
        dash_cooldown = kDashCooldown;
    }

    count_down(slide_time, dt);
    count_down(slide_cooldown, dt);
    count_down(dash_time, dt);
    count_down(dash_cooldown, dt);
    count_down(walljump_cooldown, dt);
    count_down(ledge_time, dt);

    const Flat wish_velocity{wish.x * params.max_speed, wish.y * params.max_speed};
    // Crouching takes precedence over walking. The cap limits the wished speed, not the velocity
    // itself.
    const float cap = crouched ? params.crouch_speed : cmd.walk ? params.walk_speed : params.max_speed;
    const float wish_length = std::sqrt(dot(wish_velocity, wish_velocity));
    const float wish_speed = std::min(wish_length, cap);
    Flat wish_dir;
    if (wish_length > 0.0001f) wish_dir = {wish_velocity.x / wish_length, wish_velocity.y / wish_length};

    // Adds speed only along the wished direction, up to wish_speed. At 300 of 320 with factor 10
    // and dt 0.008, the step could give 25.6 but only the missing 20 is added. Motion across that
    // direction isn't limited.
    const auto push = [&](float factor) {
        const float add = wish_speed - (velocity.x * wish_dir.x + velocity.y * wish_dir.y);
        if (add <= 0.0f) return;
        const float gain = std::min(factor * dt * wish_speed, add);
        velocity.x += wish_dir.x * gain;
        velocity.y += wish_dir.y * gain;
    };

    if (on_ground) {
        float factor = params.friction;
        if (slide_time > 0.0f)
            factor = params.friction * kSlideFrictionScale;
        else if (dot(wish_dir, wish_dir) < 1e-6f)
            factor = params.friction * params.idle_friction;
        const float speed = std::sqrt(dot(velocity, velocity));
        // Ends the motion exactly at zero and avoids dividing by a vanishing speed below.
        if (speed < 0.001f) {
            velocity = glm::vec3(0.0f);
        } else {
            // Below stop_speed the loss no longer shrinks with speed, so the body comes to rest
            // instead of creeping. At speed 50 with no input and default values, 100 * 18 * 0.008
            // takes off 14.4.
            const float drop = std::max(params.stop_speed, speed) * factor * dt;
            velocity *= std::max(speed - drop, 0.0f) / speed;
        }
        if (!(dash_time > 0.0f)) push(params.accelerate);
        // A crouched body can't jump unless it is sliding; jumping then ends the slide but keeps
        // its horizontal speed.
        const bool crouching = crouched && !(slide_time > 0.0f);
        if (!crouching && cmd.jump) {
            velocity.z = params.jump_velocity;
            on_ground = 0;
            if (slide_time > 0.0f) {
                slide_time = 0.0f;
                crouched = 0;
            }
        }
    } else {
        push(params.air_accelerate);
        velocity.z -= params.gravity * dt;
    }
}

void MoveState::step_on_terrain(const MoveCmd& cmd, const MoveParams& params,
                                const terrain::Heightmap& terrain) {
    // A NaN slice would spread into the origin and velocity and stay there. Zero is allowed.
    if (!std::isfinite(cmd.dt) || cmd.dt < 0.0f) return;
    const auto h = [&](float x, float y) { return terrain.height_at(x, y); };

    // Stance and ground contact are refreshed before accelerate reads them.
    crouched = cmd.crouch ? 1 : 0;
    on_ground = origin.z - kPlayerFeet - h(origin.x, origin.y) <= 2.0f ? 1 : 0;
    if (on_ground) jump_kind = 0;
    // Set before accelerate, which counts ledge_time down and, in the air, takes gravity off this
    // lift.
    if (ledge_time > 0.0f) velocity.z = kLedgeLift;

    accelerate(cmd, params);

    // Too steep to walk up: drop the uphill part of the horizontal velocity.
    const float c = terrain.meta.units_per_sample;
    const float x = origin.x, y = origin.y;
    // Negated central differences, one sample to each side, so g points downhill. The surface
    // normal is (g.x, g.y, 1) / r, and its upward part is 1 / r: a slope of 1 gives 0.707 and can
    // be walked, 1.1 gives 0.673 and can't.
    const Flat g{-((h(x + c, y) - h(x - c, y)) / (2.0f * c)), -((h(x, y + c) - h(x, y - c)) / (2.0f * c))};
    const float r = std::max(std::sqrt(g.x * g.x + g.y * g.y + 1.0f), 1e-6f);
    if (1.0f / r < kMinWalkNormal && on_ground) {
        const Flat downhill{g.x / r, g.y / r};
        const float length = std::sqrt(dot(downhill, downhill));
        if (length > 0.001f) {
            const Flat uphill{-downhill.x / length, -downhill.y / length};
            // Only motion up the slope is removed; sideways and downhill motion stay. A jump in
            // this step has already cleared on_ground and skips this block.
            const float into = velocity.x * uphill.x + velocity.y * uphill.y;
            if (into > 0.0f) {
                velocity.x -= uphill.x * into;
                velocity.y -= uphill.y * into;
            }
        }
    }

    origin += velocity * cmd.dt;

    // Sampled again because the body has moved since the first reading.
    const float ground = h(origin.x, origin.y);
    if (ground > origin.z - kPlayerFeet) {
        origin.z = ground + kPlayerFeet;
        if (velocity.z < 0.0f) velocity.z = 0.0f;
        on_ground = 1;
    } else {
        // Within 2 units the body counts as grounded but isn't pulled down.
        on_ground = origin.z - kPlayerFeet - ground <= 2.0f ? 1 : 0;
    }
}

}  // namespace kr::game
