// The listen server's weapons: refire groups, ammunition, shots, pellets and projectiles fired by
// applied commands, and instant-hit shots resolved against the other players where the shooter
// saw them (within what the server sent it).
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "collision/collision.hpp"
#include "common/numeric.hpp"
#include "engine/net/server.hpp"

namespace kr::engine {

namespace {

constexpr std::uint32_t kMask = collision::kMaskPlayerSolid;
// This is kRadius squared (24 * 24), kept so that distance tests need no square root. The two must
// change together.
constexpr float kRadiusSq = 576.0f;
constexpr float kRadius = 24.0f;
// Used both for the shooter's eye and for the centre of a standing target's hit sphere, measured
// up from the player's origin.
constexpr float kStandingHeight = 24.0f;
constexpr float kCrouchedHeight = 14.0f;
// Five snapshot steps of 50 ms: a shot aimed at anything older is tested against the present
// positions instead.
constexpr std::uint32_t kRewindWindowMs = 250;
// The full width of the spread. Each offset lies within half of it, about 0.342 to either side,
// against a forward vector of length 1.
constexpr float kPelletSpread = 0.68359375f;
constexpr int kPellets = 11;
constexpr std::size_t kMaxProjectilesPerOwner = 32;
constexpr float kRadiansPerDegree = 0.017453292519943295f;
constexpr std::uint8_t kQuadBit = 1u << 0;
constexpr std::uint8_t kBattleSuitBit = 1u << 3;

// The group selects the refire timer. Weapons of one group share it, so switching between them
// does not shorten the wait.
enum class Group : std::uint8_t { Hitscan, Projectile };

// One row holds the data of both groups, and fire_server_weapon reads only the part that belongs
// to the row's group. The other fields stay 0.
struct WeaponRule {
    Group group;
    float interval;  // seconds
    // Whether a shot needs and uses up one unit of ammunition. Only weapon 1 fires without it.
    bool costs;
    // Instant hits.
    std::uint32_t damage;
    float range;
    std::uint8_t beam;  // HitscanShot::kNoBeam, kRailTrail, kLightningBeam
    // A count above 1 also switches on the spread. Otherwise the shot goes straight along the
    // view.
    int pellets;
    // Projectiles.
    std::uint8_t kind;
    float speed;
    // Added to the vertical speed whatever the view pitch: a grenade fired level along x leaves at
    // (700, 0, 200).
    float lift;
    float gravity;
    float life;
};

// By weapon number − 1.
constexpr std::array<WeaponRule, 9> kWeapons{{
    {Group::Hitscan, 0.4f, false, 50, 32.0f, 0, 1, 0, 0, 0, 0, 0},
    {Group::Hitscan, 0.1f, true, 7, 8192.0f, 0, 1, 0, 0, 0, 0, 0},
    {Group::Hitscan, 1.0f, true, 10, 8192.0f, 0, kPellets, 0, 0, 0, 0, 0},
    {Group::Projectile, 0.8f, true, 0, 0, 0, 0, net::EntityState::kKindGrenade, 700.0f, 200.0f, 800.0f, 2.5f},
    {Group::Projectile, 0.8f, true, 0, 0, 0, 0, net::EntityState::kKindRocket, 900.0f, 0.0f, 0.0f, 5.0f},
    {Group::Hitscan, 0.05f, true, 8, 768.0f, 2, 1, 0, 0, 0, 0, 0},
    {Group::Hitscan, 1.5f, true, 100, 8192.0f, 1, 1, 0, 0, 0, 0, 0},
    {Group::Projectile, 0.1f, true, 0, 0, 0, 0, net::EntityState::kKindPlasma, 2000.0f, 0.0f, 0.0f, 5.0f},
    {Group::Projectile, 0.2f, true, 0, 0, 0, 0, net::EntityState::kKindBfg, 2000.0f, 0.0f, 0.0f, 5.0f},
}};

std::chrono::steady_clock::duration seconds(float s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<float>(s));
}

// Gives the centre of the target's hit sphere, either now or as it stood at server time t. The
// history runs from oldest to newest, so the search goes backwards to the latest sample not after
// t. With samples at 1000 and 1050, t = 1025 gives the point halfway between them.
glm::vec3 target_point(const ServerClient& target, bool rewind, std::uint32_t t) {
    const auto raised = [](glm::vec3 p, std::uint8_t crouched) {
        return p + glm::vec3(0.0f, 0.0f, crouched ? kCrouchedHeight : kStandingHeight);
    };
    const auto& history = target.history;
    if (!rewind || history.empty()) return raised(target.move_state.origin, target.move_state.crouched);
    for (std::size_t i = history.size(); i-- > 0;) {
        const HistorySample& older = history[i];
        if (older.server_time > t) continue;
        glm::vec3 p = older.position;
        // The newest sample has nothing to blend with and is used as it is. The comparison of
        // times also keeps the division below away from zero.
        if (i + 1 < history.size() && history[i + 1].server_time > older.server_time) {
            const HistorySample& newer = history[i + 1];
            const float f = std::min(static_cast<float>(t - older.server_time) /
                                         static_cast<float>(newer.server_time - older.server_time),
                                     1.0f);
            p += (newer.position - older.position) * f;
        }
        // The crouch state is not blended: it comes from the older sample until t reaches the next
        // one.
        return raised(p, older.crouched);
    }
    // Every sample is later than t, so the oldest known position is the closest available answer.
    return raised(history.front().position, history.front().crouched);
}

}  // namespace

