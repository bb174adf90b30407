/*
 * Runs one frame for each bot in the list: goal or patrol choice, sight of the player, engaging or
 * fleeing, steering through bot_think, shots and movement. Goals, flight and patrol all feed the
 * one waypoint queue in the bot's state, urgent points at the front and patrol points at the back.
 * The player is never changed here: damage, impacts, trails, rockets and chatter are collected in
 * a BotDriveResult for the caller. The steps depend on their order, since steering reads the
 * position and enemy set just before it, and movement uses the command it returns.
 */
#include "game/bot_driver.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>
#include <glm/vec2.hpp>

#include "bot/bot.hpp"
#include "game/rng.hpp"

namespace kr::game {
namespace {

// One row per tier, the easiest first. Each column falls from row to row, so a higher tier reacts
// sooner, misses less often, strays less and fires more often.
constexpr std::array<TierParams, 5> kTiers = {{
    {0.45f, 10.0f, 0.17453292f, 1.5f, 5.25f},
    {0.30f, 6.0f, 0.10471976f, 1.2f, 4.2f},
    {0.20f, 3.5f, 0.06108652f, 1.0f, 3.5f},
    {0.13f, 1.8f, 0.03141592f, 0.85f, 2.975f},
    {0.08f, 0.8f, 0.01396263f, 0.7f, 2.45f},
}};

constexpr glm::vec3 kEyeHeight{0.0f, 0.0f, 32.0f};
constexpr glm::vec3 kPlayerTargetHeight{0.0f, 0.0f, 40.0f};
constexpr glm::vec3 kPatrolHeight{0.0f, 0.0f, 40.0f};
constexpr float kGoalReachDuplicate = 64.0f;
constexpr float kFleeDistance = 800.0f;
constexpr float kFleeDuplicate = 200.0f;
constexpr float kShotRange = 4096.0f;
constexpr float kChatterInterval = 4.0f;

struct BotWeapon {
    Weapon weapon;
    std::int32_t pellets;
    std::int32_t damage;  // per pellet
    float refire_multiplier;
};

// The hitscan weapon a bot uses at distance h from its eye to the player.
BotWeapon weapon_for_distance(float h) {
    // The limits belong to the farther weapon: exactly 220 gives the machinegun and exactly 900
    // the railgun. A full hit costs 36, 8 or 35 points, from near to far.
    if (h < 220.0f) return {Weapon::Shotgun, 6, 6, 1.2f};
    if (h < 900.0f) return {Weapon::Machinegun, 1, 8, 0.6f};
    return {Weapon::Railgun, 1, 35, 2.5f};
}

// The item's grade is read from its numbers: a health cap of 200, or an armour amount of 100 or
// 50, marks the more valuable ones. Weights below 5 are those that choose_goal discounts for a
// healthy bot.
float goal_weight(const MapPickup& p, float weapon_weight) {
    switch (p.kind) {
        case PickupKind::Powerup:
            return 15.0f;
        case PickupKind::Health:
            return p.cap == 200 ? 10.0f : 2.0f;
        case PickupKind::Armor:
            if (p.amount == 100) return 8.0f;
            if (p.amount == 50) return 6.0f;
            return 2.0f;
        case PickupKind::Weapon:
            return weapon_weight;
        case PickupKind::Ammo:
        case PickupKind::Holdable:
            return 2.0f;
        case PickupKind::None:
            break;
    }
    return 0.0f;
}

// Makes one goal per pickup in the same order, so a goal's index is also its pickup's. Taken items
// stay in as unavailable, which lets has_goal_at still match them while has_available_goal_at does
// not.
std::vector<BotGoal> goals_with(std::span<const MapPickup> pickups, float weapon_weight) {
    std::vector<BotGoal> goals;
    goals.reserve(pickups.size());
    for (const MapPickup& p : pickups) {
        // An entry of kind None is no item: nothing to fetch there.
        const bool item = p.kind != PickupKind::None;
        goals.push_back(
            {p.position, goal_weight(p, weapon_weight), static_cast<std::uint8_t>(item && p.present())});
    }
    return goals;
}

// Positive pitch looks down: pitch 90 gives a z of -1, and pitch 0 with yaw 0 looks along +x.
glm::vec3 view_direction(const glm::vec3& angles) {
    const float p = glm::radians(angles.x);
    const float y = glm::radians(angles.y);
    return {std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), -std::sin(p)};
}

bool emit_chatter(ArenaBot& bot, std::uint8_t event, float now, BotDriveResult& out) {
    // One timer covers all events of a bot, so a low-health call within 4 seconds of an
    // enemy-spotted call is dropped. last_chatter starts at minus infinity, which lets the first
    // one through.
    if (now - bot.last_chatter < kChatterInterval) return false;
    out.chatter.push_back({bot.id, event});
    bot.last_chatter = now;
    return true;
}

FlashEffect rail_trail(const ArenaBot& bot, glm::vec3 from, glm::vec3 to, float now) {
    FlashEffect trail;
    trail.start = from;
    trail.end = to;
    trail.colour = {(bot.tint.r + 0.95f) / 2.0f, (bot.tint.g + 0.25f) / 2.0f, (bot.tint.b + 0.55f) / 2.0f,
                    0.85f};
    trail.expires_at = now + 0.6f;
    trail.life = 0.6f;
    trail.kind = FlashKind::Rail;
    return trail;
}

// A shot leaves spawn protection behind.
void end_protection(ArenaBot& bot, float now) {
    if (bot.spawn_protection_until > now) bot.spawn_protection_until = 0.0f;
}

bool has_available_goal_at(std::span<const BotGoal> goals, glm::vec3 position) {
    for (const BotGoal& g : goals) {
        // Positions are compared exactly, so this matches only a point copied unchanged from a
        // goal, not one merely close to it.
        if (g.available && g.position == position) return true;
    }
    return false;
}

bool has_goal_at(std::span<const BotGoal> goals, glm::vec3 position) {
    for (const BotGoal& g : goals) {
        if (g.position == position) return true;
    }
    return false;
}

// The hitscan shot of step 10: a hit or a traced miss.
void fire_hitscan(ArenaBot& bot, const TierParams& tier, float h, glm::vec3 eye, glm::vec3 target,
                  glm::vec3 muzzle, float now, const collision::CollisionWorld& world, BotDriveResult& out) {
    const BotWeapon w = weapon_for_distance(h);
    const float u = GameRng::next();
    // The chance of a miss is capped at 0.8. A miss_value of 6 gives 0.4, so draws below 0.4 miss.
    const bool miss = std::fmin(tier.miss_value / 15.0f, 0.8f) > u;
    if (miss) {
        const auto j = GameRng::next_n<4>();
        // Only a miss takes these four extra numbers, so the amount drawn from the generator
        // depends on the outcome. Averaging two draws per axis makes small deviations likelier
        // than large ones.
        const float jitter1 = tier.aim_spread * (centred(j[0]) + centred(j[1])) / 2.0f;
        const float jitter2 = tier.aim_spread * (centred(j[2]) + centred(j[3])) / 2.0f;
        const glm::vec3 d = glm::normalize(target - eye);
        // The helper axis must not be parallel to d, or the cross product would be zero and could
        // not be normalized. Shots close to vertical therefore use the x axis instead of z.
        const glm::vec3 aux = std::fabs(d.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
        const glm::vec3 u1 = glm::normalize(glm::cross(aux, d));
        const glm::vec3 u2 = glm::cross(u1, d);
        const glm::vec3 dir = glm::normalize(d + jitter1 * u1 + jitter2 * u2);
        const glm::vec3 end = eye + kShotRange * dir;
        float fraction = 1.0f;
        glm::vec3 normal{0.0f};
        // Without level geometry the fraction stays 1: the shot runs its full 4096 units and
        // leaves no impact.
        if (world.has_nodes) {
            const collision::TraceResult tr = world.trace_ray(eye, end, collision::kMaskShot);
            fraction = tr.fraction;
            normal = tr.plane_normal;
        }
        const glm::vec3 hit = eye + fraction * (end - eye);
        if (fraction < 1.0f) out.impacts.push_back({hit, normal, w.weapon});
        if (w.weapon == Weapon::Railgun) out.trails.push_back(rail_trail(bot, muzzle, hit, now));
    } else {
        // Damage adds up over all bots that hit in this frame, while name, id and weapon are
        // overwritten, so the last one in list order is named as the attacker.
        out.damage += w.pellets * w.damage;
        out.attacker_name = bot.state.name;
        out.hitter = bot.id;
        out.weapon = w.weapon;
        if (w.weapon == Weapon::Railgun) out.trails.push_back(rail_trail(bot, muzzle, target, now));
    }
    // The wait applies after hits and misses alike. With a refire_base of 1.0 it is 0.6 s for the
    // machinegun, 1.2 s for the shotgun and 2.5 s for the railgun.
    bot.next_shot = now + w.refire_multiplier * tier.refire_base;
    bot.last_fire = now;
    end_protection(bot, now);
}

Projectile bot_rocket(const ArenaBot& bot, glm::vec3 eye, glm::vec3 target, float now,
                      const ModelHandle& model) {
    // Aims at where the target is now, without leading it. Eye and target must differ for the
    // normalize to work; the caller fires only from 250 units or more.
    const glm::vec3 d = glm::normalize(target - eye);
    Projectile p;
    p.owner_kind = ProjectileOwner::Bot;
    p.owner_id = bot.id;
    p.model = model;
    p.colour = glm::vec4(1.0f);
    // Starts 16 units in front of the eye. At 900 units per second, 5 seconds allow a flight of
    // 4500 units.
    p.position = eye + 16.0f * d;
    p.velocity = 900.0f * d;
    p.damage = 100;
    p.splash_radius = 120.0f;
    p.splash_damage = 100;
    p.expire_time = now + 5.0f;
    p.gravity = 0.0f;
    p.next_trail_time = 0.0f;
    p.bounce = 0;
    p.weapon = Weapon::Rocketlauncher;
    return p;
}

}  // namespace

std::string_view to_string(Tier tier) {
    switch (tier) {
        case Tier::I:
            return "I";
        case Tier::II:
            return "II";
        case Tier::III:
            return "III";
        case Tier::IV:
            return "IV";
        case Tier::V:
            return "V";
    }
    return "III";
}

// Skills above 4 count as the top tier, so a skill of 9 gives V.
Tier tier_of(std::uint8_t skill) { return static_cast<Tier>(std::min<std::uint8_t>(skill, 4)); }

const TierParams& tier_params(Tier tier) {
    return kTiers[std::min<std::size_t>(static_cast<std::size_t>(tier), 4)];
}

std::vector<BotGoal> bot_goals(std::span<const MapPickup> pickups) { return goals_with(pickups, 2.0f); }

std::vector<BotGoal> bot_goals_terrain(std::span<const MapPickup> pickups) {
    // Terrain levels value weapons at 7 instead of 2. That lies above the limit of 5 in
    // choose_goal, so even a healthy bot seeks them at full weight, while a 2 would shrink to 0.6.
    return goals_with(pickups, 7.0f);
}

// Scores each goal by weight against distance and returns the best index, or nothing if none
// qualifies. For a bot with 70 health or more, a weight of 10 at 1000 units scores 10 / 2 = 5,
// while a weight of 2 at 100 units scores 0.6 / 1.1, about 0.55, so the far item wins.
std::optional<std::size_t> choose_goal(std::span<const BotGoal> goals, glm::vec3 origin, std::int32_t health,
                                       std::optional<glm::vec3> skip) {
    std::optional<std::size_t> best;
    float best_score = 0.0f;
    for (std::size_t i = 0; i < goals.size(); ++i) {
        const BotGoal& g = goals[i];
        if (!g.available) continue;
        if (skip && g.position == *skip) continue;
        const float d = glm::distance(origin, g.position);
        // Leaves out goals the bot is standing on and those beyond 2000 units; written as a
        // negation, it also rejects a distance that is NaN.
        if (!(d >= 1.0f && d <= 2000.0f)) continue;
        float w = g.weight;
        if (health >= 70 && w < 5.0f) w *= 0.3f;
        const float score = w / (d * 0.001f + 1.0f);
        // Only a strictly better score replaces the best, so equal goals go to the earlier one.
        if (!best || score > best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

void choose_bot_goal(ArenaBot& bot, std::span<const BotGoal> goals) {
    // Done before the early return, so an item that has gone is forgotten even while the bot is
    // fighting.
    if (bot.reached_goal && !has_available_goal_at(goals, *bot.reached_goal)) bot.reached_goal.reset();
    if (bot.state.enemy || goals.empty()) return;
    if (auto best = choose_goal(goals, bot.move.origin, bot.health.current, bot.reached_goal)) {
        push_goal_waypoint(bot.state, goals[*best].position);
    }
}

void note_reached_goal(ArenaBot& bot, std::span<const BotGoal> goals) {
    // Goals that are currently unavailable match too; choose_bot_goal clears such an entry on its
    // next call.
    if (bot.state.reached_waypoint && has_goal_at(goals, *bot.state.reached_waypoint)) {
        bot.reached_goal = bot.state.reached_waypoint;
    }
}

void push_front_waypoint(bot::BotState& state, glm::vec3 point) {
    // Goals that take turns being best, or a long flight, would otherwise grow the queue forever;
    // the points dropped from the back are the patrol's, which refills once the queue is empty.
    if (state.waypoints.size() >= kMaxWaypoints) state.waypoints.pop_back();
    state.waypoints.insert(state.waypoints.begin(), point);
}

bool push_goal_waypoint(bot::BotState& state, glm::vec3 goal) {
    // Choosing a goal runs every frame, so without this test the same item would be queued again
    // and again. Only the front is compared, and a point exactly 64 units away still counts as the
    // same.
    if (!state.waypoints.empty() && glm::distance(state.waypoints.front(), goal) <= kGoalReachDuplicate)
        return false;
    push_front_waypoint(state, goal);
    return true;
}

BotDriveResult drive_bots(std::span<ArenaBot> bots, float dt, float now, const MoveParams& params,
                          const collision::CollisionWorld& world, std::span<const SpawnPoint> spawn_points,
                          glm::vec3 player_origin, bool player_alive, bool player_invisible,
                          const ModelHandle& rocket_model, std::span<const BotGoal> goals) {
    BotDriveResult out;
    // An invisible player is noticed at a quarter of the usual range and forgotten after 0.5 s
    // instead of 2 s.
    const float sight_range = player_invisible ? 375.0f : 1500.0f;
    const float memory = player_invisible ? 0.5f : 2.0f;
    const glm::vec3 target = player_origin + kPlayerTargetHeight;
    const bot::SightTest sight = [&world](const glm::vec3& from, const glm::vec3& to) {
        return bot::trace_visible(world, from, to);
    };

    for (ArenaBot& bot : bots) {
        // 1. Turn tracking, dead or alive.
        float turn = std::fabs(bot.move.angles.y - bot.previous_yaw);
        // Takes the short way round the circle: from 350 to 10 degrees the plain difference is
        // 340, the turn 20.
        if (turn > 180.0f) turn = 360.0f - turn;
        if (turn > 8.0f) bot.turn_time = now;
        bot.previous_yaw = bot.move.angles.y;

        if (!bot.alive()) {
            // A dead bot takes no further part in the frame, and its last goal is dropped so that
            // the next life may choose it.
            bot.reached_goal.reset();
            continue;
        }

        // 2. Goal choice.
        choose_bot_goal(bot, goals);

        // 4. Patrol through the spawn points when there is nothing else to do.
        if (bot.state.waypoints.empty() && !spawn_points.empty()) {
            const std::size_t count = spawn_points.size();
            // Advancing before each refill makes successive rounds begin at different points: with
            // 3 spawn points and an index of 0, the queue becomes 1, 2, 0 and the next round
            // starts at 2.
            bot.route_index = (bot.route_index + 1) % count;
            for (std::size_t k = 0; k < count; ++k) {
                bot.state.waypoints.push_back(spawn_points[(bot.route_index + k) % count].origin +
                                              kPatrolHeight);
            }
        }

        // 5.
        bot.state.position = bot.move.origin;

        // 6. Sight.
        const glm::vec3 eye = bot.move.origin + kEyeHeight;
        const glm::vec3 view = view_direction(bot.move.angles);
        const float h = glm::distance(eye, target);
        bool visible = false;
        // The lower bound also keeps the division by h below away from zero.
        if (player_alive && h < sight_range && h > 1.0f) {
            // A dot product of 0.5 is 60 degrees off the view axis, so the cone is 120 degrees
            // wide.
            const bool in_cone = glm::dot(view, (target - eye) / h) >= 0.5f;
            // An engaged bot keeps seeing the player outside the cone. The trace comes last so
            // that it runs only when the cheaper tests have passed.
            visible = (bot.engaged || in_cone) && bot::trace_visible(world, eye, target);
        }

        // 7, 8. Engage, flee or forget.
        if (visible) {
            if (bot.health.current >= 25) {
                bot.state.enemy = target;
                bot.engaged = 1;
                bot.last_seen = now;
                // first_seen is set only on the first sighting, so the reaction delay is not
                // restarted in each frame the player stays visible.
                if (!bot.spotted) {
                    bot.spotted = 1;
                    bot.first_seen = now;
                    emit_chatter(bot, kChatterEnemySpotted, now, out);
                }
            } else {
                // Below 25 health the bot breaks off. Clearing spotted also keeps it from shooting
                // in step 10, although it sees the player.
                bot.state.enemy.reset();
                bot.engaged = 0;
                bot.spotted = 0;
                emit_chatter(bot, kChatterLowHealth, now, out);
                const glm::vec2 away{bot.move.origin.x - player_origin.x,
                                     bot.move.origin.y - player_origin.y};
                // Standing almost on the same spot gives no usable direction to normalize, so no
                // flight point is added then.
                if (glm::dot(away, away) > 1.0f) {
                    const glm::vec2 dir = glm::normalize(away);
                    const glm::vec3 flee = bot.move.origin + kFleeDistance * glm::vec3(dir.x, dir.y, 0.0f);
                    auto& queue = bot.state.waypoints;
                    // The flight point moves along with the bot each frame; a new one is queued
                    // only when it lies more than 200 units from the front of the queue.
                    if (queue.empty() || glm::distance(queue.front(), flee) > kFleeDuplicate) {
                        push_front_waypoint(bot.state, flee);
                    }
                }
            }
        } else if (bot.engaged && now - bot.last_seen.value_or(kNever) > memory) {
            // Until the memory runs out, enemy keeps the place where the player was last seen, so
            // the bot can still act on it.
            bot.state.enemy.reset();
            bot.engaged = 0;
            bot.spotted = 0;
        }

        // 9. Steering.
        const bot::BotCmd cmd = bot::bot_think(bot.state, dt, sight);
        note_reached_goal(bot, goals);

        // 10. Shots.
        if (bot.spotted) {
            const TierParams& tier = tier_params(tier_of(bot.state.skill));
            const float elapsed = now - bot.first_seen.value_or(now);
            // The player must be visible in this very frame, so an engaged bot that has lost sight
            // holds its fire.
            const bool ready = visible && elapsed >= tier.reaction;
            if (ready && cmd.fire && now >= bot.next_shot) {
                fire_hitscan(bot, tier, h, eye, target, eye + 10.0f * view, now, world, out);
            }
            // Rockets have their own timer and do not wait for cmd.fire, so a bot may launch one
            // in the same frame as a hitscan shot.
            if (ready && h >= 250.0f && h <= 1100.0f && now >= bot.next_rocket) {
                out.rockets.push_back(bot_rocket(bot, eye, target, now, rocket_model));
                bot.next_rocket = now + tier.rocket_cooldown;
                bot.last_fire = now;
                end_protection(bot, now);
            }
        }

        // 11. Movement.
        MoveCmd move_cmd;
        move_cmd.forward = cmd.forward;
        move_cmd.right = cmd.right;
        move_cmd.up = cmd.jump;
        move_cmd.dt = dt;
        move_cmd.jump = cmd.jump > 0.0f ? 1 : 0;
        // Setting the new angles here is what the turn test at the top of the next frame compares
        // with previous_yaw.
        bot.move.angles = {cmd.pitch, cmd.yaw, cmd.roll};
        // Must be read before the step, which can change on_ground; the transitions below need the
        // value from both sides.
        const bool was_on_ground = bot.move.on_ground != 0;
        bot.move.step(move_cmd, params, world);

        // 12. Ground transitions.
        const bool on_ground = bot.move.on_ground != 0;
        if (was_on_ground && !on_ground) {
            bot.airborne = 1;
            bot.left_ground_at = now;
        } else if (!was_on_ground && on_ground) {
            bot.airborne = 0;
            bot.landed_at = now;
        }
    }
    return out;
}

// Names may repeat, so a caller can walk through all matches by passing the last result plus one.
// A start at or past the end gives nothing.
std::optional<std::size_t> next_live_named(std::span<const ArenaBot> bots, std::string_view name,
                                           std::size_t from) {
    for (std::size_t i = from; i < bots.size(); ++i) {
        if (bots[i].alive() && bots[i].state.name == name) return i;
    }
    return std::nullopt;
}

// Unlike next_live_named this finds dead bots too. The index holds only until the list changes,
// the id for longer.
std::optional<std::size_t> find_bot(std::span<const ArenaBot> bots, std::uint32_t id) {
    for (std::size_t i = 0; i < bots.size(); ++i) {
        if (bots[i].id == id) return i;
    }
    return std::nullopt;
}

}  // namespace kr::game
