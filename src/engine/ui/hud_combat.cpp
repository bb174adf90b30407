// The HUD pieces that report fighting: damage numbers, the kill feed, the crosshairs, the hit
// and kill markers with the combo counter, the damage direction and the radar frame.
#include <bit>
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "common/numeric.hpp"
#include "engine/ui/hud_widgets.hpp"

namespace kr::engine::hud {

namespace {

using namespace hud_colour;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kDegrees = kPi / 180.0f;

std::string_view killer_name(const Killer& k) {
    // A bot goes by its own name; whatever is neither bot nor player falls through to "World".
    if (const auto* bot = std::get_if<killer::Bot>(&k)) return bot->name;
    return std::holds_alternative<killer::Player>(k) ? "You" : "World";
}

glm::vec3 killer_colour(const Killer& k) {
    if (std::holds_alternative<killer::Player>(k)) return {1.0f, 0.9f, 0.3f};
    if (std::holds_alternative<killer::Bot>(k)) return {0.85f, 0.85f, 0.85f};
    return {0.8f, 0.2f, 0.2f};
}

// The damage-number colour of an amount, by whose hit it was.
glm::vec3 damage_colour(std::int32_t amount, bool self_hit) {
    // Hits flagged as self_hit have two reds, split at 50. The other hits are tested from the
    // highest limit down, so the order matters: 100 and up, 60 and up, 25 and up, then grey.
    if (self_hit) return amount >= 50 ? glm::vec3{1.0f, 0.2f, 0.15f} : glm::vec3{1.0f, 0.45f, 0.3f};
    if (amount > 99) return {1.0f, 0.3f, 0.2f};
    if (amount > 59) return {1.0f, 0.55f, 0.15f};
    if (amount >= 25) return {1.0f, 0.95f, 0.2f};
    return {0.85f, 0.85f, 0.85f};
}

// The small and the large centre squares of the crosshairs.
void small_centre(const HudFrame& f, glm::vec3 colour) {
    // Shifted by half its side, so the square is centred on the crosshair point.
    f.layer.draw_rect(f.cx - 1.0f, f.cy - 1.0f, 2.0f, 2.0f, {colour, 1.0f});
}
void large_centre(const HudFrame& f, glm::vec3 colour) {
    f.layer.draw_rect(f.cx - 1.5f, f.cy - 1.5f, 3.0f, 3.0f, {colour, 1.0f});
}

// 24 squares of side `size` on a circle of `radius`, from the point right of the centre,
// clockwise on screen.
void dot_ring(const HudFrame& f, float radius, float size, glm::vec4 colour) {
    for (int k = 0; k < 24; ++k) {
        // Steps of 15 degrees. Since y grows downwards, square 6 (90 degrees) lies below the
        // centre, not above it.
        const float angle = 2.0f * kPi * static_cast<float>(k) / 24.0f;
        f.layer.draw_rect(f.cx + radius * std::cos(angle) - size / 2.0f,
                          f.cy + radius * std::sin(angle) - size / 2.0f, size, size, colour);
    }
}

// Four arms (left, right, top, bottom) as rectangles.
struct Arm {
    float x, y, w, h;  // relative to the centre
};
// The rectangles are drawn in list order and opaque, so where two of them overlap nothing shows.
void arms(const HudFrame& f, const std::array<Arm, 4>& list, glm::vec3 colour) {
    for (const Arm& a : list) f.layer.draw_rect(f.cx + a.x, f.cy + a.y, a.w, a.h, {colour, 1.0f});
}

}  // namespace

void damage_numbers(const HudFrame& f, const HudInput& in) {
    // One buffer serves every number; each line is drawn before the next round formats into it
    // again.
    fmt::memory_buffer text;
    for (const DamageNumber& n : in.damage_numbers) {
        const bool frag = n.kind != 0;
        // The part of the life that has passed: 0 when new, 1 at expiry. With a life of 1.2 s and
        // 0.6 s left it is 0.5. The floor under the life prevents a division by zero.
        const float p =
            common::clamp01(1.0f - std::fmax(n.expire_time - f.t, 0.0f) / std::fmax(n.life, 0.001f));
        // The number climbs in world space, so it is projected again at its new height: halfway
        // through its life an ordinary one is 14 units up, a frag marker 21.
        const glm::vec3 q = n.position + glm::vec3{0.0f, 0.0f, (frag ? 42.0f : 28.0f) * p};
        const glm::vec4 clip = f.view_proj * glm::vec4{q, 1.0f};
        // A NaN w fails both tests below.
        if (clip.w <= 0.0f) continue;
        const glm::vec2 ndc = glm::vec2{clip} / clip.w;
        // The limit lies a little outside the visible range of 1, so a text whose anchor has just
        // left the screen can still show its near part. Written as a negated test, so that NaN is
        // skipped too.
        if (!(std::fabs(ndc.x) <= 1.2f && std::fabs(ndc.y) <= 1.2f)) continue;

        const float dist = glm::length(q - in.player_origin);
        // Grows with distance so that far numbers stay readable: 2.8 up to 200 units, about 3.17
        // at 400, and 4.76 from 1250 on, where the factor reaches its cap of 1.7.
        float s = std::fmin(1.0f + std::fmax((dist - 200.0f) / 1500.0f, 0.0f), 1.7f) * 2.8f;
        if (frag) s *= 1.6f;
        // Opaque for the first 60% of the life, then a linear fade: at p = 0.8 the alpha is 0.5.
        const float a = p < 0.6f ? 1.0f : common::clamp01((1.0f - p) / 0.4f);

        std::string_view line;
        glm::vec4 colour;
        float jitter = 0.0f;
        if (frag) {
            line = "+1 FRAG";
            // A short glow at the start: b falls from 1.4 to 1 over the first 15% of the life, so
            // green goes from 0.91 to 0.65 while red stays at 1.
            const float b = p < 0.15f ? 1.0f + 0.4f * (1.0f - p / 0.15f) : 1.0f;
            colour = {1.0f, 0.65f * b, 0.2f * b, a};
        } else {
            line = format_text(text, "{}", n.amount);
            colour = {damage_colour(n.amount, n.self_hit != 0), a};
            // A fixed offset per number, from bits 8-15 of its expiry.
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(n.expire_time);
            // Byte 0 gives -15 pixels and byte 255 gives +15. The expiry does not change while the
            // number lives, so the offset stays the same from frame to frame, with no state kept.
            jitter = (static_cast<float>((bits >> 8) & 0xFFu) / 255.0f - 0.5f) * 30.0f;
        }
        // Half of the 8s advance for each byte centres the line on the projected point.
        const float sx =
            (0.5f + 0.5f * ndc.x) * f.width - static_cast<float>(line.size()) * 4.0f * s + jitter;
        // Clip space has y up and the screen has y down, hence the minus sign.
        const float sy = (0.5f - 0.5f * ndc.y) * f.height - 4.0f * s;
        f.layer.draw_text(sx + 1.5f, sy + 1.5f, s, {0.0f, 0.0f, 0.0f, 0.6f * a}, line);
        f.layer.draw_text(sx, sy, s, colour, line);
    }
}

void kill_feed(const HudFrame& f, const HudInput& in) {
    fmt::memory_buffer text;
    float row = 0.0f;
    // The feed is stored oldest first, so walking it backwards puts the newest kill in the top
    // row.
    for (auto it = in.kill_feed.rbegin(); it != in.kill_feed.rend(); ++it, row += 1.0f) {
        const KillFeedEntry& e = *it;
        // The seconds left serve directly as the alpha: a row is opaque until its last second,
        // then fades out.
        const float a = common::clamp01(e.expire_time - f.t);
        const std::string_view line = format_text(text, "{}  [{}]  {}", killer_name(e.killer),
                                                  kill_cause_label(e.cause), killer_name(e.victim));
        const float tw = hud_text_width(line, 2.0f);
        // The box is 16 pixels wider than the text and ends 4 pixels before R, which leaves 8
        // pixels on either side of the line.
        const float x = f.right - tw - 20.0f;
        const float y = 118.0f + 20.0f * row;
        f.layer.draw_rect(x, y, tw + 16.0f, 20.0f, {0.04f, 0.05f, 0.08f, 0.65f * a});
        f.layer.draw_rect(x, y, 2.0f, 20.0f, {0.15f, 0.6f, 0.85f, 0.85f * a});
        draw_shadowed_text(f.layer, f.right - tw - 12.0f, y + 2.0f, 2.0f, {killer_colour(e.killer), a}, line);
    }
}

void crosshair(const HudFrame& f, const HudInput& in) {
    // The spread gap of the machinegun and shotgun arms.
    const float g = 2.0f + std::fmin(std::fmax(in.recoil * 15.0f, 0.0f), 18.0f);
    const glm::vec3 white{1.0f};
    switch (in.weapon_number) {
        case 2:
            // The left and upper arms start a further 5 pixels out, their own length, so that
            // their inner ends are g from the centre like those of the other two.
            arms(f,
                 {{{-g - 5.0f, -1.0f, 5.0f, 2.0f},
                   {g, -1.0f, 5.0f, 2.0f},
                   {-1.0f, -g - 5.0f, 2.0f, 5.0f},
                   {-1.0f, g, 2.0f, 5.0f}}},
                 white);
            small_centre(f, white);
            break;
        case 3: {
            const glm::vec3 colour{1.0f, 0.85f, 0.4f};
            // Shorter arms than the machinegun's and 4 pixels further out: they run from g + 4 to
            // g + 8.
            arms(f,
                 {{{-g - 8.0f, -1.0f, 4.0f, 2.0f},
                   {g + 4.0f, -1.0f, 4.0f, 2.0f},
                   {-1.0f, -g - 8.0f, 2.0f, 4.0f},
                   {-1.0f, g + 4.0f, 2.0f, 4.0f}}},
                 colour);
            small_centre(f, colour);
            break;
        }
        case 4: {
            const glm::vec3 colour{1.0f, 0.65f, 0.2f};
            dot_ring(f, 8.0f, 1.0f, {colour, 1.0f});
            large_centre(f, colour);
            break;
        }
        case 5: {
            const glm::vec3 colour{1.0f, 0.55f, 0.3f};
            dot_ring(f, 10.0f, 2.0f, {colour, 1.0f});
            large_centre(f, colour);
            break;
        }
        case 6: {
            const glm::vec3 colour{0.55f, 0.85f, 1.0f};
            arms(f,
                 {{{-8.0f, -0.5f, 6.0f, 1.0f},
                   {2.0f, -0.5f, 6.0f, 1.0f},
                   {-0.5f, -8.0f, 1.0f, 6.0f},
                   {-0.5f, 2.0f, 1.0f, 6.0f}}},
                 colour);
            small_centre(f, colour);
            break;
        }
        case 7: {
            const glm::vec3 colour{1.0f, 0.3f, 0.55f};
            // The ring is translucent here, while the centre square stays opaque.
            dot_ring(f, 5.0f, 1.0f, {colour, 0.55f});
            small_centre(f, colour);
            break;
        }
        case 8:
            // A diagonal cross of single pixels. A square at d covers d to d + 1, so its mirror
            // image starts at -d - 1; without the extra pixel the cross would sit off centre.
            for (int k = 1; k <= 5; ++k) {
                const float d = static_cast<float>(k);
                for (const glm::vec2 at : {glm::vec2{d, d}, glm::vec2{-d - 1.0f, d}, glm::vec2{d, -d - 1.0f},
                                           glm::vec2{-d - 1.0f, -d - 1.0f}}) {
                    f.layer.draw_rect(f.cx + at.x, f.cy + at.y, 1.0f, 1.0f, {white, 1.0f});
                }
            }
            small_centre(f, white);
            break;
        case 9:
            // Here the four rectangles are not arms but the top, bottom, left and right sides of a
            // 24 x 24 box.
            arms(f,
                 {{{-12.0f, -12.0f, 24.0f, 2.0f},
                   {-12.0f, 10.0f, 24.0f, 2.0f},
                   {-12.0f, -12.0f, 2.0f, 24.0f},
                   {10.0f, -12.0f, 2.0f, 24.0f}}},
                 white);
            large_centre(f, white);
            break;
        default:  // the Gauntlet and anything unknown
            dot_ring(f, 9.0f, 2.0f, {white, 1.0f});
            small_centre(f, white);
            break;
    }
}

void hit_markers(const HudFrame& f, const HudInput& in) {
    if (in.hit_confirm) {
        // Four short ticks, mirrored about the centre: they span 10 to 14 pixels sideways and 9 to
        // 11 up or down.
        arms(f,
             {{{-14.0f, -11.0f, 4.0f, 2.0f},
               {10.0f, -11.0f, 4.0f, 2.0f},
               {-14.0f, 9.0f, 4.0f, 2.0f},
               {10.0f, 9.0f, 4.0f, 2.0f}}},
             {1.0f, 0.3f, 0.3f});
    }
    if (in.kill_confirm_until > f.t) {
        // The square root keeps the cross bright for longer and drops it quickly at the end: with
        // a quarter of the 0.45 s left the alpha is still 0.5.
        const float a = std::sqrt(common::clamp01((in.kill_confirm_until - f.t) / 0.45f));
        const glm::vec4 colour{1.0f, 0.18f, 0.12f, a};
        // Squares of 2 pixels moved by 1 pixel a step overlap, so the diagonals have no gaps. The
        // loop starts at 9 to leave the crosshair free.
        for (int k = 9; k <= 24; ++k) {
            const float d = static_cast<float>(k);
            f.layer.draw_rect(f.cx - d, f.cy - d, 2.0f, 2.0f, colour);
            f.layer.draw_rect(f.cx + d, f.cy + d, 2.0f, 2.0f, colour);
            f.layer.draw_rect(f.cx + d, f.cy - d, 2.0f, 2.0f, colour);
            f.layer.draw_rect(f.cx - d, f.cy + d, 2.0f, 2.0f, colour);
        }
    }
    const float since = f.t - in.combo_time;
    if (in.combo_damage > 0 && since < 1.2f) {
        // Full for 0.9 s after combo_time, then gone by 1.2 s: at 1.05 s the alpha is 0.5.
        const float a = since < 0.9f ? 1.0f : common::clamp01(1.0f - (since - 0.9f) / 0.3f);
        glm::vec3 colour{1.0f};
        if (in.combo_damage >= 400) {
            colour = {1.0f, 0.35f, 0.25f};
        } else if (in.combo_damage >= 200) {
            colour = {1.0f, 0.55f, 0.2f};
        } else if (in.combo_damage >= 100) {
            colour = {1.0f, 0.85f, 0.25f};
        }
        fmt::memory_buffer text;
        const std::string_view line = format_text(text, "+{}", in.combo_damage);
        // The shadow's alpha is scaled as well, so that it fades with the text.
        draw_shadowed_text(f.layer, f.cx - hud_text_width(line, 2.2f) / 2.0f, f.cy + 22.0f, 2.2f, {colour, a},
                           line, 0.85f * a);
    }
}

void damage_direction(const HudFrame& f, const HudInput& in) {
    const float left = in.damage_dir_until - f.t;
    const glm::vec3 d = in.damage_dir;
    // Both tests are negated so that NaN leaves here too. The second one turns away a direction
    // too short to be normalised.
    if (!(left > 0.0f) || !(glm::dot(d, d) > 0.000001f)) return;
    // Full strength while 2 s or more are left, then a linear fade to zero.
    const float a = std::fmin(left * 0.5f, 1.0f);

    const float p = in.view_angles.x * kDegrees;
    const float y = in.view_angles.y * kDegrees;
    const float r = in.view_angles.z * kDegrees;
    const glm::vec3 forward{std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), -std::sin(p)};
    // With all angles at zero forward is (1, 0, 0) and right is (0, -1, 0), so +y is to the left.
    // A yaw of 90 degrees turns forward to +y and right to +x.
    const glm::vec3 right{-std::sin(r) * std::sin(p) * std::cos(y) + std::cos(r) * std::sin(y),
                          -std::sin(r) * std::sin(p) * std::sin(y) - std::cos(r) * std::cos(y),
                          -std::sin(r) * std::cos(p)};
    // x > 0: the attacker is to the right; y > 0: in front.
    const glm::vec2 v{-glm::dot(d, right), -glm::dot(d, forward)};
    const float length = glm::length(v);
    // Seen with a level view, an attacker straight above or below has no part along either axis,
    // so there is no side to show.
    if (!(length > 0.001f)) return;  // also a NaN angle
    const glm::vec2 u = v / length;

