#pragma once
// Flight of the solo game's projectiles: one step moves a grenade, rocket, plasma or BFG ball by
// dt with gravity, homing and bounces, tests it against its targets (the bots for the player's
// projectiles, the player for a bot's) and the level, and reports what happened through the
// context's output lists: a Detonation when it hit or expired, trail puffs and plasma spiral
// points otherwise. The caller applies damage and effects and drops detonated projectiles.
//
//   std::vector<kr::game::Detonation> detonations;
//   std::vector<kr::game::TrailPuff> puffs;
//   std::vector<glm::vec3> spiral;
//   kr::game::ProjectileContext ctx{now, dt, bots, player_origin, health, protection_until,
//                                   &world.collision, nullptr, detonations, puffs, spiral};
//   std::erase_if(projectiles, [&](auto& p) { return !kr::game::step_projectile(p, ctx); });
#include <cstdint>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "collision/collision.hpp"
#include "game/arena_bot.hpp"
#include "game/items.hpp"
#include "terrain/terrain.hpp"

namespace kr::game {

// A body's centre stands this far above its origin; shots and projectiles hit within kHitRadius.
inline constexpr float kBodyCentreHeight = 36.0f;
inline constexpr float kHitRadius = 28.0f;

enum class DetonationHit : std::uint8_t {
    Bot = 0,     // a bot was hit directly
    Player = 1,  // the local player was hit directly
    None = 2,    // a surface or the end of its life
};

// Where and how a projectile ended.
struct Detonation {
    ProjectileOwner owner_kind = ProjectileOwner::Player;
    std::uint32_t owner_id = 0;  // the firing bot's id
    DetonationHit hit = DetonationHit::None;
    std::uint32_t target_id = 0;  // the bot hit, when hit is Bot
    glm::vec3 position{0.0f};
    std::int32_t damage = 0;  // direct damage to the target; 0 without one
    float splash_radius = 0.0f;
    std::int32_t splash_damage = 0;
    glm::vec3 direction{0.0f, 0.0f, 1.0f};  // unit flight direction of the last step
    glm::vec3 normal{0.0f};                 // the surface's, zero when none was hit
    Weapon weapon = Weapon::Rocketlauncher;
};

// A smoke puff behind a grenade, rocket or BFG ball.
struct TrailPuff {
    glm::vec3 position{0.0f};
    Weapon weapon = Weapon::Rocketlauncher;
};

// What one step reads and where it writes. The level is the collision world, else the terrain,
// else nothing (projectiles then fly through everything but bodies).
struct ProjectileContext {
    float now = 0.0f;
    float dt = 0.0f;
    std::span<const ArenaBot> bots;
    glm::vec3 player_origin{0.0f};
    std::int32_t player_health = 0;
    float player_spawn_protection_until = 0.0f;
    const collision::CollisionWorld* world = nullptr;
    const terrain::Heightmap* terrain = nullptr;
    std::vector<Detonation>& detonations;
    std::vector<TrailPuff>& trail_puffs;
    std::vector<glm::vec3>& spiral_points;
};

// One step of one projectile. Returns false when it detonated (a Detonation was appended),
// true to keep it. A homing target that is gone or dead is cleared for good.
bool step_projectile(Projectile& projectile, ProjectileContext& context);

}  // namespace kr::game
