#pragma once
// The HUD's view of the App for one frame: the record draw_hud reads, pointing into the App's
// lists and texts and into `HudTexts`, so it lives no longer than this frame's 2-D phase.
//
//   HudTexts texts;
//   draw_hud(target, hud_input(app, texts));
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/app/app.hpp"
#include "engine/ui/hud.hpp"

namespace kr::engine {

// What the HUD input owns for the frame: the FOLLOWING label, the remote scoreboard lines and
// the "slot {}" names of the remote players without a name.
struct HudTexts {
    std::string follow_label;
    std::vector<RemoteScore> remote_scores;
    std::vector<std::string> slot_names;
};

HudInput hud_input(const App& app, HudTexts& texts);

// "FOLLOWING  {}" with the followed player's name, "FOLLOWING  slot {}" without one.
std::string follow_label(std::uint8_t slot, std::optional<std::string_view> name);

// An explosion of the list lies within 300 units of the eye (the origin raised 40 units).
bool explosion_near(std::span<const RecentExplosion> explosions, glm::vec3 origin);

// clamp(1 - ammo / r, 0, 1), r = 20 for the Machinegun, Lightninggun and Plasmagun and 5 for the
// others; 0 for the Gauntlet.
float low_ammo_factor(game::Weapon weapon, std::int32_t ammo);

}  // namespace kr::engine
