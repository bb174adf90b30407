#pragma once
// The solo match's fixed rules as plain functions and tables, shared by the App's match-flow,
// feed, holdable and weapon methods: where a body respawns, which item a killed bot drops, the
// streak banners and the frags-left announcer, the refire intervals, first blood and the chat
// line tables. Nothing here touches the App, so each rule can be checked on its own.
//
//   std::size_t point = kr::engine::player_spawn_index(app.game_time, app.deaths, spawns.size());
//   if (auto banner = kr::engine::streak_banner(streak)) push(banner->text, banner->colour);
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/app/feeds.hpp"
#include "game/arena_bot.hpp"
#include "game/items.hpp"

namespace kr::engine {

// --- Spawn points -------------------------------------------------------------------------

inline constexpr std::uint64_t kSpawnHashFactor = 2654435761u;
// The eye, and the camera that follows it, sit this far above a body's origin. Where a body
// stands above a spawn point is game::spawn_origin's rule.
inline constexpr float kEyeHeight = 40.0f;
inline constexpr float kSpawnProtection = 2.0f;

// (s XOR (n × 2654435761)) mod count, the product in 64 bits; 0 when there are no points.
std::size_t spawn_index(std::uint64_t s, std::uint64_t n, std::size_t count);
// The player's (and the teleporter's) pick: s is the game time in whole milliseconds.
std::size_t player_spawn_index(float game_time, std::uint32_t deaths, std::size_t count);
// A bot's pick: s is the game time in whole seconds, n the bot's position in the list.
std::size_t bot_spawn_index(float game_time, std::size_t bot_index, std::size_t count);

// h = deaths, then h = h·31 + byte for each byte of the name (u32, wrapping); h mod 3.
std::uint8_t bot_death_variant(std::uint32_t deaths, std::string_view name);

// --- Weapons ------------------------------------------------------------------------------

// Seconds between two shots of a weapon, primary and alternate alike.
float refire_interval(game::Weapon weapon);
// The wait after one call of the firing code: the weapon's interval (divided by 1.3 under
// Haste) after a shot, 0.2 s after a dry fire.
float refire_delay(game::Weapon weapon, bool haste, bool fired);

// --- Frags and streaks --------------------------------------------------------------------

inline constexpr std::uint32_t kFragLimit = 20;
inline constexpr float kBannerLife = 2.5f;

struct StreakBanner {
    std::uint32_t streak;
    std::string_view text;
    glm::vec4 colour;
};
// The banner of a streak value, none for the values that show nothing.
std::optional<StreakBanner> streak_banner(std::uint32_t streak);

// The frags-left count to announce after a frag (3, 2 or 1), none when it is not one of those
// or was the last one announced.
std::optional<std::uint32_t> frags_left_to_announce(std::uint32_t frags, std::optional<std::uint32_t> last);

// The name first blood credits for a kill: "You" for the player, the bot's name for a bot;
// none for the world and for killing oneself (the player, or a bot of the same name).
std::optional<std::string> first_blood_name(const Killer& killer, const Killer& victim);

// --- Drops --------------------------------------------------------------------------------

struct DropItem {
    game::PickupKind kind = game::PickupKind::None;
    std::uint8_t sub_kind = 0;
    std::int32_t amount = 0;    // whole units; powerups use powerup_seconds instead
    float powerup_seconds = 0;  // powerups only
    std::int32_t cap = 0;
    std::string_view model;
};
inline constexpr float kDropRespawnDelay = 30.0f;
inline constexpr float kDropLift = 16.0f;

// The item a killed bot leaves for c = |2u − 1| of one draw, given the player's weapon.
DropItem choose_drop(float c, game::Weapon current);

// --- Chat ---------------------------------------------------------------------------------

inline constexpr float kChatCooldown = 2.2f;
inline constexpr float kTauntCooldown = 1.5f;
inline constexpr float kTauntReplyChance = 0.25f;
inline constexpr float kChatLife = 4.5f;
inline constexpr float kKillFeedLife = 5.0f;

// Bot chatter events: 0 kill, 1 died, 2 respawned, 3 enemy spotted, 5 low health.
struct ChatterTable {
    float chance;
    std::span<const std::string_view> lines;
};
std::optional<ChatterTable> chatter_table(std::uint8_t event);

std::span<const std::string_view> taunt_lines();
std::span<const std::string_view> taunt_replies();

struct QuickChatEntry {
    std::string_view tag;
    std::string_view line;
};
// Keys 1 to 8; none for any other key.
std::optional<QuickChatEntry> quick_chat_entry(std::uint8_t key);

// --- Display ------------------------------------------------------------------------------

// A point as the log lines show it: "[1.0, -2.5, 40.0]".
std::string point_text(glm::vec3 point);
// A colour the same way: "[1.0, 0.55, 0.55, 1.0]".
std::string colour_text(glm::vec4 colour);

}  // namespace kr::engine
