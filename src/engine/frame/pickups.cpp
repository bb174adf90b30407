// Phase 12 of the frame: pickups, the player's respawn, powerups and the match end. The pickups
// issue (#31) fills it.
#include "engine/app/app.hpp"

namespace kr::engine {

void App::pickups_phase(float) {}

}  // namespace kr::engine
