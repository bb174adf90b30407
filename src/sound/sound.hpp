#pragma once
// kr-sound: every sound of the game, through OpenAL Soft.
//
// A SoundSystem opens the default output device (or, for tests, a loopback device that renders
// on demand) and keeps:
//   - a bank of registered sounds, decoded once at registration (decode.hpp) into shared AL
//     buffers and keyed by SoundHandle (never 0; a path registered twice keeps one handle);
//   - a fixed pool of one-shot voices: a busy pool gives its lowest-priority slot to a strictly
//     higher request, and `update` frees the voices that have played out;
//   - endless loops, re-placed around the listener at every `update`, never stolen;
//   - the music slot: one track streamed on a plain stereo source, which the "kr-music" thread
//     keeps fed from the track's decoder (music.hpp), repeating it without end;
//   - the master and music volumes, and the listener the frame writes once a frame.
//
// Placement is the engine's own law, not OpenAL's panner: the gain falls off linearly between
// `min_dist` and `max_dist`, and each ear gets a balance and an inverse-square falloff
// (`distance_gain`, `ear_gains`). A voice is therefore two direct-channel sources, one playing
// the sound on the left output only and one on the right, each at its ear's gain.
//
//   KR_TRY(auto sound, SoundSystem::create(64));
//   KR_TRY(auto handle, sound->register_sound("sound/misc/w_pkup.wav", bytes));
//   sound->play_3d(handle, {at, 64.0f, 2048.0f, 1.0f, 3});
//
// OpenAL's context is process-wide, so one SoundSystem exists at a time. OpenAL mixes on its own
// thread; every operation here takes the system's one mutex, and so does the music feeder for
// its OpenAL calls, never while it decodes.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <glm/vec3.hpp>

#include "common/file.hpp"
#include "common/result.hpp"

namespace kr::sound {

class MusicDecoder;  // music.hpp

// A registered sound. 0 is never issued.
struct SoundHandle {
    std::uint32_t value = 0;
    bool operator==(const SoundHandle&) const = default;
    auto operator<=>(const SoundHandle&) const = default;
};

// "SoundHandle(3)", the form warnings show.
std::string to_string(SoundHandle handle);

// One play request.
struct PlayParams {
    glm::vec3 pos{0.0f};    // emitter, world units
    float min_dist = 0.0f;  // full volume up to this distance
    float max_dist = 0.0f;  // silent from this distance on
    float volume = 1.0f;
    std::uint8_t priority = 0;  // higher wins a voice
};

// fade(distance) × volume × master, in 0..1; a non-finite result is 0.
float distance_gain(const PlayParams& params, glm::vec3 listener_origin, float master_volume);

// What each output channel plays of a voice's gain: balance × falloff per ear, in 0..1, with the
// ears 0.1 voice units (10 world units) either side of the listener along `listener_right`.
// Non-finite inputs give 0.
struct EarGains {
    float left = 0.0f;
    float right = 0.0f;
};
EarGains ear_gains(glm::vec3 pos, glm::vec3 listener_origin, glm::vec3 listener_right);

// The two output channels of a voice: gain × ear gains.
EarGains channel_gains(const PlayParams& params, glm::vec3 listener_origin, glm::vec3 listener_right,
                       float master_volume);

// A one-shot whose louder channel stays under this is refused.
inline constexpr float kAudibleGain = 0.001f;

struct SoundOptions {
    // Renders into memory on `render` instead of opening a device (tests and benchmarks).
    bool loopback = false;
};

class SoundSystem {
public:
    // Opens the output and builds the system. Fails with "audio: init échouée ({})" naming the
    // failing call and OpenAL's error text.
    static Result<std::shared_ptr<SoundSystem>> create(std::size_t max_channels, SoundOptions options = {});
    ~SoundSystem();
    SoundSystem(const SoundSystem&) = delete;
    SoundSystem& operator=(const SoundSystem&) = delete;

    // Decodes the bytes (the trial decode) and stores them under a new handle; a path already in
    // the bank returns its handle. Fails on an undecodable or too long sound, or a full bank.
    Result<SoundHandle> register_sound(const std::string& path, std::span<const std::uint8_t> bytes);
    // The handle of a registered path, if any.
    std::optional<SoundHandle> registered(const std::string& path) const;

    // Starts a one-shot; true when a voice started.
    bool play_3d(SoundHandle handle, const PlayParams& params);
    // Starts an endless loop and returns its id; none when it cannot start.
    std::optional<std::uint32_t> play_3d_loop(SoundHandle handle, const PlayParams& params);
    // Stops and forgets a loop; an unknown id does nothing.
    void stop_loop(std::uint32_t id);

    // Once a frame, after the listener: frees played-out voices and re-places the loops.
    void update();

