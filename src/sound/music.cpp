/*
 * Streams one music track at a time into an OpenAL source from a feeder thread. A play call opens
 * the decoder, builds the source and its buffers, puts the track in the music_ slot and wakes the
 * feeder, which decodes, queues and starts playback. mutex_ guards the slot and the OpenAL calls,
 * feeder_mutex_ the wake flags and round counters; the code here never holds both at once.
 * Decoding runs under neither, so after it the feeder must check that its track is still in the
 * slot.
 */
#include "sound/music.hpp"

#include <pthread.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <utility>

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alext.h>

#include "common/log.hpp"
#include "sound/internal/shared.hpp"
#include "sound/sound.hpp"

namespace kr::sound {

namespace {

constexpr const char* kTarget = "kr_sound";
// Four quarter-second buffers stay queued: a second of music between the feeder's rounds and a
// starved source.
constexpr std::size_t kMusicBuffers = 4;
constexpr int kChunksPerSecond = 4;
// A buffer lasts 250 ms, so about five rounds fit into the time one takes to play.
constexpr auto kRefillPeriod = std::chrono::milliseconds(50);
constexpr auto kTestRoundWait = std::chrono::seconds(1);

// Takes the bare text, not to_string, so that the kind prefix "parse: " appears once when the new
// error is printed.
common::EngineError decode_failed(const common::EngineError& error) {
    return common::EngineError::parse(fmt::format("audio: décodage musique échoué: {}", error.text()));
}

common::EngineError voice_failed(ALenum error) {
    return common::EngineError::renderer(
        fmt::format("audio: création de la voix musique impossible: {}", internal::al_error_text(error)));
}

std::string read_interrupted(std::string_view why) {
    return fmt::format("music: lecture interrompue: {}", why);
}

}  // namespace

Result<MusicDecoder> MusicDecoder::open(std::vector<std::uint8_t> bytes) {
    KR_TRY(auto reader, SoundReader::open_owned(std::move(bytes)));
    return MusicDecoder{std::move(reader)};
}

Result<MusicDecoder> MusicDecoder::open(common::RegularFile file) {
    KR_TRY(auto reader, SoundReader::open_file(std::move(file)));
    return MusicDecoder{std::move(reader)};
}

// An odd last sample in `out` is left untouched. Above two channels each side is the mean of its
// own channel and the average of the rest: 16384, 0 and 8192 give (16384 + 8192) / 2 = 12288 on
// the left and 4096 on the right.
std::size_t MusicDecoder::read(std::span<std::int16_t> out) {
    const auto channels = static_cast<std::size_t>(reader_.channels());
    const std::size_t frames = out.size() / 2;
    if (channels == 2) {
        const std::size_t got = reader_.read(out.first(frames * 2));
        pass_frames_ += got;
        return got;
    }
    scratch_.resize(frames * channels);
    const std::size_t got = reader_.read(scratch_);
    pass_frames_ += got;
    for (std::size_t f = 0; f < got; ++f) {
        const std::int16_t* in = scratch_.data() + f * channels;
        // Sums are held in 32 bits, as two int16 samples can add up to more than an int16 holds.
        std::int32_t left = in[0];
        std::int32_t right = channels == 1 ? in[0] : in[1];
        if (channels > 2) {
            std::int32_t rest = 0;
            for (std::size_t c = 2; c < channels; ++c) rest += in[c];
            rest /= static_cast<std::int32_t>(channels - 2);
            left = (left + rest) / 2;
            right = (right + rest) / 2;
        }
        out[f * 2] = static_cast<std::int16_t>(left);
        out[f * 2 + 1] = static_cast<std::int16_t>(right);
    }
    return got;
}

bool MusicDecoder::rewind() {
    pass_frames_ = 0;
    return reader_.rewind();
}

// A track shorter than `out` is repeated within one call: with 9600 frames and 12000 wanted, the
// first pass gives 9600 and the second 2400. On a stop, `frames` still counts what was written
// before it.
MusicDecoder::Filled MusicDecoder::fill(std::span<std::int16_t> out) {
    Filled filled;
    const std::size_t want = out.size() / 2;
    while (filled.frames < want) {
        const std::size_t got = read(out.subspan(filled.frames * 2));
        if (got > 0) {
            filled.frames += got;
            continue;
        }
        // read gives 0 both at the end and on an error, so the error is looked at before the end
        // is taken for granted and the track rewound.
        if (auto error = reader_.error()) {
            filled.stop = read_interrupted(*error);
            break;
        }
        // Repeating a pass that gives nothing would spin for ever.
        if (pass_frames_ == 0) {
            filled.stop = "music: piste vide, arrêtée";
            break;
        }
        if (!rewind()) {
            filled.stop = read_interrupted(reader_.error().value_or("retour au début impossible"));
            break;
        }
    }
    return filled;
}

bool play_music_file(SoundSystem* sound, const std::string& path) {
    if (!sound) {
        KR_WARN(kTarget, "music: audio non initialisé");
        return false;
    }
    // The null check comes first, so without a sound system the file is not even opened.
    auto file = common::open_regular_file(std::filesystem::path(path));
    if (!file) {
        KR_WARN(kTarget, "music: impossible de lire `{}`: {}", path, file.error());
        return false;
    }
    if (auto started = sound->play_music(std::move(file).value()); !started) {
        KR_WARN(kTarget, "music: échec lecture `{}`: {}", path, started.error());
        return false;
    }
    KR_INFO(kTarget, "music: now playing `{}`", path);
    return true;
}

// One track: its decoder and the source with its buffers. Made and dropped under the system's
// mutex, like every OpenAL call: the context's error state is shared by all threads.
struct SoundSystem::MusicTrack {
    explicit MusicTrack(MusicDecoder d) : decoder(std::move(d)) {}
    MusicTrack(const MusicTrack&) = delete;
    MusicTrack& operator=(const MusicTrack&) = delete;
    ~MusicTrack() {
        // The source goes first: OpenAL refuses to delete buffers that are still queued on one. A
        // source of 0 was never made, and buffer names of 0 are ignored by alDeleteBuffers.
        if (source != 0) {
            alSourceStop(source);
            alDeleteSources(1, &source);
        }
        alDeleteBuffers(static_cast<ALsizei>(buffers.size()), buffers.data());
    }

