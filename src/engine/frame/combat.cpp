// Phases 8, 9 and 11 of the frame: the battle-royale zone, the bots, and the projectiles with
// their explosions. The solo-combat issue (#30) fills them.
#include "engine/app/app.hpp"

namespace kr::engine {

void App::zone_phase(float) {}

void App::bots_phase(float) {}

void App::projectiles_phase(float) {}

}  // namespace kr::engine
