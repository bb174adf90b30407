/*
 * Builds the status overlays (connection, chat, pickups, timers, countdown and a missing-model
 * warning) as lists of rectangles and texts, from nothing but the arguments. Time-dependent
 * overlays compare the passed time with stored expiry or respawn times, so these must share one
 * clock. Chat and pickup messages fade through the same feed_alpha. Box widths and centring are
 * worked out from character counts at 8 pixels per unit of text scale, so a changed scale needs
 * its width factor changed with it.
 */
#include "engine/ui/status_overlays.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "common/numeric.hpp"
#include "common/text.hpp"
#include "engine/ui/hud.hpp"

namespace kr::engine {

namespace {

constexpr glm::vec4 kLineShadow{0.0f, 0.0f, 0.0f, 0.8f};
constexpr glm::vec4 kCream{1.0f, 0.92f, 0.74f, 1.0f};
constexpr float kPickupLabelRange = 2000.0f;

float chars(std::string_view text) { return static_cast<float>(char_count(text)); }

glm::vec4 with_alpha(glm::vec4 colour, float a) { return {glm::vec3(colour), a}; }

// A path that ends in a separator has no file name, and a name that is not valid UTF-8 is not
// shown; both become "demo".
std::string demo_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || !common::is_valid_utf8(name)) return "demo";
    return name;
}

struct NetBox {
    std::string text;
    glm::vec4 colour;
};

std::optional<NetBox> net_box(const NetLine& line) {
    return std::visit(
        [](const auto& l) -> std::optional<NetBox> {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, net_line::Host>) {
                return NetBox{fmt::format("HOST {}", l.address), {0.55f, 0.1925f, 0.08f, 0.8f}};
            } else if constexpr (std::is_same_v<L, net_line::Client>) {
                // Until a ping value is present the box shows dashes in its place.
                const std::string ping =
                    l.ping_ms ? fmt::format("  {}ms", *l.ping_ms) : std::string("  --ms");
                return NetBox{fmt::format("NET  {}{}", l.address, ping), {0.1f, 0.3f, 0.55f, 0.8f}};
            } else if constexpr (std::is_same_v<L, net_line::Demo>) {
                return NetBox{fmt::format("DEMO  {}", demo_name(l.path)), {0.2f, 0.2f, 0.3f, 0.8f}};
            } else {
                // Any other kind of line gets no box, and network_status then moves the VR badge
                // up into its place.
                return std::nullopt;
            }
        },
        line);
}

struct Timer {
    std::string_view label;
    glm::vec4 colour;
    float remaining;
};

// Decides which pickups deserve a timer. Health is recognised by its cap of 200 and armour by its
// amount of 50 or 100, so changing those values in the pickup data would drop the timer without an
// error.
std::optional<std::pair<std::string_view, glm::vec4>> major_item(const game::MapPickup& p) {
    using game::PickupKind;
    if (p.kind == PickupKind::Health && p.cap == 200)
        return std::pair{"MH", glm::vec4{1.0f, 0.3f, 0.3f, 1.0f}};
    if (p.kind == PickupKind::Armor && p.amount == 50)
        return std::pair{"YA", glm::vec4{1.0f, 0.86f, 0.2f, 1.0f}};
    if (p.kind == PickupKind::Armor && p.amount == 100)
        return std::pair{"RA", glm::vec4{1.0f, 0.45f, 0.2f, 1.0f}};
    if (p.kind != PickupKind::Powerup) return std::nullopt;
    constexpr std::string_view kLabels[] = {"QUAD", "HASTE", "REGEN", "BSUIT", "INVIS", "FLIGHT"};
    // Must come before the array reads below; an unknown sub-kind gets no timer.
    if (p.sub_kind >= std::size(kLabels)) return std::nullopt;
    if (p.sub_kind == 0) return std::pair{kLabels[0], glm::vec4{0.55f, 0.4f, 1.0f, 1.0f}};
    return std::pair{kLabels[p.sub_kind], glm::vec4{0.4f, 0.85f, 1.0f, 1.0f}};
}

}  // namespace

