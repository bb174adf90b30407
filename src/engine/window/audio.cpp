// The sound system's start at the first resume: 64 voices, the saved volumes, and a game that
// runs on silent when no output device opens.
#include "common/log.hpp"
#include "engine/app/app.hpp"

namespace kr::engine {

namespace {
constexpr std::string_view kTarget = "kr::app";
constexpr std::size_t kVoices = 64;
constexpr float kDefaultMasterVolume = 0.8f;
constexpr float kDefaultMusicVolume = 0.25f;
}  // namespace

void App::start_audio() {
    auto created = sound::SoundSystem::create(kVoices);
    if (!created) {
        KR_WARN(kTarget, "audio: {}", created.error());
        return;
    }
    sound = std::move(created).value();
    const auto master = cvars->get("s_volume");
    const auto music = cvars->get("s_musicvolume");
    sound->set_master_volume(master ? master->float_value : kDefaultMasterVolume);
    sound->set_music_volume(music ? music->float_value : kDefaultMusicVolume);
    applied_volumes = {master ? std::optional(master->modification_count) : std::nullopt,
                       music ? std::optional(music->modification_count) : std::nullopt, false};
    KR_INFO(kTarget, "audio: {} prêt", sound->renderer_name());
}

}  // namespace kr::engine
