#include "engine/frame/hud_input.hpp"

#include <cmath>

namespace kr::engine {

namespace {
constexpr float kMatchLength = 300.0f;  // seconds from the end of the countdown
}  // namespace

HudInput hud_input(const App& app) {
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
    in.respawn_in = app.respawn_at ? std::fmax(*app.respawn_at - t, 0.0f) : 0.0f;
    in.hit_confirm = t < app.hit_marker_until;
    in.weapon_name = game::weapon_short_name(app.weapon);
    if (app.weapon != game::Weapon::Gauntlet) in.weapon_ammo = app.ammo[game::value_of(app.weapon) + 1u];
    in.kill_feed = app.kill_feed;
    in.damage_numbers = app.damage_numbers;
    in.scoreboard_held = app.held.scoreboard;
    in.bots = app.bots;
    in.match_result = app.match_result ? &*app.match_result : nullptr;
    in.match_time_left = std::fmax(app.match_clock_origin + kMatchLength - t, 0.0f);
    for (std::size_t p = 0; p < game::kPowerupCount; ++p) {
        if (!app.powerups[p]) continue;
        const float left = *app.powerups[p] - t;
        in.powerup_timers[p] = {left > 0.0f ? 1u : 0u, left};
    }
    in.game_time = t;
    in.damage_dir = app.damage_dir;
    in.damage_dir_until = app.damage_dir_until;
    in.view_angles = app.player_move.angles;
    in.medals = app.medals;
    in.air_left = app.air;
    in.holdable = app.holdable;
    if (app.death_killer) in.last_death = LastDeath{*app.death_killer, app.death_cause};
    in.horizontal_speed = std::hypot(app.player_move.velocity.x, app.player_move.velocity.y);
    in.streak = app.frag_streak;
    in.shots_fired = app.shots_fired;
    in.shots_hit = app.hits;
    in.spectating = app.spectating;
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
    return in;
}

}  // namespace kr::engine
