/*
 * Plays music through a loopback device, where the test itself renders the output and measures its
 * peaks. Rendering runs faster than real time, so the tests follow a play or a long render with
 * refill, which waits for a full feeder round; without it the source may have nothing queued.
 * Process figures from /proc check that the feeder sleeps without a track and that a long one
 * stays small in memory.
 */
#include "sound/music.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sound/sound.hpp"
#include "support/log_capture.hpp"
#include "support/sound_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::sound {
namespace {

using common::LogLevel;
using testsupport::SineSpec;
using testsupport::SoundFormat;
using testsupport::write_sine;

constexpr std::size_t kTenth = 4800;         // frames of the 48 kHz loopback
constexpr std::size_t kMusicBuffer = 12000;  // what one of the feeder's buffers holds

// Gives null after recording the failure, so each caller asserts the pointer before use.
std::shared_ptr<SoundSystem> loopback() {
    auto created = SoundSystem::create(64, {.loopback = true});
    if (!created) ADD_FAILURE() << to_string(created.error());
    return created ? created.value() : nullptr;
}

// The louder channel's peak over the given stretch of rendered frames.
float peak(const std::vector<std::int16_t>& out, std::size_t first_frame = 0) {
    // The span counts samples, two to a frame, hence the doubling.
    const auto peaks = testsupport::channel_peaks(std::span(out).subspan(first_frame * 2), 2);
    return std::max(peaks[0], peaks[1]);
}

// Lets the feeder refill after a render, as real time would.
void refill(SoundSystem& sound) { ASSERT_TRUE(sound.feed_music_for_test()); }

// The feeder thread's CPU time, from the kernel's per-thread accounting.
std::chrono::nanoseconds feeder_cpu_time() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Matches the name that the feeder thread gives itself at its start; a rename there must
        // be made here too.
        if (name != "kr-music") continue;
        std::ifstream schedstat(task.path() / "schedstat");
        std::int64_t on_cpu = 0;
        // The first field of schedstat is the time spent on the CPU, in nanoseconds.
        schedstat >> on_cpu;
        return std::chrono::nanoseconds(on_cpu);
    }
    ADD_FAILURE() << "no kr-music thread";
    return {};
}

// The resident size, in KiB.
std::int64_t resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The 6 skips the "VmRSS:" label; stoll then passes over the blanks and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    }
    return 0;
}

TEST(Music, RepeatsWithoutEndAndOutlivesAStarvedSource) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    ASSERT_TRUE(sound->play_music(write_sine(SoundFormat::Ogg)));  // 0.2 s
    refill(*sound);
    EXPECT_TRUE(sound->music_playing());
    // Half a second in, the track has started over twice.
    const auto out = sound->render(5 * kTenth);
    // Looks only at the last tenth, from 0.4 s on, where a 0.2 s track is in its third pass.
    EXPECT_GT(peak(out, 4 * kTenth), 0.4f);

    // Three seconds in one go play the queue dry; the feeder starts the source again.
    sound->render(30 * kTenth);
    // Only about a second is ever queued, so the source has stopped by now and must be started
    // anew, not just refilled.
    refill(*sound);
    EXPECT_TRUE(sound->music_playing());
    EXPECT_GT(peak(sound->render(kTenth)), 0.4f);

    sound->stop_music();
    EXPECT_FALSE(sound->music_playing());
    // OpenAL fades a stopped source out over a few samples, well within one buffer.
    const auto after = sound->render(kMusicBuffer);
    // Skips the first 1024 frames, about 21 ms, for the fade.
    EXPECT_LT(peak(after, 1024), 1e-3f);
    // A round with an empty slot must not bring the stopped track back.
    refill(*sound);
    EXPECT_LT(peak(sound->render(kTenth)), 1e-3f);
    sound->stop_music();  // no track: nothing happens
}

TEST(Music, UndecodableBytesLeaveThePlayingTrack) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    ASSERT_TRUE(sound->play_music(write_sine(SoundFormat::Ogg)));
    refill(*sound);
    // The decoder is opened before the slot is touched, so this failure must not disturb the tone
    // that is playing.
    const auto bad = sound->play_music(std::vector<std::uint8_t>(1000, 0x55));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), common::ErrorKind::Parse);
    EXPECT_THAT(bad.error().text(), testing::StartsWith("audio: décodage musique échoué: "));
    EXPECT_EQ(bad.error().text(), "audio: décodage musique échoué: Format not recognised.");
    EXPECT_TRUE(sound->music_playing());
    EXPECT_GT(peak(sound->render(kTenth)), 0.4f);
}

