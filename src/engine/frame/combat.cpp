// Phases 8 and 9 of the frame: the battle-royale zone of a terrain level (its phases and its
// damage to the player), then the bots, driven by the arena driver on a BSP level or by the
// terrain driver, and what they did to the player.
#include "engine/frame/combat.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <glm/geometric.hpp>

#include "common/log.hpp"
#include "common/numeric.hpp"
#include "engine/frame/frame.hpp"
#include "game/bot_driver.hpp"
#include "game/terrain_bots.hpp"
#include "game/weapon_fire.hpp"

namespace kr::engine {

namespace combat {

// An absent cvar counts as off.
bool god_mode(const App& app) {
    const auto value = app.cvars->get_int("g_godmode");
    return value && *value != 0;
}

// Armour takes its share first and only the rest goes to health. Callers treat the returned value
// as the damage felt and give no feedback below 1, so a hit swallowed whole by armour shows the
// armour flash alone.
std::int32_t damage_player(App& app, std::int32_t damage) {
    const std::int32_t absorbed = absorb_armour(app.armor, damage);
    if (absorbed >= 1) app.armor_flash_until = app.game_time + kArmorFlash;
    return app.health.take_damage(damage - absorbed);
}

void point_damage_dir(App& app, glm::vec3 from_attacker) {
    const float length = glm::length(from_attacker);
    // Written as a negation so a NaN length is rejected along with a near-zero one. The previous
    // direction then stays, and nothing is divided by zero.
    if (!(length > 0.001f)) return;
    app.damage_dir = from_attacker / length;
    app.damage_dir_until = app.game_time + kDamageDirLife;
}

// Call this once per death, after the damage that took health below 1; it counts the death and
// sets the respawn time.
void count_player_death(App& app) {
    app.deaths = common::saturating_inc(app.deaths);
    app.respawn_at = app.game_time + kRespawnDelay;
}

}  // namespace combat

namespace {

constexpr std::string_view kTarget = "kr::app";
constexpr float kZoneHurtFlash = 0.15f;
constexpr std::uint8_t kPainPriority = 3;
constexpr std::uint8_t kShotPriority = 4;

struct ImpactLook {
    glm::vec4 colour;
    float size;
    float life;
};

// The mark a bot's missed hitscan shot leaves; none for the gauntlet.
std::optional<ImpactLook> impact_look(game::Weapon weapon) {
    // Shared by the machinegun and the shotgun, whose marks differ only in size.
    constexpr glm::vec4 kBullet{0.06f, 0.05f, 0.04f, 0.75f};
    switch (weapon) {
        case game::Weapon::Gauntlet:
            return std::nullopt;
        case game::Weapon::Machinegun:
            return ImpactLook{kBullet, 3.0f, 15.0f};
        case game::Weapon::Shotgun:
            return ImpactLook{kBullet, 2.5f, 15.0f};
        case game::Weapon::Lightninggun:
            return ImpactLook{{0.1f, 0.12f, 0.18f, 0.6f}, 4.0f, 8.0f};
        case game::Weapon::Railgun:
            return ImpactLook{{0.15f, 0.05f, 0.1f, 0.7f}, 6.0f, 20.0f};
        default:
            return ImpactLook{{0.05f, 0.04f, 0.03f, 0.6f}, 4.0f, 15.0f};
    }
}

// Terrain bots all sound like the first weapon whose fire sound loaded.
std::optional<sound::SoundHandle> first_fire_sound(const App& app) {
    // front() on an empty list is undefined, so this check has to come first.
    if (app.sfx_fire.empty()) return std::nullopt;
    return app.sfx_fire.front().second;
}

// The pain, the direction and the flash of a bot's hit that hurt the player.
void feel_bot_hit(App& app, std::optional<std::size_t> attacker) {
    // The vector runs from the attacker's centre to the player's, the sense point_damage_dir
    // expects. Without a known attacker the old direction is left alone, but the sound and the
    // flash still happen.
    const glm::vec3 centre = app.player_move.origin + combat::kPlayerCentre;
    app.play_sound(app.sfx_pain25, app.player_move.origin, kPainPriority);
    if (attacker) combat::point_damage_dir(app, centre - game::bot_centre(app.bots[*attacker]));
    app.hurt_flash_until = app.game_time + combat::kHurtFlash;
}

// Drives the bots once, then hands out the results. Rockets, decals, trails and chatter are passed
// on before the damage checks, so they appear even when the player is dead or protected.
void arena_bots(App& app, float dt) {
    const float now = app.game_time;
    const glm::vec3 origin = app.player_move.origin;
    // Taken before any damage, so the death code below runs only for a player who entered this
    // phase alive.
    const bool alive = app.health.current >= 1;
    const std::vector<game::BotGoal> goals = game::bot_goals(app.pickups);
    game::BotDriveResult result = game::drive_bots(
        app.bots, dt, now, app.move_params, app.world->collision, app.world->spawn_points, origin, alive,
        app.powerup_active(game::Powerup::Invisibility), app.rocket_model, goals);

    // The rockets are moved out, which is why result is not const here and its rocket list must
    // not be read again.
    for (game::Projectile& rocket : result.rockets) app.projectiles.push_back(std::move(rocket));
    for (const game::ImpactMark& mark : result.impacts) {
        if (const auto look = impact_look(mark.weapon)) {
            app.push_decal({look->colour, mark.point, mark.normal, look->size, now, look->life,
                            hole_pattern(mark.weapon)});
        }
    }
    app.flashes.insert(app.flashes.end(), result.trails.begin(), result.trails.end());
    for (const game::BotChatter& chatter : result.chatter) {
        // Bots are reported by id and stored by position, so each id is looked up and skipped if
        // no bot has it.
        if (const auto i = game::find_bot(app.bots, chatter.bot_id)) app.bot_chat(*i, chatter.event);
    }

    if (result.damage < 1 || !alive || now < app.spawn_protection_until || combat::god_mode(app)) return;
    // An index into app.bots, valid only while that list keeps its order and size; it is used
    // again below for the frag.
    const auto attacker = result.hitter ? game::find_bot(app.bots, *result.hitter) : std::nullopt;
    const std::int32_t applied = combat::damage_player(app, result.damage);
    if (applied >= 1) {
        feel_bot_hit(app, attacker);
        app.push_damage_number(origin + combat::kPlayerCentre, applied);
    }
    if (app.health.current >= 1) return;
    combat::count_player_death(app);
    KR_INFO(kTarget, "joueur abattu — respawn dans {:.1f}s (deaths={})", combat::kRespawnDelay, app.deaths);
    // The feed takes the name carried by the result, so it can name the killer even if the id
    // lookup found nothing. Without a name the kill goes to the world.
    Killer killer =
        result.attacker_name ? Killer{killer::Bot{*result.attacker_name}} : Killer{killer::World{}};
    app.push_kill_feed(std::move(killer), killer::Player{},
                       std::string(game::to_string(result.weapon.value_or(game::Weapon::Machinegun))));
    // The frag needs the bot itself, so it is given only when the lookup succeeded.
    if (attacker) app.bots[*attacker].frags = common::saturating_inc(app.bots[*attacker].frags);
}

// The terrain counterpart of arena_bots. It plays the shot sounds here and shares the damage and
// death helpers, but pushes no damage number or kill feed entry and awards no frag.
void terrain_bots(App& app, float dt) {
    const float now = app.game_time;
    const bool alive = app.health.current >= 1;
    const std::vector<game::BotGoal> goals = game::bot_goals_terrain(app.pickups);
    // The driver gets a null zone when the level has none.
    const game::TerrainDriveResult result =
        game::drive_terrain_bots(app.bots, dt, now, app.move_params, *app.terrain,
                                 app.zone ? &*app.zone : nullptr, app.player_move.origin, alive, goals);

    const auto fire_sound = first_fire_sound(app);
    for (const glm::vec3& at : result.shots) app.play_sound(fire_sound, at, kShotPriority);
    for (const std::uint32_t id : result.zone_kills) {
        if (const auto i = game::find_bot(app.bots, id))
            KR_INFO(kTarget, "BR: bot '{}' éliminé hors-zone", app.bots[*i].state.name);
    }

    // Terrain bots ignore g_godmode.
    if (!alive || result.damage < 1 || now < app.spawn_protection_until) return;
    const auto attacker = result.hitter ? game::find_bot(app.bots, *result.hitter) : std::nullopt;
    const std::int32_t applied = combat::damage_player(app, result.damage);
    if (applied >= 1) feel_bot_hit(app, attacker);
    if (app.health.current >= 1) return;
    combat::count_player_death(app);
    KR_INFO(kTarget, "BR: joueur abattu par bot — respawn dans {:.1f}s (deaths={})", combat::kRespawnDelay,
            app.deaths);
}

// The running phase's clock; at its end the next phase starts from where the last one ended,
// heading for a new place of at least its tier.
void advance_zone(terrain::BrZone& zone, const std::vector<terrain::Poi>& places, float dt) {
    // current equal to the number of phases means the last one has ended; from then on the clock
    // stands still.
    if (zone.current >= zone.phases.size()) return;
    zone.elapsed += dt;
    if (!(zone.elapsed >= zone.phases[zone.current].duration)) return;
    zone.current += 1;
    // Time beyond the phase's end is dropped, so a phase of 60 s that ends at 60.02 hands nothing
    // on, and one call advances by one phase at most.
    zone.elapsed = 0.0f;
    // Must come before the pick below, which is given start_center as its reference point.
    zone.start_center = zone.end_center;
    if (zone.current < zone.phases.size()) {
        const terrain::ZonePhase& phase = zone.phases[zone.current];
        zone.end_center =
            terrain::pick_spawn_poi(places, phase.target_tier, zone.start_center.x, zone.start_center.y);
        KR_INFO(kTarget, "BR: phase {} commence (rayon {:.0f}, dps {:.0f})", zone.current, zone.radius(),
                phase.damage);
    } else {
        KR_INFO(kTarget, "BR: ring fermé, match en mode endgame");
    }
}

}  // namespace

// The clock moves first, so the damage is measured against the phase in force after this frame's
// step. It also moves while the player is dead, because the health check comes later.
void App::zone_phase(float dt) {
    if (!terrain || !zone) return;
    advance_zone(*zone, terrain->meta.pois, dt);
    // The zone counts no death and arms no respawn: its victim stays down until the match ends.
    if (health.current < 1) return;
    const float amount = zone->damage_outside(player_move.origin.x, player_move.origin.y, dt);
    if (!(amount > 0.0f)) return;
    // The amount covers one frame and is a float, while health is counted in whole points, so
    // zone_damage_remainder stays on the App and goes into each conversion. This path goes
    // straight to health without consulting armour, god mode or spawn protection.
    health.take_damage(game::whole_zone_damage(zone_damage_remainder, amount));
    // Set for any positive amount, even in a frame whose whole-point damage comes to 0.
    hurt_flash_until = game_time + kZoneHurtFlash;
}

void App::bots_phase(float dt) {
    // A loaded world takes precedence over terrain; with neither, no bots are driven.
    if (world) {
        arena_bots(*this, dt);
    } else if (terrain) {
        terrain_bots(*this, dt);
    }
}

}  // namespace kr::engine