// The angles are degrees: x pitch, y yaw, z roll. All zero gives forward (1, 0, 0), right (0, -1,
// 0) and up (0, 0, 1). A positive pitch looks down, since forward.z is -sin(pitch).
ViewAxes server_view_axes(glm::vec3 angles) {
    const float p = angles.x * kRadiansPerDegree;
    const float y = angles.y * kRadiansPerDegree;
    const float r = angles.z * kRadiansPerDegree;
    const float sp = std::sin(p), cp = std::cos(p), sy = std::sin(y), cy = std::cos(y), sr = std::sin(r),
                cr = std::cos(r);
    return {{cp * cy, cp * sy, -sp},
            {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp},
            {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp}};
}

glm::vec3 muzzle_of(const game::MoveState& state) {
    const ViewAxes axes = server_view_axes(state.angles);
    const glm::vec3 eye = state.origin + glm::vec3(0.0f, 0.0f, kStandingHeight);
    // With zero angles at the origin the eye is at (0, 0, 24) and the muzzle at (18, -4, 18).
    return eye + 18.0f * axes.forward + 4.0f * axes.right - 6.0f * axes.up;
}

// The direction is a pure function of the view, command number, pellet and slot. No random state
// is kept, so the same inputs repeat the same pattern.
glm::vec3 pellet_direction(const ViewAxes& axes, std::uint32_t seq, int pellet, std::uint8_t slot) {
    std::uint64_t x = ((static_cast<std::uint64_t>(pellet) ^ seq) * 0x9E3779B97F4A7C15ull) ^
                      (static_cast<std::uint64_t>(slot) * 0xBF58476D1CE4E5B9ull);
    x = (x ^ (x >> 30)) * 0x94D049BB133111EBull;
    const auto h = static_cast<std::uint32_t>(x ^ (x >> 27));
    constexpr float kTwo32 = 4294967296.0f;
    // The hash divided by 2^32 lies between 0 and 1. Subtracting 0.5 centres it, so pellets fall
    // on both sides of the view line.
    const float u = (static_cast<float>(h) / kTwo32 - 0.5f) * kPelletSpread;
    // The vertical offset comes from a second value derived from the first, so one hash serves
    // both.
    const auto h2 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(h) * 0x1A85EC53ull);
    const float v = (static_cast<float>(h2) / kTwo32 - 0.5f) * kPelletSpread;
    const glm::vec3 sum = axes.forward + u * axes.right + v * axes.up;
    const float length = glm::length(sum);
    // A zero or non-finite length would turn the division into NaN, so such a sum yields the zero
    // vector.
    return length > 0.0f && std::isfinite(length) ? sum / length : glm::vec3(0.0f);
}