    MusicDecoder decoder;  // the feeder's alone once the track is in the slot
    ALuint source = 0;
    std::array<ALuint, kMusicBuffers> buffers{};
    std::vector<ALuint> idle;  // buffers not queued on the source
    // pcm[i] is decoded for idle[i] in the same round; the vectors keep their memory between
    // rounds.
    std::array<std::vector<std::int16_t>, kMusicBuffers> pcm;
};

Result<void> SoundSystem::play_music(std::vector<std::uint8_t> bytes) {
    // Opened before the slot is touched, so undecodable input leaves the current track playing.
    auto decoder = MusicDecoder::open(std::move(bytes));
    if (!decoder) return decode_failed(decoder.error());
    return start_music(std::move(decoder).value());
}

Result<void> SoundSystem::play_music(common::RegularFile file) {
    auto decoder = MusicDecoder::open(std::move(file));
    if (!decoder) return decode_failed(decoder.error());
    return start_music(std::move(decoder).value());
}

// Success means that the track is in the slot, not that it sounds yet: its buffers are empty until
// the feeder's next round fills them and starts the source.
Result<void> SoundSystem::start_music(MusicDecoder decoder) {
    {
        std::lock_guard lock(mutex_);
        auto track = std::make_shared<MusicTrack>(std::move(decoder));
        // Clears any earlier error, so the checks below speak only of the calls made here.
        alGetError();
        alGenSources(1, &track->source);
        if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
            // Zeroed so that the destructor does not delete a name that was never generated.
            track->source = 0;
            return voice_failed(error);
        }
        alGenBuffers(static_cast<ALsizei>(kMusicBuffers), track->buffers.data());
        if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
            track->buffers = {};
            return voice_failed(error);
        }
        // A plain stereo voice: on the listener, each channel straight to its side.
        alSourcei(track->source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(track->source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSourcei(track->source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        alSourcef(track->source, AL_GAIN, music_volume_ * master_volume_);
        track->idle.assign(track->buffers.begin(), track->buffers.end());

        // Declared after the lock, so `old` is released before the mutex is. The feeder may still
        // hold the replaced track, hence the explicit stop: waiting for the destructor would let
        // it play on.
        const std::shared_ptr<MusicTrack> old = std::exchange(music_, std::move(track));
        if (old) alSourceStop(old->source);
    }
    {
        std::lock_guard wake(feeder_mutex_);
        // Set under the feeder's mutex, so the wake cannot slip in between its check of the flag
        // and its sleep.
        feeder_kick_ = true;
    }
    feeder_wake_.notify_all();
    return ok();
}

// The value is kept for later tracks too. The gain uses the master volume of this moment: 0.5 with
// a master of 0.2 gives 0.1.
void SoundSystem::set_music_volume(float v) {
    std::lock_guard lock(mutex_);
    music_volume_ = internal::unit_volume(v);
    if (music_) alSourcef(music_->source, AL_GAIN, music_volume_ * master_volume_);
}

void SoundSystem::stop_music() {
    std::lock_guard lock(mutex_);
    if (!music_) return;
    alSourceStop(music_->source);
    music_.reset();
}

// Also false between a play and the feeder's first round, and while a starved source waits for new
// buffers.
bool SoundSystem::music_playing() const {
    std::lock_guard lock(mutex_);
    if (!music_) return false;
    ALint state = AL_STOPPED;
    alGetSourcei(music_->source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

// One round: collect played buffers, decode into the idle ones, queue them. Returns whether the
// slot holds a track afterwards, which may be a newer one than the track fed here.
bool SoundSystem::feed_music() {
    std::shared_ptr<MusicTrack> track;
    {
        std::lock_guard lock(mutex_);
        if (!music_) return false;
        // This reference keeps the track alive through the unlocked decoding if a play or stop
        // empties the slot meanwhile.
        track = music_;
        ALint processed = 0;
        alGetSourcei(track->source, AL_BUFFERS_PROCESSED, &processed);
        for (; processed > 0; --processed) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(track->source, 1, &buffer);
            track->idle.push_back(buffer);
        }
    }

    // Decoding runs unlocked: the track left the slot at worst, and is then dropped below.
    const int rate = track->decoder.sample_rate();
    // At 44100 Hz this is 11025 frames; the lower bound of 1 keeps rates under 4 from giving empty
    // buffers.
    const auto chunk_frames = static_cast<std::size_t>(std::max(1, rate / kChunksPerSecond));
    std::size_t ready = 0;
    std::optional<std::string> stop;
    for (; ready < track->idle.size() && !stop; ++ready) {
        auto& pcm = track->pcm[ready];
        pcm.resize(chunk_frames * 2);
        MusicDecoder::Filled filled = track->decoder.fill(pcm);
        pcm.resize(filled.frames * 2);
        stop = std::move(filled.stop);
    }

    bool current = false;
    bool remains = false;
    {
        std::lock_guard lock(mutex_);
        current = music_ == track;
        if (current && !stop) {
            alGetError();
            for (std::size_t i = 0; i < ready; ++i) {
                const auto& pcm = track->pcm[i];
                // alBufferData copies the samples, so `pcm` is free for the next round.
                alBufferData(track->idle[i], AL_FORMAT_STEREO16, pcm.data(),
                             static_cast<ALsizei>(pcm.size() * sizeof(std::int16_t)), rate);
                alSourceQueueBuffers(track->source, 1, &track->idle[i]);
            }
            if (const ALenum error = alGetError(); error != AL_NO_ERROR)
                stop = read_interrupted(internal::al_error_text(error));
            track->idle.erase(track->idle.begin(), track->idle.begin() + static_cast<std::ptrdiff_t>(ready));
        }
        if (current && stop) {
            alSourceStop(track->source);
            music_.reset();
        } else if (current) {
            // Also after a starvation, which stops the source with its queue played out.
            ALint state = AL_STOPPED;
            alGetSourcei(track->source, AL_SOURCE_STATE, &state);
            if (state != AL_PLAYING) alSourcePlay(track->source);
        }
        remains = music_ != nullptr;
        // Released under the lock, because this may be the last reference and the destructor calls
        // OpenAL.
        track.reset();
    }
    // A track that was replaced or stopped during decoding ends without a warning.
    if (current && stop) KR_WARN(kTarget, "{}", *stop);
    return remains;
}

void SoundSystem::run_music_feeder() {
    pthread_setname_np(pthread_self(), "kr-music");
    std::unique_lock lock(feeder_mutex_);
    while (!feeder_quit_) {
        ++feeder_rounds_started_;
        // Unlocked during the round, so a play or a quit can set its flag without waiting for the
        // decoder.
        lock.unlock();
        const bool playing = feed_music();
        lock.lock();
        ++feeder_rounds_done_;
        feeder_round_done_.notify_all();
        const auto woken = [this] { return feeder_quit_ || feeder_kick_; };
        // Without a track nothing can change until a play wakes the feeder.
        if (playing) {
            // The condition is tested before sleeping, so a kick that came during the round leads
            // straight to another one.
            feeder_wake_.wait_for(lock, kRefillPeriod, woken);
        } else {
            feeder_wake_.wait(lock, woken);
        }
        feeder_kick_ = false;
    }
}

void SoundSystem::stop_music_feeder() {
    {
        std::lock_guard lock(feeder_mutex_);
        feeder_quit_ = true;
    }
    feeder_wake_.notify_all();
    // Joined without the lock, which the feeder needs to leave its loop. A second call finds
    // nothing to join.
    if (feeder_.joinable()) feeder_.join();
}

bool SoundSystem::feed_music_for_test() {
    std::unique_lock lock(feeder_mutex_);
    // A round already running may have passed the step that collects played buffers, so it does
    // not count. With 7 started and 6 done, the wait is for round 8.
    const std::uint64_t target = feeder_rounds_started_ + 1;
    feeder_kick_ = true;
    feeder_wake_.notify_all();
    return feeder_round_done_.wait_for(lock, kTestRoundWait, [&] { return feeder_rounds_done_ >= target; });
}

}  // namespace kr::sound
