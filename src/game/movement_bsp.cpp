// The arena-map step: a box slid through the map's collision world.
#include <array>
#include <cmath>

#include <glm/geometric.hpp>

#include "collision/collision.hpp"
#include "game/movement.hpp"
#include "game/movement_detail.hpp"

namespace kr::game {
namespace {

using namespace move_detail;

constexpr float kGroundLifts[] = {0.05f, 0.1f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f};
constexpr float kGroundProbe = 0.25f;
constexpr int kMaxBumps = 4;

collision::TraceResult trace(const collision::CollisionWorld& world, const glm::vec3& start,
                             const glm::vec3& end, const MoveBox& box) {
    return world.trace_box(start, end, box.mins, box.maxs, kPlayerMoveMask);
}

// Replaces the velocity by its part along the crease where the two planes meet. False, with
// the velocity zero, when the planes are parallel and give no crease to follow.
bool along_crease(glm::vec3& velocity, const glm::vec3& a, const glm::vec3& b) {
    const glm::vec3 crease = glm::cross(a, b);
    const float length_sq = dot(crease, crease);
    if (!(length_sq > 1e-12f)) {
        velocity = glm::vec3(0.0f);
        return false;
    }
    velocity = crease * (dot(velocity, crease) / length_sq);
    return true;
}

struct SlideOutcome {
    bool blocked = false;
    bool all_solid = false;
};

// Moves `origin` along `velocity` for `dt`, clipping against what it hits, in at most four bumps.
// The step-up's second pass (`stepping`) keeps going where the first would stop dead in a corner,
// and reports an all-solid trace instead of handling it.
SlideOutcome slide_move(const collision::CollisionWorld& world, const MoveBox& box, glm::vec3& origin,
                        glm::vec3& velocity, float dt, bool stepping) {
    SlideOutcome outcome;
    std::array<glm::vec3, kMaxBumps> planes{};
    int plane_count = 0;
    float time = dt;
    for (int bump = 0; bump < kMaxBumps; ++bump) {
        if (time <= 0.0f) break;
        const glm::vec3 move = velocity * time;
        if (dot(move, move) < 1e-8f) break;
        const collision::TraceResult tr = trace(world, origin, origin + move, box);
        if (tr.all_solid) {
            if (stepping) {
                outcome.all_solid = true;
                return outcome;
            }
            velocity.z = 0.0f;
            break;
        }
        if (tr.fraction > 0.0f) origin = tr.end;
        if (tr.fraction >= 1.0f) break;
        time *= 1.0f - tr.fraction;
        outcome.blocked = true;

        const glm::vec3 normal = tr.plane_normal;
        bool seen = false;
        for (int i = 0; i < plane_count; ++i)
            if (dot(normal, planes[i]) > 0.99f) seen = true;
        if (seen) {
            // The same plane again: nudge off it rather than clip into it a second time.
            velocity += normal;
            continue;
        }
        const int newest = plane_count;
        planes[plane_count++] = normal;
        for (int i = 0; i < plane_count; ++i) {
            const float d = dot(velocity, planes[i]) * 1.001f;
            if (d < 0.0f) velocity -= planes[i] * d;
        }
        int opposing = 0, earlier = -1;
        for (int i = 0; i < plane_count; ++i) {
            if (dot(velocity, planes[i]) < 0.0f) {
                ++opposing;
                if (earlier < 0 && i != newest) earlier = i;
            }
        }
        if (!stepping && opposing >= 2) {
            velocity = glm::vec3(0.0f);
            return outcome;
        }
        if (earlier < 0) continue;
        // Clipping against the newest plane pushed back into an earlier one: keeping that speed
        // would wedge the body in the V of the two planes while gravity fed it. Slide along
        // their crease instead, and stop where a third plane closes it.
        const bool creased = along_crease(velocity, planes[earlier], planes[newest]);
        if (stepping) continue;
        if (!creased) return outcome;
        for (int i = 0; i < plane_count; ++i) {
            if (i != earlier && i != newest && dot(velocity, planes[i]) < 0.0f) {
                velocity = glm::vec3(0.0f);
                return outcome;
            }
        }
    }
    return outcome;
}

}  // namespace

void MoveState::check_ground(const collision::CollisionWorld& world, const MoveBox& box) {
    const glm::vec3 down(0.0f, 0.0f, kGroundProbe);
    collision::TraceResult tr = trace(world, origin, origin - down, box);
    if (tr.start_solid || tr.all_solid) {
        bool freed = false;
        for (const float lift : kGroundLifts) {
            const glm::vec3 lifted(origin.x, origin.y, origin.z + lift);
            const collision::TraceResult probe = trace(world, lifted, lifted - down, box);
            if (!probe.start_solid && !probe.all_solid) {
                origin = lifted;
                tr = probe;
                freed = true;
                break;
            }
        }
        if (!freed) {
            // Stuck for good: stand where it is rather than fall through.
            on_ground = 1;
            if (velocity.z < 0.0f) velocity.z = 0.0f;
            return;
        }
    }
    on_ground = tr.fraction < 1.0f && tr.plane_normal.z >= kMinWalkNormal ? 1 : 0;
    if (on_ground && velocity.z < 0.0f) velocity.z = 0.0f;
}

void MoveState::step(const MoveCmd& cmd, const MoveParams& params, const collision::CollisionWorld& world) {
    if (!std::isfinite(cmd.dt) || cmd.dt < 0.0f) return;

    if (cmd.crouch) {
        crouched = 1;
    } else if (crouched) {
        const MoveBox standing = player_box(false);
        const collision::TraceResult tr = trace(world, origin, origin, standing);
        if (!tr.all_solid && tr.fraction == 1.0f) crouched = 0;
    }
    const MoveBox box = player_box(crouched != 0);

    check_ground(world, box);

    const ViewAxes axes = view_axes(angles);
    if (cmd.jump && !on_ground && walljump_cooldown <= 0.0f) {
        std::array<Flat, 4> probes{};
        int probe_count = 0;
        if (dot(axes.forward, axes.forward) >= 0.0001f) {
            const Flat f = normalized(axes.forward);
            probes[probe_count++] = f;
            probes[probe_count++] = {-f.x, -f.y};
        }
        if (dot(axes.right, axes.right) >= 0.0001f) {
            const Flat r = normalized(axes.right);
            probes[probe_count++] = r;
            probes[probe_count++] = {-r.x, -r.y};
        }
        for (int i = 0; i < probe_count; ++i) {
            const glm::vec3 reach(probes[i].x * kWallJumpReach, probes[i].y * kWallJumpReach, 0.0f);
            const collision::TraceResult tr = trace(world, origin, origin + reach, box);
            if (!(tr.fraction < 1.0f)) continue;
            const glm::vec3 n = tr.plane_normal;
            if (!(std::fabs(n.z) < 0.4f)) continue;
            if (jump_kind == 1 && dot(n, wall_normal) > 0.95f) continue;  // the same wall again
            velocity = glm::vec3(n.x * kWallJumpPush, n.y * kWallJumpPush, kWallJumpLift);
            walljump_cooldown = kWallJumpCooldown;
            jump_kind = 1;
            wall_normal = n;
            break;
        }
    }

    if (on_ground) jump_kind = 0;
    if (ledge_time > 0.0f) velocity.z = kLedgeLift;

    accelerate(cmd, params);

    const glm::vec3 start_origin = origin;
    const glm::vec3 start_velocity = velocity;
    const SlideOutcome slide = slide_move(world, box, origin, velocity, cmd.dt, false);

    if (on_ground && slide.blocked) {
        // Try the same move from one stair higher, and keep it when it gets farther.
        const collision::TraceResult up =
            trace(world, start_origin, start_origin + glm::vec3(0.0f, 0.0f, kStepHeight), box);
        glm::vec3 step_origin = up.end;
        glm::vec3 step_velocity = start_velocity;
        const SlideOutcome raised = slide_move(world, box, step_origin, step_velocity, cmd.dt, true);
        if (!raised.all_solid) {
            const collision::TraceResult down =
                trace(world, step_origin, step_origin - glm::vec3(0.0f, 0.0f, kStepHeight), box);
            if (down.fraction < 1.0f && down.plane_normal.z >= kMinWalkNormal) {
                const Flat stepped{down.end.x - start_origin.x, down.end.y - start_origin.y};
                const Flat slid{origin.x - start_origin.x, origin.y - start_origin.y};
                if (dot(stepped, stepped) > dot(slid, slid)) {
                    origin = down.end;
                    velocity = step_velocity;
                }
            }
        }
    }

    if (slide.blocked && !on_ground && ledge_time <= 0.0f && cmd.forward > 0.1f &&
        dot(axes.forward, axes.forward) >= 0.0001f) {
        const Flat dir = normalized(axes.forward);
        const glm::vec3 reach(dir.x * kLedgeReach, dir.y * kLedgeReach, 0.0f);
        const collision::TraceResult wall = trace(world, origin, origin + reach, box);
        if (wall.fraction < 1.0f) {
            const glm::vec3 above(origin.x + reach.x, origin.y + reach.y, origin.z + kLedgeProbeHeight);
            const collision::TraceResult ledge =
                trace(world, above, above - glm::vec3(0.0f, 0.0f, kLedgeProbeDepth), box);
            if (ledge.fraction < 1.0f && ledge.plane_normal.z >= kMinWalkNormal &&
                ledge.end.z > origin.z + kLedgeMinRise)
                ledge_time = kLedgeDuration;
        }
    }

    check_ground(world, box);
}

}  // namespace kr::game
