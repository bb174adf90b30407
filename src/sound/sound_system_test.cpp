/*
 * Exercises a loopback SoundSystem end to end: a test creates a system, registers a generated sine
 * under a path, plays it once or as a loop, then checks counters or the peaks of what render
 * returns. Playback moves on through render, and finished one-shots hold their slots until update
 * runs, so the order of those two calls matters throughout. Expected levels come from
 * channel_gains, scaled by the sine's half amplitude, or from worked numbers. Creation fails while
 * another system is alive, so a test has to let go of its system before the next one starts.
 */
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "sound/sound.hpp"
#include "support/log_capture.hpp"
#include "support/sound_writer.hpp"

namespace kr::sound {
namespace {

using testsupport::channel_peaks;
using testsupport::SoundFormat;

// With the right ear toward -Y, a source at +Y is heard on the left, which is how the positions in
// these tests are to be read.
constexpr glm::vec3 kRight{0.0f, -1.0f, 0.0f};
// Counted in frames: 4800 at the 48000 Hz checked in the first test.
constexpr std::size_t kTenthOfASecond = 4800;

// Returns null after recording the failure, because gtest's fatal assertions cannot be used in a
// function that returns a value. Callers must test the pointer before using it.
std::shared_ptr<SoundSystem> loopback(std::size_t channels = 64) {
    auto created = SoundSystem::create(channels, {.loopback = true});
    if (!created) ADD_FAILURE() << to_string(created.error());
    return created ? created.value() : nullptr;
}

// The bytes come from write_sine, not from disk, so path serves purely as the name under which the
// sound is registered. On failure the test is marked failed and a default handle is returned, so
// the caller carries on.
SoundHandle register_sine(SoundSystem& sound, const std::string& path,
                          SoundFormat format = SoundFormat::Wav) {
    auto handle = sound.register_sound(path, testsupport::write_sine(format));
    if (!handle) ADD_FAILURE() << to_string(handle.error());
    return handle ? handle.value() : SoundHandle{};
}

// Renders until every one-shot has played out, then frees the slots.
void play_out(SoundSystem& sound) {
    // 14400 frames, 0.3 s, have to outlast the fixture. Rendering comes first, since update frees
    // slots whose sound has already ended.
    sound.render(3 * kTenthOfASecond);
    sound.update();
}

TEST(SoundSystem, PlacesEachEarAsTheLawSays) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->sample_rate(), 48000);
    EXPECT_EQ(sound->renderer_name(), "OpenAL Soft");
    const SoundHandle sine = register_sine(*sound, "sound/sine.wav");
    sound->set_listener({0, 0, 0}, kRight);
    // The source sits on the listener, to its left, to its right, and then 300 units away at right
    // angles to the ear axis, so balance and distance are tested apart.
    const glm::vec3 positions[] = {{0, 0, 0}, {0, 50, 0}, {0, -50, 0}, {300, 0, 0}};
    for (const glm::vec3 pos : positions) {
        SCOPED_TRACE(testing::Message() << pos.x << " " << pos.y);
        const PlayParams params{pos, 64.0f, 2048.0f, 1.0f, 3};
        ASSERT_TRUE(sound->play_3d(sine, params));
        const auto peaks = channel_peaks(sound->render(kTenthOfASecond), 2);
        // The expectation uses the library's own gain function, so this checks that the mixer
        // applies those gains, not that the formula itself is right.
        const EarGains want = channel_gains(params, {0, 0, 0}, kRight, 1.0f);
        // The fixture is a half-scale sine.
        EXPECT_NEAR(peaks[0], 0.5f * want.left, 1e-3f);
        EXPECT_NEAR(peaks[1], 0.5f * want.right, 1e-3f);
        // Without this the sine from one position would still sound in the next measurement and
        // raise its peaks.
        play_out(*sound);
    }
}

TEST(SoundSystem, StealsOnlyForAStrictlyHigherPriority) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    const SoundHandle sine = register_sine(*sound, "sound/sine.wav");
    const PlayParams p3{{10, 0, 0}, 64, 2048, 1.0f, 3};
    // Fills the 64 slots with priority 3, so the next request can succeed only by taking over a
    // busy one.
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(sound->play_3d(sine, p3)) << i;
    EXPECT_EQ(sound->busy_channels(), 64u);
    // An equal priority does not steal: 3 against 3 is refused.
    EXPECT_FALSE(sound->play_3d(sine, p3));

    PlayParams p4 = p3;
    p4.priority = 4;
    EXPECT_TRUE(sound->play_3d(sine, p4));
    // The steal took channel 0 and left channel 1 at priority 3.
    EXPECT_EQ(sound->channel_priority(0), std::optional<std::uint8_t>(4));
    EXPECT_EQ(sound->channel_priority(1), std::optional<std::uint8_t>(3));

    // Played out but not yet freed: the slots still count.
    sound->render(3 * kTenthOfASecond);
    EXPECT_EQ(sound->busy_channels(), 64u);
    EXPECT_FALSE(sound->play_3d(sine, p3));
    // Freeing happens here and not in render, which is why the same request fails just before this
    // call and succeeds after it.
    sound->update();
    EXPECT_EQ(sound->busy_channels(), 0u);
    EXPECT_TRUE(sound->play_3d(sine, p3));
}

