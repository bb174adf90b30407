/*
 * Checks how received samples become drawable state: a player's track between its last two
 * samples, the choice of whom to spectate, and an entity carried forward along its velocity. Each
 * test fills its own objects, then asks for the state at a given instant. The instants are passed
 * in and no clock is read, so results don't depend on how fast the tests run.
 */
#include "engine/app/remote_tracks.hpp"

#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point kT0 = Clock::time_point{} + 1h;

RemoteSample sample(std::uint32_t server_time, float x, float yaw, Clock::time_point arrival,
                    bool dead = false) {
    RemoteSample s;
    s.arrival = arrival;
    s.server_time = server_time;
    s.origin = {x, 0.0f, 0.0f};
    s.angles = {0.0f, yaw, 0.0f};
    s.dead = dead ? 1 : 0;
    return s;
}

TEST(RemoteTrack, InterpolatesBetweenTheTwoNewestSamples) {
    struct Case {
        const char* name;
        std::vector<RemoteSample> pushed;
        Clock::duration since_latest;
        std::optional<float> x, yaw;
    };
    // Halfway: the server times lie 50 ms apart, so 25 ms after the newest arrival is a fraction
    // of 0.5 and x reaches 5. Yaw takes the short way from 350 to 10, up by 20, hence 360 and then
    // 370. A latest sample with an older server time than its predecessor is returned as it is.
    const Case cases[] = {
        {"no sample", {}, 0ms, std::nullopt, std::nullopt},
        {"one sample", {sample(100, 5.0f, 30.0f, kT0)}, 20ms, 5.0f, 30.0f},
        {"halfway",
         {sample(100, 0.0f, 350.0f, kT0 - 50ms), sample(150, 10.0f, 10.0f, kT0)},
         25ms,
         5.0f,
         360.0f},
        {"at the latest, not wrapped",
         {sample(100, 0.0f, 350.0f, kT0 - 50ms), sample(150, 10.0f, 10.0f, kT0)},
         50ms,
         10.0f,
         370.0f},
        {"long after: the latest",
         {sample(100, 0.0f, 0.0f, kT0 - 50ms), sample(150, 10.0f, 20.0f, kT0)},
         200ms,
         10.0f,
         20.0f},
        // The same server time again keeps prev and replaces latest.
        {"equal server times",
         {sample(100, 0.0f, 0.0f, kT0 - 50ms), sample(150, 10.0f, 0.0f, kT0 - 10ms),
          sample(150, 20.0f, 0.0f, kT0)},
         25ms,
         10.0f,
         0.0f},
        {"older latest",
         {sample(150, 0.0f, 0.0f, kT0 - 50ms), sample(100, 10.0f, 0.0f, kT0)},
         25ms,
         10.0f,
         0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteTrack track;
        for (const auto& s : c.pushed) track.push(s);
        const auto out = track.interpolate(kT0 + c.since_latest);
        // ASSERT leaves the test on a mismatch, so the dereferences below run only when both sides
        // hold a value.
        ASSERT_EQ(out.has_value(), c.x.has_value());
        if (!out) continue;
        EXPECT_FLOAT_EQ(out->origin.x, *c.x);
        EXPECT_FLOAT_EQ(out->angles.y, *c.yaw);
    }
}

TEST(RemoteTrack, FlagsSwitchAtHalfwayAndFiringFromEither) {
    RemoteTrack track;
    auto first = sample(100, 0.0f, 0.0f, kT0 - 50ms);
    first.firing = 1;
    track.push(first);
    track.push(sample(150, 0.0f, 0.0f, kT0, true));
    // 20 ms of a 50 ms gap is 0.4, so dead comes from the first sample; 30 ms is 0.6 and takes the
    // second's.
    EXPECT_EQ(track.interpolate(kT0 + 20ms)->dead, 0);
    EXPECT_EQ(track.interpolate(kT0 + 30ms)->dead, 1);
    EXPECT_EQ(track.interpolate(kT0 + 30ms)->firing, 1);
}

TEST(RemoteTrack, SpectateCyclingWrapsAndSkipsTheDead) {
    RemoteTracks tracks;
    tracks[2].push(sample(100, 0.0f, 0.0f, kT0));
    tracks[5].push(sample(100, 0.0f, 0.0f, kT0));
    tracks[7].push(sample(100, 0.0f, 0.0f, kT0));
    tracks[9].push(sample(100, 0.0f, 0.0f, kT0, true));
    struct Case {
        std::optional<std::uint8_t> followed;
        int direction;
        std::uint8_t expected;
    };
    // The living are 2, 5 and 7. A followed slot outside them gives the same answers as slot 2
    // would: 9 forward leads to 5, 40 backward to 7.
    const Case cases[] = {
        {std::nullopt, 1, 2}, {std::nullopt, -1, 7}, {2, 1, 5}, {7, 1, 2}, {2, -1, 7}, {9, 1, 5}, {40, -1, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.followed.value_or(255)) << " " << c.direction);
        EXPECT_EQ(next_spectate_target(tracks, kT0, c.followed, c.direction), c.expected);
    }
    RemoteTracks only_dead;
    only_dead[3].push(sample(100, 0.0f, 0.0f, kT0, true));
    EXPECT_EQ(next_spectate_target(only_dead, kT0, 3, 1), std::nullopt);
    EXPECT_EQ(next_spectate_target({}, kT0, std::nullopt, 1), std::nullopt);
    // Slot 9 has a sample but is dead; slot 4 never had one.
    EXPECT_FALSE(followable_sample(tracks, 9, kT0));
    EXPECT_FALSE(followable_sample(tracks, 4, kT0));
    EXPECT_TRUE(followable_sample(tracks, 5, kT0));
}

TEST(RemoteEntity, ExtrapolatesAtMostAQuarterSecond) {
    struct Case {
        Clock::duration age;
        std::uint8_t kind;
        std::optional<float> x;
    };
    // x is 100 plus 100 per second of age: 0.1 s gives 110, 1 s is held to 0.25 s and gives 125, a
    // negative age counts as 0.
    const Case cases[] = {
        {100ms, 1, 110.0f},
        {1s, 1, 125.0f},
        {-1s, 2, 100.0f},
        {100ms, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        const RemoteEntity entity{kT0, 7, {100.0f, 0.0f, 0.0f}, {100.0f, 0.0f, 0.0f}, c.kind};
        const auto at = entity_draw_origin(entity, kT0 + c.age);
        ASSERT_EQ(at.has_value(), c.x.has_value());
        if (at) {
            EXPECT_FLOAT_EQ(at->x, *c.x);
        }
    }
}

}  // namespace
}  // namespace kr::engine
