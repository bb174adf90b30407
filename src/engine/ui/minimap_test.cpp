#include <gtest/gtest.h>

#include "engine/ui/minimap.hpp"

namespace kr::engine {
namespace {

terrain::BrZone zone_at(glm::vec3 centre, float radius) {
    terrain::BrZone z;
    z.phases = {{60.0f, radius, radius, 1.0f, 0}};
    z.start_center = centre;
    z.end_center = centre;
    return z;
}

TEST(Minimap, Scale) {
    struct Case {
        std::optional<terrain::BrZone> zone;
        glm::vec3 player;
        float scale;
    };
    const Case cases[] = {
        {std::nullopt, {5000, 0, 0}, 1024.0f},
        {zone_at({0, 0, 0}, 100.0f), {0, 0, 0}, 1024.0f},
        {zone_at({0, 0, 0}, 2000.0f), {1000, 0, 500}, 3400.0f},
        {zone_at({14000, 0, 0}, 2000.0f), {0, 0, 0}, 15000.0f},
        {zone_at({0, 0, 0}, 2000.0f), {NAN, 0, 0}, 1024.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(minimap_scale(c.zone ? &*c.zone : nullptr, c.player), c.scale) << c.player.x;
    }
}

TEST(Minimap, FrameAndPlaceMarksByTier) {
    const std::vector<PoiMarker> places = {
        {100, 0, 0, 1}, {200, 0, 0, 3}, {300, 0, 0, 4}, {-100, 0, 0, 7}, {5000, 0, 0, 4},  // off the map
    };
    const Layout2d out = minimap({1280.0f, {0, 0, 0}, 90.0f, nullptr, places});
    // The map area at (W - 256, 248), 240 wide, under the frame whose top is at y 244.
    ASSERT_FALSE(out.rects_sized(240.0f, 240.0f).empty());
    EXPECT_EQ(out.rects_sized(240.0f, 240.0f)[0].x, 1024.0f);
    EXPECT_EQ(out.rects_sized(240.0f, 240.0f)[0].y, 248.0f);
    EXPECT_EQ(out.rects_sized(248.0f, 248.0f)[0].y, 244.0f);
    EXPECT_EQ(out.find_text("N")->y, 251.0f);
    EXPECT_EQ(out.find_text("E")->y, kMinimapCentreY - 4.0f);
    // Horizontal bars of the plus signs: tier 1 none, 3 -> s 4, 4 -> s 5, 7 -> the tier-2 mark s 3.
    const float cx = 1024.0f + 120.0f;
    struct Case {
        float world_x;
        float s;
        glm::vec4 colour;
    };
    const Case cases[] = {
        {200.0f, 4.0f, {1.0f, 0.55f, 0.2f, 0.9f}},
        {300.0f, 5.0f, {1.0f, 0.85f, 0.2f, 0.95f}},
        {-100.0f, 3.0f, {0.6f, 0.75f, 1.0f, 0.8f}},
    };
    for (const Case& c : cases) {
        const auto bars = out.rects_sized(2.0f * c.s, 2.0f);
        const float x = cx + c.world_x / 1024.0f * 120.0f;
        const bool found = std::any_of(bars.begin(), bars.end(), [&](const Rect2d& r) {
            return std::fabs(r.x - (x - c.s)) < 1e-3f && r.y == kMinimapCentreY - 1.0f &&
                   r.colour == c.colour;
        });
        EXPECT_TRUE(found) << c.world_x;
    }
    const float tier1_x = cx + 100.0f / 1024.0f * 120.0f;
    for (const Rect2d& r : out.rects()) EXPECT_FALSE(std::fabs(r.x + 1.0f - tier1_x) < 1e-3f && r.w == 2.0f);
    // No zone: no dots and no pointer.
    EXPECT_EQ(out.rects_sized(3.0f, 3.0f).size(), 2u);  // only the arrow's eleventh square and tail
    EXPECT_TRUE(out.rects_sized(10.0f, 10.0f).empty());
}

TEST(Minimap, ZoneDotsAndPointer) {
    const terrain::BrZone zone = zone_at({0, 0, 0}, 200.0f);
    const Layout2d inside = minimap({1280.0f, {0, 0, 0}, 0.0f, &zone, {}});
    EXPECT_EQ(inside.rects_sized(3.0f, 3.0f).size(), 24u + 2u);  // the dots and two squares of the arrow
    EXPECT_EQ(inside.rects_sized(6.0f, 6.0f).size(), 2u);        // the centre and one arrow square
    EXPECT_TRUE(inside.rects_sized(10.0f, 10.0f).empty());
    // Outside, the zone due east: the pointer's first square centred 108 px to the right.
    const Layout2d outside = minimap({1280.0f, {-5000, 0, 0}, 0.0f, &zone, {}});
    const auto first = outside.rects_sized(10.0f, 10.0f);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NEAR(first[0].x, 1144.0f + 108.0f - 5.0f, 1e-3f);
    EXPECT_NEAR(first[0].y, kMinimapCentreY - 5.0f, 1e-3f);
}

TEST(QuickChatWheel, EasesIn) {
    const WheelEase at = wheel_ease(10.06f, 10.0f);
    EXPECT_NEAR(at.u, 0.5f, 1e-4f);
    EXPECT_NEAR(at.e, 0.95f, 1e-4f);
    EXPECT_EQ(wheel_ease(0.0f, 10.0f).u, 0.0f);
    EXPECT_EQ(wheel_ease(20.0f, 10.0f).e, 1.0f);
    const std::string_view labels[] = {"GG", "NICE", "THX", "SORRY", "HELP", "AMMO", "ARMOR", "ATTACK"};
    const Layout2d out = quick_chat_wheel(1280, 720, 10.06f, 10.0f, labels);
    EXPECT_NEAR(out.rects()[0].colour.a, 0.225f, 1e-4f);
    const Text2d* first = out.find_text("1.GG");
    ASSERT_NE(first, nullptr);
    // Entry 1 at the top: centred on x, 1.05 rho above the centre.
    const float s = 2.2f * 0.95f;
    EXPECT_NEAR(first->x, 640.0f - 2.0f * 8.0f * s, 1e-3f);
    EXPECT_NEAR(first->y, 360.0f - 1.05f * 0.2f * 720.0f * 0.95f - 4.0f * s, 1e-3f);
    EXPECT_NE(out.find_text("8.ATTACK"), nullptr);
    EXPECT_NE(out.find_text("QUICK CHAT"), nullptr);
}

}  // namespace
}  // namespace kr::engine
