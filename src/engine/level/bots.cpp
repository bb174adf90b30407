// The App's own bots joining a level: where each one starts, what it patrols, its skill tier,
// personality and colour.
#include <bit>
#include <cmath>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/level/level.hpp"
#include "engine/match/rules.hpp"
#include "game/bot_driver.hpp"

namespace kr::engine {

namespace {
constexpr std::string_view kTarget = "kr::app";
// Bots on a terrain level start this far above the ground, and patrol at that height.
constexpr float kTerrainBotHeight = 60.0f;
// Terrain places below this tier are ignored both as starts and as patrol points.
constexpr std::uint8_t kMinPatrolTier = 2;
// Used when neither the caller nor a readable bot_skill cvar gives a skill.
constexpr std::uint8_t kDefaultTier = 2;
}  // namespace

// The ordinal modulo the number of points picks the start, so with 4 points the ordinals 1 to 5
// take points 1, 2, 3, 0 and 1. The result is empty when the world has neither spawn points nor a
// player start; add_bot rules that out before it dereferences.
std::optional<BotSpawn> arena_bot_spawn(const game::World& world, std::uint64_t ordinal) {
    BotSpawn spawn;
    const auto& points = world.spawn_points;
    if (!points.empty()) {
        const std::size_t chosen = static_cast<std::size_t>(ordinal % points.size());
        spawn.position = game::spawn_origin(world.collision, points[chosen].origin);
        spawn.angles = points[chosen].angles;
        // Takes the other points in list order up to kMaxWaypoints; a lone spawn point leaves the
        // patrol empty.
        for (std::size_t i = 0; i < points.size() && spawn.waypoints.size() < game::kMaxWaypoints; ++i) {
            if (i != chosen)
                spawn.waypoints.push_back(points[i].origin + glm::vec3(0.0f, 0.0f, game::kSpawnHeight));
        }
        return spawn;
    }
    // With a player start alone, bots share that start and have nothing to patrol.
    if (!world.player_start) return std::nullopt;
    spawn.position = game::spawn_origin(world.collision, world.player_start->origin);
    spawn.angles = world.player_start->angles;
    return spawn;
}

BotSpawn terrain_bot_spawn(const terrain::Heightmap& terrain, std::uint64_t ordinal, float game_time) {
    std::vector<const terrain::Poi*> places;
    for (const terrain::Poi& poi : terrain.meta.pois) {
        if (poi.tier >= kMinPatrolTier) places.push_back(&poi);
    }
    const auto above_ground = [&terrain](float x, float y) {
        return glm::vec3(x, y, terrain.height_at(x, y) + kTerrainBotHeight);
    };

    BotSpawn spawn;
    if (places.empty()) {
        const float cell = terrain.meta.units_per_sample;
        // Half the grid's extent from its origin: 8 samples 100 apart from an origin of -100 give
        // -100 + 400 = 300.
        spawn.position =
            above_ground(terrain.meta.origin_x + static_cast<float>(terrain.width) * cell / 2.0f,
                         terrain.meta.origin_y + static_cast<float>(terrain.height) * cell / 2.0f);
    } else {
        // The clock goes in as its raw bits, so fractions of a second count and the same ordinal
        // can land elsewhere at another time.
        const std::size_t pick = spawn_index(std::bit_cast<std::uint32_t>(game_time), ordinal, places.size());
        // Scattered around the place by the ordinal.
        const float a = 60.0f * std::sin(13.0f * static_cast<float>(ordinal));
        // The height is read at the shifted point, so the bot stands above the ground it really
        // starts over, up to 60 units off in x and 80 in y.
        spawn.position = above_ground(places[pick]->x + a, places[pick]->y + 80.0f * std::cos(a));
    }
    // Unlike the arena patrol, this one keeps the place the bot starts at.
    for (const terrain::Poi* place : places) {
        if (spawn.waypoints.size() == game::kMaxWaypoints) break;
        spawn.waypoints.push_back(above_ground(place->x, place->y));
    }
    return spawn;
}

void App::add_bot(std::string name, std::optional<std::int32_t> skill) {
    if (!world && !terrain) {
        KR_WARN(kTarget, "addbot: pas de map chargée");
        return;
    }
    // An arena level wins over a terrain level.
    if (world && world->spawn_points.empty() && !world->player_start) {
        KR_WARN(kTarget, "addbot: la map n'a pas de point de spawn");
        return;
    }
    if (!load_player_rig()) {
        KR_WARN(kTarget,
                "addbot: '{}' spawné SANS rig MD3 (asset manquant) — rendu fallback beam, gameplay normal",
                name);
    }

    // Counted before the bot is added, so the first one has ordinal 1. Clearing the list restarts
    // the ordinals, while next_bot_id keeps rising and ids do not repeat.
    const std::uint64_t ordinal = bots.size() + 1;
    const BotSpawn spawn =
        world ? *arena_bot_spawn(*world, ordinal) : terrain_bot_spawn(*terrain, ordinal, game_time);

    std::uint8_t tier = kDefaultTier;
    // An explicit skill wins over the cvar, even when it is out of range.
    if (skill) {
        tier = game::bot_tier_for_skill(*skill);
    } else if (const auto configured = cvars->get_int("bot_skill")) {
        tier = game::bot_tier_for_skill(*configured);
    }

    game::ArenaBot bot = game::make_arena_bot(next_bot_id++, std::move(name), ordinal, tier, spawn.position,
                                              spawn.angles, game_time);
    bot.state.waypoints.assign(spawn.waypoints.begin(), spawn.waypoints.end());
    // `name` was moved into the bot above, so the line reads it back from there, and it must come
    // before the bot itself is moved into the list.
    KR_INFO(kTarget, "addbot: '{}' spawné à {} (tint={}, pers={})", bot.state.name,
            point_text(spawn.position), colour_text(bot.tint), game::kBotPersonalities[bot.personality].name);
    bots.push_back(std::move(bot));
}

}  // namespace kr::engine