Layout2d network_status(const NetLine& line, bool vr) {
    Layout2d out;
    const std::optional<NetBox> box = net_box(line);
    if (box) {
        // At scale 2 a character takes 16 pixels, and the extra 16 are 8 of padding on each side:
        // six characters give a box of 112.
        out.rect(12.0f, 12.0f, 16.0f * chars(box->text) + 16.0f, 24.0f, box->colour);
        out.shadowed_text(20.0f, 16.0f, 2.0f, kCream, box->text, kLineShadow, 1.0f, 1.0f);
    }
    if (vr) {
        // Below the 24-pixel box that starts at 12, with 4 pixels between them.
        const float y = box ? 40.0f : 12.0f;
        out.rect(12.0f, y, 48.0f, 24.0f, {0.08f, 0.4f, 0.55f, 0.82f});
        out.shadowed_text(20.0f, y + 4.0f, 2.0f, {0.65f, 0.95f, 1.0f, 1.0f}, "VR", kLineShadow, 1.0f, 1.0f);
    }
    return out;
}

// Stays opaque until a quarter of the life is left, then falls in a straight line to 0. With a
// life of 4 s and 0.5 s left, f is 0.125 and the alpha 0.5. The lower bound on life avoids a
// division by zero.
float feed_alpha(float expiry, float life, float t) {
    const float f = common::clamp01((expiry - t) / std::fmax(life, 0.001f));
    return f > 0.25f ? 1.0f : 4.0f * f;
}

Layout2d chat_feed(std::span<const ChatLine> lines, float width, float height, float t) {
    Layout2d out;
    // Signed: a window narrower than 38 pixels gives a negative count.
    const auto n = common::saturating_cast<std::int64_t>(std::floor((width - 38.24f) / 12.8f));
    float y = height - 97.6f;
    // Walks backwards, so the last entry takes the bottom row and earlier ones stack upwards until
    // the top of the window is reached.
    for (auto it = lines.rbegin(); it != lines.rend() && y >= 0.0f; ++it, y -= 20.6f) {
        std::string text = fmt::format("{}: {}", it->name, it->text);
        const auto count = static_cast<std::int64_t>(char_count(text));
        // A width of 1280 gives n = 97, so a longer line becomes 96 characters plus the ellipsis.
        // Lines of up to 8 characters are left whole however narrow the window is.
        if (count > std::max<std::int64_t>(n, 8)) {
            // The test on n comes before the cast, since a negative n - 1 would turn into a huge
            // unsigned count.
            text = first_chars(text, n < 2 ? 0 : static_cast<std::size_t>(n - 1)) + "…";
        } else if (!common::is_valid_utf8(text)) {
            text = first_chars(text, static_cast<std::size_t>(count));
        }
        const float a = feed_alpha(it->expire_time, it->life, t);
        out.rect(14.0f, y, 12.8f * chars(text) + 10.24f, 17.6f, {0.08f, 0.12f, 0.22f, 0.75f * a});
        out.rect(14.0f, y, 2.0f, 17.6f, {1.0f, 0.55f, 0.15f, a});
        out.shadowed_text(19.12f, y + 2.4f, 1.6f, with_alpha(kCream, a), std::move(text),
                          {0, 0, 0, 0.85f * a}, 1.0f, 1.0f);
    }
    return out;
}

