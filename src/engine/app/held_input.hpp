#pragma once
// The App's record of held game keys and mouse buttons. Key and button handling writes it; the
// frame reads it and clears the two one-shot requests (slide, dash) when it uses them.
namespace kr::engine {

struct HeldInput {
    // Game time of the last fresh press of each direction (0 after it caused a dash).
    float forward_pressed_at = 0.0f;
    float back_pressed_at = 0.0f;
    float left_pressed_at = 0.0f;
    float right_pressed_at = 0.0f;
    bool forward = false;
    bool back = false;
    bool left = false;
    bool right = false;
    bool jump = false;
    bool crouch = false;
    bool walk = false;
    bool attack = false;
    bool zoom = false;  // right button: railgun zoom, fire with the other weapons
    bool scoreboard = false;
    bool lean_left = false;
    bool lean_right = false;
    bool slide = false;
    bool dash = false;

    bool operator==(const HeldInput&) const = default;
};

}  // namespace kr::engine
