/*
 * Plays mono sounds as pairs of OpenAL sources, one per output channel, with gains computed by
 * channel_gains instead of OpenAL's panner. Registration decodes and uploads a sound into the
 * bank. A play request then takes a source pair, binds the shared buffers and starts both sources,
 * and release_voice hands the pair back for reuse. The private voice helpers take no lock: their
 * callers hold mutex_, which guards the bank, the slots, the loops and the idle pairs. One-shots
 * keep the gains they started with, while update re-places loops from the current listener and
 * master volume, so the listener must be set before it.
 */
#include "sound/sound.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <system_error>

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include "common/log.hpp"
#include "sound/decode.hpp"
#include "sound/internal/shared.hpp"

namespace kr::sound {

using internal::al_error_text;
using internal::unit_volume;

namespace {

// 2 per voice, 2 per loop, 1 for the music: 64 voices leave room for 63 loops.
constexpr ALCint kStereoSources = 256;
// Asked for in loopback mode only; the constructor reads the actual rate back from the device in
// either mode.
constexpr ALCint kLoopbackRate = 48000;
// Both stereo buffers of every sound, counted in bytes.
constexpr std::uint64_t kMaxBankBytes = std::uint64_t{512} << 20;
// Two buffers × two channels × 2 bytes = 8 bytes a frame, so the bank holds 67,108,864 frames,
// about 23 minutes at 48 kHz.
constexpr std::uint64_t kBankBytesPerFrame = 2 * 2 * sizeof(std::int16_t);

// OpenAL's context is process-wide.
std::atomic<bool> g_system_alive{false};

common::EngineError init_failed(std::string_view call, std::string_view why) {
    return common::EngineError::io_message(fmt::format("audio: init échouée ({}: {})", call, why));
}

}  // namespace

// Owns the device, the context and the claim on g_system_alive. It is filled step by step in
// create, so its destructor must cope with a missing context or device.
struct SoundSystem::Device {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    bool loopback = false;

    ~Device() {
        if (context) {
            // A context must not be current when it is destroyed, and it must go before its device
            // is closed.
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(context);
        }
        if (device) alcCloseDevice(device);
        // Cleared last, so that no new system can start opening a device while this one is still
        // closing.
        g_system_alive = false;
    }
};

// One sound as two stereo buffers, [s, 0] for the left source and [0, s] for the right, so that
// each source feeds one output channel only.
struct SoundSystem::Buffers {
    ALuint left = 0;
    ALuint right = 0;
    std::uint64_t bytes = 0;

    Buffers() = default;
    // A copy would delete the same two AL buffers a second time.
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
    // Needs the context still current and no source bound to these buffers, since OpenAL refuses
    // to delete a buffer in use. Id 0 is ignored, which covers an upload that failed before it had
    // ids.
    ~Buffers() {
        const std::array<ALuint, 2> ids{left, right};
        alDeleteBuffers(2, ids.data());
    }
};

namespace {

Result<std::shared_ptr<const SoundSystem::Buffers>> upload(const MonoSound& mono) {
    // OpenAL keeps the first error until it is read, so an older one is cleared here to keep it
    // from being blamed on this upload.
    alGetError();
    auto buffers = std::make_shared<SoundSystem::Buffers>();
    std::array<ALuint, 2> ids{};
    alGenBuffers(2, ids.data());
    if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
        return common::EngineError::io_message(fmt::format("audio: alGenBuffers: {}", al_error_text(error)));
    }
    // Stored before any data is uploaded, so that a failure below frees both ids through the
    // destructor.
    buffers->left = ids[0];
    buffers->right = ids[1];
    const std::size_t frames = mono.samples.size();
    std::vector<std::int16_t> stereo(frames * 2, 0);
    // Samples [5, 7] become [5, 0, 7, 0] for channel 0 and [0, 5, 0, 7] for channel 1. The wipe
    // comes first because both fills share one scratch vector.
    const auto fill = [&](ALuint buffer, std::size_t channel) {
        std::fill(stereo.begin(), stereo.end(), std::int16_t{0});
        for (std::size_t i = 0; i < frames; ++i) stereo[i * 2 + channel] = mono.samples[i];
        // OpenAL copies the data, so the vector can be refilled at once. The size is in bytes and
        // fits ALsizei, because register_sound has already held the sound to the bank's limit.
        alBufferData(buffer, AL_FORMAT_STEREO16, stereo.data(), static_cast<ALsizei>(stereo.size() * 2),
                     mono.sample_rate);
    };
    fill(buffers->left, 0);
    fill(buffers->right, 1);
    // One check serves both fills, since the first error stays recorded.
    if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
        return common::EngineError::io_message(fmt::format("audio: alBufferData: {}", al_error_text(error)));
    }
    buffers->bytes = frames * kBankBytesPerFrame;
    return std::shared_ptr<const SoundSystem::Buffers>(std::move(buffers));
}

}  // namespace

