/*
 * Bounds a command's time and turns the view toward its angles in limited steps, without keeping
 * any state between calls.
 */
#include "net/command_rules.hpp"

#include <algorithm>
#include <cmath>

namespace kr::net {

std::uint32_t command_duration_ms(std::uint8_t msec) {
    if (msec == 0) return kDefaultCommandMs;
    return std::min<std::uint32_t>(msec, kMaxCommandMs);
}

float wrap_degrees(float degrees) {
    float a = std::fmod(degrees, 360.0f);
    if (a > 180.0f) a -= 360.0f;
    if (a < -180.0f) a += 360.0f;
    return a;
}

glm::vec3 command_angles(const UserCmd& cmd) {
    return {angle_from_wire(cmd.pitch), angle_from_wire(cmd.yaw), angle_from_wire(cmd.roll)};
}

glm::vec3 update_view(glm::vec3 current, glm::vec3 commanded, float limit) {
    // Wrapping the difference finds the short way: from 350 to 10 it is -340, which becomes +20.
    const float yaw_turn = std::clamp(wrap_degrees(commanded.y - current.y), -limit, limit);
    const float pitch_turn = std::clamp(wrap_degrees(commanded.x - current.x), -limit, limit);
    // Pitch is clamped, not wrapped, so it stops at the limit.
    return {std::clamp(current.x + pitch_turn, -kMaxPitch, kMaxPitch), wrap_degrees(current.y + yaw_turn),
            commanded.z};
}

}  // namespace kr::net
