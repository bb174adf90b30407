#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine/ui/br_overlays.hpp"

namespace kr::engine {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

terrain::BrZone zone_at(glm::vec3 centre, float radius, std::uint64_t current = 0, float elapsed = 0.0f) {
    terrain::BrZone z;
    z.phases = {{60.0f, radius, radius, 1.0f, 0}, {30.0f, radius, radius, 1.0f, 0}};
    z.start_center = centre;
    z.end_center = centre;
    z.current = current;
    z.elapsed = elapsed;
    return z;
}

BrOverlayInput input(glm::vec3 player = {0, 0, 0}, std::uint32_t survivors = 10, float t = 0.0f) {
    return {1280.0f, 720.0f, t, player, 90.0f, survivors};
}

TEST(CompassStrip, YawToScreenX) {
    // View yaw 90: the strip's centre shows yaw 0.
    const CompassParams c{90.0f, 180.0f, 400.0f, 480.0f};
    struct Case {
        float yaw;
        std::optional<float> x;
    };
    const Case cases[] = {
        {0.0f, 640.0f},        {94.0f, 640.0f + 94.0f * 480.0f / 180.0f},
        {95.1f, std::nullopt}, {359.0f, 640.0f - 480.0f / 180.0f},
        {-720.0f, 640.0f},     {kInf, std::nullopt},
        {NAN, std::nullopt},
    };
    for (const Case& k : cases) {
        const std::optional<float> x = yaw_to_screen_x(c, k.yaw);
        ASSERT_EQ(x.has_value(), k.x.has_value()) << k.yaw;
        if (x) {
            EXPECT_NEAR(*x, *k.x, 0.01f) << k.yaw;
        }
    }
    // A huge yaw wraps at once instead of looping: the result is some place of the strip or none.
    const std::optional<float> huge = yaw_to_screen_x(c, 1e30f);
    if (huge) {
        EXPECT_LE(std::fabs(*huge - 640.0f), 240.0f + 5.0f * 480.0f / 180.0f);
    }
    EXPECT_FALSE(yaw_to_screen_x({kInf, 180.0f, 400.0f, 480.0f}, 0.0f));
}

TEST(LowHealthTint, OnlyBetween1And49) {
    struct Case {
        std::int32_t health;
        std::size_t rects;
    };
    for (const Case& c : {Case{50, 0}, Case{49, 4}, Case{1, 4}, Case{0, 0}}) {
        EXPECT_EQ(low_health_tint(1280, 720, c.health, 0.0f).rects().size(), c.rects) << c.health;
    }
    // At 49, k = 0.0004: a faint top band of 72.03 pixels at t = 0 (p = 0.5).
    const auto r = low_health_tint(1280, 720, 49, 0.0f).rects();
    EXPECT_NEAR(r[0].h, 720.0f * (0.1f + 0.1f * 0.0004f), 1e-3f);
    EXPECT_NEAR(r[0].colour.a, 0.0004f * 0.24f, 1e-6f);
    EXPECT_NEAR(r[2].colour.a, 0.8f * 0.0004f * 0.24f, 1e-6f);
}

TEST(BrOverlays, PhaseLabel) {
    struct Case {
        std::uint64_t current;
        float elapsed;
        std::string_view text;
        glm::vec4 colour;
    };
    const glm::vec4 calm{1.0f, 0.78f, 0.4f, 1.0f};
    const Case cases[] = {
        {0, 0.0f, "PHASE 1    next 01:00    radius 500u", calm},
        {1, 25.5f, "PHASE 2    next 00:04    radius 500u", {1.0f, 0.45f + 0.3f * 0.5f, 0.3f, 1.0f}},
        {2, 0.0f, "ENDGAME    next 00:00    radius 500u", calm},
        {7, 1e9f, "ENDGAME    next 00:00    radius 500u", calm},
    };
    for (const Case& c : cases) {
        const Layout2d out = br_overlays(input(), zone_at({0, 0, 0}, 500.0f, c.current, c.elapsed));
        const Text2d* t = out.find_text(c.text);
        ASSERT_NE(t, nullptr) << c.text;
        EXPECT_FLOAT_EQ(t->x, (1280.0f - 16.0f * static_cast<float>(c.text.size())) / 2.0f);
        EXPECT_EQ(t->y, 36.0f);
        EXPECT_EQ(t->colour, c.colour) << c.text;
    }
}

TEST(BrOverlays, SurvivorColours) {
    const glm::vec4 pulse{1.0f, 0.3f + 0.2f * 0.5f, 0.2f + 0.1f * 0.5f, 1.0f};  // t = 0
    struct Case {
        std::uint32_t survivors;
        glm::vec4 colour;
    };
    for (const Case& c :
         {Case{10, {1.0f, 0.85f, 0.45f, 1.0f}}, Case{4, {1.0f, 0.55f, 0.2f, 1.0f}}, Case{3, pulse}}) {
        const Layout2d out = br_overlays(input({0, 0, 0}, c.survivors), zone_at({0, 0, 0}, 500.0f));
        const Text2d* t = out.find_text(fmt::format("ALIVE: {}", c.survivors));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->colour, c.colour) << c.survivors;
        EXPECT_EQ(t->y, 68.0f);
    }
    std::vector<game::ArenaBot> bots(3);
    bots[1].health.current = 0;
    EXPECT_EQ(survivor_count(bots, 100), 3u);
    EXPECT_EQ(survivor_count(bots, 0), 2u);
}