TEST(Music, TheSameBytesAgainStartOver) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    // A tenth of a second of tone, then silence to the end of the second.
    const auto track = write_sine(SoundFormat::Ogg, SineSpec{.seconds = 0.1f, .silence_after = 0.9f});
    ASSERT_TRUE(sound->play_music(track));
    refill(*sound);
    EXPECT_GT(peak(sound->render(kTenth), 0), 0.4f);
    // Leaves out the first 2400 frames, where the end of the tone may still ring on.
    EXPECT_LT(peak(sound->render(3 * kTenth), kTenth / 2), 0.01f);
    // The track is 0.4 s in and silent until 1 s, so a tone right after this call can only come
    // from a new start.
    ASSERT_TRUE(sound->play_music(track));
    refill(*sound);
    EXPECT_GT(peak(sound->render(kTenth)), 0.4f);
}

TEST(Music, MusicVolumeReachesTheTrackAndMasterWaitsForTheNext) {
    auto sound = loopback();
    ASSERT_TRUE(sound);
    ASSERT_TRUE(sound->play_music(write_sine(SoundFormat::Ogg)));
    refill(*sound);
    // The last half of each render, after OpenAL's gain ramp.
    const auto level = [&] {
        // Each reading plays a tenth of a second, and the refill after it keeps the queue from
        // running dry over the series.
        const float p = peak(sound->render(kTenth), kTenth / 2);
        refill(*sound);
        return p;
    };
    const float full = level();
    // The later checks are shares of `full`, and would pass on silence without this one.
    ASSERT_GT(full, 0.4f);
    sound->set_music_volume(0.5f);
    EXPECT_NEAR(level(), 0.5f * full, 0.02f);
    sound->set_master_volume(0.2f);
    // Unchanged on purpose: the master volume alone does not touch the gain of a playing track.
    EXPECT_NEAR(level(), 0.5f * full, 0.02f);
    // The same value again, but setting it recomputes the gain with the new master: 0.5 × 0.2 =
    // 0.1.
    sound->set_music_volume(0.5f);
    EXPECT_NEAR(level(), 0.1f * full, 0.01f);
    // A new track starts at music × master.
    ASSERT_TRUE(sound->play_music(write_sine(SoundFormat::Ogg)));
    refill(*sound);
    EXPECT_NEAR(level(), 0.1f * full, 0.01f);
}

TEST(Music, StereoIsKeptMonoDoubledAndMoreChannelsMixedDown) {
    struct Case {
        const char* name;
        int channels;
        std::vector<float> scale;
        float left;
        float right;
    };
    // The fixture's sine is at half scale.
    const Case cases[] = {
        {"mono", 1, {}, 0.5f, 0.5f},
        {"stereo", 2, {1.0f, 0.25f}, 0.5f, 0.125f},
        {"three channels", 3, {1.0f, 0.0f, 0.5f}, 0.375f, 0.125f},
    };
    // One system serves all rows; each play replaces the track before it.
    auto sound = loopback();
    ASSERT_TRUE(sound);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SineSpec spec{.seconds = 0.5f, .channels = c.channels, .channel_scale = c.scale};
        ASSERT_TRUE(sound->play_music(write_sine(SoundFormat::Wav, spec)));
        refill(*sound);
        const auto out = sound->render(kTenth);
        // The offset counts samples, not frames: 4800 samples are 2400 stereo frames, the first
        // half of the render. In the three-channel row the third channel peaks at 0.25, so the
        // left is (0.5 + 0.25) / 2 = 0.375 and the right (0 + 0.25) / 2 = 0.125.
        const auto peaks = testsupport::channel_peaks(std::span(out).subspan(kTenth), 2);
        EXPECT_NEAR(peaks[0], c.left, 2e-3f);
        EXPECT_NEAR(peaks[1], c.right, 2e-3f);
    }
}

TEST(Music, AnEmptyTrackStopsAndTheFeederSleeps) {
    testsupport::LogCapture log(LogLevel::Info);
    auto sound = loopback();
    ASSERT_TRUE(sound);
    // A valid file with no frames: the play succeeds, and only the feeder finds out that a pass
    // from the start gives nothing.
    ASSERT_TRUE(sound->play_music(write_sine(SoundFormat::Wav, SineSpec{.seconds = 0.0f})));
    refill(*sound);
    EXPECT_TRUE(log.contains(LogLevel::Warn, "music: piste vide, arrêtée"));
    EXPECT_FALSE(sound->music_playing());
    const auto before = feeder_cpu_time();
    // With a track, the feeder would wake about six times in this span; without one it waits with
    // no timeout, so its CPU time should hardly move.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(feeder_cpu_time() - before, std::chrono::milliseconds(5));
}

