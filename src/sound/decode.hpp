#pragma once
// The one sound decoder: libsndfile over bytes in memory, the format told by the content, not
// by a file name. WAV (and WAVE_FORMAT_EXTENSIBLE), Ogg (Vorbis, Opus), MPEG and FLAC are
// taken; the other formats libsndfile knows are refused. Needs no audio device.
//
//   KR_TRY(auto reader, SoundReader::open(bytes));   // streams from bytes kept elsewhere
//   KR_TRY(auto mono, decode_mono(bytes, path));     // whole and mixed down, as the bank does
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file.hpp"
#include "common/result.hpp"

namespace kr::sound {

// More frames than this is refused: one file could otherwise take gigabytes.
inline constexpr std::uint64_t kMaxSoundFrames = std::uint64_t{1} << 23;

class SoundReader {
public:
    // Opens the bytes, which must outlive the reader. The error text is libsndfile's ("Format not
    // recognised.") or "format non pris en charge ({})" with the format's name.
    static Result<SoundReader> open(std::span<const std::uint8_t> bytes);
    // The same over bytes the reader keeps, or over an opened file read as it goes.
    static Result<SoundReader> open_owned(std::vector<std::uint8_t> bytes);
    static Result<SoundReader> open_file(common::RegularFile file);
    ~SoundReader();
    SoundReader(SoundReader&&) noexcept;
    SoundReader& operator=(SoundReader&&) noexcept;

    int channels() const { return channels_; }
    int sample_rate() const { return sample_rate_; }
    // What the header announces; a stream may hold fewer (or, for some formats, more).
    std::uint64_t frames() const { return frames_; }
    // Reads up to out.size() / channels() interleaved frames; 0 at the end or on a read error.
    std::size_t read(std::span<std::int16_t> out);
    // Back to the first frame; false when the stream cannot seek there.
    bool rewind();
    // libsndfile's text for the stream's last failure, if it has one.
    std::optional<std::string> error() const;

    struct State;

private:
    explicit SoundReader(std::unique_ptr<State> state);
    static Result<SoundReader> open_state(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    int channels_ = 0;
    int sample_rate_ = 0;
    std::uint64_t frames_ = 0;
};

struct MonoSound {
    std::vector<std::int16_t> samples;  // channels averaged
    int sample_rate = 0;
};

// The whole sound, mixed down to one channel. Errors (Parse): "audio: décodage de '{}' échoué:
// {}" with the reader's text, and "audio: son trop long: {} ({} trames)" past `max_frames`.
Result<MonoSound> decode_mono(std::span<const std::uint8_t> bytes, std::string_view path,
                              std::uint64_t max_frames = kMaxSoundFrames);

}  // namespace kr::sound
