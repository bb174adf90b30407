// Phase 14 of the frame: the scene handed to the renderer. The scene issue (#37) fills it.
#include "engine/app/app.hpp"

namespace kr::engine {

void App::scene_phase() {}

}  // namespace kr::engine
