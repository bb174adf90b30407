// Match flow of the local game: restarting the match, respawning the player and the App's dead
// bots, and what follows a frag of the player (streak banners, the frags-left announcer).
#include "common/log.hpp"
#include "common/numeric.hpp"
#include "engine/app/app.hpp"
#include "engine/match/rules.hpp"

namespace kr::engine {

namespace {

constexpr float kCountdown = 3.0f;
constexpr float kFreshAir = 12.0f;
// Far above the 100 health a bot is given just before the blow, so it ends up dead whatever its
// state was.
constexpr std::int32_t kBotKill = 10000;
constexpr glm::vec4 kPlayerSpawnColour{0.8f, 0.9f, 1.0f, 1.0f};
constexpr glm::vec4 kBotSpawnColour{1.0f, 0.7f, 0.85f, 1.0f};

// Standing still above the point, facing its way.
void place_body(game::MoveState& move, const game::SpawnPoint& point,
                const collision::CollisionWorld& collision) {
    // spawn_origin lifts the point to standing height, 40 units on open ground (z 9 becomes 49),
    // and less under a low ceiling.
    move.stand_at(game::spawn_origin(collision, point.origin), point.angles);
}

}  // namespace

// Order matters: counters and leftovers are cleared first, then the player and the bots respawn
// into the clean state, and the terrain rules run last.
void App::restart_match() {
    KR_INFO("kr::app", "restart match");
    // Must precede respawn_player, which picks its spawn point from deaths.
    reset_match_counters();
    respawn_at.reset();
    frag_streak = 0;
    last_frags_left.reset();
    chat_cooldown = 0.0f;
    taunt_cooldown = 0.0f;
    death_killer.reset();
    death_cause.clear();

    // respawn_player resets several of these too, but it returns early without a world, so they
    // are also set here.
    player_move.crouched = 0;
    powerups.fill(std::nullopt);
    regen_accumulator = 0.0f;
    zone_damage_remainder = 0.0f;
    health = game::Health{100, 100};
    armor = 0;
    air = kFreshAir;
    next_drown_at = 0.0f;
    owned_weapons = weapon_bit(game::Weapon::Gauntlet) | weapon_bit(game::Weapon::Machinegun);
    weapon = game::Weapon::Machinegun;
    previous_weapon = game::Weapon::Machinegun;
    ammo = initial_ammo();

    // Per-match values of the frame and the HUD.
    bob_phase = 0.0f;
    step_phase = 0.0f;
    crouch_view_offset = 0.0f;
    next_bubble_at = 0.0f;
    // Minus infinity makes the time since the last frag infinite, so the first frag of the new
    // match never looks like a quick follow-up.
    last_frag_at = -std::numeric_limits<float>::infinity();

    // Cleared before the respawns, because those add their own flashes, particles and chat lines,
    // which should survive the restart.
    projectiles.clear();
    recent_explosions.clear();
    particles.clear();
    flashes.clear();
    medals.clear();
    damage_numbers.clear();
    kill_feed.clear();
    chat_feed.clear();
    banners.clear();

    // What killed bots left goes; a kill per match would otherwise grow the list for good.
    std::erase_if(pickups, [](const game::MapPickup& pickup) { return pickup.dropped; });
    for (auto& pickup : pickups) pickup.respawn_at.reset();

    respawn_player();

    // Living bots are killed as well, since respawn_dead_bots skips any bot with health above
    // zero. The fresh Health also sets the maximum it refills to.
    for (auto& bot : bots) {
        bot.frags = 0;
        bot.deaths = 0;
        bot.health = game::Health{100, 100};
        bot.health.take_damage(kBotKill);
    }
    respawn_dead_bots();
    // The respawns above count a death each; a restart leaves none.
    for (auto& bot : bots) {
        bot.frags = 0;
        bot.deaths = 0;
    }
    // A terrain level has no spawn points for the two respawns above: its own rules bring
    // everyone back.
    if (!world && terrain) restart_terrain_level();
}

// Covers the match and the player's score only; the streak and the bots' counts are left to
// restart_match.
void App::reset_match_counters() {
    frags = 0;
    deaths = 0;
    match_result.reset();
    // The match begins after the countdown: a reset at game_time 30 puts both the start and the
    // clock origin at 33.
    match_start = game_time + kCountdown;
    match_clock_origin = game_time + kCountdown;
    first_blood = false;
    time_warnings = 0;
    shots_fired = 0;
    hits = 0;
}

// The time is recorded even without a world; everything else needs one.
void App::respawn_player() {
    last_respawn_at = game_time;
    if (!world) return;

    // With neither spawn points nor a player start, the default point stays and the player stands
    // above the map origin.
    game::SpawnPoint point;
    if (!world->spawn_points.empty()) {
        point = world->spawn_points[player_spawn_index(game_time, deaths, world->spawn_points.size())];
    } else if (world->player_start) {
        point = *world->player_start;
    }
    respawn_player_at(game::spawn_origin(world->collision, point.origin), point.angles);
}

// Starts a new life at a given origin, which must already be at standing height. Weapons, ammo,
// frags and deaths are left alone. place_player runs first because the flash is drawn at the new
// player_move.origin.
void App::respawn_player_at(glm::vec3 origin, glm::vec3 angles) {
    place_player(origin, angles);
    health.current = health.max;
    armor = 0;
    next_drown_at = 0.0f;
    respawn_at.reset();
    powerups.fill(std::nullopt);
    regen_accumulator = 0.0f;
    air = kFreshAir;
    holdable.reset();
    death_killer.reset();
    death_cause.clear();
    frag_streak = 0;
    flash_effect(player_move.origin, kPlayerSpawnColour);
    KR_INFO("kr::app", "respawn → {}", point_text(player_move.origin));
}

// Moves the body and the view without touching health or items. Spawn protection starts here, and
// zeroed end times cut off hurt, armour and damage direction signs from before the move.
void App::place_player(glm::vec3 origin, glm::vec3 angles) {
    player_move.stand_at(origin, angles);
    spawn_protection_until = game_time + kSpawnProtection;
    hurt_flash_until = 0.0f;
    armor_flash_until = 0.0f;
    damage_dir_until = 0.0f;
    bob_phase = 0.0f;
    step_phase = 0.0f;
    crouch_view_offset = 0.0f;
    // The camera is moved along with the body, at eye height; without a renderer there is none to
    // move.
    if (renderer) {
        renderer->camera.origin = origin + glm::vec3(0.0f, 0.0f, kEyeHeight);
        renderer->camera.angles = angles;
    }
}

void App::respawn_dead_bots() {
    // Past this check an empty points list guarantees a player start, which the dereference in the
    // loop relies on.
    if (!world || (world->spawn_points.empty() && !world->player_start)) return;
    const float now = game_time;
    const auto& points = world->spawn_points;

    std::vector<std::size_t> respawned;
    for (std::size_t n = 0; n < bots.size(); ++n) {
        auto& bot = bots[n];
        if (bot.health.current > 0) continue;
        // The bot's index goes into the choice along with the time, so bots returning in the same
        // call can get different points. On the player start they all share one place.
        const game::SpawnPoint& point =
            points.empty() ? *world->player_start : points[bot_spawn_index(now, n, points.size())];
        place_body(bot.move, point, world->collision);

        // The bot's state holds its own position and angles, so they are copied to agree with the
        // body just placed.
        bot.state.position = bot.move.origin;
        bot.state.pitch = point.angles.x;
        bot.state.yaw = point.angles.y;
        bot.state.roll = point.angles.z;
        bot.state.enemy.reset();
        bot.state.waypoints.clear();
        bot.engaged = 0;
        bot.next_shot = 0.0f;
        bot.next_rocket = 0.0f;

        // The death is counted on return, and before the variant is chosen, which depends on the
        // new count.
        bot.deaths = common::saturating_inc(bot.deaths);
        bot.death_variant = bot_death_variant(bot.deaths, bot.state.name);
        bot.life_mark.reset();
        bot.gesture_start.reset();
        bot.reached_goal.reset();
        // Alive again, drawn as a standing body.
        bot.dead = 0;
        bot.death_time.reset();
        bot.corpse_active = 0;
        bot.zone_damage_remainder = 0.0f;
        bot.health.current = bot.health.max;
        bot.spawn_protection_until = now + kSpawnProtection;
        KR_INFO("kr::app", "bot '{}' respawn → {} (deaths={})", bot.state.name, point_text(bot.move.origin),
                bot.deaths);
        respawned.push_back(n);
    }
    // Effects and chat wait until every returning bot has been placed.
    for (const auto n : respawned) flash_effect(bots[n].move.origin, kBotSpawnColour);
    for (const auto n : respawned) bot_chat(n, 2);
}

// Expects frags to include the new frag already; only the streak is raised here.
void App::on_local_frag() {
    frag_streak = common::saturating_inc(frag_streak);

    // The remembered count keeps a repeated call with the same frags from announcing twice. It is
    // stored even when no sound can be played.
    if (const auto left = frags_left_to_announce(frags, last_frags_left)) {
        last_frags_left = *left;
        const auto& announcement = *left == 1 ? sfx_one_frag : *left == 2 ? sfx_two_frags : sfx_three_frags;
        // Told once the sound is there, whether or not a voice was free for it.
        if (sound_ready() && announcement) {
            play_sound(announcement, player_move.origin, 5);
            KR_INFO("kr::app", "announcer: {} frag(s) left", *left);
        }
    }

    if (const auto banner = streak_banner(frag_streak)) {
        KR_INFO("kr::app", "streak: {} kills → {}", frag_streak, banner->text);
        push_banner(std::string(banner->text), banner->colour);
        play_sound(sfx_excellent, player_move.origin, 5);
    }
}

void App::push_banner(std::string text, glm::vec4 colour) {
    banners.push_back(Banner{std::move(text), colour, game_time + kBannerLife, kBannerLife});
    // Drops the oldest from the front. The size check keeps the iterator subtraction within the
    // vector.
    if (banners.size() > kBannerCount) banners.erase(banners.begin(), banners.end() - kBannerCount);
}

}  // namespace kr::engine
