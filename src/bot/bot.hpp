#pragma once
// Bot steering: turns a bot's situation (waypoints, an enemy point) into one step of movement
// input. It knows nothing of items or weapons: drivers fill the waypoint queue and the enemy
// point, call bot_think once per simulation step and feed the command to the movement step.
// Deterministic: no random numbers.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <boost/container/small_vector.hpp>
#include <glm/vec3.hpp>

namespace kr::collision {
struct CollisionWorld;
}

namespace kr::bot {

enum class BotMode : std::uint8_t { Idle = 0, Roam = 1, Combat = 2 };
std::string_view to_string(BotMode mode);

struct BotState {
    std::string name;
    std::optional<glm::vec3> enemy;
    boost::container::small_vector<glm::vec3, 8> waypoints;  // first entry is the current goal
    glm::vec3 position{0.0f};
    float pitch = 0, yaw = 0, roll = 0;  // degrees; pitch positive looks down
    float turn_rate = 540;               // degrees per second
    float stuck_timer = 0;
    glm::vec3 stuck_check_position{0.0f};
    float escape_timer = 0;
    float weave_phase = 0;
    float jump_pulse = 0;
    float strafe_phase = 0;
    float dodge_until = -std::numeric_limits<float>::infinity();
    float dodge_side = 1.0f;
    float clock = 0;
    float preferred_distance = 400;
    BotMode mode = BotMode::Idle;
    std::uint8_t skill = 0;  // tier index 0..4
    // The waypoint the latest step removed because the bot got within 32 units of it; none when
    // that step reached nothing (a waypoint dropped by a stuck check is not reached).
    std::optional<glm::vec3> reached_waypoint;
};

struct BotCmd {
    float forward = 0;
    float right = 0;
    float jump = 0;
    float pitch = 0, yaw = 0, roll = 0;
    std::uint8_t fire = 0;

    bool operator==(const BotCmd&) const = default;
};

// Whether the segment from -> to is clear.
using SightTest = std::function<bool(const glm::vec3& from, const glm::vec3& to)>;

// Moves `current` toward `target` (degrees) by at most `budget`, the short way round, wrapped
// to [-180, 180].
float turn_toward(float current, float target, float budget);

// One step. The caller writes the state's position first; turn_rate x dt must not be negative.
BotCmd bot_think(BotState& state, float dt, const SightTest& sight);

// Clear when the world has no nodes, else a ray with mask 0x6000001 reaching fraction 0.999.
bool trace_visible(const collision::CollisionWorld& world, const glm::vec3& from, const glm::vec3& to);

}  // namespace kr::bot

template <>
struct fmt::formatter<kr::bot::BotMode> : fmt::formatter<std::string_view> {
    auto format(kr::bot::BotMode mode, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::bot::to_string(mode), ctx);
    }
};
