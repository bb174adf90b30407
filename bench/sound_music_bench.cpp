// The music feeder's work on ten seconds of 44.1 kHz stereo Ogg streamed from disk: decoding
// quarter-second chunks through MusicDecoder and loading each into an OpenAL buffer, as each
// round of the "kr-music" thread does, beside libsndfile's own sf_readf_short over the same file.
// A loopback SoundSystem provides the OpenAL context.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include <AL/al.h>
#include <sndfile.h>

#include "sound/music.hpp"
#include "sound/sound.hpp"
#include "support/sound_writer.hpp"
#include "support/temp_tree.hpp"

namespace {

using kr::testsupport::SineSpec;
using kr::testsupport::SoundFormat;

// Two benchmarks push the same generated Ogg file through different read paths in chunks of 11025
// frames, so one pass over 441000 frames takes at least 40 reads. Both get the path from one
// shared fixture and reopen the file in each iteration, so opening is part of the measured cost.
// They finish in a common helper that turns the iteration count into a counter.
constexpr int kRate = 44100;
constexpr float kSeconds = 10.0f;
constexpr std::size_t kChunkFrames = kRate / 4;

// Members initialise in declaration order, so the tree must stay above the path whose initialiser
// writes into it.
struct Track {
    kr::testsupport::TempTree tree;
    std::filesystem::path path = tree.write(
        "ten.ogg",
        kr::testsupport::write_sine(
            SoundFormat::Ogg,
            SineSpec{.seconds = kSeconds, .frequency = 440.0f, .sample_rate = kRate, .channels = 2}));
};

const Track& track() {
    static const Track t;
    return t;
}

void report_real_time(benchmark::State& state) {
    // Inverting the rate gives seconds of processing per second of audio, so lower is faster: 5 ms
    // a pass gives 0.005 / 10 = 0.0005.
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FeedTenSecondsOgg(benchmark::State& state) {
    // Must come before alGenBuffers and outlive alDeleteBuffers, since both need a current
    // context.
    auto sound = kr::sound::SoundSystem::create(0, {.loopback = true}).value();
    std::array<ALuint, 4> buffers{};
    alGenBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
    std::vector<std::int16_t> pcm(kChunkFrames * 2);
    const auto total = static_cast<std::size_t>(kSeconds * kRate);
    for (auto _ : state) {
        auto decoder =
            kr::sound::MusicDecoder::open(kr::common::open_regular_file(track().path).value()).value();
        std::size_t fed = 0;
        for (std::size_t i = 0; fed < total; ++i) {
            const auto filled = decoder.fill(pcm);
            fed += filled.frames;
            // Frames are four bytes, two 16-bit channels, so a full chunk is 44100 bytes. OpenAL
            // copies the data, which lets the next round overwrite pcm.
            alBufferData(buffers[i % buffers.size()], AL_FORMAT_STEREO16, pcm.data(),
                         static_cast<ALsizei>(filled.frames * 4), decoder.sample_rate());
        }
        benchmark::DoNotOptimize(fed);
    }
    alDeleteBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
    report_real_time(state);
}
BENCHMARK(BM_FeedTenSecondsOgg)->Unit(benchmark::kMillisecond);

void BM_SndfileReadShortTenSecondsOgg(benchmark::State& state) {
    std::vector<short> pcm(kChunkFrames * 2);
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(track().path.c_str(), SFM_READ, &info);
        if (!file) {
            state.SkipWithError("sf_open failed");
            break;
        }
        sf_count_t read = 0;
        // The count is in frames, not samples, hence the doubled vector; zero ends the loop.
        while (const sf_count_t got =
                   sf_readf_short(file, pcm.data(), static_cast<sf_count_t>(kChunkFrames))) {
            read += got;
        }
        sf_close(file);
        benchmark::DoNotOptimize(read);
    }
    report_real_time(state);
}
BENCHMARK(BM_SndfileReadShortTenSecondsOgg)->Unit(benchmark::kMillisecond);

}  // namespace