TEST(SoundSystem, RefusesInaudibleOneShots) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    const SoundHandle sine = register_sine(*sound, "sound/sine.wav");
    sound->set_listener({0, 0, 0}, kRight);
    // The 64 channels are free and the priority is 5, so a refusal here cannot come from a lack of
    // slots. 1800 units is still under the 2048 passed in, yet it already counts as inaudible.
    EXPECT_FALSE(sound->play_3d(sine, {{1800, 0, 0}, 64, 2048, 1.0f, 5}));
    // A NaN position must be refused as well, although ordinary comparisons with NaN are false and
    // could let it slip past a threshold.
    EXPECT_FALSE(sound->play_3d(sine, {{NAN, 0, 0}, 64, 2048, 1.0f, 5}));
    // At zero master volume even a source on top of the listener is inaudible, and no slot is
    // spent on it.
    sound->set_master_volume(0.0f);
    EXPECT_FALSE(sound->play_3d(sine, {{0, 0, 0}, 64, 2048, 1.0f, 5}));
    EXPECT_EQ(sound->busy_channels(), 0u);
}

TEST(SoundSystem, WithoutChannelsOnlyLoopsPlay) {
    auto sound = loopback(0);
    ASSERT_TRUE(sound);
    const SoundHandle sine = register_sine(*sound, "sound/sine.wav");
    sound->set_listener({0, 0, 0}, kRight);
    // Both ends of the 8-bit priority range are tried: with no slots there is nothing to steal,
    // even at 255.
    for (std::uint8_t priority : {0, 3, 255})
        EXPECT_FALSE(sound->play_3d(sine, {{0, 0, 0}, 64, 2048, 1.0f, priority}));
    // Loops do not draw on the one-shot channels, so this one starts although the system was
    // created with none.
    ASSERT_TRUE(sound->play_3d_loop(sine, {{0, 0, 0}, 96, 1200, 0.6f, 0}));
    const auto peaks = channel_peaks(sound->render(kTenthOfASecond), 2);
    // Worked by hand instead of through channel_gains: 0.5 amplitude × 0.6 × 0.75 gives 0.225 in
    // both ears for a centred source.
    EXPECT_NEAR(peaks[0], 0.5f * 0.6f * 0.75f, 1e-3f);
    EXPECT_NEAR(peaks[1], 0.5f * 0.6f * 0.75f, 1e-3f);
}

TEST(SoundSystem, LoopsFollowTheListener) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    const SoundHandle sine = register_sine(*sound, "sound/sine.wav");
    sound->set_listener({0, 0, 0}, kRight);
    const PlayParams speaker{{0, 50, 0}, 96, 1200, 0.6f, 0};
    const auto id = sound->play_3d_loop(sine, speaker);
    ASSERT_TRUE(id);

    struct Step {
        const char* what;
        glm::vec3 origin;
        glm::vec3 right;
    };
    // The steps run in sequence on one loop. The last checks that a loop silenced by distance is
    // kept and becomes audible again when the listener returns.
    const Step steps[] = {
        {"speaker on the left", {0, 0, 0}, kRight},
        {"turned round", {0, 0, 0}, -kRight},
        {"walked 400 units away", {400, 50, 0}, kRight},
        {"out of range", {5000, 0, 0}, kRight},
        {"back", {0, 0, 0}, kRight},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        sound->set_listener(step.origin, step.right);
        sound->update();
        // The first frames still ramp from the previous gains.
        sound->render(kTenthOfASecond);
        const auto peaks = channel_peaks(sound->render(kTenthOfASecond), 2);
        const EarGains want = channel_gains(speaker, step.origin, step.right, 1.0f);
        EXPECT_NEAR(peaks[0], 0.5f * want.left, 1e-3f);
        EXPECT_NEAR(peaks[1], 0.5f * want.right, 1e-3f);
    }

    sound->stop_loop(*id + 1000);  // unknown: nothing happens
    EXPECT_EQ(sound->loop_count(), 1u);
    sound->stop_loop(*id);
    EXPECT_EQ(sound->loop_count(), 0u);
    // This block is discarded so that the sound's tail is not measured; the next one must be
    // silent.
    sound->render(kTenthOfASecond);
    const auto peaks = channel_peaks(sound->render(kTenthOfASecond), 2);
    EXPECT_LT(std::fmax(peaks[0], peaks[1]), 1e-3f);
}

