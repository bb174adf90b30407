// The player's held item (medkit, teleporter) and the random item a bot leaves where the player
// killed it.
#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/match/rules.hpp"
#include "game/rng.hpp"

namespace kr::engine {

namespace {
constexpr std::int32_t kMedkitHealth = 125;
constexpr glm::vec4 kTeleportColour{0.5f, 0.3f, 1.0f, 1.0f};
}  // namespace

void App::use_holdable() {
    if (!holdable || health.current <= 0 || match_result) return;
    switch (*holdable) {
        case game::Holdable::Teleporter: {
            // The player start is no destination: without deathmatch points the item stays.
            if (!world || world->spawn_points.empty()) return;
            const auto& points = world->spawn_points;
            const auto& point = points[player_spawn_index(game_time, deaths, points.size())];
            const glm::vec3 from = player_move.origin;
            const glm::vec3 to = game::spawn_origin(world->collision, point.origin);
            KR_INFO("kr::app", "use teleporter: {} → {}", point_text(from), point_text(to));
            player_move.origin = to;
            player_move.angles = point.angles;
            player_move.velocity = glm::vec3(0.0f);
            player_move.on_ground = 0;
            flash_effect(from, kTeleportColour);
            flash_effect(to, kTeleportColour);
            break;
        }
        case game::Holdable::Medkit: {
            // Heals past the maximum on purpose; the cap is the medkit's own.
            if (health.current >= kMedkitHealth) return;
            const auto before = health.current;
            health.current = kMedkitHealth;
            KR_INFO("kr::app", "use medkit: {} → {} HP", before, kMedkitHealth);
            break;
        }
    }
    holdable.reset();
}

void App::drop_random_pickup(glm::vec3 position) {
    if (!renderer) return;
    const DropItem item = choose_drop(game::centred_magnitude(game::GameRng::next()), weapon);
    auto model = load_md3_cached(std::string(item.model));
    if (!model) return;

    game::MapPickup pickup;
    pickup.model = std::move(model).value();
    pickup.kind = item.kind;
    pickup.sub_kind = item.sub_kind;
    pickup.amount = item.amount;
    if (item.kind == game::PickupKind::Powerup) pickup.set_powerup_seconds(item.powerup_seconds);
    pickup.cap = item.cap;
    pickup.position = position + glm::vec3(0.0f, 0.0f, kDropLift);
    pickup.angles = glm::vec3(0.0f);
    pickup.respawn_delay = kDropRespawnDelay;
    pickup.entity = -1;
    pickup.dropped = true;
    pickups.push_back(std::move(pickup));
}

Result<game::ModelHandle> App::load_md3_cached(const std::string& path) {
    if (const auto found = md3_cache.find(path); found != md3_cache.end()) return found->second;
    // Without a renderer there is no MD3 part either.
    if (!renderer) return common::EngineError::renderer("md3: matériaux non attachés");
    // A failure is not remembered: the next call tries the file again.
    KR_TRY(std::shared_ptr<const renderer::Md3GpuModel> model, renderer->load_md3(*vfs, path));
    game::ModelHandle handle = std::move(model);
    md3_cache.emplace(path, handle);
    return handle;
}

std::size_t App::md3_frame_count(const game::ModelHandle& model) {
    // Every model handle load_md3_cached gives holds the renderer's MD3 model.
    if (!model) return 0;
    const auto& md3 = std::static_pointer_cast<const renderer::Md3GpuModel>(model)->model;
    return md3 ? md3->frames.size() : 0;
}

}  // namespace kr::engine
