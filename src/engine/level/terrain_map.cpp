// Terrain level loading: the height field from the level's files or the built-in island, the
// zone, the player at the spawn place, the level's assets, the decoration and its lights, the
// height field installed in the App and the renderer, the battle-royale pickups, the landmark
// beacons and the bots; and the restart of a terrain match.
#include <bit>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/level/assets.hpp"
#include "engine/level/decoration.hpp"
#include "engine/level/level.hpp"
#include "engine/match/rules.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kTarget = "kr::app";
constexpr float kSpawnAboveGround = 80.0f;
constexpr std::int32_t kCommandLineBotSkill = 3;
// Serves twice in terrain_zone, for the places averaged into the start and for those the end is
// picked from, which keeps both on one set.
constexpr std::uint8_t kZonePlaceTier = 2;
constexpr float kBeaconRadius = 300.0f;

// Each row's third value is the next row's second: 18000 to 12000, 12000 to 6000, and so on down
// to 50. Changing one row means changing its neighbour, or the chain breaks.
constexpr terrain::ZonePhase kZonePhases[] = {
    {240.0f, 18000.0f, 12000.0f, 2.0f, 2}, {180.0f, 12000.0f, 6000.0f, 5.0f, 3},
    {120.0f, 6000.0f, 3000.0f, 10.0f, 3},  {90.0f, 3000.0f, 1200.0f, 20.0f, 4},
    {60.0f, 1200.0f, 400.0f, 50.0f, 4},    {30.0f, 400.0f, 50.0f, 100.0f, 4},
};

// The props whose GLB lights light the level, in the order they are lit.
constexpr std::string_view kLitProps[] = {"rock", "statue", "statue_femme", "ammo_crate", "quad_pickup"};

struct Beacon {
    glm::vec3 colour;
    float intensity;
};
Beacon beacon_of(terrain::PoiKind kind) {
    using terrain::PoiKind;
    switch (kind) {
        case PoiKind::City:
            return {{1.0f, 0.85f, 0.3f}, 4.0f};
        case PoiKind::Beach:
            return {{0.4f, 0.85f, 1.0f}, 3.5f};
        case PoiKind::Volcano:
            return {{1.0f, 0.45f, 0.1f}, 4.0f};
        case PoiKind::Peak:
            return {{0.85f, 0.55f, 1.0f}, 3.5f};
        case PoiKind::Cirque:
            return {{0.55f, 1.0f, 0.55f}, 3.5f};
        default:
            // Kinds without a colour of their own, such as towns and forests, get the city's
            // colour at the lower intensity.
            return {{1.0f, 0.85f, 0.3f}, 3.5f};
    }
}

