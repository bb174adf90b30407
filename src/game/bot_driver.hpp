#pragma once
// The solo bot driver: once a frame it decides for every App bot what it wants (an item to
// fetch, a patrol through the spawn points, the player to fight or flee from), steers it with
// bot_think, shoots at the player with its tier's reaction, accuracy and fire rate, and moves
// it with the shared movement step. It never touches the App: everything the bots did to the
// player and the level comes back in one BotDriveResult for the frame to apply.
//
//   auto goals = kr::game::bot_goals(app.pickups);
//   auto out = kr::game::drive_bots(app.bots, dt, now, app.move_params, world.collision,
//                                   world.spawn_points, player.origin, alive, invisible,
//                                   app.rocket_model, goals);
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <glm/vec3.hpp>

#include "collision/collision.hpp"
#include "game/arena_bot.hpp"
#include "game/items.hpp"
#include "game/map_entity.hpp"
#include "game/movement.hpp"

namespace kr::game {

// Bot skill, the `skill` of its BotState.
enum class Tier : std::uint8_t { I, II, III, IV, V };
std::string_view to_string(Tier tier);
// Skills past the last tier count as the last.
Tier tier_of(std::uint8_t skill);

struct TierParams {
    float reaction;         // seconds from first sighting to the first shot
    float miss_value;       // a hitscan shot misses with chance min(miss_value / 15, 0.8)
    float aim_spread;       // radians
    float refire_base;      // seconds, times the weapon's multiplier
    float rocket_cooldown;  // seconds
};
const TierParams& tier_params(Tier tier);

// One goal per level pickup, in pickup order.
struct BotGoal {
    glm::vec3 position{0.0f};
    float weight = 0.0f;
    std::uint8_t available = 0;  // the pickup is present

    bool operator==(const BotGoal&) const = default;
};

// Arena weights: powerups 15, 200-cap health 10, armour 8 / 6 by amount, everything else 2.
std::vector<BotGoal> bot_goals(std::span<const MapPickup> pickups);
// The same, but weapons weigh 7.
std::vector<BotGoal> bot_goals_terrain(std::span<const MapPickup> pickups);

// The best goal for a bot at `origin`: among available goals between 1 and 2000 units away
// (and not at `skip`), score = weight / (distance × 0.001 + 1), where a healthy bot (70 or
// more) values weights below 5 at 0.3 of them. Ties keep the earlier goal.
std::optional<std::size_t> choose_goal(std::span<const BotGoal> goals, glm::vec3 origin, std::int32_t health,
                                       std::optional<glm::vec3> skip);
// A bot's goal step: forgets its reached goal once that item is gone and, while it has no
// enemy, heads for the best goal other than the one it reached last.
void choose_bot_goal(ArenaBot& bot, std::span<const BotGoal> goals);
// After bot_think: the waypoint the step reached becomes the reached goal when a goal stands
// there, so the next choice skips it.
void note_reached_goal(ArenaBot& bot, std::span<const BotGoal> goals);
// Puts `goal` at the front of the queue unless the current first waypoint lies within 64
// units of it. Returns whether it did.
bool push_goal_waypoint(bot::BotState& state, glm::vec3 goal);
// Inserts at the front; at kMaxWaypoints the last entry makes room.
inline constexpr std::size_t kMaxWaypoints = 64;
void push_front_waypoint(bot::BotState& state, glm::vec3 point);

// A world hit of a missed hitscan shot.
struct ImpactMark {
    glm::vec3 point{0.0f};
    glm::vec3 normal{0.0f};
    Weapon weapon = Weapon::Machinegun;
};

// Bot chatter events the driver raises.
inline constexpr std::uint8_t kChatterEnemySpotted = 3;
inline constexpr std::uint8_t kChatterLowHealth = 5;

struct BotChatter {
    std::uint32_t bot_id = 0;
    std::uint8_t event = 0;

    bool operator==(const BotChatter&) const = default;
};

struct BotDriveResult {
    std::optional<std::uint32_t> hitter;  // id of the bot whose hitscan shot hit the player last
    std::vector<Projectile> rockets;
    std::vector<ImpactMark> impacts;
    std::vector<FlashEffect> trails;  // rail trails
    std::vector<BotChatter> chatter;
    std::optional<std::string> attacker_name;  // the hitter's name
    std::int32_t damage = 0;                   // to the player, this call
    std::optional<Weapon> weapon;              // of the last hit
};

// One frame of every bot, in list order. The player is the only enemy; `player_alive` is
// health >= 1, `player_invisible` Invisibility in effect. New rockets share `rocket_model`.
BotDriveResult drive_bots(std::span<ArenaBot> bots, float dt, float now, const MoveParams& params,
                          const collision::CollisionWorld& world, std::span<const SpawnPoint> spawn_points,
                          glm::vec3 player_origin, bool player_alive, bool player_invisible,
                          const ModelHandle& rocket_model, std::span<const BotGoal> goals);

// The first bot at or after `from` that is alive and named `name`; pass the previous match
// + 1 to resume after it.
std::optional<std::size_t> next_live_named(std::span<const ArenaBot> bots, std::string_view name,
                                           std::size_t from = 0);
// The bot with this id.
std::optional<std::size_t> find_bot(std::span<const ArenaBot> bots, std::uint32_t id);

}  // namespace kr::game

template <>
struct fmt::formatter<kr::game::Tier> : fmt::formatter<std::string_view> {
    auto format(kr::game::Tier tier, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::game::to_string(tier), ctx);
    }
};
