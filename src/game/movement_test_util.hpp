#pragma once
// Helpers shared by the movement tests.
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/movement.hpp"

namespace kr::game::testing {

inline constexpr float kSlice = 0.008f;

// Every field's bytes in order, so that two states compare bit for bit (NaN and −0 included)
// without looking at padding.
inline std::vector<std::uint8_t> state_bytes(const MoveState& s) {
    std::vector<std::uint8_t> out;
    const auto put = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    put(&s.jump_kind, sizeof s.jump_kind);
    for (const glm::vec3* v : {&s.wall_normal, &s.origin, &s.velocity, &s.angles})
        put(&v->x, 3 * sizeof(float));
    for (const float* t : {&s.slide_time, &s.slide_cooldown, &s.dash_time, &s.dash_cooldown,
                           &s.walljump_cooldown, &s.ledge_time})
        put(t, sizeof *t);
    put(&s.on_ground, 1);
    put(&s.crouched, 1);
    return out;
}

inline MoveCmd run_cmd(float forward = 0.0f, float right = 0.0f, float dt = kSlice) {
    MoveCmd cmd;
    cmd.forward = forward;
    cmd.right = right;
    cmd.dt = dt;
    return cmd;
}

// A varied command sequence: running, strafing, jumping, crouching, slides and dashes.
inline std::vector<MoveCmd> mixed_commands() {
    std::vector<MoveCmd> cmds;
    for (int i = 0; i < 400; ++i) {
        MoveCmd cmd = run_cmd(i % 7 == 0 ? -0.5f : 1.0f, (i / 20) % 2 ? 1.0f : -0.25f);
        cmd.jump = i % 53 == 0;
        cmd.crouch = (i / 90) % 4 == 3;
        cmd.walk = (i / 45) % 5 == 2;
        cmd.slide = i % 61 == 10;
        cmd.dash = i % 97 == 30;
        cmd.dt = i % 11 == 0 ? 0.016f : kSlice;
        cmds.push_back(cmd);
    }
    return cmds;
}

}  // namespace kr::game::testing
