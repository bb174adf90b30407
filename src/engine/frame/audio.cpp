// The frame's audio phase: volume cvars that changed since the last frame (and the water) reach
// the sound system, then the listener moves to the player and the sound system updates. Runs
// whatever the frame's gates decided, dead or with the console open.
#include "engine/app/app.hpp"
#include "renderer/camera.hpp"

namespace kr::engine {

namespace {
constexpr float kDefaultMasterVolume = 0.8f;
constexpr float kDefaultMusicVolume = 0.25f;
// Under water everything but a playing track sounds muffled.
constexpr float kUnderwaterMaster = 0.45f;
}  // namespace

void App::update_audio() {
    if (!sound) return;
    const auto master = cvars->get("s_volume");
    const auto music = cvars->get("s_musicvolume");
    const std::optional<std::uint32_t> master_count =
        master ? std::optional(master->modification_count) : std::nullopt;
    const std::optional<std::uint32_t> music_count =
        music ? std::optional(music->modification_count) : std::nullopt;
    if (master_count != applied_volumes.master_count || underwater != applied_volumes.underwater) {
        const float v = master ? master->float_value : kDefaultMasterVolume;
        sound->set_master_volume(underwater ? v * kUnderwaterMaster : v);
    }
    if (music_count != applied_volumes.music_count) {
        sound->set_music_volume(music ? music->float_value : kDefaultMusicVolume);
    }
    applied_volumes = {master_count, music_count, underwater};

    sound->set_listener(player_move.origin, renderer::right_vector(player_move.angles));
    sound->update();
}

}  // namespace kr::engine
