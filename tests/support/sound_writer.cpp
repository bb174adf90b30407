/*
 * Produces encoded sine waves and measures the level of WAV output. write_sine() computes float
 * frames slice by slice and gives them to libsndfile, which encodes them through MemoryFile's
 * callbacks into a byte vector, with no file on disk. In the other direction, read_wave_file()
 * loads a file for read_wave(), which walks the RIFF chunks by hand, and channel_peaks() reduces
 * the interleaved samples to one number per channel.
 */
#include "support/sound_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

#include <sndfile.h>

namespace kr::testsupport {

namespace {

// A growing in-memory file for libsndfile's writer.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    sf_count_t position = 0;

    static sf_count_t length(void* user) { return static_cast<sf_count_t>(self(user).bytes.size()); }
    // Offsets count from the start unless whence says current position or end. A result below zero
    // becomes 0; one past the end is kept, and the next write fills the gap.
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        auto& f = self(user);
        const sf_count_t base = whence == SEEK_CUR   ? f.position
                                : whence == SEEK_END ? static_cast<sf_count_t>(f.bytes.size())
                                                     : 0;
        f.position = std::max<sf_count_t>(0, base + offset);
        return f.position;
    }
    static sf_count_t read(void* out, sf_count_t count, void* user) {
        auto& f = self(user);
        const sf_count_t left = static_cast<sf_count_t>(f.bytes.size()) - f.position;
        const sf_count_t n = std::clamp<sf_count_t>(count, 0, left);
        if (n > 0) std::memcpy(out, f.bytes.data() + f.position, static_cast<std::size_t>(n));
        f.position += n;
        return n;
    }
    static sf_count_t write(const void* in, sf_count_t count, void* user) {
        auto& f = self(user);
        // Overwrites in place and grows only past the end: 4 bytes written at position 0 of a
        // 100-byte file leave it at 100. The library needs this to go back and patch sizes into a
        // header.
        const auto end = static_cast<std::size_t>(f.position + count);
        if (f.bytes.size() < end) f.bytes.resize(end);
        std::memcpy(f.bytes.data() + f.position, in, static_cast<std::size_t>(count));
        f.position += count;
        return count;
    }
    static sf_count_t tell(void* user) { return self(user).position; }
    // `user` is the pointer given last to sf_open_virtual, so it has to be a MemoryFile that
    // outlives the open handle.
    static MemoryFile& self(void* user) { return *static_cast<MemoryFile*>(user); }
};

int sndfile_format(SoundFormat format) {
    switch (format) {
        case SoundFormat::Wav:
            return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case SoundFormat::Ogg:
            return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case SoundFormat::Flac:
            return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case SoundFormat::Mp3:
            return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        case SoundFormat::Aiff:
            return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    }
    return 0;
}

// Little-endian, as RIFF stores numbers: 0x34 0x12 reads as 0x1234. The caller checks that at + 1
// is inside the span.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

}  // namespace

