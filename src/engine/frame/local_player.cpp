// Phase 5 of the frame: the local player's movement and the world's hazards.
#include "engine/app/app.hpp"

namespace kr::engine {

void App::local_player_phase(float) {}

}  // namespace kr::engine
