#include "game/arena_bot.hpp"

#include <bit>

namespace kr::game {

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
