// The scoreboard: every player of the match in one panel, rebuilt from the counts each frame.
#include <algorithm>
#include <array>
#include <cmath>

#include "common/numeric.hpp"
#include "engine/ui/hud_widgets.hpp"

namespace kr::engine::hud {

namespace {

using namespace hud_colour;

// Indexed by skill minus one, so skill 3 reads entry 2, "III". The entries view string literals
// and stay valid for the whole run.
constexpr std::array<std::string_view, 5> kSkillNumerals = {"I", "II", "III", "IV", "V"};
constexpr glm::vec4 kRedTeam{1.0f, 0.45f, 0.45f, 1.0f};
constexpr glm::vec4 kBlueTeam{0.5f, 0.7f, 1.0f, 1.0f};
constexpr float kRow = 18.0f;

// Red first, then blue, then every other team value.
int team_key(std::uint8_t team) {
    if (team == 1) return 0;
    if (team == 2) return 1;
    return 2;
}

// Team mode: some row has a team.
bool in_team_mode(const std::vector<ScoreRow>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const ScoreRow& r) { return r.team != 0; });
}

// Team colours come before the local highlight: in team mode a local player on red or blue gets
// the team's colour, and gold marks the local row only when it is on neither.
glm::vec4 row_colour(const ScoreRow& row, bool team_mode) {
    if (team_mode && row.team == 1) return kRedTeam;
    if (team_mode && row.team == 2) return kBlueTeam;
    return row.is_local ? kWarningGold : kWhite;
}

// The result may view the contents of out, so it must be drawn before out is formatted into again.
// Skills 1 to 5 become numerals; 0 and anything above 5 are printed as digits, so 7 gives "7".
std::string_view skill_text(fmt::memory_buffer& out, const std::optional<std::uint32_t>& skill) {
    if (!skill) return "--";
    if (*skill >= 1 && *skill <= kSkillNumerals.size()) return kSkillNumerals[*skill - 1];
    return format_text(out, "{}", *skill);
}

}  // namespace

// Rows are pushed local player first, then bots, then remote players, and the stable sort keeps
// that order between rows with equal keys.
std::vector<ScoreRow> score_rows(const HudInput& in) {
    std::vector<ScoreRow> rows;
    rows.reserve(1 + in.bots.size() + in.remote_scores.size());
    rows.push_back({"YOU", std::nullopt, in.frags, in.deaths, true, in.local_team});
    for (const game::ArenaBot& bot : in.bots) {
        // Bots join with team 0, and their zero-based skill is shown from 1: a stored 2 becomes 3,
        // then "III".
        rows.push_back({bot.state.name, bot.state.skill + 1u, bot.frags, bot.deaths, false, 0});
    }
    for (const RemoteScore& remote : in.remote_scores) {
        // Clamping comes before the cast because a negative count would wrap: -3 would become
        // 4294967293 and sort to the top.
        rows.push_back({std::string(remote.name), std::nullopt,
                        static_cast<std::uint32_t>(std::max<std::int16_t>(remote.frags, 0)),
                        static_cast<std::uint32_t>(std::max<std::int16_t>(remote.deaths, 0)), false,
                        remote.team});
    }
    const bool team_mode = in_team_mode(rows);
    std::stable_sort(rows.begin(), rows.end(), [team_mode](const ScoreRow& a, const ScoreRow& b) {
        // Comparing keys rather than raw teams puts teams 0 and 7 in one group, ranked among
        // themselves by frags.
        if (team_mode && team_key(a.team) != team_key(b.team)) return team_key(a.team) < team_key(b.team);
        if (a.frags != b.frags) return a.frags > b.frags;
        return a.deaths < b.deaths;
    });
    return rows;
}

