#pragma once
// The frame's phases: App::run_frame (frame.cpp) runs them in their fixed order, each phase in
// a file of its own here (input routing, the local player, firing, the combat, pickups, scene
// and overlay phases). The rules below are kept apart from the App so each can be checked alone.
//
//   app.run_frame(loop, 1.0f / 125.0f);  // what the window's redraw does after its timing
#include <cstddef>
#include <cstdint>

#include <glm/vec3.hpp>

namespace kr::engine {

// The view recoil's decay over one frame: the kick by e^(-10 dt), 0 below 0.0001; the pitch and
// yaw kicks by e^(-2.8 dt) and e^(-4.6 dt) while above 0.001, 0 once below 0.01.
void decay_recoil(float& kick, float& pitch, float& yaw, float dt);

// --- The local player -----------------------------------------------------------------------

// The player's box around `origin` (game::player_box, standing) overlaps the trigger box,
// faces included.
bool touches_player(glm::vec3 origin, glm::vec3 mins, glm::vec3 maxs);
// The armour's half of a hit: min(armor, damage / 2), never negative, taken off `armor`.
std::int32_t absorb_armour(std::int32_t& armor, std::int32_t damage);
// A landing at this downward speed after a jump: 0 below 400, then 5, 10 (550), 25 (700) and
// 50 (900 and more).
std::int32_t fall_damage_for(float speed);

}  // namespace kr::engine
