#pragma once
// The terrain bot driver, the battle-royale twin of drive_bots: once a frame every alive App bot
// picks an item goal while it has no enemy, looks for the player over the height field, steers
// with bot_think, walks the terrain, shoots with a random draw against its tier's miss chance,
// and takes the zone's damage when it stands outside the circle. It never touches the App:
// what the bots did to the player comes back in one TerrainDriveResult.
//
//   auto goals = kr::game::bot_goals_terrain(app.pickups);
//   auto out = kr::game::drive_terrain_bots(app.bots, dt, now, app.move_params, *app.terrain,
//                                           zone ? &*zone : nullptr, player.origin, alive, goals);
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "game/arena_bot.hpp"
#include "game/bot_driver.hpp"
#include "game/movement.hpp"
#include "terrain/terrain.hpp"
#include "terrain/zone.hpp"

namespace kr::game {

// Every terrain hit on the player does this much.
inline constexpr std::int32_t kTerrainShotDamage = 7;

// Seconds between two terrain shots of a tier.
float terrain_refire(Tier tier);

// The whole hit points of zone damage `amount` added to a body's `remainder`; the fraction
// stays in `remainder` for the next frame, so the damage does not depend on the frame rate.
// Amounts that are not finite and positive add nothing.
std::int32_t whole_zone_damage(float& remainder, float amount);

struct TerrainDriveResult {
    std::int32_t damage = 0;                // to the player, this call
    std::optional<std::uint32_t> hitter;    // id of the last bot that hit the player
    std::vector<glm::vec3> shots;           // the centre of each bot that fired, hit or miss
    std::vector<std::uint32_t> zone_kills;  // ids of the bots the zone killed, in list order
};

// One frame of every alive bot, in list order; `zone` may be null. Bots killed by the zone get
// their death time. `player_alive` is health >= 1.
TerrainDriveResult drive_terrain_bots(std::span<ArenaBot> bots, float dt, float now, const MoveParams& params,
                                      const terrain::Heightmap& terrain, const terrain::BrZone* zone,
                                      glm::vec3 player_origin, bool player_alive,
                                      std::span<const BotGoal> goals);

}  // namespace kr::game
