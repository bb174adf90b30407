/*
 * Answers the questions that firing a weapon raises, from constant tables and plain geometry. The
 * tables are indexed by the weapon's value, so their rows must stay in Weapon order. A shot takes
 * its parameters from fire_params and its direction from view_axes; ray_hit_bot or pick_target
 * then scans the bots, and both rely on is_live_target and bot_centre to agree on who can be hit
 * and where. Nothing here keeps state between calls, and start_dodge is the one function that
 * changes a bot.
 */
#include "game/weapon_fire.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include <glm/geometric.hpp>

#include "game/projectiles.hpp"

namespace kr::game {

namespace {

constexpr float kDegrees = std::numbers::pi_v<float> / 180.0f;

// In Weapon order.
constexpr std::array<FireParams, kWeaponCount> kPrimary = {{
    {false, 50, 1, 0.0f, 64.0f, 0, 0, 0.0f, 0.0f},
    {false, 7, 1, 0.8f, 4096.0f, 1, 0, 0.0f, 0.0f},
    {false, 10, 11, 5.0f, 2048.0f, 1, 0, 0.0f, 0.0f},
    {true, 100, 1, 0.0f, 0.0f, 1, 100, 150.0f, 700.0f},
    {true, 100, 1, 0.0f, 0.0f, 1, 100, 120.0f, 900.0f},
    {false, 8, 1, 0.0f, 768.0f, 1, 0, 0.0f, 0.0f},
    {false, 80, 1, 0.0f, 8192.0f, 1, 0, 0.0f, 0.0f},
    {true, 20, 1, 0.0f, 0.0f, 1, 15, 20.0f, 2000.0f},
    {true, 100, 1, 0.0f, 0.0f, 1, 100, 120.0f, 2000.0f},
}};

// Same row and field order as kPrimary. Hitscan rows leave speed at 0 and projectile rows leave
// range at 0. The two modes can differ in kind of shot: the shotgun fires 11 pellets of 10 for 1
// ammo in the primary table, and here a single pellet of 80 for 2.
constexpr std::array<FireParams, kWeaponCount> kAlternate = {{
    {false, 75, 1, 0.0f, 96.0f, 0, 0, 0.0f, 0.0f},
    {false, 18, 1, 0.0f, 4096.0f, 3, 0, 0.0f, 0.0f},
    {false, 80, 1, 0.0f, 2048.0f, 2, 0, 0.0f, 0.0f},
    {true, 110, 1, 0.0f, 0.0f, 1, 110, 200.0f, 1100.0f},
    {true, 100, 1, 0.0f, 0.0f, 1, 100, 120.0f, 900.0f},
    {false, 55, 1, 0.0f, 1024.0f, 5, 0, 0.0f, 0.0f},
    {false, 65, 1, 0.0f, 8192.0f, 1, 0, 0.0f, 0.0f},
    {true, 50, 1, 0.0f, 0.0f, 8, 60, 96.0f, 700.0f},
    {true, 120, 1, 0.0f, 0.0f, 3, 160, 250.0f, 1100.0f},
}};

const glm::vec4 kHoleColour{0.06f, 0.05f, 0.04f, 0.75f};

// One row per weapon, shared by both fire modes. Only the hitscan weapons other than the gauntlet
// have a bullet hole; nullopt means that there is nothing to draw or light.
const std::array<WeaponFeedback, kWeaponCount> kFeedback = {{
    {0.0f, 0.0f, 0.0f, std::nullopt, std::nullopt},
    {0.2f, 1.4f, 0.5f, MuzzleLight{170.0f, 1.5f, {1.0f, 0.8f, 0.35f}}, BulletHole{3.0f, 15.0f, kHoleColour}},
    {0.75f, 4.5f, 0.0f, MuzzleLight{260.0f, 2.5f, {1.0f, 0.75f, 0.3f}}, BulletHole{2.5f, 15.0f, kHoleColour}},
    {0.6f, 3.2f, 0.0f, MuzzleLight{200.0f, 1.8f, {1.0f, 0.65f, 0.25f}}, std::nullopt},
    {1.0f, 5.0f, 0.0f, MuzzleLight{300.0f, 3.0f, {1.0f, 0.7f, 0.3f}}, std::nullopt},
    {0.06f, 0.4f, 0.2f, std::nullopt, BulletHole{4.0f, 8.0f, {0.1f, 0.12f, 0.18f, 0.6f}}},
    {0.85f, 3.8f, 0.0f, MuzzleLight{250.0f, 2.5f, {0.55f, 0.8f, 1.0f}},
     BulletHole{6.0f, 20.0f, {0.15f, 0.05f, 0.1f, 0.7f}}},
    {0.18f, 0.6f, 0.3f, MuzzleLight{180.0f, 1.5f, {0.4f, 0.75f, 1.0f}}, std::nullopt},
    {1.2f, 6.0f, 0.0f, MuzzleLight{380.0f, 4.0f, {0.35f, 1.0f, 0.5f}}, std::nullopt},
}};

// Forward, right, down along the view.
constexpr std::array<glm::vec3, kWeaponCount> kMuzzle = {{
    {10, 5, 4},
    {28, 4, 4},
    {24, 6, 5},
    {22, 6, 5},
    {26, 6, 5},
    {26, 5, 4},
    {14, 6, 5},
    {14, 6, 5},
    {18, 6, 5},
}};

// The lower limit also keeps pick_target from dividing by a distance of zero.
constexpr float kPickMin = 1.0f;
constexpr float kPickMax = 1500.0f;
constexpr float kPickCone = 0.866f;  // cos 30°

}  // namespace

// The reference points into a constant table and stays valid for the whole program. The index is
// not checked, so the weapon's value must be below kWeaponCount.
const FireParams& fire_params(Weapon weapon, bool alternate) {
    return (alternate ? kAlternate : kPrimary)[value_of(weapon)];
}

// The weapons with a case here are the ones marked as projectiles in kPrimary and kAlternate, so a
// change to that flag needs a matching change here. Only grenades fall, and only the primary
// grenade bounces. The rocket launcher looks the same in both modes.
std::optional<ProjectileLook> projectile_look(Weapon weapon, bool alternate) {
    switch (weapon) {
        case Weapon::Grenadelauncher:
            return alternate
                       ? ProjectileLook{{1.0f, 0.55f, 0.2f, 1.0f},
                                        3.0f,
                                        800.0f,
                                        false,
                                        ProjectileModelKind::Grenade}
                       : ProjectileLook{
                             {0.9f, 0.9f, 0.75f, 1.0f}, 2.5f, 800.0f, true, ProjectileModelKind::Grenade};
        case Weapon::Rocketlauncher:
            return ProjectileLook{{1.0f, 1.0f, 1.0f, 1.0f}, 5.0f, 0.0f, false, ProjectileModelKind::Rocket};
        case Weapon::Plasmagun:
            return alternate
                       ? ProjectileLook{{0.55f, 0.45f, 1.0f, 1.0f},
                                        4.0f,
                                        0.0f,
                                        false,
                                        ProjectileModelKind::Rocket}
                       : ProjectileLook{
                             {0.45f, 0.65f, 1.0f, 1.0f}, 5.0f, 0.0f, false, ProjectileModelKind::Plasma};
        case Weapon::Bfg:
            return alternate
                       ? ProjectileLook{{0.3f, 1.0f, 0.3f, 1.0f},
                                        6.0f,
                                        0.0f,
                                        false,
                                        ProjectileModelKind::Rocket}
                       : ProjectileLook{
                             {0.45f, 1.0f, 0.45f, 1.0f}, 5.0f, 0.0f, false, ProjectileModelKind::Rocket};
        default:
            return std::nullopt;
    }
}

const WeaponFeedback& weapon_feedback(Weapon weapon) { return kFeedback[value_of(weapon)]; }

// Positive pitch looks down, hence the minus in forward.z. With all angles at 0, forward is +x,
// right is -y and up is +z; a yaw of 90 turns forward to +y and right to +x.
ViewAxes view_axes(glm::vec3 angles) {
    const float p = angles.x * kDegrees;
    const float y = angles.y * kDegrees;
    const float r = angles.z * kDegrees;
    const float sp = std::sin(p), cp = std::cos(p);
    const float sy = std::sin(y), cy = std::cos(y);
    const float sr = std::sin(r), cr = std::cos(r);
    ViewAxes axes;
    axes.forward = {cp * cy, cp * sy, -sp};
    axes.right = {cr * sy - sr * sp * cy, -sr * sp * sy - cr * cy, -sr * cp};
    axes.up = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    return axes;
}

glm::vec3 muzzle_offset(glm::vec3 eye, glm::vec3 angles, Weapon weapon) {
    const ViewAxes axes = view_axes(angles);
    const glm::vec3 m = kMuzzle[value_of(weapon)];
    // The third table value counts downwards, so the up axis is subtracted. A rocket at level view
    // along +x leaves at the eye plus (26, -6, -5).
    return eye + axes.forward * m.x + axes.right * m.y - axes.up * m.z;
}

bool is_live_target(const ArenaBot& bot, float now) {
    // The moment at which the protection runs out already counts as unprotected.
    return bot.health.current >= 1 && now >= bot.spawn_protection_until;
}

glm::vec3 bot_centre(const ArenaBot& bot) {
    return bot.move.origin + glm::vec3(0.0f, 0.0f, kBodyCentreHeight);
}

void start_dodge(ArenaBot& bot) {
    bot.state.dodge_until = bot.state.clock + 0.45f;
    // A side below 0.5 in size counts as not chosen yet. Starting from 0, repeated calls give 1,
    // -1, 1 and so on. A call during a dodge restarts the 0.45 s and flips the side.
    bot.state.dodge_side = std::fabs(bot.state.dodge_side) < 0.5f ? 1.0f : -bot.state.dodge_side;
}

std::optional<RayBotHit> ray_hit_bot(std::span<const ArenaBot> bots, glm::vec3 start, glm::vec3 dir,
                                     float max_distance, float now) {
    std::optional<RayBotHit> best;
    for (std::size_t i = 0; i < bots.size(); ++i) {
        if (!is_live_target(bots[i], now)) continue;
        const glm::vec3 centre = bot_centre(bots[i]);
        // With dir of unit length this is the distance along the ray to the point nearest the
        // centre. A longer dir would scale both the distance and that point.
        const float t = glm::dot(centre - start, dir);
        // Written as a negated range so that a NaN distance is rejected too. The limit applies to
        // the centre's projection: with a wall at 250, a bot centred at 300 is missed although its
        // hit sphere begins at 272.
        if (!(t >= 0.0f && t <= max_distance)) continue;
        const glm::vec3 nearest = start + dir * t;
        if (glm::length(centre - nearest) > kHitRadius) continue;
        // Strictly less, so at equal distances the bot found first stays.
        if (!best || t < best->distance) best = RayBotHit{i, t, nearest};
    }
    return best;
}

std::optional<std::size_t> pick_target(std::span<const ArenaBot> bots, glm::vec3 eye, glm::vec3 dir,
                                       float now) {
    std::optional<std::size_t> best;
    float best_distance = 0.0f;
    for (std::size_t i = 0; i < bots.size(); ++i) {
        if (!is_live_target(bots[i], now)) continue;
        const glm::vec3 to = bot_centre(bots[i]) - eye;
        const float d = glm::length(to);
        if (!(d >= kPickMin && d <= kPickMax)) continue;
        // Dividing by d makes the dot product the cosine of the angle, provided dir has unit
        // length. A bot 400 ahead and 230 to the side gives 400 / 461.4 = 0.8669 and just passes;
        // walls are not considered.
        if (glm::dot(to / d, dir) < kPickCone) continue;
        if (!best || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

std::int32_t pellet_damage(std::int32_t base, bool quad, bool head) {
    // The 64-bit value holds four times any int32 and the multiplication by 3, so nothing
    // overflows before the clamp. Quad comes before the halving to lose less: 7 becomes 28 and
    // then 42, whereas the head bonus first would give 10 and then 40.
    std::int64_t d = base;
    if (quad) d *= 4;
    if (head) d = d * 3 / 2;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// A factor for the weapon's spread. A kick of 0.2 gives the machinegun 1.3, and 0.75 gives the
// shotgun 1.3. The other weapons have no spread in either table, so their factor stays 1.
float spread_bloom(Weapon weapon, float recoil_kick) {
    switch (weapon) {
        case Weapon::Machinegun:
            return 1.0f + 1.5f * recoil_kick;
        case Weapon::Shotgun:
            return 1.0f + 0.4f * recoil_kick;
        default:
            return 1.0f;
    }
}

float recoil_jitter_unit(float now) {
    const float scaled = now * 1000.0f;
    std::uint32_t bits = 0;
    // Copies the float's bits, since reading them through a cast pointer would be undefined
    // behaviour. The same time therefore gives the same jitter.
    std::memcpy(&bits, &scaled, sizeof bits);
    const std::uint64_t h = static_cast<std::uint64_t>(bits) * 0x9E3779B97F4A7C15ull;
    // The multiplication carries changes in the low bits upwards, so the high half is the one that
    // varies well between close times.
    return static_cast<float>(static_cast<double>(h >> 32) / 4294967296.0);
}

std::optional<Weapon> autoswitch_weapon(std::uint32_t owned, std::span<const std::int32_t> ammo,
                                        Weapon current) {
    for (const Weapon w : kAutoswitchOrder) {
        if (w == current) continue;
        // Ownership bits and ammo slots are both shifted by one: the gauntlet, with value 0, uses
        // bit 1 and slot 1.
        if ((owned & (1u << (value_of(w) + 1))) == 0) continue;
        const std::size_t slot = value_of(w) + 1u;
        // A span too short for this weapon counts as no ammo instead of being read past its end.
        if (slot >= ammo.size()) continue;
        // The gauntlet needs no ammo, so 0 is enough; a negative count still rules it out.
        const bool loaded = w == Weapon::Gauntlet ? ammo[slot] >= 0 : ammo[slot] > 0;
        if (loaded) return w;
    }
    return std::nullopt;
}

glm::vec4 world_impact_colour(Weapon weapon, std::uint32_t contents) {
    // The contents are tested before the weapon, and the first matching bit wins: contents 0x30
    // give the colour for 0x20, not the one for 0x10.
    if (contents & 0x20u) return {0.55f, 0.8f, 1.0f, 1.0f};
    if (contents & 0x08u) return {1.0f, 0.4f, 0.1f, 1.0f};
    if (contents & 0x10u) return {0.55f, 0.95f, 0.3f, 1.0f};
    switch (weapon) {
        case Weapon::Railgun:
            return {0.95f, 0.5f, 0.75f, 1.0f};
        case Weapon::Lightninggun:
            return {0.7f, 0.85f, 1.0f, 1.0f};
        default:
            return {1.0f, 0.95f, 0.7f, 1.0f};
    }
}

}  // namespace kr::game