TEST(PlayMusicFile, LogsEveryOutcome) {
    testsupport::TempTree tree;
    const auto missing = tree.path("none.ogg");
    const auto folder = tree.make_dir("folder.ogg");
    const bool have_fifo = tree.make_fifo("pipe.ogg");
    const auto junk = tree.write("junk.ogg", "this is no music");
    const auto flac = tree.write("good.flac", write_sine(SoundFormat::Flac));
    const auto mp3 = tree.write("good.mp3", write_sine(SoundFormat::Mp3));
    struct Case {
        std::string path;
        bool with_sound;
        bool started;
        LogLevel level;
        std::string line;
    };
    // The first row pairs a good file with no sound system, so the warning can only come from the
    // missing system. The others fail at opening, then at decoding, or start.
    std::vector<Case> cases{
        {flac.string(), false, false, LogLevel::Warn, "music: audio non initialisé"},
        {missing.string(), true, false, LogLevel::Warn,
         "music: impossible de lire `" + missing.string() + "`: No such file or directory (os error 2)"},
        {folder.string(), true, false, LogLevel::Warn,
         "music: impossible de lire `" + folder.string() + "`: Is a directory (os error 21)"},
        {junk.string(), true, false, LogLevel::Warn,
         "music: échec lecture `" + junk.string() +
             "`: parse: audio: décodage musique échoué: Format not recognised."},
        {flac.string(), true, true, LogLevel::Info, "music: now playing `" + flac.string() + "`"},
        {mp3.string(), true, true, LogLevel::Info, "music: now playing `" + mp3.string() + "`"},
    };
    // Opened without blocking, so no writer is waited for.
    if (have_fifo) {
        const std::string fifo = tree.path("pipe.ogg").string();
        cases.push_back({fifo, true, false, LogLevel::Warn,
                         "music: impossible de lire `" + fifo + "`: not a regular file"});
    }
    auto sound = loopback();
    ASSERT_TRUE(sound);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Clears the track of the row before, so that music_playing below speaks of this row
        // alone.
        sound->stop_music();
        testsupport::LogCapture log(LogLevel::Info);
        EXPECT_EQ(play_music_file(c.with_sound ? sound.get() : nullptr, c.path), c.started);
        // Compares the whole log, so a second line would fail the test as well as a wrong one.
        EXPECT_EQ(log.lines(), (std::vector<testsupport::LogLine>{{c.level, "kr_sound", c.line}}));
        // The source starts in the feeder's round, not in the play call, so the state is read
        // after it.
        refill(*sound);
        EXPECT_EQ(sound->music_playing(), c.started);
        if (c.started) {
            EXPECT_GT(peak(sound->render(kTenth)), 0.4f);
        }
    }
}

TEST(PlayMusicFile, StreamsALongTrackInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
    testsupport::TempTree tree;
    // Ten minutes; decoded whole they would take 26 MB.
    const auto path = tree.write(
        "long.ogg",
        write_sine(SoundFormat::Ogg, SineSpec{.seconds = 600.0f, .sample_rate = 11025, .channels = 2}));
    auto sound = loopback();
    ASSERT_TRUE(sound);
    // Taken after the file is written and the system made, so neither counts towards the growth.
    const std::int64_t before = resident_kib();
    ASSERT_TRUE(play_music_file(sound.get(), path.string()));
    std::int64_t most = before;
    constexpr std::size_t kStep = 5 * kTenth;
    // Runs for 610 s of sound, past the end at 600 s, so the return to the start is measured too.
    // Steps of half a second stay within the second that is queued.
    for (std::size_t played = 0; played < 610 * 10 * kTenth; played += kStep) {
        sound->render(kStep);
        refill(*sound);
        most = std::max(most, resident_kib());
    }
    EXPECT_TRUE(sound->music_playing());
    // The limit is 16 MiB, in KiB like the readings: below the size of the decoded track, with
    // room for the decoder and the mixer.
    EXPECT_LT(most - before, 16 * 1024);
}

}  // namespace
}  // namespace kr::sound
