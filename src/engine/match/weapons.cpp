// The local player's weapon choice: direct selection, cycling through owned weapons, the
// weapon-back key, and the wait before the next shot.
#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/match/rules.hpp"

namespace kr::engine {

namespace {
constexpr float kSwitchDelay = 0.1f;
}

// owned_weapons is a bit set with one bit per weapon, so owning is a single mask test.
bool App::owns_weapon(game::Weapon w) const { return (owned_weapons & weapon_bit(w)) != 0; }

void App::select_weapon(game::Weapon w) {
    // Reselecting the held weapon must stop here; otherwise previous_weapon would become the
    // current one and the weapon-back key would have nowhere to go.
    if (w == weapon || !owns_weapon(w)) return;
    previous_weapon = weapon;
    weapon = w;
    KR_INFO("kr::app", "weapon → {}", game::weapon_short_name(w));
    next_fire_at = game_time + kSwitchDelay;
    weapon_switch_time = game_time;
    // A held button must be pressed again after a switch.
    held.attack = false;
    held.zoom = false;
    play_sound(sfx_weapon_change, player_move.origin + glm::vec3(0.0f, 0.0f, 40.0f), 4);
}

void App::next_weapon(int step) {
    std::vector<game::Weapon> owned;
    for (const auto w : game::kAllWeapons) {
        if (owns_weapon(w)) owned.push_back(w);
    }
    if (owned.empty()) return;
    // Stays 0 when the held weapon is not in the owned list.
    std::size_t i = 0;
    for (std::size_t k = 0; k < owned.size(); ++k) {
        if (owned[k] == weapon) i = k;
    }
    const auto count = static_cast<long long>(owned.size());
    // The remainder of a negative number is negative in C++, hence the second wrap: from position
    // 0 of 3 with step -1, -1 % 3 is -1, plus 3 gives 2, the last weapon.
    const long long j = ((static_cast<long long>(i) + step) % count + count) % count;
    const auto chosen = owned[static_cast<std::size_t>(j)];
    if (chosen != weapon) select_weapon(chosen);
}

// select_weapon stores the weapon being left in previous_weapon, so repeated calls swap the same
// two.
void App::select_previous_weapon() {
    if (previous_weapon != weapon && owns_weapon(previous_weapon)) select_weapon(previous_weapon);
}

void App::apply_refire(bool fired) {
    next_fire_at = game_time + refire_delay(weapon, powerup_active(game::Powerup::Haste), fired);
}

bool App::powerup_active(game::Powerup p) const {
    const auto& until = powerups[game::value_of(p)];
    // The comparison is strict: a powerup whose end equals game_time has already expired.
    return until.has_value() && *until > game_time;
}

}  // namespace kr::engine