    // Half the shorter side of the window, 540 at 1920 x 1080, but not less than 120 pixels in
    // small windows.
    const float strip = std::fmax(std::fmin(f.width, f.height) * 0.5f, 120.0f);
    const auto strip_colour = [a](float c) {
        // u has length 1, so the squares of its two parts add up to 1 and the strips share the
        // strength: a hit from 45 degrees gives each of the two half.
        return glm::vec4{1.0f, 0.15f, 0.15f, std::fmin(c * c * a * 0.55f, 0.7f)};
    };
    const float front = std::fmax(u.y, 0.0f);
    const float back = std::fmax(-u.y, 0.0f);
    const float to_right = std::fmax(u.x, 0.0f);
    const float to_left = std::fmax(-u.x, 0.0f);
    // Leaves out strips that would be too faint to see. A diagonal hit passes two of these four
    // tests.
    if (front * front > 0.001f)
        f.layer.draw_rect(f.cx - strip / 2.0f, 0.0f, strip, 14.0f, strip_colour(front));
    if (back * back > 0.001f) {
        f.layer.draw_rect(f.cx - strip / 2.0f, f.height - 14.0f, strip, 14.0f, strip_colour(back));
    }
    if (to_right * to_right > 0.001f) {
        f.layer.draw_rect(f.width - 14.0f, f.cy - strip / 2.0f, 14.0f, strip, strip_colour(to_right));
    }
    if (to_left * to_left > 0.001f)
        f.layer.draw_rect(0.0f, f.cy - strip / 2.0f, 14.0f, strip, strip_colour(to_left));

