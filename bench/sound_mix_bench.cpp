// The sound system on the loopback device with 64 one-shot voices and 16 loops: mixing one
// second, one `update`, and one `play_3d` into a free slot, each beside the bare OpenAL calls it
// makes (the Bare* benchmarks run those calls on sources of their own). One SoundSystem exists
// at a time, so each benchmark builds its own.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alext.h>

#include "sound/sound.hpp"
#include "support/sound_writer.hpp"

namespace {

using kr::sound::PlayParams;
using kr::sound::SoundHandle;
using kr::sound::SoundSystem;
using kr::testsupport::SineSpec;
using kr::testsupport::SoundFormat;

constexpr int kVoices = 64;
constexpr int kLoops = 16;
constexpr int kRate = 48000;

const SineSpec kOneSecond{1.0f, 1000.0f, 0.5f, kRate, 1, {}};
const SineSpec kOneMillisecond{0.001f, 1000.0f, 0.5f, kRate, 1, {}};

PlayParams voice_at(int i) {
    return {{100.0f + 5.0f * static_cast<float>(i), 20.0f * static_cast<float>(i % 8 - 4), 0.0f},
            64,
            2048,
            1.0f,
            3};
}

struct Scene {
    std::shared_ptr<SoundSystem> sound;
    SoundHandle sine;
};

// The system with `voices` slots, the sound of `spec` registered, and 16 loops around.
Scene scene(std::size_t voices, const SineSpec& spec) {
    Scene s;
    s.sound = SoundSystem::create(voices, {.loopback = true}).value();
    s.sine = s.sound->register_sound("sine.wav", kr::testsupport::write_sine(SoundFormat::Wav, spec)).value();
    s.sound->set_listener({0, 0, 0}, {0, -1, 0});
    for (int i = 0; i < kLoops; ++i) {
        s.sound->play_3d_loop(s.sine,
                              {{200.0f * static_cast<float>(i % 4), 150.0f * static_cast<float>(i / 4), 0.0f},
                               96,
                               1200,
                               0.6f,
                               0});
    }
    return s;
}

// Plays into every slot; returns how many started.
int fill(Scene& s) {
    int started = 0;
    for (int i = 0; i < kVoices; ++i) started += s.sound->play_3d(s.sine, voice_at(i)) ? 1 : 0;
    return started;
}

// Own sources for the bare calls, each pair playing the sound as the system would.
struct BareSources {
    std::vector<ALuint> ids;
    ALuint buffer = 0;

    BareSources(std::size_t count, const SineSpec& spec, bool looping) : ids(count) {
        const auto wav = kr::testsupport::read_wave(kr::testsupport::write_sine(SoundFormat::Wav, spec));
        std::vector<std::int16_t> stereo(wav->samples.size() * 2, 0);
        for (std::size_t i = 0; i < wav->samples.size(); ++i) stereo[i * 2] = wav->samples[i];
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_STEREO16, stereo.data(), static_cast<ALsizei>(stereo.size() * 2),
                     kRate);
        alGenSources(static_cast<ALsizei>(count), ids.data());
        for (const ALuint id : ids) {
            alSourcei(id, AL_SOURCE_RELATIVE, AL_TRUE);
            alSourcei(id, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
            alSourcei(id, AL_BUFFER, static_cast<ALint>(buffer));
            alSourcei(id, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
        }
    }
    ~BareSources() {
        alDeleteSources(static_cast<ALsizei>(ids.size()), ids.data());
        alDeleteBuffers(1, &buffer);
    }
    void play_pairs() {
        for (std::size_t i = 0; i + 1 < ids.size(); i += 2) alSourcePlayv(2, &ids[i]);
    }
};

void BM_Mix1s(benchmark::State& state) {
    Scene s = scene(kVoices, kOneSecond);
    for (auto _ : state) {
        state.PauseTiming();
        s.sound->update();  // the previous second played every voice out
        if (fill(s) != kVoices) state.SkipWithError("a play found no free slot");
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.sound->render(kRate));
    }
}
BENCHMARK(BM_Mix1s)->Unit(benchmark::kMillisecond);

void BM_Update(benchmark::State& state) {
    Scene s = scene(kVoices, kOneSecond);
    fill(s);
    float x = 0.0f;
    for (auto _ : state) {
        s.sound->set_listener({x, 0, 0}, {0, -1, 0});
        s.sound->update();
        x = x > 100.0f ? 0.0f : x + 1.0f;
    }
}
BENCHMARK(BM_Update);

void BM_BareUpdateCalls(benchmark::State& state) {
    Scene s = scene(0, kOneSecond);  // the context, and no sources of its own but the loops'
    BareSources voices(2 * kVoices, kOneSecond, false);
    BareSources loops(2 * kLoops, kOneSecond, true);
    voices.play_pairs();
    float gain = 0.5f;
    for (auto _ : state) {
        ALint playing = 0;
        for (const ALuint id : voices.ids) {
            ALint st = 0;
            alGetSourcei(id, AL_SOURCE_STATE, &st);
            playing += st == AL_PLAYING;
        }
        alDeferUpdatesSOFT();
        for (const ALuint id : loops.ids) alSourcef(id, AL_GAIN, gain);
        alProcessUpdatesSOFT();
        gain = gain > 0.9f ? 0.1f : gain + 0.01f;
        benchmark::DoNotOptimize(playing);
    }
}
BENCHMARK(BM_BareUpdateCalls);

void BM_Play3dFreeSlot(benchmark::State& state) {
    Scene s = scene(kVoices, kOneMillisecond);
    std::int64_t started = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.sound->render(128);  // every voice plays out
        s.sound->update();
        state.ResumeTiming();
        started += fill(s);
    }
    state.SetItemsProcessed(state.iterations() * kVoices);
    if (started != state.iterations() * kVoices) state.SkipWithError("a play found no free slot");
}
BENCHMARK(BM_Play3dFreeSlot);

void BM_BareSourcePlayv(benchmark::State& state) {
    Scene s = scene(0, kOneMillisecond);
    BareSources voices(2 * kVoices, kOneMillisecond, false);
    for (auto _ : state) {
        state.PauseTiming();
        s.sound->render(128);
        state.ResumeTiming();
        voices.play_pairs();
    }
    state.SetItemsProcessed(state.iterations() * kVoices);
}
BENCHMARK(BM_BareSourcePlayv);

}  // namespace
