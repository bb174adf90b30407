#pragma once
// How a UserCmd becomes movement time and a view on the listen server. The client's replay of
// its unacknowledged commands follows the same rules, so its prediction lands where the server
// puts the player.
//
//   const float dt = static_cast<float>(net::command_duration_ms(cmd.msec)) / 1000.0f;
//   state.angles = net::update_view(state.angles, net::command_angles(cmd), net::kTurnRate * dt);
#include <cstdint>

#include <glm/vec3.hpp>

#include "net/client_packet.hpp"

namespace kr::net {

inline constexpr std::uint32_t kDefaultCommandMs = 8;  // a command that says 0 ms
inline constexpr std::uint32_t kMaxCommandMs = 50;
inline constexpr float kTurnRate = 720.0f;  // degrees per second of command time
inline constexpr float kMaxPitch = 89.0f;

// The command's duration in milliseconds: 0 means 8, and no command lasts more than 50.
std::uint32_t command_duration_ms(std::uint8_t msec);

// An angle reduced modulo 360 with its sign kept (as fmod does), then into [-180, 180].
float wrap_degrees(float degrees);

// The command's pitch, yaw and roll in degrees, each in [0, 360).
glm::vec3 command_angles(const UserCmd& cmd);

// The view after one command: yaw and pitch turn toward the commanded ones the short way round
// by at most `limit` degrees each, the pitch stays within ±89, the roll is taken as commanded.
glm::vec3 update_view(glm::vec3 current, glm::vec3 commanded, float limit);

}  // namespace kr::net