Layout2d pickup_messages(std::span<const TimedMessage> messages, float width, float height, float t) {
    Layout2d out;
    float y = 0.68f * height - 24.0f;
    // The last message is the lowest, just above 68 % of the height; each step of 28 is a 24-pixel
    // box and a gap of 4.
    for (auto it = messages.rbegin(); it != messages.rend() && y >= 0.0f; ++it, y -= 28.0f) {
        const float a = feed_alpha(it->expires_at, it->life, t);
        const float w = 16.0f * chars(it->text) + 19.2f;
        const float x = (width - w) / 2.0f;
        out.rect(x, y, w, 24.0f, {0.0f, 0.0f, 0.0f, 0.55f * a});
        out.rect(x, y, 3.0f, 24.0f, with_alpha(it->colour, a));
        out.shadowed_text(x + 9.6f, y + 4.0f, 2.0f, with_alpha(it->colour, a), std::string(it->text),
                          {0, 0, 0, 0.85f * a}, 1.0f, 1.0f);
    }
    return out;
}

Layout2d respawn_labels(std::span<const game::MapPickup> pickups, const ViewInput& view) {
    Layout2d out;
    for (const game::MapPickup& p : pickups) {
        if (!p.respawn_at) continue;
        const float remaining = *p.respawn_at - view.t;
        // Written as a negated range so that a NaN is skipped too; the distance and clip tests
        // below follow the same pattern.
        if (!(remaining > 0.0f && remaining <= 5.0f)) continue;
        const float d = glm::length(p.position - view.origin);
        if (!(d <= kPickupLabelRange)) continue;
        // Anchors the label 24 units above the pickup.
        const glm::vec4 clip = view.view_proj * glm::vec4(p.position + glm::vec3(0.0f, 0.0f, 24.0f), 1.0f);
        // Points behind the viewer have w at or below 0; without this check the division would
        // mirror them onto the screen.
        if (!(clip.w > 0.0f)) continue;
        const float nx = clip.x / clip.w;
        const float ny = clip.y / clip.w;
        // The limit beyond 1 keeps a label whose anchor is slightly off screen, so it does not pop
        // out at the border.
        if (!(std::fabs(nx) <= 1.2f && std::fabs(ny) <= 1.2f)) continue;
        const float sx = view.width * (0.5f + 0.5f * nx);
        // Clip space points up and the window down, hence the minus sign: ny = 1 lands on the top
        // edge.
        const float sy = view.height * (0.5f - 0.5f * ny);
        // Opaque up to 1320 units, then fading to 0 at 2000: at 1660 it is 340 / 680 = 0.5.
        const float e = d < 1320.0f ? 1.0f : common::clamp01((kPickupLabelRange - d) / 680.0f);
        // In the last second the alpha swings between 0.6 and 1, six times a second because of the
        // absolute value.
        const float pulse = remaining < 1.0f
                                ? 0.6f + 0.4f * std::fabs(std::sin(6.0f * std::numbers::pi_v<float> * view.t))
                                : 1.0f;
        // The middle factor fades the label in: it is 0 at 5 s left, 0.5 at 4.5 s and 1 from 4 s
        // down.
        const float alpha = e * std::fmin(1.0f, 5.0f - remaining) * pulse;
        std::string text = fmt::format("{:.1f}", remaining);
        // Half of the 12 pixels a character takes at scale 1.5, which centres the text on the
        // anchor.
        const float x = sx - 6.0f * chars(text);
        out.shadowed_text(x, sy - 6.0f, 1.5f, {0.6f, 0.9f, 1.0f, alpha}, std::move(text),
                          {0, 0, 0, 0.8f * alpha}, 1.0f, 1.0f);
    }
    return out;
}

std::string item_timer_text(float remaining) {
    if (remaining < 10.0f) return fmt::format("{:>4.1f}s", remaining);
    // Rounding up before the split carries into the minutes: 59.5 becomes 60 and prints as 01:00.
    const auto seconds = common::saturating_cast<std::uint32_t>(std::ceil(remaining));
    return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60);
}