// Step 1: the files under assets/maps, else the island.
terrain::Heightmap level_heightmap(std::string_view name) {
    // A failure ends in a warning and the island, so the caller always gets a height field and has
    // no error to handle.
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

// An unset br_bots counts as off, like 0; any other number is on, negative ones included. Loading
// and restarting each read it afresh, so a change acts at the next of the two.
bool bots_enabled(const App& app) {
    const auto br_bots = app.cvars->get_int("br_bots");
    return br_bots && *br_bots != 0;
}

// The radius of a model the renderer's prop part holds; none without a renderer or the model.
std::optional<float> registered(const App& app, std::string_view name) {
    // Callers take the empty result as a reason to scatter nothing, which is why a windowless App
    // gets no generated props even when the meshes were built.
    if (!app.renderer) return std::nullopt;
    return app.renderer->has_model(name);
}

// A procedural mesh counts as a prop with no lights of its own.
void register_mesh(App& app, std::string_view name, const model::GlbModel& mesh) {
    app.prop_lights[std::string(name)] = {};
    if (app.renderer) app.renderer->load_drone_model(name, mesh);
}

void append(App& app, const Scatter& scatter) {
    app.placed_props.insert(app.placed_props.end(), scatter.props.begin(), scatter.props.end());
}

const std::vector<std::string> kGrassClusterFiles = {"assets/models/grass_cluster.glb",
                                                     "assets/models/grass_claster_downoad_like_please.glb"};

// Step 7, the generic set: up to 400 GLB rocks; the grass cluster only for the editor.
void decorate_generic(App& app, const terrain::Heightmap& heightmap) {
    app.load_glb_asset("rock",
                       std::vector<std::string>{"assets/models/rock_scatter.glb", "assets/models/rock.glb"},
                       std::nullopt);
    // Emptied before the rocks go in, since the log line takes the size of the whole list as the
    // number of rocks. Anything else to be scattered must therefore come after this function.
    app.placed_props.clear();
    if (const auto radius = registered(app, "rock")) {
        append(app, scatter_rocks(heightmap, radius));
        KR_INFO(kTarget, "BR: {} rochers disséminés sur le terrain", app.placed_props.size());
    }
    app.load_glb_asset("grass_cluster", kGrassClusterFiles, std::nullopt);
}

// Step 7, the Réunion set: procedural grass tufts and rocks.
void decorate_reunion(App& app, const terrain::Heightmap& heightmap) {
    app.load_glb_asset("grass_cluster", kGrassClusterFiles, std::nullopt);

    const model::GlbModel grass = grass_proc_mesh();
    KR_INFO(kTarget, "grass_proc: mesh procédural généré ({} verts, {} idx, radius {:.2f})",
            grass.vertices.size(), grass.indices.size(), glb_radius(grass));
    register_mesh(app, "grass_proc", grass);
    if (const auto radius = registered(app, "grass_proc")) {
        const Scatter tufts = scatter_grass_tufts(heightmap, radius);
        append(app, tufts);
        KR_INFO(kTarget, "Reunion grass_proc: {} tufts disséminés (radius={:.2f}, base_scale={:.3f})",
                tufts.props.size(), tufts.radius, tufts.base_scale);
    }

    const model::GlbModel rock = rock_proc_mesh();
    KR_INFO(kTarget, "rock_proc: mesh procédural généré ({} verts, {} idx, radius {:.2f})",
            rock.vertices.size(), rock.indices.size(), glb_radius(rock));
    register_mesh(app, "rock_proc", rock);
    if (const auto radius = registered(app, "rock_proc")) {
        const Scatter rocks = scatter_proc_rocks(heightmap, radius);
        append(app, rocks);
        KR_INFO(kTarget,
                "Reunion rock_proc: {} rochers procéduraux disséminés (radius={:.2f}, base_scale={:.3f})",
                rocks.props.size(), rocks.radius, rocks.base_scale);
    }
}

// Step 7 with bots: statues by the major places and on the beaches.
void place_statue_sets(App& app, const terrain::Heightmap& heightmap) {
    app.load_glb_asset("statue", std::vector<std::string>{"assets/models/statue.glb"}, std::nullopt);
    if (const auto radius = registered(app, "statue")) {
        const Scatter statues = place_statues(heightmap, radius);
        append(app, statues);
        KR_INFO(kTarget, "BR: {} statues placées sur POI tier ≥ 3 (radius={:.2f}, scale base={:.1f})",
                statues.props.size(), statues.radius, statues.base_scale);
    }
    app.load_glb_asset("statue_femme", std::vector<std::string>{"assets/models/statue_femme.glb"},
                       std::nullopt);
    if (const auto radius = registered(app, "statue_femme")) {
        const Scatter statues = place_beach_statues(heightmap, radius);
        append(app, statues);
        KR_INFO(kTarget, "BR: {} statues_femme placées (Beach POI tier ≥ 2, scale={:.2f})",
                statues.props.size(), statues.base_scale);
    }
}

// Step 12: the items around the places, whose models need the renderer.
void place_br_pickups(App& app, bool with_bots) {
    // Cleared before the renderer is looked at, so that a windowless App does not keep the
    // previous level's items.
    app.pickups.clear();
    if (!app.renderer) return;
    std::size_t missing = 0;
    // Reads the installed terrain, so the height field must have been moved into the App before
    // this runs.
    for (const BrPickupPlace& item : br_pickup_places(*app.terrain, with_bots)) {
        auto model = app.load_md3_cached(std::string(item.model));
        if (!model) {
            // A model that does not load costs its item, not the level. If 13 items are wanted and
            // no model loads, the log says 0 placed and 13 missing.
            ++missing;
            continue;
        }
        app.pickups.push_back(
            make_map_pickup(item.spec, item.position, glm::vec3(0.0f), -1, std::move(model).value()));
    }
    KR_INFO(kTarget, "BR pickups: {} placés sur {} POI ({} assets manquants)", app.pickups.size(),
            app.terrain->meta.pois.size(), missing);
}

}  // namespace

// Picks a place of tier 3 or more, else the map centre, and turns the player toward the centre.
// The result depends on the arguments alone. The centre lies half the samples times the cell size
// from the origin: -1000 + 10 · 201 · 0.5 = 5.
TerrainSpawn terrain_player_spawn(const terrain::Heightmap& terrain, float game_time) {
    const terrain::TerrainMeta& meta = terrain.meta;
    const glm::vec2 centre(meta.origin_x + meta.units_per_sample * static_cast<float>(terrain.width) * 0.5f,
                           meta.origin_y + meta.units_per_sample * static_cast<float>(terrain.height) * 0.5f);
    std::vector<const terrain::Poi*> places;
    for (const terrain::Poi& poi : meta.pois)
        if (poi.tier >= 3) places.push_back(&poi);
    glm::vec2 at = centre;
    if (!places.empty()) {
        // The clock's bit pattern serves as the index: time 0 has bits 0 and takes the first
        // place, bits 3 with two places give 3 % 2 = 1, the second. The list is not empty here, so
        // the remainder is defined.
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(game_time);
        at = {places[bits % places.size()]->x, places[bits % places.size()]->y};
    }
    const glm::vec2 d = centre - at;
    // In degrees. From (505, 5) toward (5, 5) the difference is (-500, 0) and the yaw 180. Within
    // one unit of the centre the direction means nothing, and the yaw is 0.
    const float yaw = d.x * d.x + d.y * d.y > 1.0f ? std::atan2(d.y, d.x) * 57.29578f : 0.0f;
    return {{at.x, at.y, terrain.height_at(at.x, at.y) + kSpawnAboveGround}, yaw};
}