TEST(SoundSystem, CountersWrapPastZero) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    // Puts both the handle counter and the loop counter at their last value, so the next
    // registration and the next loop each cross the wrap.
    sound->set_counters_for_test(UINT32_MAX, UINT32_MAX);
    const SoundHandle last = register_sine(*sound, "sound/a.wav");
    const SoundHandle first = register_sine(*sound, "sound/b.wav");
    EXPECT_EQ(last.value, UINT32_MAX);
    // The number after UINT32_MAX is 1: zero is skipped, and a later test relies on SoundHandle{0}
    // being unknown.
    EXPECT_EQ(first.value, 1u);
    const PlayParams params{{0, 0, 0}, 96, 1200, 0.6f, 0};
    EXPECT_EQ(sound->play_3d_loop(last, params), std::optional<std::uint32_t>(UINT32_MAX));
    EXPECT_EQ(sound->play_3d_loop(last, params), std::optional<std::uint32_t>(1));

    // Reused numbers replace what was there.
    sound->set_counters_for_test(1, 1);
    const SoundHandle again = register_sine(*sound, "sound/c.wav");
    EXPECT_EQ(again.value, 1u);
    // c.wav takes handle 1 from b.wav, so the bank still holds two sounds, a.wav and c.wav, and
    // the path b.wav is forgotten.
    EXPECT_EQ(sound->bank_size(), 2u);
    EXPECT_EQ(sound->registered("sound/b.wav"), std::nullopt);
    EXPECT_EQ(sound->registered("sound/c.wav"), std::optional<SoundHandle>(again));
    EXPECT_EQ(sound->play_3d_loop(again, params), std::optional<std::uint32_t>(1));
    // The new loop replaces the old loop 1, leaving ids UINT32_MAX and 1.
    EXPECT_EQ(sound->loop_count(), 2u);
}

TEST(SoundSystem, RegistersAPathOnce) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    const SoundHandle a = register_sine(*sound, "sound/a.wav");
    // The path decides, not the content: Ogg bytes under a known path return the existing handle
    // and the bank does not grow.
    const SoundHandle b = register_sine(*sound, "sound/a.wav", SoundFormat::Ogg);
    EXPECT_EQ(a, b);
    EXPECT_EQ(sound->bank_size(), 1u);
    EXPECT_NE(register_sine(*sound, "sound/b.ogg", SoundFormat::Ogg), a);
    EXPECT_EQ(sound->bank_size(), 2u);

    // Sixty-four bytes of 7 match no sound format. The failed decode must leave no entry behind,
    // hence the unchanged bank size below.
    const auto bad = sound->register_sound("sound/bad.wav", std::vector<std::uint8_t>(64, 7));
    ASSERT_FALSE(bad);
    EXPECT_EQ(to_string(bad.error()),
              "parse: audio: décodage de 'sound/bad.wav' échoué: Format not recognised.");
    EXPECT_EQ(sound->bank_size(), 2u);
}

TEST(SoundSystem, WarnsOnlyForAnUnknownOneShot) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    testsupport::LogCapture log;
    EXPECT_FALSE(sound->play_3d(SoundHandle{0}, {{0, 0, 0}, 64, 2048, 1.0f, 5}));
    EXPECT_EQ(sound->play_3d_loop(SoundHandle{7}, {{0, 0, 0}, 64, 2048, 1.0f, 5}), std::nullopt);
    // Comparing the whole list also proves that the unknown loop handle 7 was refused without a
    // log line.
    EXPECT_EQ(log.texts("kr_sound"), std::vector<std::string>{"audio: handle SoundHandle(0) inconnu"});
}

TEST(SoundSystem, ClampsVolumes) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    struct Case {
        float set;
        float want;
    };
    // Values are held to 0..1 and NaN becomes 0. The comparisons can be exact because a value is
    // either kept as given or replaced by a bound.
    const Case cases[] = {{0.8f, 0.8f}, {2.0f, 1.0f}, {-1.0f, 0.0f}, {NAN, 0.0f}};
    for (const auto& c : cases) {
        sound->set_master_volume(c.set);
        sound->set_music_volume(c.set);
        EXPECT_EQ(sound->master_volume(), c.want) << c.set;
        EXPECT_EQ(sound->music_volume(), c.want) << c.set;
    }
}

TEST(SoundSystem, OneAtATime) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    const auto second = SoundSystem::create(64, {.loopback = true});
    ASSERT_FALSE(second);
    EXPECT_EQ(to_string(second.error()), "audio: init échouée (SoundSystem: un système son existe déjà)");
    // Dropping this pointer destroys the first system, after which creation succeeds again.
    sound.reset();
    EXPECT_TRUE(SoundSystem::create(64, {.loopback = true}));
}

}  // namespace
}  // namespace kr::sound
