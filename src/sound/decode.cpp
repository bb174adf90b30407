/*
 * Reads sound data through libsndfile as interleaved 16-bit samples, from borrowed bytes, owned
 * bytes or a file descriptor. Each open function fills a State and passes it to open_state, which
 * picks the source, checks container and header, and builds the SoundReader. decode_mono builds on
 * that: it reads chunk by chunk and averages the channels under a frame limit. State lives on the
 * heap because libsndfile calls back with its address, so moving a SoundReader leaves that address
 * valid.
 */
#include "sound/decode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <sndfile.h>

namespace kr::sound {

namespace {

constexpr std::array kTakenFormats = {SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_OGG, SF_FORMAT_MPEG,
                                      SF_FORMAT_FLAC};
// Headers outside these are junk, whatever the container says.
constexpr int kMaxChannels = 64;
constexpr int kMaxSampleRate = 768000;
// Samples read per chunk, all channels together.
constexpr std::size_t kChunkSamples = 16384;

std::int16_t to_pcm16(float v) {
    // True only for NaN, which clamp would let through and whose conversion to an integer is
    // undefined.
    if (!(v == v)) return 0;
    // The scale is the same on both sides, so -1.0 gives -32767 and -32768 does not occur; 0.5
    // gives 16383.5, which rounds to 16384.
    const float scaled = std::round(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
    return static_cast<std::int16_t>(scaled);
}

std::string format_name(int major) {
    SF_FORMAT_INFO info{};
    info.format = major;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 && info.name) return info.name;
    return fmt::format("0x{:x}", major);
}

}  // namespace

// Holds what libsndfile needs while the file is open. `bytes` views either the caller's memory or
// `owned`, and `position` is a byte offset used by the callbacks, not a frame number.
struct SoundReader::State {
    std::vector<std::uint8_t> owned;  // the bytes, when the reader keeps them
    std::span<const std::uint8_t> bytes;
    common::UniqueFd fd;  // read instead of `bytes` when open
    sf_count_t position = 0;
    SNDFILE* file = nullptr;
    std::vector<float> chunk;

    // The destructor body runs before the members are destroyed, so the descriptor and the bytes
    // still exist while sf_close runs.
    ~State() {
        if (file) sf_close(file);
    }

    static sf_count_t length(void* user) {
        return static_cast<sf_count_t>(static_cast<State*>(user)->bytes.size());
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        auto* s = static_cast<State*>(user);
        const auto size = static_cast<sf_count_t>(s->bytes.size());
        sf_count_t base = 0;
        if (whence == SEEK_CUR) base = s->position;
        if (whence == SEEK_END) base = size;
        // Clamped into the buffer: libsndfile probes past the end of short files.
        if (offset < -base) offset = -base;
        // With 100 bytes and position 90, a SEEK_CUR of 20 is cut to 10 and lands on 100. Limiting
        // the offset before adding it also keeps the sum from overflowing.
        if (offset > size - base) offset = size - base;
        s->position = base + offset;
        return s->position;
    }
    static sf_count_t read(void* out, sf_count_t count, void* user) {
        auto* s = static_cast<State*>(user);
        const auto left = static_cast<sf_count_t>(s->bytes.size()) - s->position;
        // `left` cannot be negative, because seek and read keep the position within 0 and the
        // size; clamp needs its lower bound not to exceed the upper.
        const sf_count_t n = std::clamp<sf_count_t>(count, 0, left);
        if (n > 0) std::copy_n(s->bytes.data() + s->position, n, static_cast<std::uint8_t*>(out));
        s->position += n;
        return n;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* user) { return static_cast<State*>(user)->position; }
};

SoundReader::SoundReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
SoundReader::~SoundReader() = default;
SoundReader::SoundReader(SoundReader&&) noexcept = default;
SoundReader& SoundReader::operator=(SoundReader&&) noexcept = default;

// Borrows the bytes: they must stay alive and unchanged for as long as the reader is used.
Result<SoundReader> SoundReader::open(std::span<const std::uint8_t> bytes) {
    auto state = std::make_unique<State>();
    state->bytes = bytes;
    return open_state(std::move(state));
}

Result<SoundReader> SoundReader::open_owned(std::vector<std::uint8_t> bytes) {
    auto state = std::make_unique<State>();
    state->owned = std::move(bytes);
    // The view is taken after the move, when the vector is in its final place; handing on the
    // unique_ptr later does not move the storage.
    state->bytes = state->owned;
    return open_state(std::move(state));
}

Result<SoundReader> SoundReader::open_file(common::RegularFile file) {
    auto state = std::make_unique<State>();
    state->fd = std::move(file.fd);
    return open_state(std::move(state));
}

Result<SoundReader> SoundReader::open_state(std::unique_ptr<State> state) {
    SF_INFO info{};
    if (state->fd.get() >= 0) {
        // The descriptor stays ours: closed with the state, after libsndfile lets go of it.
        state->file = sf_open_fd(state->fd.get(), SFM_READ, &info, SF_FALSE);
    } else {
        SF_VIRTUAL_IO io{&State::length, &State::seek, &State::read, &State::write, &State::tell};
        state->file = sf_open_virtual(&io, SFM_READ, &info, state.get());
    }
    // There is no handle after a failed open, so the error is asked for with a null one.
    if (!state->file) return common::EngineError::parse(sf_error_number(sf_error(nullptr)));

    // The mask strips the sample encoding and byte order bits, leaving the container type to
    // compare with the list.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (std::find(kTakenFormats.begin(), kTakenFormats.end(), major) == kTakenFormats.end()) {
        return common::EngineError::parse(fmt::format("format non pris en charge ({})", format_name(major)));
    }
    // Rejecting zero channels matters beyond the header check: read() and decode_mono divide by
    // the channel count.
    if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate < 1 ||
        info.samplerate > kMaxSampleRate) {
        return common::EngineError::parse(
            fmt::format("en-tête invalide ({} canaux, {} Hz)", info.channels, info.samplerate));
    }
    // Out-of-range float samples clip instead of wrapping.
    sf_command(state->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    SoundReader reader{std::move(state)};
    reader.channels_ = info.channels;
    reader.sample_rate_ = info.samplerate;
    // A count that is zero or negative becomes 0, so frames() is what the header announces and not
    // proof of how much can be read.
    reader.frames_ = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    return reader;
}