// Builds a ring at its first phase, centred on the mean of the places of tier 2 or more: (100, 0)
// and (300, 40) give (200, 20). With no such place the origin is used, which also avoids a
// division by zero.
terrain::BrZone terrain_zone(const std::vector<terrain::Poi>& places) {
    glm::vec2 sum(0.0f);
    std::size_t count = 0;
    for (const terrain::Poi& place : places) {
        if (place.tier < kZonePlaceTier) continue;
        sum += glm::vec2(place.x, place.y);
        ++count;
    }
    const glm::vec2 c = count == 0 ? glm::vec2(0.0f) : sum / static_cast<float>(count);
    terrain::BrZone zone;
    zone.phases.assign(std::begin(kZonePhases), std::end(kZonePhases));
    zone.start_center = glm::vec3(c, 0.0f);
    zone.end_center = terrain::pick_spawn_poi(places, kZonePlaceTier, c.x, c.y);
    return zone;
}

// Makes one world light per model light and placed prop. The outer loop runs over kLitProps, so
// the order follows that list and not the placement: a rock's lights come before those of a statue
// placed earlier. Props of other names give none, even if their model has lights.
std::vector<LightRequest> prop_light_requests(
    std::span<const PlacedProp> props, const std::map<std::string, std::vector<model::GlbLight>>& lights,
    float now) {
    std::vector<LightRequest> out;
    for (const std::string_view name : kLitProps) {
        const auto entry = lights.find(std::string(name));
        if (entry == lights.end()) continue;
        for (const PlacedProp& prop : props) {
            if (prop.name != name) continue;
            // For a quarter turn (c = 0, s = 1) and scale 2, a light at (1, 2, 3) in the model
            // lands 2 · 3 along x, 2 · 1 along y and 2 · 2 above the prop.
            const float c = std::cos(prop.yaw);
            const float s = std::sin(prop.yaw);
            const float k = prop.scale;
            for (const model::GlbLight& light : entry->second) {
                // The model's frame is Y up: its x and z turn about the world's vertical.
                const glm::vec3 at(prop.position.x + k * (light.position.x * c + light.position.z * s),
                                   prop.position.y + k * (light.position.x * s - light.position.z * c),
                                   prop.position.z + k * light.position.y);
                // The range grows with the prop and is held between 50 and 800: 100 at scale 2
                // gives 200. A range of 0 gets 300 whatever the scale.
                const float radius =
                    light.range > 0.0f ? std::fmin(std::fmax(light.range * k, 50.0f), 800.0f) : 300.0f;
                // A hundredth of the model's value, held between 0.5 and 5: 200 gives 2, and 1
                // gives 0.5.
                const float intensity = std::fmin(std::fmax(light.intensity * 0.01f, 0.5f), 5.0f);
                out.push_back({at, radius, light.color, intensity, now, kLevelLightLife});
            }
        }
    }
    return out;
}

// Gives each place of tier 4 or more a column of four lights, kept together from the lowest up:
// index 5 is the second place's light 300 above its ground.
std::vector<LightRequest> landmark_beacons(const terrain::Heightmap& terrain, float now) {
    std::vector<LightRequest> out;
    for (const terrain::Poi& place : terrain.meta.pois) {
        if (place.tier < 4) continue;
        const float ground = terrain.height_at(place.x, place.y);
        const Beacon beacon = beacon_of(place.kind);
        for (const float up : {100.0f, 300.0f, 500.0f, 700.0f})
            out.push_back({{place.x, place.y, ground + up},
                           kBeaconRadius,
                           beacon.colour,
                           beacon.intensity,
                           now,
                           kLevelLightLife});
    }
    return out;
}

