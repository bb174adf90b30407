#pragma once
// The held game keys: which physical key holds which HeldInput flag, and the two one-shot
// requests a fresh press can make (a dash from two quick presses of one direction, a slide from
// a crouch while running on the ground). The input routing (frame/input.cpp) hands the game's
// key presses and releases to these.
//
//   if (const auto key = kr::engine::held_key("KeyW"))
//       kr::engine::press_held(held, *key, game_time, player_move);
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/app/held_input.hpp"
#include "game/movement.hpp"

namespace kr::engine {

enum class HeldKey : std::uint8_t {
    Forward,
    Back,
    Left,
    Right,
    Jump,
    Crouch,
    Walk,
    Scoreboard,
    LeanLeft,
    LeanRight
};

// The flag a physical key (a W3C code) holds: KeyW, KeyZ and ArrowUp forward; KeyS and
// ArrowDown back; KeyA, KeyQ and ArrowLeft left; KeyD and ArrowRight right; Space jump; the
// Control keys crouch; the Shift keys walk; Tab the scoreboard; KeyB and KeyN the leans. None
// for every other key.
std::optional<HeldKey> held_key(std::string_view code);

// Two fresh presses of one direction less than this much game time apart request one dash.
inline constexpr float kDashWindow = 0.25f;

// A press: the key's flag goes on. A fresh press (the flag was off) of a direction runs the dash
// test on that direction's press time; of a crouch key, the slide test on `move` (on the ground
// at game::kSlideMinSpeed or more). Returns whether the press was fresh.
bool press_held(HeldInput& held, HeldKey key, float now, const game::MoveState& move);
void release_held(HeldInput& held, HeldKey key);

}  // namespace kr::engine