Layout2d item_timers(std::span<const game::MapPickup> pickups, float t) {
    Layout2d out;
    std::vector<Timer> timers;
    for (const game::MapPickup& p : pickups) {
        if (!p.respawn_at) continue;
        const float remaining = *p.respawn_at - t;
        if (!(remaining > 0.0f)) continue;
        if (const auto item = major_item(p)) timers.push_back({item->first, item->second, remaining});
    }
    if (timers.empty()) return out;
    // The sort comes before the limit of five, so the soonest items are the ones kept; equal times
    // keep their pickup order and do not swap places between frames.
    std::stable_sort(timers.begin(), timers.end(),
                     [](const Timer& a, const Timer& b) { return a.remaining < b.remaining; });
    const std::size_t shown = std::min<std::size_t>(timers.size(), 5);
    // 18 pixels a row plus 8 of padding above and below, so two timers make a box of 52.
    const float h = 18.0f * static_cast<float>(shown) + 16.0f;
    out.rect(12.0f, 80.0f, 160.0f, h, {0.05f, 0.07f, 0.1f, 0.75f});
    out.rect(12.0f, 80.0f, 2.0f, h, {0.3f, 0.55f, 0.85f, 1.0f});
    for (std::size_t i = 0; i < shown; ++i) {
        const float y = 88.0f + 18.0f * static_cast<float>(i);
        out.shadowed_text(20.0f, y, 2.0f, timers[i].colour, std::string(timers[i].label), hud_colour::kShadow,
                          2.0f, 2.0f);
        out.shadowed_text(84.0f, y, 2.0f, hud_colour::kWhite, item_timer_text(timers[i].remaining),
                          hud_colour::kShadow, 2.0f, 2.0f);
    }
    return out;
}

Layout2d match_countdown(float width, float height, float t, float match_start, bool match_over) {
    Layout2d out;
    if (!(t < match_start) || match_over) return out;
    const float remaining = match_start - t;
    out.rect(0.0f, 0.0f, width, height, {0.0f, 0.0f, 0.0f, 0.18f});
    const float y = 0.38f * height;
    // The 300 is the text's own width, 15 characters of 20 pixels at scale 2.5; other wording
    // needs another number.
    out.shadowed_text((width - 300.0f) / 2.0f, y, 2.5f, {1.0f, 0.95f, 0.6f, 1.0f}, "MATCH BEGINS IN",
                      hud_colour::kShadow, 2.0f, 2.0f);
    // Rounds up, so 2.3 seconds left shows 3, and the number does not drop below 1 while the
    // countdown is visible.
    const auto number =
        std::max<std::uint32_t>(1, common::saturating_cast<std::uint32_t>(std::ceil(remaining)));
    std::string text = fmt::format("{}", number);
    const float f = remaining - std::trunc(remaining);
    const float k = f > 0.5f ? 2.0f * (f - 0.5f) : 1.0f;
    const float x = (width - 80.0f * chars(text)) / 2.0f;
    out.shadowed_text(x, y + 44.0f, 10.0f, {1.0f, 0.4f + 0.5f * k, 0.1f + 0.4f * k, 1.0f}, std::move(text),
                      hud_colour::kShadow, 3.0f, 3.0f);
    return out;
}

Layout2d rig_warning(float width, std::size_t bots, bool has_rig) {
    Layout2d out;
    if (bots == 0 || has_rig) return out;
    std::string text = fmt::format("WARNING: rig MD3 manquant — bots dessinés en fallback beam ({})", bots);
    // The text holds characters of several bytes, so the width must come from a character count;
    // counting bytes would widen the box and push the text left.
    const float w = 16.0f * chars(text);
    const float x = (width - w) / 2.0f;
    out.rect(x - 8.0f, 2.0f, w + 16.0f, 24.0f, {0.45f, 0.05f, 0.05f, 0.85f});
    out.shadowed_text(x, 6.0f, 2.0f, {1.0f, 0.86f, 0.2f, 1.0f}, std::move(text), hud_colour::kShadow, 2.0f,
                      2.0f);
    return out;
}

}  // namespace kr::engine
