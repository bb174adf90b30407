#pragma once
// Short-lived records the App keeps for the HUD: kill and chat feeds, banners, medals, damage
// numbers and effect particles. Bounded lists drop their oldest entry when full.
#include <cstdint>
#include <string>
#include <variant>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace kr::engine {

namespace killer {
struct Player {
    bool operator==(const Player&) const = default;
};
struct Bot {
    std::string name;
    bool operator==(const Bot&) const = default;
};
struct World {
    bool operator==(const World&) const = default;
};
}  // namespace killer
// Who caused or suffered a death.
using Killer = std::variant<killer::Player, killer::Bot, killer::World>;

struct KillFeedEntry {
    Killer killer;
    Killer victim;
    std::string cause;
    float expire_time = 0;
};
inline constexpr std::size_t kKillFeedSize = 6;

struct ChatLine {
    std::string name;
    std::string text;
    float expire_time = 0;
    float life = 0;
};
inline constexpr std::size_t kChatFeedSize = 4;

struct Banner {
    std::string text;
    glm::vec4 colour{1.0f};
    float expire_time = 0;
    float life = 2.5f;
};
inline constexpr std::size_t kBannerCount = 4;

// A line of the pickup and time-warning feed.
struct PickupMessage {
    std::string text;
    glm::vec4 colour{1.0f};
    float expires_at = 0;
    float life = 2.5f;
};
inline constexpr std::size_t kPickupMessageCount = 4;
inline constexpr float kPickupMessageLife = 2.5f;

struct Medal {
    float expire_time = 0;
    float start_time = 0;
    std::uint8_t kind = 0;  // 0 humiliation, 1 excellent, 2 impressive
};
inline constexpr std::size_t kMedalCount = 4;
inline constexpr float kMedalLife = 2.0f;

struct DamageNumber {
    glm::vec3 position{0.0f};
    std::int32_t amount = 0;
    float expire_time = 0;
    float life = 1.2f;
    std::uint8_t self_hit = 1;  // damage the local player took
    std::uint8_t kind = 0;      // any value but 0 shows the frag marker
};
inline constexpr std::size_t kDamageNumberCount = 64;
inline constexpr float kDamageNumberLife = 1.2f;
inline constexpr float kKillMarkerLife = 1.6f;

struct Particle {
    glm::vec4 colour{1.0f};
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    float die_time = 0;
    float life = 0;
};
inline constexpr std::size_t kParticleCount = 512;

}  // namespace kr::engine
