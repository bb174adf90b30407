// The App's side of projectile flight: the step itself is kr-game's; the App only hands it the
// level, the bots and the local player as they stand this frame.
#include "engine/app/app.hpp"
#include "game/projectiles.hpp"

namespace kr::engine {

game::ProjectileContext App::projectile_context(float dt, std::vector<game::Detonation>& detonations,
                                                std::vector<game::TrailPuff>& trail_puffs,
                                                std::vector<glm::vec3>& spiral_points) const {
    return game::ProjectileContext{game_time,
                                   dt,
                                   bots,
                                   player_move.origin,
                                   health.current,
                                   spawn_protection_until,
                                   world ? &world->collision : nullptr,
                                   terrain.get(),
                                   detonations,
                                   trail_puffs,
                                   spiral_points};
}

bool App::step_projectiles(game::Projectile& projectile, game::ProjectileContext& context) {
    return game::step_projectile(projectile, context);
}

}  // namespace kr::engine