Result<std::shared_ptr<SoundSystem>> SoundSystem::create(std::size_t max_channels, SoundOptions options) {
    // Claims the process-wide slot in one atomic step. A refused caller returns before it makes a
    // Device, so it can't clear the flag of the live system; from the next line on, the Device's
    // destructor gives the claim back on every failed return.
    if (g_system_alive.exchange(true)) return init_failed("SoundSystem", "un système son existe déjà");
    auto device = std::make_unique<Device>();
    device->loopback = options.loopback;

    const char* open_call = options.loopback ? "alcLoopbackOpenDeviceSOFT" : "alcOpenDevice";
    alcGetError(nullptr);
    device->device = options.loopback ? alcLoopbackOpenDeviceSOFT(nullptr) : alcOpenDevice(nullptr);
    // With no device to ask, the error is read from the null device.
    if (!device->device) return init_failed(open_call, alcGetString(nullptr, alcGetError(nullptr)));

    // A list of key and value pairs that ends with a 0. Only stereo sources are requested because
    // each voice plays stereo buffers.
    std::vector<ALCint> attributes{ALC_MONO_SOURCES, 0, ALC_STEREO_SOURCES, kStereoSources};
    if (options.loopback) {
        const std::array<ALCint, 6> format{ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                                           ALC_SHORT_SOFT,           ALC_FREQUENCY,   kLoopbackRate};
        attributes.insert(attributes.end(), format.begin(), format.end());
    }
    attributes.push_back(0);
    device->context = alcCreateContext(device->device, attributes.data());
    if (!device->context)
        return init_failed("alcCreateContext", alcGetString(device->device, alcGetError(device->device)));
    if (!alcMakeContextCurrent(device->context)) {
        return init_failed("alcMakeContextCurrent",
                           alcGetString(device->device, alcGetError(device->device)));
    }
    // take_sources depends on the first extension and update on the second, so a library without
    // them is refused here and not at the first sound.
    for (const char* extension : {"AL_SOFT_direct_channels", "AL_SOFT_deferred_updates"}) {
        if (!alIsExtensionPresent(extension)) return init_failed("alIsExtensionPresent", extension);
    }
    // Switches off OpenAL's own attenuation, which would otherwise be applied on top of
    // channel_gains.
    alDistanceModel(AL_NONE);

    std::shared_ptr<SoundSystem> system{new SoundSystem(std::move(device), max_channels)};
    try {
        // The thread gets a raw pointer: a shared one would keep the system alive for as long as
        // its own thread ran, and the destructor that stops the thread would never be reached.
        system->feeder_ = std::thread([raw = system.get()] { raw->run_music_feeder(); });
    } catch (const std::system_error& e) {
        return init_failed("std::thread", e.what());
    }
    KR_DEBUG("kr_sound", "audio: {} slots de voix, {} Hz", max_channels, system->sample_rate_);
    return system;
}

SoundSystem::SoundSystem(std::unique_ptr<Device> device, std::size_t max_channels)
    : device_(std::move(device)), max_channels_(max_channels), channels_(max_channels) {
    ALCint rate = 0;
    // Loopback asks for a rate but a real device picks its own, so the value is taken from the
    // device.
    alcGetIntegerv(device_->device, ALC_FREQUENCY, 1, &rate);
    sample_rate_ = rate;
}

