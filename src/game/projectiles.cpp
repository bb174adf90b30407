/*
 * Advances one projectile by one tick and tells the caller whether it lives on. An expired
 * projectile detonates where it is; otherwise gravity and homing change the velocity first, and
 * the segment flown with it is tested against bodies and the level. The nearer hit decides between
 * a detonation, a bounce and a plain move. Detonations and trail marks are appended to lists in
 * the context, and each false return follows exactly one queued detonation.
 */
#include "game/projectiles.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include <glm/geometric.hpp>

#include "game/bot_driver.hpp"

namespace kr::game {

namespace {

constexpr float kHitRadiusSquared = kHitRadius * kHitRadius;
constexpr float kHomingRate = 4.0f;  // share of the turn toward the target per second
constexpr float kBounceKeep = 0.65f;
constexpr float kRestSpeed = 40.0f;
constexpr float kBounceLift = 0.125f;  // off the surface, so the next trace starts clear
constexpr float kTrailInterval = 0.04f;
constexpr float kSpiralRadius = 4.5f;
constexpr float kSpiralBehind = 6.0f;
constexpr float kSpiralTurnRate = 12.0f;

glm::vec3 body_centre(glm::vec3 origin) { return origin + glm::vec3(0.0f, 0.0f, kBodyCentreHeight); }

// Distance along the segment to the point nearest the centre, when the segment passes within
// the hit radius of it.
std::optional<float> segment_hit(glm::vec3 start, glm::vec3 dir, float length, glm::vec3 centre) {
    const glm::vec3 to = centre - start;
    // The direction must have unit length for f to be a distance. A centre behind the start or
    // past the end gives no hit, even when it lies within the radius.
    const float f = glm::dot(to, dir);
    if (f < 0.0f || f > length) return std::nullopt;
    // Pythagoras gives the squared distance from the line: a centre 50 ahead and 10 aside leaves
    // 2600 − 2500 = 100.
    if (glm::dot(to, to) - f * f > kHitRadiusSquared) return std::nullopt;
    return f;
}

// Turns toward the homing target, or forgets a target that is gone or dead.
void steer_homing(Projectile& p, const ProjectileContext& ctx) {
    if (!p.homing_target) return;
    const auto index = find_bot(ctx.bots, *p.homing_target);
    if (!index || ctx.bots[*index].health.current < 1) {
        p.homing_target.reset();
        return;
    }
    const glm::vec3 to = body_centre(ctx.bots[*index].move.origin) - p.position;
    const float m = glm::length(to);
    if (!(m > 1.0f)) return;
    // A tick of 0.016 s blends in 0.064 of the target direction, and the cap keeps ticks longer
    // than 0.25 s from overshooting it.
    const float t = std::min(kHomingRate * ctx.dt, 1.0f);
    const float speed = std::max(glm::length(p.velocity), 1.0f);
    const glm::vec3 n = t * (to / m) + (1.0f - t) * (p.velocity / speed);
    const float n2 = glm::dot(n, n);
    // Blending can shorten the vector, so it is rescaled to keep the speed. Opposite directions
    // can cancel to almost nothing, and then the old velocity stays.
    if (n2 > 1e-6f) p.velocity = n / std::sqrt(n2) * speed;
}

struct WorldHit {
    float fraction = 1.0f;
    glm::vec3 normal{0.0f};
};

WorldHit trace_level(const ProjectileContext& ctx, glm::vec3 from, glm::vec3 to) {
    // The collision world takes precedence when both are set. With neither, the default fraction
    // of 1 means a clear path.
    if (ctx.world) {
        const auto tr = ctx.world->trace_ray(from, to, collision::kMaskShot);
        return {tr.fraction, tr.plane_normal};
    }
    if (ctx.terrain) {
        const auto hit = ctx.terrain->trace_segment(from, to);
        return {hit.fraction, hit.normal};
    }
    return {};
}

Detonation detonation(const Projectile& p, glm::vec3 at) {
    Detonation d;
    d.owner_kind = p.owner_kind;
    d.owner_id = p.owner_id;
    d.position = at;
    d.splash_radius = p.splash_radius;
    d.splash_damage = p.splash_damage;
    d.weapon = p.weapon;
    return d;
}

void emit_trail(const Projectile& p, ProjectileContext& ctx) {
    switch (p.weapon) {
        case Weapon::Grenadelauncher:
        case Weapon::Rocketlauncher:
        case Weapon::Bfg:
            ctx.trail_puffs.push_back({p.position, p.weapon});
            return;
        case Weapon::Plasmagun: {
            const float speed = glm::length(p.velocity);
            const glm::vec3 u = speed > 0.0f ? p.velocity / speed : glm::vec3(0.0f, 0.0f, 1.0f);
            // Near-vertical flight takes x as the helper axis, because crossing it with z would
            // give a vector too close to zero to normalize well.
            const glm::vec3 axis =
                std::fabs(u.z) >= 0.9f ? glm::vec3(1.0f, 0.0f, 0.0f) : glm::vec3(0.0f, 0.0f, 1.0f);
            const glm::vec3 side = glm::normalize(glm::cross(u, axis));
            const glm::vec3 up = glm::cross(side, u);
            const glm::vec3 centre = p.position - kSpiralBehind * u;
            // Four points a quarter turn apart form a ring that turns with time, by 12 · 0.04 =
            // 0.48 radians over one trail interval.
            for (int k = 0; k < 4; ++k) {
                const float a =
                    ctx.now * kSpiralTurnRate + static_cast<float>(k) * std::numbers::pi_v<float> / 2.0f;
                ctx.spiral_points.push_back(centre + kSpiralRadius * (std::cos(a) * side + std::sin(a) * up));
            }
            return;
        }
        default:
            return;
    }
}

}  // namespace

bool step_projectile(Projectile& p, ProjectileContext& ctx) {
    if (ctx.now >= p.expire_time) {
        ctx.detonations.push_back(detonation(p, p.position));
        return false;
    }
    if (p.gravity != 0.0f) p.velocity.z -= p.gravity * ctx.dt;
    steer_homing(p, ctx);

    const glm::vec3 next = p.position + p.velocity * ctx.dt;
    const float length = glm::length(next - p.position);
    // A projectile that does not move gets an arbitrary upward direction, which avoids dividing by
    // zero.
    const glm::vec3 dir = length > 0.0f ? (next - p.position) / length : glm::vec3(0.0f, 0.0f, 1.0f);

    // Bodies first: the nearest one along the segment, then compared with the level.
    std::optional<float> target_at;
    std::uint32_t target_id = 0;
    if (p.owner_kind == ProjectileOwner::Player) {
        for (const auto& bot : ctx.bots) {
            if (bot.health.current < 1 || bot.spawn_protection_until > ctx.now) continue;
            const auto f = segment_hit(p.position, dir, length, body_centre(bot.move.origin));
            if (f && (!target_at || *f < *target_at)) {
                target_at = f;
                target_id = bot.id;
            }
        }
    } else if (ctx.player_health > 0 && ctx.player_spawn_protection_until <= ctx.now) {
        target_at = segment_hit(p.position, dir, length, body_centre(ctx.player_origin));
    }

    const WorldHit level = trace_level(ctx, p.position, next);
    const float clear = length * level.fraction;

    // With a length of 10 and a fraction of 0.6, clear is 6: a body at 6 is hit, one at 7 is
    // behind the wall. A tie goes to the body.
    if (target_at && *target_at <= clear) {
        Detonation d = detonation(p, p.position + dir * *target_at);
        d.hit = p.owner_kind == ProjectileOwner::Player ? DetonationHit::Bot : DetonationHit::Player;
        d.target_id = target_id;
        d.damage = p.damage;
        d.direction = dir;
        ctx.detonations.push_back(d);
        return false;
    }

    if (level.fraction < 1.0f) {
        const glm::vec3 at = p.position + dir * clear;
        const glm::vec3 n = level.normal;
        if (p.bounce != 0) {
            // Mirrors the velocity in the surface and keeps 0.65 of it: (100, 0, −200) on a level
            // floor becomes (65, 0, 130). A result slower than 40 becomes a full stop.
            const glm::vec3 v = (p.velocity - 2.0f * glm::dot(p.velocity, n) * n) * kBounceKeep;
            p.velocity = glm::length(v) < kRestSpeed ? glm::vec3(0.0f) : v;
            // The part of the tick left after the bounce is dropped, and no trail is emitted.
            p.position = at + kBounceLift * n;
            return true;
        }
        Detonation d = detonation(p, at);
        d.direction = dir;
        d.normal = n;
        ctx.detonations.push_back(d);
        return false;
    }

    p.position = next;
    if (ctx.now >= p.next_trail_time) {
        // This list must match the cases in emit_trail: a weapon added only there would never
        // reach it.
        const bool trails = p.weapon == Weapon::Grenadelauncher || p.weapon == Weapon::Rocketlauncher ||
                            p.weapon == Weapon::Bfg || p.weapon == Weapon::Plasmagun;
        if (trails) {
            emit_trail(p, ctx);
            // Counting from now rather than from the previous due time means a long tick leaves
            // one trail mark and no backlog.
            p.next_trail_time = ctx.now + kTrailInterval;
        }
    }
    return true;
}

}  // namespace kr::game