    const float dot_x = f.cx + 70.0f * u.x;
    // Minus, because an attacker in front (u.y = 1) belongs above the centre and screen y grows
    // downwards.
    const float dot_y = f.cy - 70.0f * u.y;
    // The larger dark square goes first and shows as a 2-pixel rim around the red one.
    f.layer.draw_rect(dot_x - 5.0f, dot_y - 5.0f, 10.0f, 10.0f, {0.0f, 0.0f, 0.0f, 0.675f * a});
    f.layer.draw_rect(dot_x - 3.0f, dot_y - 3.0f, 6.0f, 6.0f, {1.0f, 0.2f, 0.15f, 0.9f * a});
}

// Takes the input to share the signature of the other pieces, but draws the same thing whatever it
// holds.
void radar_frame(const HudFrame& f, const HudInput&) {
    f.layer.draw_rect(8.0f, 90.0f, 140.0f, 140.0f, {0.0f, 0.0f, 0.0f, 0.55f});
    const glm::vec4 line{0.7f, 0.7f, 0.8f, 0.6f};
    f.layer.draw_rect(8.0f, 90.0f, 140.0f, 2.0f, line);
    // The box spans 8 to 148 across and 90 to 230 down, so this line and the right one start 2
    // pixels before those ends.
    f.layer.draw_rect(8.0f, 228.0f, 140.0f, 2.0f, line);
    f.layer.draw_rect(8.0f, 90.0f, 2.0f, 140.0f, line);
    f.layer.draw_rect(146.0f, 90.0f, 2.0f, 140.0f, line);
    // The player, at the centre, pointing up.
    const glm::vec4 arrow{0.2f, 1.0f, 0.2f, 1.0f};
    // The three arrow pieces share the box's middle, x = 78; a change to the box must move them as
    // well.
    f.layer.draw_rect(74.0f, 154.0f, 8.0f, 2.0f, arrow);
    f.layer.draw_rect(75.0f, 156.0f, 6.0f, 2.0f, arrow);
    f.layer.draw_rect(76.0f, 158.0f, 4.0f, 6.0f, arrow);
}

}  // namespace kr::engine::hud