// Only collects the results: hits go to shots and projectiles to fired, for resolve_hitscan_shots
// and hand_off_projectiles to act on. Every refusal comes before ammunition and timer change, so a
// refused attempt costs nothing.
void ServerState::fire_server_weapon(ServerClient& client, std::uint8_t weapon, std::uint32_t seq,
                                     std::vector<HitscanShot>& shots, std::vector<ServerProjectile>& fired) {
    const auto now = clock_();
    // Set before any check, so an attempt refused for lack of ammunition or an unfinished interval
    // still counts as an attack.
    client.last_attack = now;
    if (weapon < 1 || weapon > 9) return;
    const WeaponRule& rule = kWeapons[weapon - 1];
    // A reference, so the assignment at the end writes to the client's own timer. An empty timer
    // means no wait.
    auto& next = rule.group == Group::Hitscan ? client.next_hitscan_fire : client.next_projectile_fire;
    if (next && now < *next) return;
    if (rule.costs && client.ammo[weapon] < 1) return;
    if (rule.group == Group::Projectile) {
        const auto owned = [&client](const ServerProjectile& p) { return p.owner == client.slot; };
        // Projectiles from the same batch are still in fired, not in projectiles. Both are
        // counted, otherwise one batch could exceed the limit of 32.
        const auto live =
            static_cast<std::size_t>(std::count_if(projectiles.begin(), projectiles.end(), owned) +
                                     std::count_if(fired.begin(), fired.end(), owned));
        if (live >= kMaxProjectilesPerOwner) return;
    }
    if (rule.costs) --client.ammo[weapon];

    const game::MoveState& state = client.move_state;
    const ViewAxes axes = server_view_axes(state.angles);
    if (rule.group == Group::Hitscan) {
        const glm::vec3 eye = state.origin + glm::vec3(0.0f, 0.0f, kStandingHeight);
        // Each pellet becomes a shot of its own while the ammunition is charged once: weapon 3 can
        // do up to 11 * 10 = 110 damage for one unit.
        for (int j = 0; j < rule.pellets; ++j) {
            HitscanShot shot;
            shot.origin = eye;
            shot.direction = rule.pellets > 1 ? pellet_direction(axes, seq, j, client.slot) : axes.forward;
            shot.damage = rule.damage;
            shot.range = rule.range;
            // The last snapshot this client acknowledged tells which moment it was aiming at.
            // honour_rewind decides whether that time may be used.
            shot.time = client.snapshot_ack;
            shot.shooter = client.slot;
            shot.weapon = weapon;
            shot.beam = rule.beam;
            shots.push_back(shot);
        }
    } else {
        ServerProjectile p;
        p.expiry = now + seconds(rule.life);
        p.position = muzzle_of(state);
        p.velocity = rule.speed * axes.forward + glm::vec3(0.0f, 0.0f, rule.lift);
        p.gravity = rule.gravity;
        p.kind = rule.kind;
        p.owner = client.slot;
        fired.push_back(p);
    }
    // After weapon 7, weapon 2 has to wait 1.5 s as well because both are hitscan, while weapon 5
    // runs on the other timer.
    next = now + seconds(rule.interval);
}

void ServerState::hand_off_projectiles(std::vector<ServerProjectile>& fired) {
    for (ServerProjectile& p : fired) {
        p.id = next_projectile_id++;
        // When the counter wraps round to 0 it moves on to 1, so the wrap never hands out id 0.
        if (next_projectile_id == 0) next_projectile_id = 1;
        projectiles.push_back(p);
    }
    fired.clear();
}

bool ServerState::honour_rewind(ServerClient& shooter, std::uint32_t t) {
    const std::uint32_t now = server_time();
    // now < t has to come before the unsigned subtraction, which would wrap for a time in the
    // future. At now = 5000, t = 4750 is still accepted and 4749 is not.
    if (t == 0 || now < t || now - t > kRewindWindowMs) return false;
    // Only the times of snapshots this client was sent, and never back before one it used.
    if (std::find(shooter.sent_times.begin(), shooter.sent_times.end(), t) == shooter.sent_times.end())
        return false;
    // An equal time passes, because all pellets of one shot carry the same time and each asks
    // separately.
    if (t < shooter.last_rewind_time) return false;
    shooter.last_rewind_time = t;
    return true;
}