void scoreboard(const HudFrame& f, const HudInput& in) {
    if (!in.scoreboard_held && !in.match_result) return;
    const std::vector<ScoreRow> rows = score_rows(in);
    const bool team_mode = in_team_mode(rows);
    const float team_line = team_mode ? 1.0f : 0.0f;
    const float n = static_cast<float>(rows.size());
    // Names shorter than 10 bytes still get the minimum column, (10 + 2) * 16 = 192 pixels.
    std::size_t longest = 10;
    for (const ScoreRow& row : rows) longest = std::max(longest, row.name.size());

    const float nw = static_cast<float>(longest + 2) * 16.0f;
    const float pw = nw + 432.0f;
    // One row without teams gives (1 + 2.5) * 18 + 60 = 123 pixels; the team totals add one more
    // row height.
    const float ph = (n + 2.5f + team_line) * kRow + 60.0f;
    const float px = (f.width - pw) / 2.0f;
    const float py = (f.height - ph) / 2.0f;
    // The dim goes down first so that the panel and its text stay at full brightness above it.
    full_screen(f, {0.0f, 0.0f, 0.0f, 0.3f});
    f.layer.draw_rect(px, py, pw, ph, kPanel);
    f.layer.draw_rect(px, py, pw, 2.0f, kPanelAccent);
    f.layer.draw_rect(px, py + ph - 1.0f, pw, 1.0f, kPanelRule);
    draw_shadowed_text(f.layer, px + (pw - 240.0f) / 2.0f, py + 8.0f, 3.0f, kWarningGold, "SCOREBOARD");

    const float hy = py + 44.0f;
    const float fx = px + 16.0f + nw;
    draw_shadowed_text(f.layer, px + 16.0f, hy, 2.0f, kMutedGrey, "NAME");
    draw_shadowed_text(f.layer, fx, hy, 2.0f, kMutedGrey, "FRAGS");
    draw_shadowed_text(f.layer, fx + 144.0f, hy, 2.0f, kMutedGrey, "DEATHS");
    draw_shadowed_text(f.layer, fx + 288.0f, hy, 2.0f, kMutedGrey, "SKILL");
    f.layer.draw_rect(px + 12.0f, hy + 16.2f, pw - 24.0f, 1.0f, kPanelRule);

    fmt::memory_buffer out;
    // The totals are 64-bit so that adding several 32-bit frag counts cannot wrap.
    std::uint64_t red = 0;
    std::uint64_t blue = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ScoreRow& row = rows[i];
        // Row 0 sits one row height below the header, hence i + 1.
        const float y = hy + kRow * static_cast<float>(i + 1);
        if (team_mode && i > 0 && row.team != rows[i - 1].team) {
            f.layer.draw_rect(px + 12.0f, y - 3.0f, pw - 24.0f, 1.0f, kPanelRule);
        }
        // The local highlight replaces the stripe, so a row never gets two backgrounds.
        if (row.is_local) {
            f.layer.draw_rect(px + 8.0f, y - 2.0f, pw - 16.0f, kRow, {0.45f, 0.32f, 0.08f, 0.35f});
        } else if (i % 2 == 1) {
            f.layer.draw_rect(px + 8.0f, y - 2.0f, pw - 16.0f, kRow, {0.1f, 0.12f, 0.18f, 0.35f});
        }
        const glm::vec4 colour = row_colour(row, team_mode);
        draw_shadowed_text(f.layer, px + 16.0f, y, 2.0f, colour, row.name);
        draw_shadowed_text(f.layer, fx, y, 2.0f, colour, format_text(out, "{}", row.frags));
        draw_shadowed_text(f.layer, fx + 144.0f, y, 2.0f, colour, format_text(out, "{}", row.deaths));
        draw_shadowed_text(f.layer, fx + 288.0f, y, 2.0f, colour, skill_text(out, row.skill));
        if (row.team == 1) red += row.frags;
        if (row.team == 2) blue += row.frags;
    }

    if (team_mode) {
        // Both totals are measured before either is drawn, so each needs its own buffer; sharing
        // one would overwrite the red text.
        fmt::memory_buffer blue_out;
        const std::string_view red_text = format_text(out, "RED  {}", red);
        const std::string_view blue_text = format_text(blue_out, "BLUE  {}", blue);
        const float red_width = hud_text_width(red_text, 2.0f);
        const float w = red_width + 64.0f + hud_text_width(blue_text, 2.0f);
        const float xr = px + (pw - w) / 2.0f;
        const float y = hy + kRow * (n + 1.0f) + 6.0f;
        draw_shadowed_text(f.layer, xr, y, 2.0f, kRedTeam, red_text);
        draw_shadowed_text(f.layer, xr + red_width + 64.0f, y, 2.0f, kBlueTeam, blue_text);
    }

    // No shots gives 0 rather than a division by zero. Otherwise the percentage is rounded to the
    // nearest whole number, so 2 of 3 shows 67.
    const std::uint64_t accuracy =
        in.shots_fired == 0
            ? 0
            : common::saturating_cast<std::uint64_t>(std::round(static_cast<double>(in.shots_hit) /
                                                                static_cast<double>(in.shots_fired) * 100.0));
    const std::string_view line =
        format_text(out, "YOU \u2014 ACC: {}%   ({}/{})", accuracy, in.shots_hit, in.shots_fired);
    f.layer.draw_text(px + (pw - hud_text_width(line, 2.0f)) / 2.0f, hy + (n + 1.5f + team_line) * kRow, 2.0f,
                      kMutedGrey, line);
}

}  // namespace kr::engine::hud
