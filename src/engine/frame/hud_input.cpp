/*
 * Gathers what the HUD draws in one frame from the App, which it only reads. hud_input copies
 * plain values, turns deadlines into remaining seconds against game_time, and hands over lists and
 * names as views instead of copies. Text that the App doesn't hold in that form is built in the
 * caller's HudTexts first and viewed afterwards, so a second call with the same HudTexts spoils
 * the views of the record before it. The label, explosion and ammunition rules are separate
 * functions of their arguments alone and can be checked without an App.
 */
#include "engine/frame/hud_input.hpp"

#include <cmath>

#include <fmt/format.h>

#include "collision/collision.hpp"
#include "common/numeric.hpp"

namespace kr::engine {

namespace {
constexpr float kMatchLength = 300.0f;  // seconds from the end of the countdown
// Shared by the explosion and water checks, so both judge from the same eye.
constexpr float kEyeHeight = 40.0f;
constexpr float kExplosionNear = 300.0f;
}  // namespace

// fmt prints a std::uint8_t as a number, so slot 3 reads "slot 3". Only a missing name selects
// that form; an empty one would leave the label bare.
std::string follow_label(std::uint8_t slot, std::optional<std::string_view> name) {
    if (name) return fmt::format("FOLLOWING  {}", *name);
    return fmt::format("FOLLOWING  slot {}", slot);
}

bool explosion_near(std::span<const RecentExplosion> explosions, glm::vec3 origin) {
    const glm::vec3 eye = origin + glm::vec3(0.0f, 0.0f, kEyeHeight);
    for (const RecentExplosion& e : explosions) {
        const glm::vec3 d = e.position - eye;
        // Squares are compared to spare the root: 299 units give 89401 against 90000 and count as
        // near. Exactly 300 does not.
        if (d.x * d.x + d.y * d.y + d.z * d.z < kExplosionNear * kExplosionNear) return true;
    }
    return false;
}

float low_ammo_factor(game::Weapon weapon, std::int32_t ammo) {
    using game::Weapon;
    // Leaves before the ammunition is looked at, since a count of 0 would otherwise give the full
    // warning of 1.
    if (weapon == Weapon::Gauntlet) return 0.0f;
    const bool rapid =
        weapon == Weapon::Machinegun || weapon == Weapon::Lightninggun || weapon == Weapon::Plasmagun;
    // Five machine gun rounds give 1 - 5/20 = 0.75. The clamp catches both ends: 30 plasma rounds
    // would give -0.5, and a count of -3 with another weapon 1.6.
    return common::clamp01(1.0f - static_cast<float>(ammo) / (rapid ? 20.0f : 5.0f));
}

HudInput hud_input(const App& app, HudTexts& texts) {
    const float t = app.game_time;
    HudInput in;
    in.console = &app.console;
    in.player_origin = app.player_move.origin;
    in.health = app.health.current;
    in.max_health = app.health.max;
    in.armor = app.armor;
    in.deaths = app.deaths;
    in.frags = app.frags;
    in.respawn_pending = app.respawn_at.has_value();
    // A respawn that is overdue shows 0 while respawn_pending stays true: 9 - 10 gives -1, raised
    // to 0.
    in.respawn_in = app.respawn_at ? std::fmax(*app.respawn_at - t, 0.0f) : 0.0f;
    in.hit_confirm = t < app.hit_marker_until;
    in.weapon_name = game::weapon_short_name(app.weapon);
    const std::int32_t weapon_ammo = app.ammo[game::value_of(app.weapon) + 1u];
    // Left unset for the Gauntlet, which tells the HUD to show no count rather than 0.
    if (app.weapon != game::Weapon::Gauntlet) in.weapon_ammo = weapon_ammo;
    in.explosion_near = explosion_near(app.recent_explosions, app.player_move.origin);
    in.kill_feed = app.kill_feed;
    in.damage_numbers = app.damage_numbers;
    in.scoreboard_held = app.held.scoreboard;
    in.bots = app.bots;
    // One line per tracked remote player (client and demo modes only have tracks).
    texts.remote_scores.clear();
    // Destroys the strings that names from an earlier call may still view.
    texts.slot_names.clear();
    texts.slot_names.reserve(app.remote_tracks.size());  // the views below stay valid
    // The tracks decide who is listed, so a slot with a score but no track gets no line.
    for (const auto& [slot, track] : app.remote_tracks) {
        const auto named = app.player_names.find(slot);
        // Views either the App's own name or a string just added to slot_names. Each track adds at
        // most one, so the reserve above is enough; a reallocation would move short strings and
        // leave earlier views dangling.
        const std::string_view name =
            named != app.player_names.end()
                ? std::string_view(named->second)
                : std::string_view(texts.slot_names.emplace_back(fmt::format("slot {}", slot)));
        const auto score = app.scores.find(slot);
        const ScoreEntry entry = score != app.scores.end() ? score->second : ScoreEntry{};
        texts.remote_scores.push_back({name, entry.frags, entry.deaths, entry.team});
    }
    // Taken after the last push_back, because a growing vector moves its entries.
    in.remote_scores = texts.remote_scores;
    in.local_team = app.team;
    in.match_result = app.match_result ? &*app.match_result : nullptr;
    // With an origin of 3 s and the time at 10 s, 3 + 300 - 10 leaves 293 s. After 303 s it stays
    // at 0.
    in.match_time_left = std::fmax(app.match_clock_origin + kMatchLength - t, 0.0f);
    for (std::size_t p = 0; p < game::kPowerupCount; ++p) {
        if (!app.powerups[p]) continue;
        const float left = *app.powerups[p] - t;
        // A powerup past its end but not yet cleared gets active 0, while its negative remainder
        // is passed on as it is.
        in.powerup_timers[p] = {left > 0.0f ? 1u : 0u, left};
    }
    in.game_time = t;
    in.damage_dir = app.damage_dir;
    in.damage_dir_until = app.damage_dir_until;
    in.view_angles = app.player_move.angles;
    in.medals = app.medals;
    // Only BSP levels have water: elsewhere the eye is never under it.
    if (app.world) {
        const glm::vec3 eye = app.player_move.origin + glm::vec3(0.0f, 0.0f, kEyeHeight);
        // The contents are a set of bits, so water is masked out rather than compared.
        in.underwater = (app.world->collision.point_contents(eye) & collision::kContentsWater) != 0;
    }
    in.air_left = app.air;
    in.holdable = app.holdable;
    // The cause is passed on only together with a killer, so the HUD can't show a cause left
    // without one.
    if (app.death_killer) in.last_death = LastDeath{*app.death_killer, app.death_cause};
    in.horizontal_speed = std::hypot(app.player_move.velocity.x, app.player_move.velocity.y);
    in.streak = app.frag_streak;
    in.shots_fired = app.shots_fired;
    in.shots_hit = app.hits;
    in.spectating = app.spectating;
    if (app.following) {
        const auto named = app.player_names.find(app.followed_slot);
        // Stored in texts before it is viewed, since the string follow_label returns would die at
        // the end of the statement.
        texts.follow_label = follow_label(
            app.followed_slot,
            named != app.player_names.end() ? std::optional<std::string_view>(named->second) : std::nullopt);
        in.follow_label = texts.follow_label;
    }
    in.weapons_owned = app.owned_weapons;
    in.ammo = app.ammo;
    in.weapon_number = static_cast<std::uint8_t>(game::value_of(app.weapon) + 1u);
    in.armor_flash_until = app.armor_flash_until;
    in.hurt_until = app.hurt_flash_until;
    in.combo_damage = app.damage_combo;
    in.combo_time = app.damage_combo_time;
    in.recoil = app.recoil_kick;
    in.weapon_switch_time = app.weapon_switch_time;
    in.kill_confirm_until = app.kill_marker_until;
    in.powerup_flash_until = app.powerup_tint_until;
    in.powerup_flash_colour = app.powerup_tint;
    in.lightning_flash_until = app.screen_flash_until;
    in.low_ammo = low_ammo_factor(app.weapon, weapon_ammo);
    return in;
}

}  // namespace kr::engine
