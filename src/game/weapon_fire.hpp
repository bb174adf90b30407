#pragma once
// The local player's weapons as tables and geometry, free of the App: primary and alternate fire
// parameters, the looks and lives of projectiles, recoil, lights and bullet holes per weapon,
// where shots leave the weapon (muzzle_offset), which bot a shot ray hits, the homing pick of
// alternate rockets, damage with Quad Damage and head hits, and the out-of-ammo switch order.
// The App's firing code strings these together with its sounds and effects.
//
//   const auto& fire = kr::game::fire_params(weapon, alt);
//   auto axes = kr::game::view_axes(move.angles);
//   if (auto hit = kr::game::ray_hit_bot(bots, eye, axes.forward, fire.range * tr.fraction, now)) ...
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "game/arena_bot.hpp"
#include "game/items.hpp"

namespace kr::game {

// What one trigger pull of a weapon does.
struct FireParams {
    bool projectile = false;  // else hitscan
    std::int32_t damage = 0;  // per pellet or per projectile hit
    std::int32_t pellets = 1;
    float spread = 0.0f;  // degrees
    float range = 0.0f;   // hitscan
    std::int32_t ammo = 0;
    std::int32_t splash_damage = 0;
    float splash_radius = 0.0f;
    float speed = 0.0f;  // projectile
};
const FireParams& fire_params(Weapon weapon, bool alternate);

// The player's gauntlet lunge (alternate fire): added along the horizontal view direction.
inline constexpr float kGauntletLunge = 380.0f;

enum class ProjectileModelKind : std::uint8_t { Grenade, Rocket, Plasma };

struct ProjectileLook {
    glm::vec4 colour{1.0f};
    float life = 0.0f;  // seconds
    float gravity = 0.0f;
    bool bounce = false;
    ProjectileModelKind model = ProjectileModelKind::Rocket;
};
// The look of a projectile weapon's shot; none for hitscan weapons.
std::optional<ProjectileLook> projectile_look(Weapon weapon, bool alternate);

struct MuzzleLight {
    float radius = 0.0f;
    float intensity = 0.0f;
    glm::vec3 colour{1.0f};
};
struct BulletHole {
    float size = 0.0f;
    float life = 0.0f;
    glm::vec4 colour{1.0f};
};
struct WeaponFeedback {
    float recoil_kick = 0.0f;
    float recoil_pitch = 0.0f;
    float yaw_jitter = 0.0f;  // amplitude in degrees; 0 for none
    std::optional<MuzzleLight> light;
    std::optional<BulletHole> hole;
};
const WeaponFeedback& weapon_feedback(Weapon weapon);

// The view's unit axes from (pitch, yaw, roll) in degrees.
struct ViewAxes {
    glm::vec3 forward{1.0f, 0.0f, 0.0f};
    glm::vec3 right{0.0f, -1.0f, 0.0f};
    glm::vec3 up{0.0f, 0.0f, 1.0f};
};
ViewAxes view_axes(glm::vec3 angles);

// Where a weapon's shots and projectiles leave it, seen from `eye` with the view `angles`.
glm::vec3 muzzle_offset(glm::vec3 eye, glm::vec3 angles, Weapon weapon);

// A bot can be hit when it has at least 1 hit point and its spawn protection is over.
bool is_live_target(const ArenaBot& bot, float now);
// Its centre, where shots aim: the origin raised by 36.
glm::vec3 bot_centre(const ArenaBot& bot);
// A bot that takes damage jumps sideways for 0.45 s of its steering clock, to the other side
// than its last dodge (to +1 when it had no side yet).
void start_dodge(ArenaBot& bot);

struct RayBotHit {
    std::size_t index = 0;  // into the bot list
    float distance = 0.0f;  // along the ray to the point nearest the centre
    glm::vec3 point{0.0f};  // that point
};
// The live bot whose centre lies within 28 units of the ray (`dir` of unit length) at a distance
// from 0 to `max_distance`; the nearest such point wins, ties keep the earlier bot.
std::optional<RayBotHit> ray_hit_bot(std::span<const ArenaBot> bots, glm::vec3 start, glm::vec3 dir,
                                     float max_distance, float now);

// The homing target of an alternate rocket: the nearest live bot whose centre is 1 to 1500 units
// from the eye within 30 degrees of `dir`; ties keep the earlier bot.
std::optional<std::size_t> pick_target(std::span<const ArenaBot> bots, glm::vec3 eye, glm::vec3 dir,
                                       float now);

// A hitscan pellet's damage: times 4 with Quad Damage, then times 1.5 (truncated) on the head.
std::int32_t pellet_damage(std::int32_t base, bool quad, bool head);
// A head hit is at least this far above the bot's origin.
inline constexpr float kHeadHeight = 48.0f;

// Spread grows with the recoil already built up: machinegun 1 + 1.5·kick, shotgun 1 + 0.4·kick.
float spread_bloom(Weapon weapon, float recoil_kick);
// A value in [0, 1) hashed from the game time, for the recoil's sideways jitter.
float recoil_jitter_unit(float now);

// Dry fire moves to the first weapon in this order that is owned, not current and loaded.
inline constexpr std::array<Weapon, kWeaponCount> kAutoswitchOrder = {
    Weapon::Railgun,    Weapon::Rocketlauncher,  Weapon::Lightninggun, Weapon::Plasmagun, Weapon::Shotgun,
    Weapon::Machinegun, Weapon::Grenadelauncher, Weapon::Bfg,          Weapon::Gauntlet,
};
// `owned` has bit w + 1 for weapon w; `ammo` is indexed by w + 1. A weapon is loaded with a count
// above 0, the gauntlet with one of at least 0.
std::optional<Weapon> autoswitch_weapon(std::uint32_t owned, std::span<const std::int32_t> ammo,
                                        Weapon current);

// Colours of a hitscan impact on the level by the contents hit, else by weapon.
glm::vec4 world_impact_colour(Weapon weapon, std::uint32_t contents);

}  // namespace kr::game
