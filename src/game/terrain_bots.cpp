/*
 * Runs one frame of each living bot in a fixed order: goal, look for the player, think, move,
 * shoot, zone damage. What a bot sees is stored in its state before bot_think runs, and the
 * sighting times then decide whether it may shoot. Shots draw from the thread's shared random
 * sequence in list order, so reordering the bots or adding a draw changes later results. Damage to
 * the player is only summed up in the result, while bots are changed in place.
 */
#include "game/terrain_bots.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <glm/geometric.hpp>

#include "bot/bot.hpp"
#include "common/numeric.hpp"
#include "game/rng.hpp"
#include "game/weapon_fire.hpp"

namespace kr::game {
namespace {

constexpr std::array<float, 5> kRefire = {0.9f, 0.72f, 0.6f, 0.51f, 0.42f};
constexpr glm::vec3 kEyeHeight{0.0f, 0.0f, 32.0f};
constexpr glm::vec3 kPlayerTargetHeight{0.0f, 0.0f, 40.0f};
constexpr float kSightRange = 1500.0f;
constexpr float kSightMemory = 2.0f;
// Slightly below 1, so a trace that stops within the last 0.1% of the way, 1.5 units at full
// range, still counts as clear.
constexpr float kClearFraction = 0.999f;

bool line_of_sight(const terrain::Heightmap& terrain, const glm::vec3& from, const glm::vec3& to) {
    return terrain.trace_segment(from, to).fraction >= kClearFraction;
}

// Step b: sees the player this frame, or forgets him once he has been out of sight too long.
bool look_for_player(ArenaBot& bot, const terrain::Heightmap& terrain, glm::vec3 target, bool player_alive,
                     float now) {
    const glm::vec3 eye = bot.move.origin + kEyeHeight;
    const float d = glm::distance(target, eye);
    if (player_alive && d > 1.0f && d < kSightRange && line_of_sight(terrain, eye, target)) {
        bot.state.enemy = target;
        bot.last_seen = now;
        // Set only on the first sighting and kept through short losses of sight, so the reaction
        // delay does not start again each time the player reappears.
        if (!bot.first_seen) bot.first_seen = now;
        return true;
    }
    // Seen last at 10 s, the player is forgotten once the clock passes 12 s; until then the bot
    // keeps his last seen position as its enemy.
    if (bot.last_seen && now - *bot.last_seen > kSightMemory) {
        bot.state.enemy.reset();
        bot.last_seen.reset();
        bot.first_seen.reset();
    }
    return false;
}

// Step e: the zone's damage outside the circle, with the body's carried fraction.
void zone_damage(ArenaBot& bot, const terrain::BrZone& zone, float dt, float now, TerrainDriveResult& out) {
    const float amount = zone.damage_outside(bot.move.origin.x, bot.move.origin.y, dt);
    const std::int32_t whole = whole_zone_damage(bot.zone_damage_remainder, amount);
    if (whole < 1) return;
    // Read before the damage is applied, so a kill is recorded only on the change from alive to
    // dead.
    const bool was_alive = bot.health.current >= 1;
    bot.health.take_damage(whole);
    if (was_alive && bot.health.current < 1) {
        bot.dead = 1;
        bot.death_time = now;
        out.zone_kills.push_back(bot.id);
    }
}

}  // namespace

float terrain_refire(Tier tier) { return kRefire[std::min<std::size_t>(static_cast<std::size_t>(tier), 4)]; }

std::int32_t whole_zone_damage(float& remainder, float amount) {
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // amounts.
    if (!(amount > 0.0f)) return 0;
    const float total = (std::isfinite(remainder) ? remainder : 0.0f) + amount;
    const float whole = std::floor(total);
    // A remainder of 0.6 plus 0.5 gives 1.1: one point is returned and about 0.1 is carried over.
    remainder = std::isfinite(total) ? total - whole : 0.0f;
    return common::saturating_cast<std::int32_t>(whole);
}

TerrainDriveResult drive_terrain_bots(std::span<ArenaBot> bots, float dt, float now, const MoveParams& params,
                                      const terrain::Heightmap& terrain, const terrain::BrZone* zone,
                                      glm::vec3 player_origin, bool player_alive,
                                      std::span<const BotGoal> goals) {
    TerrainDriveResult out;
    const glm::vec3 target = player_origin + kPlayerTargetHeight;
    const bot::SightTest sight = [&terrain](const glm::vec3& from, const glm::vec3& to) {
        return line_of_sight(terrain, from, to);
    };

    for (ArenaBot& bot : bots) {
        if (!bot.alive()) continue;
        // a.
        choose_bot_goal(bot, goals);
        // b.
        const bool sees_player = look_for_player(bot, terrain, target, player_alive, now);
        // c.
        bot.state.position = bot.move.origin;
        const bot::BotCmd cmd = bot::bot_think(bot.state, dt, sight);
        note_reached_goal(bot, goals);
        bot.move.angles = {cmd.pitch, cmd.yaw, cmd.roll};
        MoveCmd move_cmd;
        move_cmd.forward = cmd.forward;
        move_cmd.right = cmd.right;
        move_cmd.dt = dt;
        move_cmd.jump = cmd.jump > 0.5f ? 1 : 0;
        bot.move.step_on_terrain(move_cmd, params, terrain);
        // d. One draw per shot, hit or miss.
        const Tier tier = tier_of(bot.state.skill);
        const TierParams& skill = tier_params(tier);
        const bool reacted = bot.first_seen && now - *bot.first_seen >= skill.reaction;
        // The player must be in sight this very frame, because a remembered enemy alone could
        // still make the bot want to fire.
        if (reacted && cmd.fire && sees_player && now >= bot.next_shot) {
            const float u = GameRng::next();
            // A miss value of 6 gives a miss chance of 0.4, so a draw of 0.3 misses and 0.4 hits.
            // The cap of 0.8 leaves even the worst shot one hit in five.
            if (u >= std::fmin(skill.miss_value / 15.0f, 0.8f)) {
                out.damage =
                    common::saturating_int_cast<std::int32_t>(std::int64_t{out.damage} + kTerrainShotDamage);
                out.hitter = bot.id;
            }
            bot.next_shot = now + terrain_refire(tier);
            bot.last_fire = now;
            out.shots.push_back(bot_centre(bot));
        }
        // e.
        if (zone) zone_damage(bot, *zone, dt, now, out);
    }
    return out;
}

}  // namespace kr::game
