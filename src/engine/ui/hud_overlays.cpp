// The HUD pieces that tell the player why they are not playing (the spectator title box, the
// death screen, the "SPECTATING" banner) and how the match goes (the end-of-match screen, the
// medal notices, the kill-streak counter).
#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "common/numeric.hpp"
#include "engine/ui/hud_widgets.hpp"

namespace kr::engine::hud {

namespace {

using namespace hud_colour;

constexpr float kRespawnDelay = 1.5f;  // seconds from the death to the respawn
// The death tint is at full strength this many seconds after the death, that is once respawn_in
// has dropped to 1.2.
constexpr float kDeathFade = 0.3f;

struct MedalStyle {
    std::string_view text;
    glm::vec3 colour;
};
// medal_notices indexes this table with Medal::kind, so the order of the rows matters: kind 1
// draws "EXCELLENT!".
constexpr std::array<MedalStyle, 3> kMedalStyles = {{
    {"HUMILIATION!", {1.0f, 0.25f, 0.2f}},
    {"EXCELLENT!", {1.0f, 0.85f, 0.2f}},
    {"IMPRESSIVE!", {0.55f, 0.8f, 1.0f}},
}};

// A band covers the streaks from `from`, inclusive, up to the next band's `from`; the last band
// has no upper end.
struct StreakBand {
    std::uint32_t from;
    glm::vec4 text;
    glm::vec4 backdrop;
};
// Rows must stay in ascending order of `from`, because streak_counter keeps the last row that
// matches.
constexpr std::array<StreakBand, 6> kStreakBands = {{
    {3, {1.0f, 0.95f, 0.55f, 1.0f}, {1.0f, 0.85f, 0.25f, 0.25f}},
    {5, {1.0f, 0.8f, 0.35f, 1.0f}, {1.0f, 0.55f, 0.15f, 0.3f}},
    {7, {1.0f, 0.55f, 0.35f, 1.0f}, {1.0f, 0.3f, 0.2f, 0.35f}},
    {10, {1.0f, 0.65f, 1.0f, 1.0f}, {0.9f, 0.2f, 0.9f, 0.35f}},
    {15, {1.0f, 1.0f, 0.65f, 1.0f}, {1.0f, 0.95f, 0.35f, 0.4f}},
    {20, {1.0f, 0.7f, 1.0f, 1.0f}, {1.0f, 0.4f, 1.0f, 0.45f}},
}};

// A text centred on the screen's width at scale s.
float centred_x(const HudFrame& f, std::string_view text, float scale) {
    return (f.width - hud_text_width(text, scale)) / 2.0f;
}

// For a bot the view refers to its name and not to a copy made here, so use it while the killer
// record is alive.
std::string_view killer_name(const Killer& killer) {
    if (const auto* bot = std::get_if<killer::Bot>(&killer)) return bot->name;
    if (std::holds_alternative<killer::Player>(killer)) return "yourself";
    return "World";
}

struct EndTitle {
    std::string_view title;
    std::string_view subtitle_prefix;  // the winner's name follows a defeat's
    glm::vec4 colour;
};
// Whatever is neither the player nor a bot ends as a draw. For a bot the subtitle is only a
// prefix, which end_screen completes with the name.
EndTitle end_title(const Killer& result) {
    if (std::holds_alternative<killer::Player>(result)) {
        return {"VICTORY", "LAST ONE STANDING", {0.3f, 1.0f, 0.45f, 1.0f}};
    }
    if (std::holds_alternative<killer::Bot>(result)) return {"DEFEAT", "WINNER: ", {1.0f, 0.3f, 0.3f, 1.0f}};
    return {"DRAW", "WIPED BY THE STORM", {0.85f, 0.85f, 0.85f, 1.0f}};
}

// Fades in over the first 15 % of the notice's life, out over the rest.
float medal_alpha(const Medal& medal, float now) {
    // The share of the notice's life that has passed, held to 0..1 before the start and after the
    // end. The 0.001 floor keeps a notice with equal start and expiry from dividing by zero.
    const float p = std::min(
        std::max(now - medal.start_time, 0.0f) / std::max(medal.expire_time - medal.start_time, 0.001f),
        1.0f);
    // For a notice from 10 to 12 s, 10.15 s gives p = 0.075 and alpha 0.5 on the way in; 11.15 s
    // gives p = 0.575 and alpha 0.5 on the way out.
    return common::clamp01(p < 0.15f ? p / 0.15f : 1.0f - (p - 0.15f) / 0.85f);
}

}  // namespace

void spectator_title(const HudFrame& f, const HudInput& in) {
    if (!in.spectating) return;
    const std::string_view title = in.follow_label.value_or("SPECTATING \u2014 FREE FLY");
    const std::string_view hint =
        in.follow_label ? "[ LMB next ]  [ RMB prev ]  [ SPACE free-fly ]" : "[ LMB / RMB cycle players ]";
    const float tw = hud_text_width(title, 3.2f);
    const float hint_width = hud_text_width(hint, 2.0f);
    // The box fits the wider of the two lines, each with its own padding. The follow hint is 736
    // wide, so its 768 wins over a short label.
    const float bw = std::max(tw + 64.0f, hint_width + 32.0f);
    const float y = 0.06f * f.height;
    f.layer.draw_rect((f.width - bw) / 2.0f, y - 8.0f, bw, 61.6f, {0.05f, 0.07f, 0.1f, 0.65f});
    draw_shadowed_text(f.layer, (f.width - tw) / 2.0f, y, 3.2f, kWarningGold, title);
    f.layer.draw_text((f.width - hint_width) / 2.0f, y + 29.6f, 2.0f, kMutedGrey, hint);
}

void death_screen(const HudFrame& f, const HudInput& in) {
    if (!in.respawn_pending) return;
    // Time since the death is the delay less what remains: 1.35 s left means 0.15 s elapsed and k
    // = 0.5. The inner max holds k at 0 when respawn_in exceeds the delay.
    const float k = std::min(std::max(kRespawnDelay - in.respawn_in, 0.0f) / kDeathFade, 1.0f);
    full_screen(f, {0.18f, 0.02f, 0.02f, 0.42f * k});
    draw_border(f.layer, f.width, f.height, 60.0f, {0.45f, 0.05f, 0.05f, 0.55f * k});
    fmt::memory_buffer out;
    // main_line points into `out`, so it has to be drawn before the "killed by" line is formatted
    // into the same buffer.
    const std::string_view main_line = format_text(out, "YOU DIED \u2014 respawn in {:.1f}s", in.respawn_in);
    // The backdrop does not take part in the fade, so the text is readable from the first frame.
    // It is taller when a second line follows.
    f.layer.draw_rect(0.0f, f.cy - 26.0f, f.width, in.last_death ? 77.2f : 52.0f, {0.1f, 0.0f, 0.0f, 0.6f});
    f.layer.draw_text(centred_x(f, main_line, 4.0f), f.cy - 18.0f, 4.0f, {1.0f, 0.25f, 0.2f, 1.0f},
                      main_line);
    if (!in.last_death) return;
    const std::string_view cause =
        in.last_death->cause.empty() ? "?" : kill_cause_label(in.last_death->cause);
    const std::string_view line =
        format_text(out, "killed by {} ({})", killer_name(in.last_death->killer), cause);
    f.layer.draw_text(centred_x(f, line, 2.2f), f.cy + 16.2f, 2.2f, {1.0f, 0.6f, 0.5f, 0.95f}, line);
}

void spectating_banner(const HudFrame& f, const HudInput& in) {
    if (!in.spectating) return;
    // The absolute sine peaks twice a second and keeps the factor between 0.55 and 1, so the
    // banner never goes dark.
    const float p = std::fabs(std::sin(kTwoPi * f.t)) * 0.45f + 0.55f;
    // 288 is the width of the ten letters at scale 3.6, and 367.2 below that of the 27-character
    // hint at 1.7; a changed text or scale needs a new number.
    draw_shadowed_text(f.layer, (f.width - 288.0f) / 2.0f, 4.0f, 3.6f, {0.3f, 0.85f * p, 0.95f * p, 1.0f},
                       "SPECTATING");
    draw_shadowed_text(f.layer, (f.width - 367.2f) / 2.0f, 36.8f, 1.7f, {0.7f, 0.85f, 0.95f, 0.7f},
                       "free-fly: WASD + SPACE/CTRL");
}

void end_screen(const HudFrame& f, const HudInput& in) {
    if (!in.match_result) return;
    const EndTitle t = end_title(*in.match_result);
    fmt::memory_buffer out;
    // Complete as it stands for a victory or a draw. A bot's subtitle lives in `out` instead, so
    // it must be drawn before the first statistics line reuses the buffer.
    std::string_view subtitle = t.subtitle_prefix;
    if (const auto* winner = std::get_if<killer::Bot>(in.match_result)) {
        subtitle = format_text(out, "{}{}", t.subtitle_prefix, winner->name);
    }
    full_screen(f, {0.0f, 0.0f, 0.0f, 0.65f});
    f.layer.draw_rect(0.0f, 0.12f * f.height, f.width, 3.0f, t.colour);
    f.layer.draw_rect(0.0f, 0.32f * f.height, f.width, 3.0f, t.colour);
    const float ty = 0.18f * f.height;
    draw_shadowed_text(f.layer, centred_x(f, t.title, 8.0f), ty, 8.0f, t.colour, t.title);
    draw_shadowed_text(f.layer, centred_x(f, subtitle, 4.0f), ty + 76.8f, 4.0f, kWhite, subtitle);

    // No deaths count as one, so 10 frags without a death show 10.00.
    const double kd = static_cast<double>(in.frags) / static_cast<double>(std::max(in.deaths, 1u));
    const double accuracy =
        in.shots_fired == 0 ? 0.0
                            : static_cast<double>(in.shots_hit) / static_cast<double>(in.shots_fired) * 100.0;
    constexpr glm::vec4 kStatColour{0.85f, 0.85f, 0.92f, 0.95f};
    // Draws at once, which lets all the statistics lines share `out`: each is on screen before the
    // next is formatted.
    const auto stat = [&](int i, std::string_view line) {
        draw_shadowed_text(f.layer, centred_x(f, line, 3.0f),
                           0.42f * f.height + 30.0f * static_cast<float>(i), 3.0f, kStatColour, line);
    };
    stat(0, format_text(out, "FRAGS    {:>4}", in.frags));
    stat(1, format_text(out, "DEATHS   {:>4}", in.deaths));
    stat(2, format_text(out, "K/D      {:>5.2f}", kd));
    stat(3, format_text(out, "ACCURACY {:>5.1f}%", accuracy));
    stat(4, format_text(out, "SHOTS    {:>4}", in.shots_fired));
    stat(5, format_text(out, "HITS     {:>4}", in.shots_hit));
    draw_shadowed_text(f.layer, (f.width - 304.0f) / 2.0f, f.height - 60.0f, 2.0f,
                       {0.7f, 0.78f, 0.88f, 0.95f}, "ESC  RETURN TO MENU");
}

void medal_notices(const HudFrame& f, const HudInput& in) {
    const std::size_t n = in.medals.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Medal& medal = in.medals[i];
        if (medal.kind >= kMedalStyles.size()) continue;  // keeps its place in the stack
        const MedalStyle& style = kMedalStyles[medal.kind];
        // The last medal sits at a fifth of the height and each earlier one 54 pixels higher: with
        // three at 1080 they are at 108, 162 and 216.
        const float y = 0.2f * f.height - 54.0f * static_cast<float>(n - 1 - i);
        f.layer.draw_text(f.cx - hud_text_width(style.text, 5.0f) / 2.0f, y, 5.0f,
                          {style.colour, medal_alpha(medal, f.t)}, style.text);
    }
}

void streak_counter(const HudFrame& f, const HudInput& in) {
    if (in.streak <= 2) return;
    const StreakBand* band = &kStreakBands.front();
    // Runs through without a break so that the highest band reached wins: a streak of 12 matches
    // 3, 5, 7 and 10 and ends on 10.
    for (const StreakBand& b : kStreakBands) {
        if (in.streak >= b.from) band = &b;
    }
    fmt::memory_buffer out;
    const std::string_view text = format_text(out, "x{}", in.streak);
    f.layer.draw_rect(14.0f, f.height - 214.4f, hud_text_width(text, 2.8f) + 12.0f, 34.4f, band->backdrop);
    draw_shadowed_text(f.layer, 20.0f, f.height - 208.4f, 2.8f, band->text, text, 0.85f, 1.0f);
}

}  // namespace kr::engine::hud