SoundSystem::~SoundSystem() {
    // Done before the lock is taken: the feeder needs mutex_ for its OpenAL calls, so waiting for
    // it with the lock held could hang.
    stop_music_feeder();
    std::lock_guard lock(mutex_);
    for (auto& channel : channels_) {
        if (channel.voice) release_voice(*channel.voice);
    }
    // Voices go before the bank, so that no source is still bound when the last reference deletes
    // the buffers.
    for (auto& [id, loop] : loops_) release_voice(loop.voice);
    loops_.clear();
    music_.reset();
    sounds_.clear();
    // By now release_voice has put the pairs of all one-shots and loops on this list. The device
    // closes after this body, when the members are destroyed.
    for (const auto& pair : idle_sources_) {
        const std::array<ALuint, 2> ids{pair.left, pair.right};
        alDeleteSources(2, ids.data());
    }
}

Result<SoundHandle> SoundSystem::register_sound(const std::string& path,
                                                std::span<const std::uint8_t> bytes) {
    if (auto known = registered(path)) return *known;
    // Decoded outside the lock: the mixer and other callers need not wait for it.
    KR_TRY(auto mono, decode_mono(bytes, path));

    std::lock_guard lock(mutex_);
    // Looked up again because another thread may have registered the path during the decode; the
    // first one wins and this decode is dropped. registered() can't be used here, as it takes the
    // same lock.
    if (auto known = handle_by_path_.find(path); known != handle_by_path_.end()) return known->second;
    const std::uint64_t needed = mono.samples.size() * kBankBytesPerFrame;
    // Checked before the upload, so a refused sound touches neither OpenAL nor the counters. A
    // sound that fills the bank exactly is accepted.
    if (bank_bytes_ + needed > kMaxBankBytes) {
        return common::EngineError::io_message(fmt::format("audio: banque pleine, {} ignoré", path));
    }
    KR_TRY(auto buffers, upload(mono));

    const SoundHandle handle{next_handle_};
    // Skips 0 at the wrap: after UINT32_MAX comes 1. A failed upload returns above and uses up no
    // handle.
    next_handle_ = next_handle_ == UINT32_MAX ? 1 : next_handle_ + 1;
    // After a wrap the handle may still be taken: its old sound goes.
    if (auto old = sounds_.find(handle); old != sounds_.end()) {
        bank_bytes_ -= old->second.buffers ? old->second.buffers->bytes : 0;
        // Without this the old path would resolve to the new sound. Voices still playing the old
        // sound hold their own reference, so its buffers outlive the bank entry.
        handle_by_path_.erase(old->second.path);
        sounds_.erase(old);
    }
    bank_bytes_ += buffers->bytes;
    sounds_[handle] = SoundData{path, std::move(buffers)};
    handle_by_path_[path] = handle;
    return handle;
}

std::optional<SoundHandle> SoundSystem::registered(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = handle_by_path_.find(path);
    if (found == handle_by_path_.end()) return std::nullopt;
    return found->second;
}

