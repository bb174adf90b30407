/*
 * Fills in the start values of arena bots and flash columns, and converts the powerup time that a
 * pickup keeps in its integer amount. Nothing here touches the bot list or the world; callers pass
 * in the position, time and ordinal.
 */
#include "game/arena_bot.hpp"

#include <bit>
#include <utility>

namespace kr::game {

std::uint8_t bot_tier_for_skill(std::int32_t skill) {
    if (skill >= 1 && skill <= 5) return static_cast<std::uint8_t>(skill - 1);
    return 2;
}

ArenaBot make_arena_bot(std::uint32_t id, std::string name, std::uint64_t ordinal, std::uint8_t tier,
                        glm::vec3 position, glm::vec3 angles, float now) {
    ArenaBot bot;
    bot.id = id;
    bot.move.origin = position;
    bot.move.angles = angles;
    bot.move.on_ground = 1;
    bot.personality = static_cast<std::uint8_t>(ordinal % kBotPersonalities.size());
    bot.tint = kBotTints[ordinal % kBotTints.size()];
    // The remainder by 256 is taken first and changes the result: ordinal 256 gives 0, whereas 256
    // % 3 would give 1.
    bot.death_variant = static_cast<std::uint8_t>((ordinal % 256) % 3);
    bot.spawn_protection_until = now + 2.0f;
    // The spawn yaw is not a turn.
    bot.previous_yaw = angles.y;

    bot::BotState& s = bot.state;
    s.name = std::move(name);
    // The position and angles are held both here and in bot.move, so both copies must start out
    // equal.
    s.position = position;
    s.stuck_check_position = position;
    s.pitch = angles.x;
    s.yaw = angles.y;
    s.roll = angles.z;
    s.preferred_distance = kBotPersonalities[bot.personality].preferred_distance;
    s.skill = tier;
    return bot;
}

// Reinterprets the bits rather than converting the number: 30 seconds is stored as 0x41F00000, so
// amount means nothing as a plain integer for a powerup.
float MapPickup::powerup_seconds() const { return std::bit_cast<float>(amount); }

void MapPickup::set_powerup_seconds(float seconds) { amount = std::bit_cast<std::int32_t>(seconds); }

FlashEffect FlashEffect::column(glm::vec3 at, glm::vec4 colour, float now) {
    FlashEffect flash;
    flash.start = at;
    flash.end = at + glm::vec3(0.0f, 0.0f, 64.0f);
    flash.colour = colour;
    flash.expires_at = now + 0.45f;
    flash.life = 0.45f;
    flash.kind = FlashKind::Flash;
    return flash;
}

}  // namespace kr::game
