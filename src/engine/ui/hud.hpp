#pragma once
// The HUD: one call a frame, `draw_hud`, turns a snapshot of the player's and the match's state
// into rectangles and texts on the 2-D layer, over the finished 3-D image. It keeps nothing
// between frames: pulses, fades and slides are functions of the game time and of the "until"
// times the game code stores in the App.
//
// It needs no GPU: the target is a TextLayer with the surface size and the camera matrix, so
// tests draw into a plain layer and read the quads back.
//
//   renderer->reset_2d_layer();
//   draw_hud({renderer->text.layer, renderer->width(), renderer->height(), renderer->camera.view_proj()},
//            input);
//
// Pixels count from the top left, y down. R is the right edge of the centred 16:9 area: the
// status panel, the kill feed and the weapon panel anchor to it, so on wide windows they stay
// near the centre. A text at scale s has an 8s-pixel cell and advance; its width is its byte
// count x 8s.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "common/console.hpp"
#include "engine/app/feeds.hpp"
#include "game/arena_bot.hpp"
#include "game/items.hpp"
#include "renderer/text.hpp"

namespace kr::engine {

// Where the HUD draws: the 2-D layer, the surface size in pixels and the camera's matrix (for
// the damage numbers).
struct HudTarget {
    renderer::TextLayer& layer;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    glm::mat4 view_proj{1.0f};
};

// One remote player's scoreboard line in client mode.
struct RemoteScore {
    std::string_view name;
    std::int16_t frags = 0;
    std::int16_t deaths = 0;
    std::uint8_t team = 0;
};

// How the local player last died.
struct LastDeath {
    Killer killer;
    std::string_view cause;
};

struct PowerupTimer {
    std::uint32_t active = 0;  // on, with its expiry ahead
    float seconds_left = 0.0f;
};

// Everything draw_hud reads, in one record. The lists and texts point into the App: build it,
// draw, drop it. A default record draws a valid HUD (full health, no feeds, gauntlet).
struct HudInput {
    const common::Console* console = nullptr;
    glm::vec3 player_origin{0.0f};
    std::int32_t health = 100;  // below 1 means dead
    std::int32_t max_health = 100;
    std::int32_t armor = 0;
    std::uint32_t deaths = 0;
    std::uint32_t frags = 0;
    bool respawn_pending = false;
    float respawn_in = 0.0f;   // seconds until the respawn
    bool hit_confirm = false;  // a shot of the player hit within the last 0.18 s
    std::string_view weapon_name = "gauntlet";
    std::optional<std::int32_t> weapon_ammo;  // none for the Gauntlet
    bool explosion_near = false;
    std::span<const KillFeedEntry> kill_feed;      // oldest first
    std::span<const DamageNumber> damage_numbers;  // oldest first
    bool scoreboard_held = false;
    std::span<const game::ArenaBot> bots;
    std::span<const RemoteScore> remote_scores;  // client mode only
    std::uint8_t local_team = 0;                 // 0 none, 1 red, 2 blue
    const Killer* match_result = nullptr;        // set once the match has ended
    float match_time_left = 0.0f;
    std::array<PowerupTimer, game::kPowerupCount> powerup_timers{};  // in Powerup order
    float game_time = 0.0f;
    glm::vec3 damage_dir{0.0f};  // from the attacker towards the player
    float damage_dir_until = 0.0f;
    glm::vec3 view_angles{0.0f};  // pitch, yaw, roll in degrees
    std::span<const Medal> medals;
    bool underwater = false;
    float air_left = 12.0f;
    std::optional<game::Holdable> holdable;
    std::optional<LastDeath> last_death;
    float horizontal_speed = 0.0f;
    std::uint32_t streak = 0;
    std::uint32_t shots_fired = 0;
    std::uint32_t shots_hit = 0;
    bool spectating = false;
    std::optional<std::string_view> follow_label;
    std::uint32_t weapons_owned = 0;      // bit w + 1 for weapon w
    std::array<std::int32_t, 10> ammo{};  // weapon w uses slot w + 1
    std::uint8_t weapon_number = 1;       // weapon index + 1
    float armor_flash_until = 0.0f;
    float hurt_until = 0.0f;
    std::int32_t combo_damage = 0;
    float combo_time = 0.0f;
    float recoil = 0.0f;
    float weapon_switch_time = 0.0f;
    float kill_confirm_until = 0.0f;
    float powerup_flash_until = 0.0f;
    glm::vec4 powerup_flash_colour{0.0f};  // r, g, b used
    float lightning_flash_until = 0.0f;
    float low_ammo = 0.0f;  // 0..1
};

// The whole HUD, in its fixed piece order.
void draw_hud(const HudTarget& target, const HudInput& input);

// The colours the HUD pieces share.
namespace hud_colour {
inline constexpr glm::vec4 kShadow{0.0f, 0.0f, 0.0f, 0.85f};
inline constexpr glm::vec4 kPanel{0.04f, 0.05f, 0.08f, 0.72f};
inline constexpr glm::vec4 kPanelAccent{0.15f, 0.6f, 0.85f, 0.95f};
inline constexpr glm::vec4 kPanelRule{0.15f, 0.6f, 0.85f, 0.35f};
inline constexpr glm::vec4 kDangerRed{1.0f, 0.25f, 0.2f, 1.0f};
inline constexpr glm::vec4 kWarningGold{1.0f, 0.86f, 0.2f, 1.0f};
inline constexpr glm::vec4 kMutedGrey{0.75f, 0.75f, 0.75f, 1.0f};
inline constexpr glm::vec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
}  // namespace hud_colour

// The per-call values every piece shares: the surface size as floats, R, the centre and the
// game time.
struct HudFrame {
    renderer::TextLayer& layer;
    float width;
    float height;
    float right;  // R
    float cx;
    float cy;
    float t;
    glm::mat4 view_proj;
};
HudFrame hud_frame(const HudTarget& target, float game_time);

// R for a surface of w x h pixels: (w + 16h/9) / 2 when wider than 16:9, else w.
float hud_right_edge(float w, float h);

// A text's measured width: its bytes x 8 x scale.
inline float hud_text_width(std::string_view text, float scale) {
    return static_cast<float>(text.size()) * 8.0f * scale;
}

// The text in the shadow colour (with `shadow_alpha`) at (x + offset, y + offset), then in its
// own colour at (x, y).
void draw_shadowed_text(renderer::TextLayer& layer, float x, float y, float scale, glm::vec4 colour,
                        std::string_view text, float shadow_alpha = 0.85f, float offset = 2.0f);

// A border of width b around the w x h surface: top, bottom, then the left and right between them.
void draw_border(renderer::TextLayer& layer, float w, float h, float b, glm::vec4 colour);

// The 78 x 6 bar at (x, y): backdrop, track, and for a fill of half a pixel or more the fill
// (coloured from `colour_empty` towards `colour_full` by the fraction) and its highlight.
void draw_hud_bar(renderer::TextLayer& layer, float x, float y, float fraction, const glm::vec3& colour_empty,
                  const glm::vec3& colour_full);

// A death's cause as the kill feed and the death screen show it: a weapon's name
// ("Rocketlauncher") as its short tag ("RL"), any other text as it is.
std::string_view kill_cause_label(std::string_view cause);

}  // namespace kr::engine
