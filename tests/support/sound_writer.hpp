#pragma once
// Sound fixtures: a sine written in memory through libsndfile as WAV, Ogg Vorbis, FLAC or MP3
// (behind an ID3v2 tag),
// and a reader for the WAV files OpenAL Soft's wave back end writes (WAVE_FORMAT_EXTENSIBLE,
// which common readers refuse).
//
//   auto wav = write_sine(SoundFormat::Wav);   // 0.2 s of 1 kHz at half scale, 48 kHz mono
//   auto out = read_wave_file(build / "out.wav");   // then channel_peaks(out->samples, 2)
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace kr::testsupport {

// Aiff is one that the engine refuses.
enum class SoundFormat { Wav, Ogg, Flac, Mp3, Aiff };

struct SineSpec {
    float seconds = 0.2f;
    float frequency = 1000.0f;
    float amplitude = 0.5f;  // of full scale
    int sample_rate = 48000;
    int channels = 1;
    std::vector<float> channel_scale{};  // per channel; empty: every channel carries the sine as is
    float silence_after = 0.0f;          // seconds of silence after the sine
};

std::vector<std::uint8_t> write_sine(SoundFormat format, const SineSpec& spec = {});

// 16-bit PCM, interleaved.
struct WaveFile {
    int channels = 0;
    int sample_rate = 0;
    std::vector<std::int16_t> samples;
};

// Reads a 16-bit PCM RIFF/WAVE file, plain or extensible; none when it is not one.
std::optional<WaveFile> read_wave(std::span<const std::uint8_t> bytes);
std::optional<WaveFile> read_wave_file(const std::filesystem::path& path);

// The largest |sample| of each channel, as a fraction of full scale (32767).
std::vector<float> channel_peaks(std::span<const std::int16_t> interleaved, int channels);

}  // namespace kr::testsupport
