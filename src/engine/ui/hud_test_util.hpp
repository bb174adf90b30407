#pragma once
// Draws the HUD, or one of its pieces, into a plain 2-D layer and reads the quads back.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/ui/hud.hpp"
#include "engine/ui/hud_widgets.hpp"
#include "support/quad_reader.hpp"

namespace kr::engine::testing_hud {

// A camera at the origin looking along +x with +y to its left and +z up, a 90-degree view each
// way: clip = (-y, z, 0, x), so a point d units ahead at (d, -d n.x, d n.y) lands on n.
inline glm::mat4 looking_along_x() {
    glm::mat4 m(0.0f);
    m[1][0] = -1.0f;
    m[2][1] = 1.0f;
    m[0][3] = 1.0f;
    return m;
}

struct Surface {
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    glm::mat4 view_proj{1.0f};
};

// Every piece drawing at once: six kill-feed lines, 64 damage numbers (seen through
// looking_along_x), every powerup, every flash and tint.
struct BusyHud {
    std::vector<KillFeedEntry> feed;
    std::vector<DamageNumber> numbers;
    HudInput in;
    BusyHud(const BusyHud&) = delete;
    BusyHud& operator=(const BusyHud&) = delete;
    BusyHud() {
        for (int i = 0; i < 6; ++i) feed.push_back({killer::Bot{"Sarge"}, killer::Player{}, "Railgun", 9.5f});
        for (int i = 0; i < 64; ++i) {
            numbers.push_back({{300.0f + 10.0f * static_cast<float>(i), 0, 0},
                               10 * i,
                               9.0f + 0.01f * static_cast<float>(i),
                               1.2f,
                               static_cast<std::uint8_t>(i % 2),
                               static_cast<std::uint8_t>(i % 7 == 0)});
        }
        in.game_time = 8.5f;
        in.health = 20;
        in.armor = 120;
        in.frags = 12;
        in.deaths = 3;
        in.hit_confirm = true;
        in.weapon_name = "rocket";
        in.weapon_ammo = 3;
        in.weapon_number = 5;
        in.explosion_near = true;
        in.kill_feed = feed;
        in.damage_numbers = numbers;
        in.match_time_left = 42.0f;
        for (auto& timer : in.powerup_timers) timer = {1, 2.0f};
        in.damage_dir = {-1, 0, 0};
        in.damage_dir_until = 9.5f;
        in.underwater = true;
        in.air_left = 2.0f;
        in.holdable = game::Holdable::Medkit;
        in.armor_flash_until = 8.6f;
        in.hurt_until = 8.7f;
        in.combo_damage = 250;
        in.combo_time = 8.0f;
        in.recoil = 0.3f;
        in.weapon_switch_time = 8.4f;
        in.kill_confirm_until = 8.8f;
        in.powerup_flash_until = 8.9f;
        in.powerup_flash_colour = {0.35f, 0.55f, 1.0f, 1.0f};
        in.lightning_flash_until = 8.55f;
        in.low_ammo = 0.4f;
    }
};

// The busy HUD with the scoreboard of 16 bots held and the console open on 31 lines that run
// past the right edge.
struct BusyOverlays {
    BusyHud busy;
    std::vector<game::ArenaBot> bots;
    common::Console console{std::make_shared<common::CvarRegistry>(),
                            std::make_shared<common::CommandRegistry>()};
    HudInput& in = busy.in;
    BusyOverlays() {
        for (std::uint32_t i = 0; i < 16; ++i) {
            game::ArenaBot& bot = bots.emplace_back();
            bot.state.name = "Bot" + std::to_string(i);
            bot.state.skill = static_cast<std::uint8_t>(i % 5);
            bot.frags = i;
            bot.deaths = 16 - i;
        }
        for (int i = 0; i < 31; ++i) console.print(std::string(200, static_cast<char>('a' + i % 26)));
        console.open = true;
        in.bots = bots;
        in.scoreboard_held = true;
        in.console = &console;
    }
};

// The shadow of a shadowed text and the text itself: the first two runs with that text.
struct ShadowedRun {
    const testsupport::TextRun* shadow;
    const testsupport::TextRun* text;
};
inline std::optional<ShadowedRun> shadowed_run(const testsupport::Quads& q, std::string_view text) {
    const testsupport::TextRun* shadow = nullptr;
    for (const auto& run : q.texts) {
        if (run.text != text) continue;
        if (shadow) return ShadowedRun{shadow, &run};
        shadow = &run;
    }
    return std::nullopt;
}

inline testsupport::Quads draw(const HudInput& in, Surface s = {}) {
    renderer::TextLayer layer;
    layer.reset(s.width, s.height);
    draw_hud({layer, s.width, s.height, s.view_proj}, in);
    return testsupport::read_quads(layer);
}

using Piece = void (*)(const HudFrame&, const HudInput&);
inline testsupport::Quads draw_piece(Piece piece, const HudInput& in, Surface s = {}) {
    renderer::TextLayer layer;
    layer.reset(s.width, s.height);
    const HudTarget target{layer, s.width, s.height, s.view_proj};
    piece(hud_frame(target, in.game_time), in);
    return testsupport::read_quads(layer);
}

}  // namespace kr::engine::testing_hud