// The zone marker's widest row (12 x 1 at y 24) and the out-of-zone arrow's squares (3 x 3).
std::size_t rows_at_24(const Layout2d& out) {
    std::size_t n = 0;
    for (const Rect2d& r : out.rects()) n += r.y == 24.0f && r.w == 12.0f && r.h == 1.0f;
    return n;
}
std::size_t arrow_squares(const Layout2d& out) {
    std::size_t n = 0;
    for (const Rect2d& r : out.rects()) n += r.w == 3.0f && r.h == 3.0f;
    return n;
}

TEST(BrOverlays, ZoneMarkerBandsAndArrow) {
    // Within 2 units of the centre: no marker; inside: no bands and no arrow.
    const Layout2d near = br_overlays(input({1.5f, 0, 0}), zone_at({0, 0, 0}, 500.0f));
    EXPECT_EQ(rows_at_24(near), 0u);
    EXPECT_EQ(arrow_squares(near), 0u);
    EXPECT_TRUE(near.rects_sized(1280.0f, 30.0f).empty());

    // The centre straight ahead (yaw 90 looks along +y) lies at the strip's right end, 100 units
    // away inside the zone: a marker, nothing red.
    const Layout2d ahead = br_overlays(input({0, -100, 0}), zone_at({0, 0, 0}, 500.0f));
    EXPECT_EQ(rows_at_24(ahead), 1u);
    EXPECT_EQ(arrow_squares(ahead), 0u);

    // Outside, the centre ahead: four bands, an arrow of 24 squares straight up from (640, 144).
    const Layout2d outside = br_overlays(input({0, -1000, 0}), zone_at({0, 0, 0}, 500.0f));
    EXPECT_EQ(outside.rects_sized(1280.0f, 30.0f).size(), 2u);
    EXPECT_EQ(outside.rects_sized(30.0f, 720.0f).size(), 2u);
    const auto squares = outside.rects();
    std::vector<Rect2d> arrow;
    for (const Rect2d& r : squares) {
        if (r.w == 3.0f && r.h == 3.0f) arrow.push_back(r);
    }
    ASSERT_EQ(arrow.size(), 24u);
    EXPECT_NEAR(arrow[0].x, 638.5f, 1e-3f);
    EXPECT_NEAR(arrow[0].y, 142.5f, 1e-3f);
    EXPECT_NEAR(arrow[23].x, 638.5f, 1e-3f);
    EXPECT_NEAR(arrow[23].y, 142.5f - 23.0f, 1e-3f);
    ASSERT_NE(outside.find_text("1000u"), nullptr);
    EXPECT_EQ(outside.find_text("1000u")->y, 144.0f + 32.0f);

    // A non-finite view yaw: no tick, letter, marker or arrow, but still the strip and the bands.
    BrOverlayInput lost = input({0, -1000, 0});
    lost.view_yaw = NAN;
    const Layout2d none = br_overlays(lost, zone_at({0, 0, 0}, 500.0f));
    EXPECT_EQ(rows_at_24(none), 0u);
    EXPECT_EQ(arrow_squares(none), 0u);
    EXPECT_EQ(none.find_text("E"), nullptr);
    EXPECT_EQ(none.rects_sized(1280.0f, 30.0f).size(), 2u);
}

TEST(ScopeMask, RadiusAndPortraitWindows) {
    const Layout2d wide = scope_mask(1920, 1080, 0.0f);
    const auto r = wide.rects();
    // The left block ends where the circle's square starts: cx - r = 960 - 453.6.
    EXPECT_NEAR(r[2].w, 960.0f - 453.6f, 1e-3f);
    EXPECT_NEAR(r[2].h, 2.0f * 453.6f, 1e-3f);
    EXPECT_NEAR(r[3].x, 960.0f + 453.6f, 1e-3f);
    // The top mark stands just inside the circle.
    EXPECT_NEAR(r.back().y, 540.0f + 453.6f - 2.0f, 1e-3f);
    for (const auto& [w, h] : {std::pair{600.0f, 1000.0f}, std::pair{4.0f, 8.0f}}) {
        for (const Rect2d& q : scope_mask(w, h, 1.0f).rects()) {
            EXPECT_GE(q.w, 0.0f) << w << "x" << h;
            EXPECT_GE(q.h, 0.0f) << w << "x" << h;
        }
    }
}

}  // namespace
}  // namespace kr::engine
