/*
 * Checks the sound decoder on tones that the test support writes in memory, with no audio device.
 * The DecodeMono tests send whole sounds through decode_mono and compare rate, length and loudest
 * sample, or the exact error text. The SoundReader test pulls interleaved frames through read
 * instead. The figures follow from the default tone: 0.2 s at 48 kHz is 9600 frames, at half of
 * full scale.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "sound/decode.hpp"
#include "support/sound_writer.hpp"

// libsndfile 1.2.0 leaks libvorbis's header state when an Ogg stream ends inside its headers (the
// truncated-file case below); sanitizer builds would otherwise fail on it.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

namespace kr::sound {
namespace {

using testsupport::SineSpec;
using testsupport::SoundFormat;

// The largest magnitude as a share of full scale: a sample of -16384 gives 16384 / 32767, about
// 0.5. A sound without samples gives 0.
float peak(const MonoSound& mono) {
    std::int16_t p = 0;
    for (const std::int16_t s : mono.samples)
        p = std::max<std::int16_t>(p, static_cast<std::int16_t>(std::abs(s)));
    return static_cast<float>(p) / 32767.0f;
}

TEST(DecodeMono, ReadsEveryTakenFormatFromMemory) {
    struct Case {
        const char* what;
        SoundFormat format;
        SineSpec spec;
        float peak;
        float peak_tolerance;
    };
    // The expected peak is the mean over the channels of a half-scale tone: {1, 0} gives (0.5 + 0)
    // / 2 = 0.25, {1, -1} gives 0, and three of six channels give 1.5 / 6 = 0.25. Vorbis and MP3
    // get a wider tolerance because they do not give back the exact samples.
    const Case cases[] = {
        {"wav", SoundFormat::Wav, SineSpec{}, 0.5f, 1e-3f},
        {"ogg vorbis", SoundFormat::Ogg, SineSpec{}, 0.5f, 0.05f},
        {"flac", SoundFormat::Flac, SineSpec{}, 0.5f, 1e-3f},
        {"mp3", SoundFormat::Mp3, SineSpec{}, 0.5f, 0.05f},
        {"44.1 kHz keeps its rate", SoundFormat::Wav, {0.2f, 1000.0f, 0.5f, 44100, 1, {}}, 0.5f, 2e-3f},
        {"stereo averaged", SoundFormat::Wav, {0.2f, 1000.0f, 0.5f, 48000, 2, {1.0f, 0.0f}}, 0.25f, 1e-3f},
        {"opposed channels cancel",
         SoundFormat::Flac,
         {0.2f, 1000.0f, 0.5f, 48000, 2, {1.0f, -1.0f}},
         0.0f,
         1e-3f},
        {"six channels", SoundFormat::Wav, {0.2f, 1000.0f, 0.5f, 48000, 6, {1, 1, 1, 0, 0, 0}}, 0.25f, 1e-3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = testsupport::write_sine(c.format, c.spec);
        // The .wav name goes with each format, so a decoder that went by the name would fail here.
        const auto mono = decode_mono(bytes, "sound/test.wav");
        ASSERT_TRUE(mono) << to_string(mono.error());
        EXPECT_EQ(mono.value().sample_rate, c.spec.sample_rate);
        const auto frames = static_cast<double>(mono.value().samples.size());
        // Lossy codecs pad their frames; the length stays within a few milliseconds.
        EXPECT_NEAR(frames / c.spec.sample_rate, c.spec.seconds, 0.06);
        EXPECT_NEAR(peak(mono.value()), c.peak, c.peak_tolerance);
    }
}

TEST(DecodeMono, NamesWhatItRefuses) {
    const auto aiff = testsupport::write_sine(SoundFormat::Aiff);
    const std::vector<std::uint8_t> garbage(300, 0x5a);
    const auto wav = testsupport::write_sine(SoundFormat::Wav);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint64_t max_frames;
        std::string error;
    };
    const Case cases[] = {
        {"garbage", garbage, kMaxSoundFrames,
         "parse: audio: décodage de 'a.wav' échoué: Format not recognised."},
        {"empty", {}, kMaxSoundFrames, "parse: audio: décodage de 'a.wav' échoué: Format not recognised."},
        {"a format libsndfile knows", aiff, kMaxSoundFrames,
         "parse: audio: décodage de 'a.wav' échoué: format non pris en charge (AIFF (Apple/SGI))"},
        {"past the frame cap", wav, 9599, "parse: audio: son trop long: a.wav (9600 trames)"},
    };
    for (const auto& c : cases) {
        const auto mono = decode_mono(c.bytes, "a.wav", c.max_frames);
        ASSERT_FALSE(mono) << c.what;
        EXPECT_EQ(to_string(mono.error()), c.error) << c.what;
    }
    // The cap is inclusive: 9600 frames pass a limit of 9600, while 9599 in the table refuses
    // them.
    EXPECT_TRUE(decode_mono(wav, "a.wav", 9600)) << "exactly at the cap";
}

TEST(DecodeMono, KeepsWhatATruncatedFileHolds) {
    for (const auto format : {SoundFormat::Wav, SoundFormat::Ogg, SoundFormat::Flac, SoundFormat::Mp3}) {
        auto bytes = testsupport::write_sine(format);
        bytes.resize(bytes.size() / 2);
        const auto mono = decode_mono(bytes, "cut");
        // Either a shorter sound or a clean refusal; never more than the whole.
        if (mono) {
            // The 2048 spare frames leave room for codec padding.
            EXPECT_LE(mono.value().samples.size(), 9600u + 2048u) << static_cast<int>(format);
        }
    }
}

TEST(SoundReader, StreamsInterleavedFrames) {
    const auto bytes =
        testsupport::write_sine(SoundFormat::Flac, SineSpec{0.2f, 1000.0f, 0.5f, 48000, 2, {1.0f, 0.5f}});
    auto reader = SoundReader::open(bytes);
    ASSERT_TRUE(reader) << to_string(reader.error());
    EXPECT_EQ(reader.value().channels(), 2);
    EXPECT_EQ(reader.value().frames(), 9600u);
    std::vector<std::int16_t> chunk(1000);  // 500 frames a read
    std::size_t total = 0;
    std::int16_t left = 0;
    std::int16_t right = 0;
    // Nineteen reads of 500 frames and one of 100 make 9600. A read error also gives 0 and ends
    // the loop, so the total checked below is what tells a complete stream from a broken one.
    while (const std::size_t got = reader.value().read(chunk)) {
        for (std::size_t f = 0; f < got; ++f) {
            left = std::max(left, chunk[f * 2]);
            right = std::max(right, chunk[f * 2 + 1]);
        }
        total += got;
    }
    EXPECT_EQ(total, 9600u);
    // The channel scales are 1.0 and 0.5 on a half-scale tone, so swapped or blended channels
    // would show here.
    EXPECT_NEAR(left / 32767.0, 0.5, 1e-3);
    EXPECT_NEAR(right / 32767.0, 0.25, 1e-3);
}

}  // namespace
}  // namespace kr::sound