// The order of the steps carries their dependencies. The height field stays local while the
// player, the decoration and the lights are worked out from it, then moves into the App; pickups,
// beacons and bots read it there and so come later. Each use of the renderer is guarded, so a
// level also loads without a window.
void App::load_terrain_map(std::string_view stem) {
    // Nothing of the previous level stays but its bots, placed again below.
    reset_level(true);
    const bool with_bots = bots_enabled(*this);

    // 1.
    terrain::Heightmap heightmap = level_heightmap(stem);
    // 2-3. Installed at step 11.
    terrain::BrZone ring = terrain_zone(heightmap.meta.pois);
    KR_INFO(kTarget, "BR: ring initialisé — phase 0, {} POI sur la carte", heightmap.meta.pois.size());

    // 4-5. The player stands at the spawn place, facing the map centre.
    const TerrainSpawn spawn = terrain_player_spawn(heightmap, game_time);
    KR_INFO(kTarget, "BR: spawn joueur à {} (yaw {:.0f}° → centre)", point_text(spawn.position), spawn.yaw);
    place_player(spawn.position, {0.0f, spawn.yaw, 0.0f});

    // 6.
    load_view_models();
    load_sound_set();
    load_level_props();

    // 7.
    if (is_reunion_level(stem)) {
        decorate_reunion(*this, heightmap);
    } else {
        decorate_generic(*this, heightmap);
    }
    // Must follow the decoration, as the generic set empties placed_props, and come before the
    // lights, which are taken from that list.
    if (with_bots) place_statue_sets(*this, heightmap);

    // 8.
    if (renderer && !prop_lights.empty()) {
        for (const LightRequest& light : prop_light_requests(placed_props, prop_lights, game_time))
            push_level_light(light);
    }

    // 9. The arena's world goes; the renderer shares the height field.
    world.reset();
    // From here on the local height field is moved from and must not be read. App and renderer
    // share this one object, and neither can change it through the pointer.
    auto shared = std::make_shared<const terrain::Heightmap>(std::move(heightmap));
    // Handed over before the move into the App, which leaves `shared` empty.
    if (renderer) renderer->set_terrain(shared);
    terrain = std::move(shared);

    // 10. The props the user placed on this level.
    level_stem = std::filesystem::path(std::string(stem)).filename().string();
    load_edits(edits_default_name());

    // 11. The lightning timers were reset with the previous level.
    if (with_bots) {
        zone = std::move(ring);
    } else {
        zone.reset();
    }

    // 12-13.
    place_br_pickups(*this, with_bots);
    if (renderer) {
        for (const LightRequest& light : landmark_beacons(*terrain, game_time)) push_level_light(light);
    }

    // 14. Bots kept from the previous level first take their places on this one.
    revive_terrain_bots();
    if (with_bots && initial_bots > 0) {
        // The request is copied and then zeroed, so a later load adds nobody and only revives the
        // bots already there.
        const std::uint8_t count = initial_bots;
        initial_bots = 0;
        load_player_rig();
        for (std::uint8_t i = 1; i <= count; ++i) add_bot(fmt::format("brbot{:02}", i), kCommandLineBotSkill);
        KR_INFO(kTarget, "BR: spawn initial {} bot(s) demandés, {} effectifs", count, bots.size());
    } else {
        // With br_bots off the request is dropped, not postponed: turning the variable on later
        // does not bring these bots.
        initial_bots = 0;
        KR_INFO(kTarget, "BR: réunion vide (br_bots = 0) — pas de spawn de bots");
    }
}

// Starts over on the terrain already installed, touching the player, the bots and the zone. The
// clock has moved since the load, so the player may start at another place.
void App::restart_terrain_level() {
    if (!terrain) return;
    const TerrainSpawn spawn = terrain_player_spawn(*terrain, game_time);
    respawn_player_at(spawn.position, {0.0f, spawn.yaw, 0.0f});
    revive_terrain_bots();
    if (bots_enabled(*this)) {
        zone = terrain_zone(terrain->meta.pois);
    } else {
        zone.reset();
    }
}

// Replaces each bot in its own slot, the living as well as the dead, so their number and order
// stay. The terrain must be installed first, since the new places are taken from it.
void App::revive_terrain_bots() {
    if (!terrain) return;
    for (std::size_t n = 0; n < bots.size(); ++n) {
        // Refers to the slot overwritten at the end of the loop, so whatever is kept of the old
        // bot must be read before that.
        const game::ArenaBot& old = bots[n];
        const std::uint64_t ordinal = n + 1;
        const BotSpawn spawn = terrain_bot_spawn(*terrain, ordinal, game_time);
        // A new bot instead of a patched one: its death, frags and health return to their starting
        // values without being listed here.
        game::ArenaBot bot = game::make_arena_bot(old.id, old.state.name, ordinal, old.state.skill,
                                                  spawn.position, spawn.angles, game_time);
        // Who the bot is stays; only where and how it lives starts over.
        bot.tint = old.tint;
        bot.personality = old.personality;
        bot.state.preferred_distance = old.state.preferred_distance;
        bot.death_variant = old.death_variant;
        bot.state.waypoints.assign(spawn.waypoints.begin(), spawn.waypoints.end());
        bots[n] = std::move(bot);
    }
}

}  // namespace kr::engine
