// The loaders level loading calls whose own work is still to come: the terrain level and the
// level's assets (sound set, view and projectile models, GLB props, bot rig). Until then a
// level plays without them.
#include "common/log.hpp"
#include "engine/app/app.hpp"

namespace kr::engine {

void App::load_terrain_map(std::string_view stem) {
    // Nothing of the current level is touched: it stays playable.
    KR_WARN("kr::app", "BR: niveau terrain '{}' indisponible dans cette version", stem);
}

void App::load_sound_set() {}

void App::load_view_models() {}

void App::load_level_props() {}

bool App::load_player_rig() { return false; }

}  // namespace kr::engine
