#pragma once
// The level's trigger records, built by level loading from the map's trigger entities and
// tested against the player's box by the hazard step, and the explosions the frame remembers
// for a moment. Plain data.
#include <cstdint>
#include <string>

#include <glm/vec3.hpp>

namespace kr::engine {

// A trigger_push: inside the box the player is thrown at `launch_velocity`.
struct JumpPad {
    glm::vec3 mins{0.0f};
    glm::vec3 maxs{0.0f};
    glm::vec3 centre{0.0f};
    glm::vec3 launch_velocity{0.0f};
};

// A trigger_teleport: inside the box the player moves to the destination.
struct TeleportTrigger {
    glm::vec3 mins{0.0f};
    glm::vec3 maxs{0.0f};
    glm::vec3 centre{0.0f};
    glm::vec3 destination{0.0f};
    glm::vec3 destination_angles{0.0f};
};

// A trigger_hurt: `damage` every `interval` seconds while inside; the label is the cause of death.
struct HurtZone {
    std::string label;  // "LAVA", "HURT" or "VOID"
    glm::vec3 mins{0.0f};
    glm::vec3 maxs{0.0f};
    std::int32_t damage = 0;
    float interval = 0.0f;
    float next_hit_time = 0.0f;
    std::uint8_t silent = 0;
};

struct RecentExplosion {
    glm::vec3 position{0.0f};
    float expires_at = 0.0f;
};

}  // namespace kr::engine
