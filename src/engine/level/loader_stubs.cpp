// The loader level loading calls whose own work is still to come: the terrain level. Until
// then a terrain map name leaves the current level playing.
#include "common/log.hpp"
#include "engine/app/app.hpp"

namespace kr::engine {

void App::load_terrain_map(std::string_view stem) {
    // Nothing of the current level is touched: it stays playable.
    KR_WARN("kr::app", "BR: niveau terrain '{}' indisponible dans cette version", stem);
}

}  // namespace kr::engine
