#pragma once
// One remote player as the scene draws it this frame: the interpolated view of a client's
// track, rebuilt every frame. Plain data; frame/rig.hpp poses it with the shared player rig.
#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace kr::engine {

struct RemotePose {
    glm::vec3 position{0.0f};
    float yaw = 0.0f;               // degrees
    glm::vec2 velocity{0.0f};       // horizontal, units per second
    std::uint8_t colour_index = 0;  // the track's slot: a palette entry outside teams
    std::uint8_t team = 0;          // 1 red, 2 blue, anything else none
    std::uint8_t on_ground = 0;
    std::uint8_t hidden = 0;  // the sample's dead byte: not drawn
    std::uint8_t firing = 0;  // the sample's recent-action byte
};

}  // namespace kr::engine
