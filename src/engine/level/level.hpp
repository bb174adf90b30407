#pragma once
// Level loading's own rules, apart from the App so each can be checked alone: which loader a
// map name goes to, the sky a map asks for, the pickups of its item entities, the trigger
// records of its trigger entities, where a bot joins an arena or a terrain level, and a terrain
// level's spawn, zone, pickups and lasting lights. App::load_map, App::reset_level (level/
// load_map.cpp), App::add_bot (level/bots.cpp) and App::load_terrain_map (level/
// terrain_map.cpp) are built on them.
//
//   if (kr::engine::is_terrain_stem(kr::engine::map_stem(path))) ...;  // maps/br_x.bsp -> br_x
//   kr::engine::LevelTriggers triggers = kr::engine::build_triggers(world, move_params.gravity);
//   for (const auto& site : kr::engine::pickup_sites(world)) ...;
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "bsp/bsp.hpp"
#include "common/result.hpp"
#include "engine/app/editor.hpp"
#include "engine/app/effect_records.hpp"
#include "engine/app/level_records.hpp"
#include "game/arena_bot.hpp"
#include "game/world.hpp"
#include "model/glb.hpp"
#include "shader/shader.hpp"
#include "terrain/terrain.hpp"
#include "terrain/zone.hpp"

namespace kr::engine {

// --- Names ----------------------------------------------------------------------------------

// The path without a leading "maps/" and a trailing ".bsp", each removed only when present.
std::string_view map_stem(std::string_view path);
// Stems of battle-royale terrain levels start with "br_".
bool is_terrain_stem(std::string_view stem);

// --- Sky ------------------------------------------------------------------------------------

struct SkyShader {
    std::string shader;   // ASCII lower case
    std::string far_box;  // never "-"
};
// The first of the map's shaders, in lump order, whose definition (looked up by the ASCII
// lower-cased name) has sky parameters with a far box.
std::optional<SkyShader> map_sky_shader(std::span<const bsp::BspShader> shaders,
                                        const shader::ShaderMap& registry);

// Loads a sky cubemap by name for the renderer.
using SetSkyCubemap = std::function<Result<void>(std::string_view name)>;
// The sky of a BSP load: the r_skybox value when it is not blank, else (with the materials'
// registry) the map's sky shader, else the procedural sky, each outcome logged.
void choose_sky(const std::optional<std::string>& r_skybox, std::span<const bsp::BspShader> shaders,
                const shader::ShaderMap* registry, const SetSkyCubemap& set_cubemap);

// --- Pickups --------------------------------------------------------------------------------

// What a map item gives and how soon it returns.
struct PickupSpec {
    game::PickupKind kind = game::PickupKind::None;
    std::uint8_t sub_kind = 0;  // Weapon, ammunition slot (weapon + 1), Powerup or Holdable
    std::int32_t amount = 0;    // whole units; powerups use powerup_seconds instead
    float powerup_seconds = 0.0f;
    std::int32_t cap = 0;  // health only
    float respawn_delay = 0.0f;
};
// The row of one of the 32 item classnames; none for any other name.
std::optional<PickupSpec> pickup_spec(std::string_view classname);

// An item entity of a world that makes a pickup.
struct PickupSite {
    std::size_t entity = 0;  // index in the world's entity list
    std::string_view model;  // the item's MD3 path
    PickupSpec spec;
    glm::vec3 position{0.0f};
    glm::vec3 angles{0.0f};
};
// The entities, in order, that have an item model and a pickup row.
std::vector<PickupSite> pickup_sites(const game::World& world);
// The present pickup of a site, showing `model`.
game::MapPickup make_map_pickup(const PickupSite& site, game::ModelHandle model);
// The same from a spec and a place; `entity` is -1 for an item no map entity made.
game::MapPickup make_map_pickup(const PickupSpec& spec, glm::vec3 position, glm::vec3 angles,
                                std::int64_t entity, game::ModelHandle model);

// --- Triggers -------------------------------------------------------------------------------

// A target_speaker to loop: LOOPED_ON and with a sound.
struct SpeakerSite {
    std::uint32_t entity = 0;  // index in the entity text
    std::string noise;
    glm::vec3 origin{0.0f};
};

struct LevelTriggers {
    std::vector<JumpPad> jump_pads;
    std::vector<TeleportTrigger> teleports;
    std::vector<HurtZone> hurt_zones;
    std::vector<SpeakerSite> speakers;
};
// One walk over the world's entities: jump pads, teleporters, hurt zones and the speakers to
// loop, each in entity order, with a warning or debug line for every entity left out. The
// target of an entity is the first entity whose targetname equals its target; pads use
// g = fmax(gravity, 1).
LevelTriggers build_triggers(const game::World& world, float gravity);

// --- Bots -----------------------------------------------------------------------------------

// Where a bot joins a level and what it patrols.
struct BotSpawn {
    glm::vec3 position{0.0f};
    glm::vec3 angles{0.0f};
    std::vector<glm::vec3> waypoints;  // at most game::kMaxWaypoints
};
// The `ordinal`-th bot of an arena: spawn point (ordinal mod count), placed by
// game::spawn_origin, patrolling every other point 40 units up; else at the player start with
// nothing to patrol; none when the world has neither.
std::optional<BotSpawn> arena_bot_spawn(const game::World& world, std::uint64_t ordinal);
// The `ordinal`-th bot of a terrain level at `game_time`: near one of the places of tier 2 or
// more (picked from the ordinal and the clock's bits), else at the map centre, 60 units above
// the ground, patrolling those places.
BotSpawn terrain_bot_spawn(const terrain::Heightmap& terrain, std::uint64_t ordinal, float game_time);

// --- Terrain levels -------------------------------------------------------------------------

// Where the player starts a terrain level at `game_time`: 80 units above the ground at one of
// the places of tier 3 or more (the clock's bits pick it: the first one at time 0), else at the
// map centre; `yaw` (degrees) faces the map centre, 0 when standing on it.
struct TerrainSpawn {
    glm::vec3 position{0.0f};
    float yaw = 0.0f;
};
TerrainSpawn terrain_player_spawn(const terrain::Heightmap& terrain, float game_time);

// The zone of every terrain level: six phases closing from radius 18000 to 50, starting at the
// mean of the places of tier 2 or more ((0, 0) without any), ending at pick_spawn_poi's place
// of tier 2 around that point.
terrain::BrZone terrain_zone(const std::vector<terrain::Poi>& places);

// One battle-royale pickup set around a place.
struct BrPickupPlace {
    std::string_view model;  // MD3 path
    PickupSpec spec;         // respawn delay 9999 s: a taken one does not come back in a match
    glm::vec3 position{0.0f};
};
// The pickups around every place of tier 2, 3 and 4, in place order: the tier's set spread on a
// circle of radius sin(k)·30 + 100 about place k, 30 units above the ground. Without bots only
// the powerups; no quad damage on a terrain whose metadata name is "reunion" in any ASCII case.
std::vector<BrPickupPlace> br_pickup_places(const terrain::Heightmap& terrain, bool bots_enabled);

// Lights that last the whole level: the renderer keeps them apart from the timed ones.
inline constexpr float kLevelLightLife = 9999.0f;

// The lights the GLB files give the placed rocks, statues, ammo crates and quad pickups, turned
// and scaled with each prop, in that order of names and then in `props` order.
std::vector<LightRequest> prop_light_requests(
    std::span<const PlacedProp> props, const std::map<std::string, std::vector<model::GlbLight>>& lights,
    float now);
// Four beacons 200 units apart above every place of tier 4, coloured by the place's kind.
std::vector<LightRequest> landmark_beacons(const terrain::Heightmap& terrain, float now);

}  // namespace kr::engine