// Call with mutex_ held. A reused pair keeps the relative position and direct-channel setup from
// its creation; start_voice sets everything that differs between voices.
Result<SoundSystem::SourcePair> SoundSystem::take_sources() {
    if (!idle_sources_.empty()) {
        const SourcePair pair = idle_sources_.back();
        idle_sources_.pop_back();
        return pair;
    }
    alGetError();
    std::array<ALuint, 2> ids{};
    alGenSources(2, ids.data());
    if (const ALenum error = alGetError(); error != AL_NO_ERROR)
        return common::EngineError::io_message(al_error_text(error));
    // The panning is in the gains: both sources sit on the listener and feed their channel as is.
    for (const ALuint id : ids) {
        alSourcei(id, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(id, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSourcei(id, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    }
    return SourcePair{ids[0], ids[1]};
}

void SoundSystem::set_gains(const SourcePair& pair, EarGains gains) {
    alSourcef(pair.left, AL_GAIN, gains.left);
    alSourcef(pair.right, AL_GAIN, gains.right);
}

// Expects a stopped pair and non-null buffers. On failure the pair still belongs to the voice, so
// the caller must pass it to release_voice.
Result<void> SoundSystem::start_voice(const Voice& voice, EarGains gains, bool looping) {
    // update sets gains without reading the error, so an old one may be waiting.
    alGetError();
    const auto& [left, right] = voice.sources;
    alSourcei(left, AL_BUFFER, static_cast<ALint>(voice.buffers->left));
    alSourcei(right, AL_BUFFER, static_cast<ALint>(voice.buffers->right));
    // Set both ways each time, because a reused pair may have last played a loop.
    alSourcei(left, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
    alSourcei(right, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
    set_gains(voice.sources, gains);
    // Together, so both ears start on the same sample.
    const std::array<ALuint, 2> ids{left, right};
    alSourcePlayv(2, ids.data());
    if (const ALenum error = alGetError(); error != AL_NO_ERROR)
        return common::EngineError::io_message(al_error_text(error));
    return ok();
}

// Returns the pair to the idle list but leaves its ids in `voice`, so the caller must drop the
// voice afterwards; otherwise two voices could drive the same sources.
void SoundSystem::release_voice(Voice& voice) {
    const std::array<ALuint, 2> ids{voice.sources.left, voice.sources.right};
    alSourceStopv(2, ids.data());
    // Unbound before the buffers may go.
    alSourcei(ids[0], AL_BUFFER, 0);
    alSourcei(ids[1], AL_BUFFER, 0);
    idle_sources_.push_back(voice.sources);
    // May be the last reference, which deletes the AL buffers.
    voice.buffers.reset();
}

bool SoundSystem::play_3d(SoundHandle handle, const PlayParams& params) {
    std::lock_guard lock(mutex_);
    const auto sound = sounds_.find(handle);
    if (sound == sounds_.end()) {
        KR_WARN("kr_sound", "audio: handle {} inconnu", handle);
        return false;
    }
    // Computed before a slot is chosen, so an inaudible request never pushes out a playing voice.
    const EarGains gains = channel_gains(params, listener_origin_, listener_right_, master_volume_);
    // The louder ear decides: a voice too quiet to hear must not hold a slot.
    if (!(std::max(gains.left, gains.right) >= kAudibleGain) || channels_.empty()) return false;

    auto slot = std::find_if(channels_.begin(), channels_.end(), [](const Channel& c) { return !c.voice; });
    if (slot == channels_.end()) {
        slot = std::min_element(channels_.begin(), channels_.end(),
                                [](const Channel& a, const Channel& b) { return a.priority < b.priority; });
        // Strictly higher wins, and ties go to the lowest slot: with slots at 3, 1, 1, a request
        // of 1 is refused and a request of 2 takes the second slot.
        if (params.priority <= slot->priority) return false;
        // Released before take_sources below, which then reuses this very pair.
        release_voice(*slot->voice);
        slot->voice.reset();
    }
    // Sounds are decoded at registration, so this holds unless an upload was lost.
    if (!sound->second.buffers) {
        KR_WARN("kr_sound", "audio: re-décodage échoué pour {}", handle);
        return false;
    }
    auto sources = take_sources();
    if (!sources) {
        KR_WARN("kr_sound", "audio: création de la voix échouée ({})", sources.error().text());
        return false;
    }
    // The voice shares the buffers, so they last until it ends even if the bank drops the sound.
    Voice voice{sources.value(), sound->second.buffers};
    if (auto started = start_voice(voice, gains, false); !started) {
        KR_WARN("kr_sound", "audio: création de la voix échouée ({})", started.error().text());
        release_voice(voice);
        return false;
    }
    slot->voice = std::move(voice);
    // Stays behind when the voice ends, so it means something only while the slot holds a voice.
    // The search for a victim runs only when every slot does.
    slot->priority = params.priority;
    return true;
}

std::optional<std::uint32_t> SoundSystem::play_3d_loop(SoundHandle handle, const PlayParams& params) {
    std::lock_guard lock(mutex_);
    const auto sound = sounds_.find(handle);
    if (sound == sounds_.end() || !sound->second.buffers) return std::nullopt;
    auto sources = take_sources();
    if (!sources) return std::nullopt;
    Voice voice{sources.value(), sound->second.buffers};
    // No refusal: a loop out of range plays at 0 until the listener comes near.
    if (!start_voice(voice, channel_gains(params, listener_origin_, listener_right_, master_volume_), true)) {
        release_voice(voice);
        return std::nullopt;
    }
    const std::uint32_t id = next_loop_id_;
    next_loop_id_ = id == UINT32_MAX ? 1 : id + 1;
    // After a wrap the id may belong to a loop that still plays; that loop is stopped, so an id
    // names one loop at a time.
    if (auto old = loops_.find(id); old != loops_.end()) {
        release_voice(old->second.voice);
        loops_.erase(old);
    }
    // The params are kept because update recomputes the gains from them.
    loops_.emplace(id, LoopSound{std::move(voice), params});
    return id;
}

void SoundSystem::stop_loop(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    const auto loop = loops_.find(id);
    if (loop == loops_.end()) return;
    // Erasing alone would lose the source pair and drop the buffers while they are still bound.
    release_voice(loop->second.voice);
    loops_.erase(loop);
}

void SoundSystem::update() {
    std::lock_guard lock(mutex_);
    for (auto& channel : channels_) {
        if (!channel.voice) continue;
        ALint left = 0;
        ALint right = 0;
        alGetSourcei(channel.voice->sources.left, AL_SOURCE_STATE, &left);
        alGetSourcei(channel.voice->sources.right, AL_SOURCE_STATE, &right);
        // The two states are read one after the other, so one source may be seen stopped before
        // its twin; the slot is freed only when both are. The zeros above are no AL state, so a
        // query that writes nothing leaves the slot busy.
        if (left == AL_STOPPED && right == AL_STOPPED) {
            release_voice(*channel.voice);
            channel.voice.reset();
        }
    }
    if (loops_.empty()) return;
    // One batch: the mixer sees every loop move at once.
    alDeferUpdatesSOFT();
    // Only loops are re-placed here; a one-shot stays where it started, even if the listener
    // moves.
    for (const auto& [id, loop] : loops_) {
        set_gains(loop.voice.sources,
                  channel_gains(loop.params, listener_origin_, listener_right_, master_volume_));
    }
    alProcessUpdatesSOFT();
}

// One-shots already playing keep their gain; loops take the new volume at the next update.
void SoundSystem::set_master_volume(float v) {
    std::lock_guard lock(mutex_);
    master_volume_ = unit_volume(v);
}

float SoundSystem::master_volume() const {
    std::lock_guard lock(mutex_);
    return master_volume_;
}

float SoundSystem::music_volume() const {
    std::lock_guard lock(mutex_);
    return music_volume_;
}

// One lock covers both values, so no voice is placed with a new origin and an old direction. The
// length of `right` scales the ear offset, so it should be a unit vector; at zero, as before the
// first call, both ears coincide and sounds have no side.
void SoundSystem::set_listener(glm::vec3 origin, glm::vec3 right) {
    std::lock_guard lock(mutex_);
    listener_origin_ = origin;
    listener_right_ = right;
}

// A voice that has played out still counts until update frees its slot.
std::size_t SoundSystem::busy_channels() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(channels_.begin(), channels_.end(),
                                                  [](const Channel& c) { return c.voice.has_value(); }));
}

std::optional<std::uint8_t> SoundSystem::channel_priority(std::size_t slot) const {
    std::lock_guard lock(mutex_);
    // The slot's own priority isn't enough, since it outlives the voice.
    if (slot >= channels_.size() || !channels_[slot].voice) return std::nullopt;
    return channels_[slot].priority;
}

std::size_t SoundSystem::loop_count() const {
    std::lock_guard lock(mutex_);
    return loops_.size();
}

std::size_t SoundSystem::bank_size() const {
    std::lock_guard lock(mutex_);
    return sounds_.size();
}

// In loopback mode time advances only here: one-shots end only once enough frames have been
// rendered, and update can free them after that. 100 frames give 200 samples.
std::vector<std::int16_t> SoundSystem::render(std::size_t frames) {
    if (!device_->loopback) return {};
    std::vector<std::int16_t> out(frames * 2);
    // Writes 16-bit stereo, as the loopback attributes in create request; the two must change
    // together.
    alcRenderSamplesSOFT(device_->device, out.data(), static_cast<ALCsizei>(frames));
    return out;
}

std::string SoundSystem::renderer_name() const {
    const ALchar* name = alGetString(AL_RENDERER);
    // alGetString returns null on an error, and a std::string can't be built from null.
    return name ? name : "OpenAL";
}

// With UINT32_MAX as next_handle, the next sound gets that value and the one after it gets 1. The
// values are taken as given, so a 0 would be issued as it stands.
void SoundSystem::set_counters_for_test(std::uint32_t next_handle, std::uint32_t next_loop_id) {
    std::lock_guard lock(mutex_);
    next_handle_ = next_handle;
    next_loop_id_ = next_loop_id;
}

}  // namespace kr::sound
