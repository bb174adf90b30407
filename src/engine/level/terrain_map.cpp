// Terrain level loading, as far as it is built: the height field from the level's files or the
// built-in island, the player at the spawn place facing the map centre, and the height field
// installed in the App and the renderer. The zone, the level's models and sounds, the
// decoration, prop lights, edits, pickups, beacons and bots join at their steps below.
#include <bit>
#include <cmath>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/level/level.hpp"
#include "engine/match/rules.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kTarget = "kr::app";
constexpr float kSpawnAboveGround = 80.0f;

// Step 1: the files under assets/maps, else the island.
terrain::Heightmap level_heightmap(std::string_view name) {
    auto loaded = terrain::load_level_files(name);
    if (loaded) {
        KR_INFO(kTarget, "BR: terrain `{}` chargé depuis disque ({}×{} samples)", name, loaded.value().width,
                loaded.value().height);
        return std::move(loaded).value();
    }
    KR_WARN(kTarget,
            "BR: load_from_files('assets/maps/{}') échec : {} — fallback terrain synthétique (lance l'outil "
            "de conversion des données d'élévation du projet pour produire les vrais fichiers du niveau)",
            name, loaded.error());
    return terrain::generate_synthetic_island();
}

}  // namespace

TerrainSpawn terrain_player_spawn(const terrain::Heightmap& terrain, float game_time) {
    const terrain::TerrainMeta& meta = terrain.meta;
    const glm::vec2 centre(meta.origin_x + meta.units_per_sample * static_cast<float>(terrain.width) * 0.5f,
                           meta.origin_y + meta.units_per_sample * static_cast<float>(terrain.height) * 0.5f);
    std::vector<const terrain::Poi*> places;
    for (const terrain::Poi& poi : meta.pois)
        if (poi.tier >= 3) places.push_back(&poi);
    glm::vec2 at = centre;
    if (!places.empty()) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(game_time);
        at = {places[bits % places.size()]->x, places[bits % places.size()]->y};
    }
    const glm::vec2 d = centre - at;
    const float yaw = d.x * d.x + d.y * d.y > 1.0f ? std::atan2(d.y, d.x) * 57.29578f : 0.0f;
    return {{at.x, at.y, terrain.height_at(at.x, at.y) + kSpawnAboveGround}, yaw};
}

void App::load_terrain_map(std::string_view stem) {
    // 1.
    terrain::Heightmap heightmap = level_heightmap(stem);
    // 2-3. The places and the zone join here with the zone's set-up.
    // 4-5. The player stands at the spawn place, facing the map centre.
    const TerrainSpawn spawn = terrain_player_spawn(heightmap, game_time);
    KR_INFO(kTarget, "BR: spawn joueur à {} (yaw {:.0f}° → centre)", point_text(spawn.position), spawn.yaw);
    player_move.stand_at(spawn.position, {0.0f, spawn.yaw, 0.0f});
    spawn_protection_until = game_time + kSpawnProtection;
    hurt_flash_until = 0.0f;
    damage_dir_until = 0.0f;
    bob_phase = 0.0f;
    step_phase = 0.0f;
    crouch_view_offset = 0.0f;
    if (renderer) {
        renderer->camera.origin = spawn.position + glm::vec3(0.0f, 0.0f, kEyeHeight);
        renderer->camera.angles = {0.0f, spawn.yaw, 0.0f};
    }
    // 6-8. The level's models and sounds, the decoration and the prop lights join here; the
    // Réunion decoration takes its meshes with renderer->load_drone_model and its scales from
    // renderer->has_model.
    // 9. The arena's world goes; the renderer shares the height field.
    world.reset();
    auto shared = std::make_shared<const terrain::Heightmap>(std::move(heightmap));
    if (renderer) renderer->set_terrain(shared);
    terrain = std::move(shared);
    // 10-14. Edits, the zone, pickups, beacons and bots join here.
}

}  // namespace kr::engine
