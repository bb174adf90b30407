/*
 * Keeps a HeldInput in step with key events. A code goes through held_key to a HeldKey, and
 * press_held and release_held then reach the matching flag through flag_of, which returns a
 * reference into the caller's struct. A release clears only the flag, so a direction's press time
 * survives it and the next press can be measured against it.
 */
#include "engine/window/held_keys.hpp"

#include <array>
#include <cmath>

namespace kr::engine {

namespace {

struct KeyFlag {
    std::string_view code;
    HeldKey key;
};

// The size must match the rows: a larger one would add entries with an empty code mapped to
// Forward.
constexpr std::array<KeyFlag, 18> kHeldKeys{{
    {"KeyW", HeldKey::Forward},
    {"KeyZ", HeldKey::Forward},
    {"ArrowUp", HeldKey::Forward},
    {"KeyS", HeldKey::Back},
    {"ArrowDown", HeldKey::Back},
    {"KeyA", HeldKey::Left},
    {"KeyQ", HeldKey::Left},
    {"ArrowLeft", HeldKey::Left},
    {"KeyD", HeldKey::Right},
    {"ArrowRight", HeldKey::Right},
    {"Space", HeldKey::Jump},
    {"ControlLeft", HeldKey::Crouch},
    {"ControlRight", HeldKey::Crouch},
    {"ShiftLeft", HeldKey::Walk},
    {"ShiftRight", HeldKey::Walk},
    {"Tab", HeldKey::Scoreboard},
    {"KeyB", HeldKey::LeanLeft},
    {"KeyN", HeldKey::LeanRight},
}};

bool& flag_of(HeldInput& held, HeldKey key) {
    switch (key) {
        case HeldKey::Forward:
            return held.forward;
        case HeldKey::Back:
            return held.back;
        case HeldKey::Left:
            return held.left;
        case HeldKey::Right:
            return held.right;
        case HeldKey::Jump:
            return held.jump;
        case HeldKey::Crouch:
            return held.crouch;
        case HeldKey::Walk:
            return held.walk;
        case HeldKey::Scoreboard:
            return held.scoreboard;
        case HeldKey::LeanLeft:
            return held.lean_left;
        // Leaves to the return after the switch, so that every path yields a reference.
        case HeldKey::LeanRight:
            break;
    }
    return held.lean_right;
}

// The press time of a direction key; none for the other keys.
float* pressed_at_of(HeldInput& held, HeldKey key) {
    switch (key) {
        case HeldKey::Forward:
            return &held.forward_pressed_at;
        case HeldKey::Back:
            return &held.back_pressed_at;
        case HeldKey::Left:
            return &held.left_pressed_at;
        case HeldKey::Right:
            return &held.right_pressed_at;
        default:
            return nullptr;
    }
}

}  // namespace

std::optional<HeldKey> held_key(std::string_view code) {
    for (const auto& entry : kHeldKeys) {
        if (entry.code == code) return entry.key;
    }
    return std::nullopt;
}

bool press_held(HeldInput& held, HeldKey key, float now, const game::MoveState& move) {
    bool& flag = flag_of(held, key);
    const bool fresh = !flag;
    flag = true;
    // Repeated presses of a key already down stop here, so holding a direction cannot dash.
    if (!fresh) return false;
    // With the 0.25 window, a press at 10.0 stores 10.0, one at 10.2 dashes and stores 0, and one
    // at 10.3 is 10.3 away from that 0, so it only stores its time.
    if (float* pressed_at = pressed_at_of(held, key)) {
        // A dash resets the press time, so a third quick press starts a new pair.
        if (now - *pressed_at < kDashWindow) {
            held.dash = true;
            *pressed_at = 0.0f;
        } else {
            *pressed_at = now;
        }
    }
    // Speed is taken from x and y only, so motion along z does not count.
    if (key == HeldKey::Crouch && move.on_ground != 0 &&
        std::hypot(move.velocity.x, move.velocity.y) >= game::kSlideMinSpeed) {
        held.slide = true;
    }
    return true;
}

void release_held(HeldInput& held, HeldKey key) { flag_of(held, key) = false; }

}  // namespace kr::engine
