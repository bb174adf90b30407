#pragma once
// The status overlays of the 2-D phase: the network line and the VR tag, the chat feed, the
// pickup messages, the countdowns over pickups about to come back, the major-item timers, the
// match-start countdown and the missing-rig warning. Pure layouts: see layout2d.hpp. Text widths
// count characters, never bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/app/feeds.hpp"
#include "engine/ui/layout2d.hpp"
#include "game/arena_bot.hpp"

namespace kr::engine {

namespace net_line {
struct Host {
    std::string address;  // where the listen server is bound
};
struct Client {
    std::string address;
    std::optional<std::uint32_t> ping_ms;  // none before the first measurement
};
struct Demo {
    std::filesystem::path path;
};
}  // namespace net_line
// What the network line shows; monostate in a solo game (no line).
using NetLine = std::variant<std::monostate, net_line::Host, net_line::Client, net_line::Demo>;

// "HOST {}", "NET  {}{}" with "  {}ms" or "  --ms", "DEMO  {}" (the file name, or "demo" when
// it has none or it is not UTF-8); then the "VR" tag when VR was asked for.
Layout2d network_status(const NetLine& line, bool vr);

// A timed line's alpha: 1 while more than a quarter of its life is left, then down to 0.
float feed_alpha(float expiry, float life, float t);

// The chat feed, newest line lowest, from the bottom left upwards; a line too long for the
// window is cut by characters and ends in "…".
Layout2d chat_feed(std::span<const ChatLine> lines, float width, float height, float t);

// A centred message of the pickup feed.
struct TimedMessage {
    std::string_view text;
    glm::vec4 colour{1.0f};
    float expires_at = 0.0f;
    float life = 2.5f;
};
// Newest first, centred, stacked upwards from 0.68 H.
Layout2d pickup_messages(std::span<const TimedMessage> messages, float width, float height, float t);

// What the pickup countdowns need of the view.
struct ViewInput {
    float width = 0.0f;
    float height = 0.0f;
    float t = 0.0f;
    glm::vec3 origin{0.0f};  // the player's
    glm::mat4 view_proj{1.0f};
};
// "{:.1}" over each waiting pickup due within 5 s, closer than 2000 units and on screen.
Layout2d respawn_labels(std::span<const game::MapPickup> pickups, const ViewInput& view);

// The panel of the five soonest waiting major items (MH, YA, RA and the powerups).
Layout2d item_timers(std::span<const game::MapPickup> pickups, float t);
// " 3.5s" under 10 s, else "mm:ss" of the time raised to the next whole second.
std::string item_timer_text(float remaining);

// "MATCH BEGINS IN" and the seconds left, while t < match_start and the match has no result.
Layout2d match_countdown(float width, float height, float t, float match_start, bool match_over);

// The warning shown while there are bots but no bot rig.
Layout2d rig_warning(float width, std::size_t bots, bool has_rig);

}  // namespace kr::engine
