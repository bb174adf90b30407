// The HUD's screen furniture: the drop-down console (or the hint that opens it), the product
// mark, the speed readout, the weapon bar and the warning of a bot closing in from behind.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>

#include "common/numeric.hpp"
#include "engine/ui/hud_widgets.hpp"

namespace kr::engine::hud {

namespace {

using namespace hud_colour;

// A label's index is the weapon number minus one, so weapon_bar adds one to reach the matching
// ownership bit and ammo entry.
constexpr std::array<std::string_view, 9> kSlotLabels = {"GNT", "MG", "SG", "GL", "RL",
                                                         "LG",  "RG", "PG", "BFG"};
// Slots are laid out 48 apart, which leaves a gap of 4. Nine of them span 8 * 48 + 44 = 428, the
// width weapon_bar centres, so a change here must be carried into those literals.
constexpr float kSlotWidth = 44.0f;
constexpr float kSlotHeight = 28.0f;
constexpr glm::vec4 kSelectedFrame{1.0f, 0.85f, 0.25f, 1.0f};
constexpr float kRearRange = 500.0f;
constexpr float kLine = 18.0f;  // console line pitch

struct SlotStyle {
    glm::vec4 backdrop;
    glm::vec4 label;
};
constexpr SlotStyle kOwnedSlot{{0.12f, 0.12f, 0.14f, 0.7f}, {1.0f, 1.0f, 1.0f, 0.95f}};
constexpr SlotStyle kEmptySlot{{0.35f, 0.08f, 0.08f, 0.65f}, {1.0f, 0.45f, 0.45f, 0.95f}};
constexpr SlotStyle kMissingSlot{{0.06f, 0.06f, 0.07f, 0.35f}, {0.45f, 0.45f, 0.48f, 0.75f}};

void console_hint(const HudFrame& f) {
    draw_shadowed_text(f.layer, 8.0f, f.height - 26.0f, 1.7f, kMutedGrey, "press ` to open console");
}

// The nearest live bot behind the player, within range, as its distance.
std::optional<float> nearest_bot_behind(const HudInput& in) {
    // Only yaw matters here, so looking up or down leaves the test for "behind" unchanged.
    const float yaw = glm::radians(in.view_angles.y);
    glm::vec2 forward{std::cos(yaw), std::sin(yaw)};
    const float length = glm::length(forward);
    // A non-finite yaw makes the length NaN and leaves a zero vector. Each dot product below is
    // then 0, which never passes the -0.3 test, so no bot counts as behind.
    forward = length > 1e-6f && std::isfinite(length) ? forward / length : glm::vec2{0.0f};
    std::optional<float> nearest;
    for (const game::ArenaBot& bot : in.bots) {
        if (bot.health.current <= 0) continue;
        // Height is left out: a bot on a ledge above counts by its distance across the floor.
        const glm::vec2 d{bot.move.origin.x - in.player_origin.x, bot.move.origin.y - in.player_origin.y};
        const float r = glm::length(d);
        // Written as a negation so that a NaN distance is skipped too. The lower bound also keeps
        // the division below away from zero.
        if (!(r >= 1.0f && r <= kRearRange)) continue;
        // -0.3 is the cosine of about 107 degrees, so a bot directly to the side does not count.
        if (!(glm::dot(d / r, forward) < -0.3f)) continue;
        if (!nearest || r < *nearest) nearest = r;
    }
    return nearest;
}

}  // namespace

void console_overlay(const HudFrame& f, const HudInput& in) {
    if (in.console == nullptr || !in.console->open) {
        console_hint(f);
        return;
    }
    const common::Console& console = *in.console;
    // 55% of the screen, but at least 160: a height of 1080 gives 594, while 200 would give 110
    // and is raised to 160.
    const float h = std::max(0.55f * f.height, 160.0f);
    f.layer.draw_rect(0.0f, 0.0f, f.width, h, {0.02f, 0.02f, 0.05f, 0.85f});
    f.layer.draw_rect(0.0f, h - 2.0f, f.width, 2.0f, {0.4f, 0.4f, 0.55f, 0.9f});
    // The 34 covers the top margin and the input row. At h = 594, 560 / 18 rounds down to 31
    // lines; the last starts at 548 and its 16-high glyphs end at 564, above the input at 570.
    const auto m = static_cast<std::size_t>(std::max(std::floor((h - 34.0f) / kLine), 0.0f));
    const auto& lines = console.scrollback();
    // The sizes are unsigned, so the comparison must come before the subtraction, or a short
    // scrollback would wrap round.
    const std::size_t first = lines.size() > m ? lines.size() - m : 0;
    for (std::size_t k = 0; first + k < lines.size(); ++k) {
        f.layer.draw_text(8.0f, 8.0f + kLine * static_cast<float>(k), 2.0f, kWhite, lines[first + k]);
    }
    fmt::memory_buffer out;
    const std::string_view input = format_text(out, "] {}", console.input());
    f.layer.draw_text(8.0f, h - 24.0f, 2.0f, kWarningGold, input);
    // At the byte length: multi-byte input puts it past the last glyph.
    f.layer.draw_rect(8.0f + hud_text_width(input, 2.0f), h - 24.0f, 16.0f, 16.0f, kWarningGold);
}

void product_mark(const HudFrame& f, const HudInput&) {
    constexpr std::string_view kMark = "KR FORGE";
    // Width 1920 gives factor 1 and a text scale of 1.76; 800 would give 0.42 and is held at 0.7,
    // for a scale of 1.232.
    const float k = std::clamp(f.width / 1920.0f, 0.7f, 1.5f);
    const float s = 0.22f * 8.0f * k;
    const float g = 8.0f * s;
    const float y = f.height - 8.0f - g;
    const float o = std::max(0.15f * s, 1.0f);
    draw_shadowed_text(f.layer, 8.0f, y, s, {1.0f, 0.92f, 0.74f, 0.85f}, kMark, 0.65f, o);
    f.layer.draw_rect(8.0f, y + g + 0.3f * s, hud_text_width(kMark, s), std::max(0.25f * s, 1.0f),
                      {1.0f, 0.55f, 0.15f, 0.75f});
}

void speed_readout(const HudFrame& f, const HudInput& in) {
    const float speed = in.horizontal_speed;
    // The negated test also drops a NaN speed before it reaches the rounding.
    if (!(speed > 50.0f)) return;
    // Saturation keeps huge or infinite speeds at 2147483647. The bands below test this rounded
    // value, so the colour agrees with the number shown: 319.6 reads 320 and turns yellow.
    const auto ups = common::saturating_cast<std::int32_t>(std::round(speed));
    // White fades in from 0 at speed 50 to full at 320, where the first coloured band takes over;
    // 185 gives 135 / 270 = 0.5.
    glm::vec4 colour{1.0f, 1.0f, 1.0f, common::clamp01((speed - 50.0f) / 270.0f)};
    if (ups >= 700) {
        const float q = (std::sin(kTwoPi * f.t * 2.5f) * 0.5f + 0.5f) * 0.1f + 0.25f;
        colour = {1.0f, q, 0.25f, 1.0f};
    } else if (ups >= 500) {
        colour = {1.0f, 0.65f, 0.2f, 1.0f};
    } else if (ups >= 320) {
        colour = {1.0f, 0.95f, 0.35f, 1.0f};
    }
    fmt::memory_buffer out;
    const std::string_view text = format_text(out, "{} UPS", ups);
    const float x = (f.width - hud_text_width(text, 2.4f)) / 2.0f;
    draw_shadowed_text(f.layer, x, 0.84f * f.height, 2.4f, colour, text, 0.75f * colour.a, 1.0f);
}

void weapon_bar(const HudFrame& f, const HudInput& in) {
    const float y = 0.895f * f.height;
    fmt::memory_buffer out;
    for (std::uint32_t w = 0; w < kSlotLabels.size(); ++w) {
        const float x = (f.width - 428.0f) / 2.0f + 48.0f * static_cast<float>(w);
        const bool owned = ((in.weapons_owned >> (w + 1)) & 1u) != 0;
        const bool empty = in.ammo[w + 1] <= 0 && w != 0;  // the Gauntlet never runs dry
        // Ownership is tested first, so a weapon the player lacks looks missing whatever its ammo
        // count.
        const SlotStyle& style = !owned ? kMissingSlot : empty ? kEmptySlot : kOwnedSlot;
        f.layer.draw_rect(x, y, kSlotWidth, kSlotHeight, style.backdrop);
        // weapon_number counts from 1; 0 or anything past 9 selects nothing.
        if (in.weapon_number == w + 1) {
            // The four strips lie inside the slot's own rectangle, so the frame never reaches into
            // the gap beside it.
            f.layer.draw_rect(x, y, kSlotWidth, 2.0f, kSelectedFrame);
            f.layer.draw_rect(x, y + kSlotHeight - 2.0f, kSlotWidth, 2.0f, kSelectedFrame);
            f.layer.draw_rect(x, y, 2.0f, kSlotHeight, kSelectedFrame);
            f.layer.draw_rect(x + kSlotWidth - 2.0f, y, 2.0f, kSlotHeight, kSelectedFrame);
        }
        f.layer.draw_text(x + 3.0f, y + 2.0f, 1.2f, style.label, format_text(out, "{}", w + 1));
        const std::string_view label = kSlotLabels[w];
        // Glyphs are 8 wide per unit of scale: two letters at 1.4 take 22.4 and three at 1.0 take
        // 24, so both fill the slot about equally.
        const float scale = label.size() < 3 ? 1.4f : 1.0f;
        f.layer.draw_text(x + (kSlotWidth - hud_text_width(label, scale)) / 2.0f,
                          y + kSlotHeight - 8.0f * scale - 3.0f, scale, style.label, label);
    }
}

void rear_warning(const HudFrame& f, const HudInput& in) {
    const std::optional<float> r = nearest_bot_behind(in);
    if (!r) return;
    // Closeness runs from 0 at the edge of the range towards 1 beside the player; 250 away gives
    // 0.5. It drives the pulse rate, opacity and size together.
    const float u = 1.0f - common::clamp01(*r / kRearRange);
    const float pulse = std::sin(kTwoPi * f.t * (3.0f + 3.0f * u)) * 0.5f + 0.5f;
    // At u = 0.5 the second factor is 0.625, so the alpha swings between 0.55 * 0.625 and 0.625
    // and the warning never blinks out fully.
    const float a = (pulse * 0.45f + 0.55f) * (0.35f * u + 0.45f);
    const float s = 1.6f + 0.4f * u;
    // The text has 8 characters, hence 64 * s for its width. Its bottom edge stays 10 above the
    // weapon bar at any scale.
    draw_shadowed_text(f.layer, (f.width - 64.0f * s) / 2.0f, 0.895f * f.height - 8.0f * s - 10.0f, s,
                       {1.0f, 0.25f, 0.2f, a}, "! REAR !", 0.85f * a);
}

}  // namespace kr::engine::hud
