#include "renderer/dlight.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kr::renderer {
namespace {

TimedDlight light_at(float x, float spawn = 0.0f, float life = 1.0f, float intensity = 1.0f) {
    return {{x, 0, 0}, 100.0f, {1, 0.5f, 0.25f}, intensity, spawn, life};
}

struct Slot {
    float x;
    float intensity;
    bool operator==(const Slot&) const = default;
};

std::vector<Slot> slots(const DlightBuffer& buffer) {
    std::vector<Slot> out;
    for (std::uint32_t i = 0; i < buffer.count_pad[0]; ++i)
        out.push_back({buffer.lights[i].pos_radius[0], buffer.lights[i].color_intensity[3]});
    return out;
}

// What the renderer does each frame: expiry, the upload, then the frame lights go.
DlightBuffer frame_end(DlightSet& set, float t, glm::vec3 eye = glm::vec3(0.0f)) {
    set.expire(t);
    const DlightBuffer packed = set.pack(t, eye);
    set.clear(DlightClass::Frame);
    return packed;
}

TEST(Dlights, TheUploadIsTheSameAtEveryFrameRate) {
    // 25 scene lights queued again every frame and one explosion queued once: the explosion is
    // always uploaded, and what is uploaded does not depend on the frame time.
    auto run = [](float dt, int scene_lights, int level_lights) {
        DlightSet set;
        for (int i = 0; i < level_lights; ++i)  // shuffled distances 100 .. 800
            set.add(light_at(100.0f * float((i * 5) % level_lights + 1), 0, 9999), DlightClass::Level);
        DlightBuffer last{};
        float t = 0.0f;
        for (int frame = 0; t < 0.2f; ++frame, t += dt) {
            for (int i = 0; i < scene_lights; ++i)
                set.add(light_at(-1.0f - float(i), t, 0.05f), DlightClass::Frame);
            if (frame == 0) set.add(light_at(5000.0f, 0.0f, 1.0f, 3.0f), DlightClass::Timed);
            last = frame_end(set, t);
        }
        return slots(last);
    };
    for (const auto& [scene, level] : {std::pair{25, 0}, std::pair{10, 8}}) {
        const auto fast = run(1.0f / 144.0f, scene, level);
        const auto slow = run(1.0f / 30.0f, scene, level);
        EXPECT_EQ(fast, slow) << scene;
        ASSERT_EQ(fast.size(), 16u);
        EXPECT_EQ(fast[0], (Slot{5000.0f, 3.0f}));  // the explosion, at full strength still
        // Then the scene lights, last queued first, each once at full intensity.
        const int scene_slots = std::min(scene, 15);
        for (int i = 0; i < scene_slots; ++i) EXPECT_EQ(fast[1 + i], (Slot{-float(scene - i), 1.0f})) << i;
        // Then the level lights nearest the eye fill what is left.
        for (int i = 1 + scene_slots; i < 16; ++i)
            EXPECT_EQ(fast[i], (Slot{100.0f * float(i - scene_slots), 1.0f})) << i;
    }
}

TEST(Dlights, TimedLightsFadeExpireAndKeepTheNewest) {
    DlightSet set;
    // 20 live lights: the 16 most recently added, newest first.
    for (int i = 0; i < 20; ++i) set.add(light_at(float(i)), DlightClass::Timed);
    auto packed = slots(set.pack(0.1f, {}));
    ASSERT_EQ(packed.size(), 16u);
    EXPECT_EQ(packed.front().x, 19.0f);
    EXPECT_EQ(packed.back().x, 4.0f);

    set.clear_all();
    set.add(light_at(1, 0.0f, 2.0f, 4.0f), DlightClass::Timed);  // age 1.5 of 2: half strength
    set.add(light_at(2, 0.0f, 2.0f, 4.0f), DlightClass::Timed);
    set.add(light_at(3, 9.0f), DlightClass::Timed);              // not yet born
    set.add(light_at(4, 1.0f, 4.0f, 4.0f), DlightClass::Timed);  // first half: full strength
    EXPECT_EQ(slots(set.pack(1.5f, {})), (std::vector<Slot>{{4, 4.0f}, {2, 2.0f}, {1, 2.0f}}));
    set.expire(2.0f);  // ages of 2 reach their life
    EXPECT_EQ(set.timed.size(), 2u);
    EXPECT_EQ(slots(set.pack(2.0f, {})), (std::vector<Slot>{{4, 4.0f}}));
    EXPECT_EQ(set.timed.front().position.x, 3.0f);  // the unborn one stays queued

    // A 65th light pushes out the oldest, live or not.
    set.clear_all();
    for (int i = 0; i < 65; ++i) set.add(light_at(float(i)), DlightClass::Timed);
    EXPECT_EQ(set.timed.size(), 64u);
    EXPECT_EQ(set.timed.front().position.x, 1.0f);
}

TEST(Dlights, ClassesKeepTheirOwnCapsAndDropNonFiniteLights) {
    DlightSet set;
    for (int i = 0; i < 70; ++i) set.add(light_at(float(i)), DlightClass::Frame);
    for (int i = 0; i < 1030; ++i) set.add(light_at(float(i), 0, 9999), DlightClass::Level);
    EXPECT_EQ(set.frame.size(), 64u);
    EXPECT_EQ(set.frame.front().position.x, 6.0f);
    EXPECT_EQ(set.level.size(), 1024u);
    EXPECT_TRUE(set.timed.empty());
    // Level lights never expire.
    set.expire(1e6f);
    EXPECT_EQ(set.level.size(), 1024u);

    set.clear_all();
    using Spoil = void (*)(TimedDlight&, float);
    const Spoil spoils[] = {
        [](TimedDlight& l, float v) { l.position.y = v; }, [](TimedDlight& l, float v) { l.radius = v; },
        [](TimedDlight& l, float v) { l.colour.g = v; },   [](TimedDlight& l, float v) { l.intensity = v; },
        [](TimedDlight& l, float v) { l.spawn_time = v; }, [](TimedDlight& l, float v) { l.life = v; },
    };
    for (const Spoil spoil : spoils) {
        for (const float value : {NAN, INFINITY}) {
            TimedDlight light = light_at(0);
            spoil(light, value);
            EXPECT_FALSE(set.add(light, DlightClass::Timed));
            EXPECT_FALSE(set.add(light, DlightClass::Frame));
            EXPECT_FALSE(set.add(light, DlightClass::Level));
        }
    }
    EXPECT_TRUE(set.timed.empty() && set.frame.empty() && set.level.empty());
}

TEST(Dlights, FadeIsFullThenLinear) {
    const std::pair<float, float> cases[] = {
        {0.0f, 1.0f}, {0.49f, 1.0f}, {0.75f, 0.5f}, {1.0f, 0.0f}, {2.0f, 0.0f}};
    for (const auto& [age, want] : cases) EXPECT_FLOAT_EQ(dlight_fade(age, 1.0f), want) << age;
}

}  // namespace
}  // namespace kr::renderer