    void set_master_volume(float v);
    void set_music_volume(float v);
    float master_volume() const;
    float music_volume() const;
    // Origin (world units) and right vector of the listener, written together.
    void set_listener(glm::vec3 origin, glm::vec3 right);

    // Music (music.cpp). Starts a track over its bytes, or streamed from an opened file,
    // replacing the current one at music × master volume; the same track again starts over.
    // Errors: Parse "audio: décodage musique échoué: {}" and Renderer "audio: création de la voix
    // musique impossible: {}"; the current track then plays on.
    Result<void> play_music(std::vector<std::uint8_t> bytes);
    Result<void> play_music(common::RegularFile file);
    // Stops the track, if any.
    void stop_music();
    // A track is in the slot and its source plays.
    bool music_playing() const;

    std::size_t max_channels() const { return max_channels_; }
    std::size_t busy_channels() const;
    // The priority of a slot's voice; none when the slot is free.
    std::optional<std::uint8_t> channel_priority(std::size_t slot) const;
    std::size_t loop_count() const;
    std::size_t bank_size() const;

    // Loopback only: mixes `frames` stereo frames and returns them interleaved (left, right).
    // Empty on a real device.
    std::vector<std::int16_t> render(std::size_t frames);
    // The output's sample rate.
    int sample_rate() const { return sample_rate_; }
    // The library's own name for itself ("OpenAL Soft").
    std::string renderer_name() const;

    // Tests: sets the counters to reach their wrap.
    void set_counters_for_test(std::uint32_t next_handle, std::uint32_t next_loop_id);
    // Tests: wakes the music feeder and waits until it has run once more (at most a second);
    // false when it did not.
    bool feed_music_for_test();

    // Decoded sound shared by the bank and the voices playing it; defined in sound.cpp.
    struct Buffers;

private:
    struct SourcePair {
        std::uint32_t left = 0;
        std::uint32_t right = 0;
    };
    struct Voice {
        SourcePair sources;
        std::shared_ptr<const Buffers> buffers;
    };
    struct Channel {
        std::optional<Voice> voice;  // empty: the slot is free
        std::uint8_t priority = 0;
    };
    struct SoundData {
        std::string path;
        std::shared_ptr<const Buffers> buffers;
    };
    struct LoopSound {
        Voice voice;
        PlayParams params;
    };
    struct Device;
    struct MusicTrack;  // music.cpp

    SoundSystem(std::unique_ptr<Device> device, std::size_t max_channels);

    // A source pair from the idle list, else two new sources; the error is OpenAL's text.
    Result<SourcePair> take_sources();
    Result<void> start_voice(const Voice& voice, EarGains gains, bool looping);
    void release_voice(Voice& voice);
    void set_gains(const SourcePair& pair, EarGains gains);

    Result<void> start_music(MusicDecoder decoder);
    // The "kr-music" thread, and one round of it: refills the track's played buffers and
    // restarts a starved source. False when the slot is empty.
    void run_music_feeder();
    bool feed_music();
    void stop_music_feeder();

    std::unique_ptr<Device> device_;
    int sample_rate_ = 0;
    std::size_t max_channels_ = 0;

    mutable std::mutex mutex_;
    std::vector<Channel> channels_;
    std::shared_ptr<MusicTrack> music_;  // the playing track; the feeder may hold it too
    std::map<SoundHandle, SoundData> sounds_;
    std::map<std::uint32_t, LoopSound> loops_;
    glm::vec3 listener_origin_{0.0f};
    glm::vec3 listener_right_{0.0f};
    std::uint32_t next_handle_ = 1;
    float master_volume_ = 1.0f;
    float music_volume_ = 1.0f;
    std::uint32_t next_loop_id_ = 1;

    std::unordered_map<std::string, SoundHandle> handle_by_path_;
    std::uint64_t bank_bytes_ = 0;          // PCM held by the bank's AL buffers
    std::vector<SourcePair> idle_sources_;  // made once, reused by later voices

    // The feeder sleeps on its own lock, so the main thread never waits on its decoding.
    std::mutex feeder_mutex_;
    std::condition_variable feeder_wake_;
    std::condition_variable feeder_round_done_;
    bool feeder_quit_ = false;
    bool feeder_kick_ = false;
    std::uint64_t feeder_rounds_started_ = 0;
    std::uint64_t feeder_rounds_done_ = 0;
    std::thread feeder_;  // started last, joined first
};

}  // namespace kr::sound

template <>
struct fmt::formatter<kr::sound::SoundHandle> : fmt::formatter<std::string_view> {
    auto format(kr::sound::SoundHandle handle, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::sound::to_string(handle), ctx);
    }
};