// Fills `out` with whole frames and returns the number of frames, not samples. A buffer of 1000
// samples with 6 channels takes at most 166 frames, and the last 4 samples stay untouched.
std::size_t SoundReader::read(std::span<std::int16_t> out) {
    const auto channels = static_cast<std::size_t>(channels_);
    const std::size_t want = out.size() / channels;
    std::size_t done = 0;
    auto& chunk = state_->chunk;
    // Rounded down to whole frames: with 6 channels, 16384 becomes 2730 frames or 16380 samples.
    chunk.resize(std::max<std::size_t>(channels, kChunkSamples / channels * channels));
    while (done < want) {
        const std::size_t frames = std::min(want - done, chunk.size() / channels);
        const sf_count_t got = sf_readf_float(state_->file, chunk.data(), static_cast<sf_count_t>(frames));
        // The end of the data and a decoding error both stop here with a short count; error()
        // tells them apart.
        if (got <= 0) break;
        const auto n = static_cast<std::size_t>(got) * channels;
        std::transform(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n),
                       out.begin() + static_cast<std::ptrdiff_t>(done * channels), to_pcm16);
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// sf_seek returns the frame it reached, or -1 on failure, so success here is exactly 0.
bool SoundReader::rewind() { return sf_seek(state_->file, 0, SEEK_SET) == 0; }

std::optional<std::string> SoundReader::error() const {
    if (sf_error(state_->file) == SF_ERR_NO_ERROR) return std::nullopt;
    return std::string(sf_strerror(state_->file));
}

Result<MonoSound> decode_mono(std::span<const std::uint8_t> bytes, std::string_view path,
                              std::uint64_t max_frames) {
    auto opened = SoundReader::open(bytes);
    if (!opened) {
        return common::EngineError::parse(
            fmt::format("audio: décodage de '{}' échoué: {}", path, opened.error().text()));
    }
    SoundReader reader = std::move(opened).value();
    const auto too_long = [&](std::uint64_t frames) {
        return common::EngineError::parse(fmt::format("audio: son trop long: {} ({} trames)", path, frames));
    };
    // Refuses a sound by its announced length before any memory is reserved for it.
    if (reader.frames() > max_frames) return too_long(reader.frames());

    const auto channels = static_cast<std::size_t>(reader.channels());
    MonoSound mono;
    mono.sample_rate = reader.sample_rate();
    mono.samples.reserve(std::min<std::uint64_t>(reader.frames(), max_frames));
    std::vector<std::int16_t> chunk(std::max<std::size_t>(channels, kChunkSamples / channels * channels));
    for (;;) {
        const std::size_t got = reader.read(chunk);
        if (got == 0) break;
        // Checked again on the frames really decoded, as the header may announce too few or none,
        // and before the chunk is added, so the result stays within the limit.
        if (mono.samples.size() + got > max_frames) return too_long(mono.samples.size() + got);
        for (std::size_t f = 0; f < got; ++f) {
            // 32 bits are ample: 64 channels at full scale add up to about 2.1 million.
            std::int32_t sum = 0;
            for (std::size_t c = 0; c < channels; ++c) sum += chunk[f * channels + c];
            // The divisor is cast to a signed type because dividing by a size_t would turn a
            // negative sum into a huge unsigned number. The division truncates towards zero, so -3
            // over 2 channels gives -1.
            mono.samples.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(channels)));
        }
    }
    return mono;
}

}  // namespace kr::sound
