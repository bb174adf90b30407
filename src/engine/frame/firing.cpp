// Phase 10 of the frame: the local player's trigger and rate of fire, then the respawn of the
// App's dead bots.
#include "engine/app/app.hpp"

namespace kr::engine {

void App::firing_phase() {
    const float now = game_time;
    const bool match_running = !match_result && now >= match_start;
    // With the railgun the right button only zooms; with every other weapon it fires too.
    const bool trigger = !console_open() && (held.attack || (held.zoom && weapon != game::Weapon::Railgun));
    if (trigger && health.current >= 1 && match_running && now >= next_fire_at) apply_refire(fire_weapon());
    if (match_running) respawn_dead_bots();
}

}  // namespace kr::engine
