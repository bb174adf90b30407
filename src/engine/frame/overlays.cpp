// Phase 15 of the frame: the HUD and the 2-D overlays. The overlays issue (#39) fills it.
#include "engine/app/app.hpp"

namespace kr::engine {

void App::overlays_phase() {}

}  // namespace kr::engine
