#pragma once
// Music: the track decoder the "kr-music" feeder streams from, and `play_music_file`, which
// starts a file from disk on the sound system's music slot (SoundSystem::play_music).
//
//   play_music_file(app.sound.get(), "music/theme.ogg");   // logs every outcome
//
// A track is decoded as it plays, a quarter of a second at a time, so a long track costs no more
// memory than a short one; at its end it starts over.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/file.hpp"
#include "common/result.hpp"
#include "sound/decode.hpp"

namespace kr::sound {

class SoundSystem;

// A track as interleaved stereo int16 frames: stereo as is, mono on both sides, and more than
// two channels mixed down (the first two are left and right, the others go to both sides).
class MusicDecoder {
public:
    // Over bytes the decoder keeps, or over an opened file read as it plays. The error is the
    // sound decoder's (Parse, libsndfile's text).
    static Result<MusicDecoder> open(std::vector<std::uint8_t> bytes);
    static Result<MusicDecoder> open(common::RegularFile file);

    int sample_rate() const { return reader_.sample_rate(); }

    // One pass: up to out.size() / 2 frames; 0 at the end or on a read error.
    std::size_t read(std::span<std::int16_t> out);
    // Back to the first frame; false when the stream cannot go there.
    bool rewind();

    // The endless repeat: fills `out` whole, going back to the first frame at each end, unless
    // the track must stop; then `stop` holds the warning to log ("music: lecture interrompue:
    // {}" on a read error, "music: piste vide, arrêtée" when a pass from the start gave nothing).
    struct Filled {
        std::size_t frames = 0;
        std::optional<std::string> stop;
    };
    Filled fill(std::span<std::int16_t> out);

private:
    explicit MusicDecoder(SoundReader reader) : reader_(std::move(reader)) {}

    SoundReader reader_;
    std::vector<std::int16_t> scratch_;  // the source's own channels, before stereo
    std::uint64_t pass_frames_ = 0;      // frames since the last start
};

// Starts the file at `path` as the music, the path taken as given (relative to the working
// folder, no virtual file system). Logs a warning for a missing sound system ("music: audio non
// initialisé"), a file that cannot be opened ("music: impossible de lire `{}`: {}") or played
// ("music: échec lecture `{}`: {}"), else "music: now playing `{}`". True when the track started.
bool play_music_file(SoundSystem* sound, const std::string& path);

}  // namespace kr::sound