std::vector<std::uint8_t> write_sine(SoundFormat format, const SineSpec& spec) {
    MemoryFile file;
    SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write,
                     &MemoryFile::tell};
    SF_INFO info{};
    info.samplerate = spec.sample_rate;
    info.channels = spec.channels;
    info.format = sndfile_format(format);
    SNDFILE* out = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    // There is no handle to ask after a failed open; a null one makes sf_strerror report the
    // library's last open error.
    if (!out) throw std::runtime_error(std::string("write_sine: ") + sf_strerror(nullptr));
    // An MP3 with a title starts with an ID3v2 tag, as most do in the wild.
    if (format == SoundFormat::Mp3) sf_set_string(out, SF_STR_TITLE, "sine");
    const auto frames = static_cast<std::size_t>(spec.seconds * static_cast<float>(spec.sample_rate));
    const auto silent = static_cast<std::size_t>(spec.silence_after * static_cast<float>(spec.sample_rate));
    const auto channels = static_cast<std::size_t>(spec.channels);
    // Phase advance per frame: 1000 Hz at 48000 Hz gives 2 pi / 48, one period every 48 frames.
    const double step = 2.0 * std::numbers::pi * spec.frequency / spec.sample_rate;
    // In slices, so that minutes of sound need no more memory than a second.
    constexpr std::size_t kSlice = 1 << 15;
    std::vector<float> samples;
    for (std::size_t first = 0; first < frames + silent; first += kSlice) {
        const std::size_t count = std::min(kSlice, frames + silent - first);
        samples.assign(count * channels, 0.0f);
        // i counts from the start of the sound, not of the slice, so the wave runs on unbroken
        // across slices. Frames from `frames` onward keep the zeros from assign(), which makes the
        // trailing silence.
        for (std::size_t i = first; i < std::min(first + count, frames); ++i) {
            const auto v = static_cast<float>(spec.amplitude * std::sin(step * static_cast<double>(i)));
            for (std::size_t c = 0; c < channels; ++c) {
                // Channels beyond the end of the list play at full scale: {0.5} on a stereo sound
                // halves the first channel and leaves the second as is.
                const float scale = c < spec.channel_scale.size() ? spec.channel_scale[c] : 1.0f;
                samples[(i - first) * channels + c] = v * scale;
            }
        }
        sf_writef_float(out, samples.data(), static_cast<sf_count_t>(count));
    }
    // Closing writes out what the encoder still holds and the final header through the callbacks,
    // so it must come before the bytes are moved out.
    sf_close(out);
    return std::move(file.bytes);
}

std::optional<WaveFile> read_wave(std::span<const std::uint8_t> b) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    WaveFile wave;
    bool have_format = false;
    // Each chunk is a 4-byte id, a 4-byte size and the body; the first one follows the 12-byte
    // RIFF header.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = u32(b, at + 4);
        const std::size_t body = at + 8;
        // The declared size is capped at the buffer, so a truncated data chunk still yields the
        // samples that are present.
        const std::size_t end = std::min<std::size_t>(b.size(), body + size);
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16 && body + 16 <= b.size()) {
            const std::uint16_t tag = u16(b, body);
            wave.channels = u16(b, body + 2);
            wave.sample_rate = static_cast<int>(u32(b, body + 4));
            const std::uint16_t bits = u16(b, body + 14);
            // 0xFFFE: the real format sits in the extension's sub-format GUID.
            const std::uint16_t real =
                tag == 0xFFFE && size >= 40 && body + 26 <= b.size() ? u16(b, body + 24) : tag;
            // Only integer PCM (1) with 16 bits passes, since the samples are read as 16-bit
            // values below.
            if (real != 1 || bits != 16 || wave.channels < 1) return std::nullopt;
            have_format = true;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0 && have_format) {
            // An odd last byte is dropped, as i + 1 must stay below end.
            for (std::size_t i = body; i + 1 < end; i += 2)
                wave.samples.push_back(static_cast<std::int16_t>(u16(b, i)));
            return wave;
        }
        // Bodies are padded to an even length: a 5-byte chunk at 12 puts the next at 20 + 5 + 1 =
        // 26.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<WaveFile> read_wave_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    return read_wave(bytes);
}

std::vector<float> channel_peaks(std::span<const std::int16_t> interleaved, int channels) {
    if (channels < 1) return {};
    std::vector<float> peaks(static_cast<std::size_t>(channels), 0.0f);
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        // Interleaving makes the index modulo the channel count the channel: in stereo, samples 0,
        // 2 and 4 belong to channel 0.
        auto& peak = peaks[i % peaks.size()];
        // Converted to float before taking the magnitude, so -32768 does not overflow; it gives a
        // peak slightly above 1.
        peak = std::max(peak, std::fabs(static_cast<float>(interleaved[i])) / 32767.0f);
    }
    return peaks;
}

}  // namespace kr::testsupport