// Each shot is first cut short by the world, then tested against a sphere around every other
// living player. The nearest one before the wall takes the damage. Without a world, or one without
// nodes, only the range limits the shot.
void ServerState::resolve_hitscan_shots(std::uint8_t shooter_slot, const std::vector<HitscanShot>& shots,
                                        const collision::CollisionWorld* world) {
    for (const HitscanShot& shot : shots) {
        ServerClient* shooter = find_slot(shooter_slot);
        glm::vec3 end = shot.origin + shot.direction * shot.range;
        float limit = shot.range;
        if (world != nullptr && world->has_nodes) {
            const auto trace = world->trace_ray(shot.origin, end, kMask);
            if (trace.fraction < 1.0f) {
                end = shot.origin + (end - shot.origin) * trace.fraction;
                limit = trace.fraction * shot.range;
            }
        }
        const bool rewind = shooter != nullptr && honour_rewind(*shooter, shot.time);

        ServerClient* victim = nullptr;
        float nearest = 0.0f;
        for (auto& [key, target] : clients) {
            if (target.health <= 0 || target.spectator || target.slot == shot.shooter) continue;
            const glm::vec3 p = target_point(target, rewind, shot.time);
            const glm::vec3 d = p - shot.origin;
            const float a = glm::dot(shot.direction, d);
            // The sphere lies wholly behind the shooter or beyond the range, so the finer tests
            // are not needed.
            if (a < -kRadius || a > shot.range + kRadius) continue;
            const glm::vec3 closest = shot.origin + shot.direction * std::clamp(a, 0.0f, shot.range);
            const glm::vec3 off = p - closest;
            if (glm::dot(off, off) > kRadiusSq) continue;
            // q is the squared distance of the target's centre from the line of fire. Stepping
            // back by half the chord gives the entry point: a target dead ahead at 100 is entered
            // at 100 - 24 = 76.
            const float q = glm::dot(d, d) - a * a;
            float s = 0.0f;
            if (q >= 0.0f) {
                s = a - std::sqrt(std::max(kRadiusSq - q, 0.0f));
                // The shot starts inside the sphere, so the hit is at distance 0 and not behind
                // the shooter.
                if (s < 0.0f) s = 0.0f;
                if (s > shot.range) continue;
            }
            if (s >= limit) continue;
            // On equal distances the target met first in the client map is kept.
            if (victim == nullptr || s < nearest) {
                victim = &target;
                nearest = s;
            }
        }
        if (victim != nullptr) end = shot.origin + shot.direction * nearest;
        if (shot.beam != HitscanShot::kNoBeam) {
            // The beam is drawn from the shooter's muzzle as it is now, while the hit was computed
            // from the eye.
            const glm::vec3 start = shooter != nullptr ? muzzle_of(shooter->move_state) : shot.origin;
            const net::Vec3 a{start.x, start.y, start.z};
            const net::Vec3 b{end.x, end.y, end.z};
            if (shot.beam == HitscanShot::kRailTrail) {
                queue_event(net::server_event::RailTrail{a, b, shot.shooter});
            } else {
                queue_event(net::server_event::LightningBeam{a, b, shot.shooter});
            }
        }
        // The beam event is already queued here, so a miss is still seen by the clients.
        if (victim == nullptr) continue;
        // Each product in single precision, truncated back to an integer.
        std::uint32_t damage = shot.damage;
        // Quad is applied before the battle suit: 100 becomes 400, then 200. A plain 7 against the
        // suit gives 3.5, cut to 3.
        if (shooter != nullptr && (shooter->powerups & kQuadBit) != 0)
            damage = common::saturating_cast<std::uint32_t>(static_cast<float>(damage) * 4.0f);
        if ((victim->powerups & kBattleSuitBit) != 0)
            damage = common::saturating_cast<std::uint32_t>(static_cast<float>(damage) * 0.5f);
        apply_damage(victim->slot, shot.shooter, common::saturating_int_cast<std::int32_t>(damage),
                     shot.weapon);
    }
}

}  // namespace kr::engine
