// One sound file of the level's data into the sound system's bank.
#include "engine/app/app.hpp"

namespace kr::engine {

Result<sound::SoundHandle> App::load_sound(const std::string& path) {
    if (!sound) return common::EngineError::io_message("audio: pas de système son");
    // Registered by an earlier level: no read, no decode.
    if (const auto known = sound->registered(path)) return *known;
    KR_TRY(auto bytes, vfs->read(path));
    return sound->register_sound(path, bytes);
}

}  // namespace kr::engine
