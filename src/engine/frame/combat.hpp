#pragma once
// What the bot and explosion phases do alike to the local player: the g_godmode switch, armour
// taking half a hit, the damage indicator and a counted death. Internal to the frame's combat.
#include <cstdint>

#include <glm/vec3.hpp>

#include "engine/app/app.hpp"

namespace kr::engine::combat {

inline constexpr float kRespawnDelay = 1.5f;
inline constexpr float kHurtFlash = 0.35f;
inline constexpr float kArmorFlash = 0.25f;
inline constexpr float kDamageDirLife = 2.0f;
// The player's centre, where he is hit and hurt, above his origin.
inline constexpr glm::vec3 kPlayerCentre{0.0f, 0.0f, 40.0f};

// g_godmode 0 or missing lets bot damage through; any other value blocks it.
bool god_mode(const App& app);

// Armour takes min(armor, damage / 2) (the armour flash when that is at least 1), health the
// rest; returns the health lost.
std::int32_t damage_player(App& app, std::int32_t damage);

// The damage indicator points along `from_attacker` for 2 s; nothing when it has no length.
void point_damage_dir(App& app, glm::vec3 from_attacker);

// One more death and a respawn in 1.5 s.
void count_player_death(App& app);

}  // namespace kr::engine::combat
