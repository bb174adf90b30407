// Level loading's pure rules: map names, the sky choice, the pickup rows and the trigger
// records built from BrushWorld maps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/level/level.hpp"
#include "support/brush_world.hpp"
#include "support/bsp_builder.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testsupport::Box;
using testsupport::BrushWorld;
using testsupport::LogCapture;

constexpr float kInf = std::numeric_limits<float>::infinity();

// map_stem takes off each affix at most once, and the two odd rows show the effect.
// "maps/maps/br_x.bsp" keeps one "maps/", so its stem no longer starts with "br_" and it is an
// ordinary BSP map. "br_x.bsp.bsp" keeps one ".bsp" and is still a terrain name.
TEST(MapStem, BrNamesGoToTheTerrainLoader) {
    struct Case {
        std::string_view path;
        std::string_view stem;
        bool terrain;
    };
    const Case cases[] = {
        {"maps/br_reunion.bsp", "br_reunion", true},
        {"br_reunion", "br_reunion", true},
        {"maps/br_reunion", "br_reunion", true},
        {"maps/br.bsp", "br", false},
        {"xbr_a", "xbr_a", false},
        {"maps/maps/br_x.bsp", "maps/br_x", false},
        {"br_x.bsp.bsp", "br_x.bsp", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map_stem(c.path), c.stem) << c.path;
        // The prefix test needs the stem, as in App::load_map: a full path such as
        // "maps/br_reunion.bsp" starts with "maps/", so it would not count as terrain.
        EXPECT_EQ(is_terrain_stem(map_stem(c.path)), c.terrain) << c.path;
    }
}

// --- Sky ------------------------------------------------------------------------------------

shader::ShaderMap sky_registry(std::string_view script) {
    shader::ShaderMap registry;
    shader::parse_shader_file(registry, script, "sky.shader");
    return registry;
}

// Keeps the order of the list, which stands for the lump order that decides between several sky
// shaders. The other two fields of each entry are 0, so the tests choose by name alone.
std::vector<bsp::BspShader> map_shaders(std::initializer_list<std::string_view> names) {
    std::vector<bsp::BspShader> shaders;
    for (const auto name : names) shaders.push_back({testsupport::bsp_name(name), 0, 0});
    return shaders;
}

// In the first row the wall has no sky parameters and DASH, once lower-cased, has "-" for its far
// box, so both are passed over and Red wins. Blue precedes red in the script and in the alphabet,
// so a result of red can only come from the order of the map's own list.
TEST(Sky, TheFirstMapShaderWithAFarBoxIsTheSky) {
    const auto registry = sky_registry(
        "textures/sky/dash { skyparms - 512 - }\n"
        "textures/sky/blue { skyparms env/blue 512 - }\n"
        "textures/sky/red { skyparms env/red 512 - }\n"
        "textures/base/wall { { map textures/base/wall.tga } }\n");
    struct Case {
        // An initializer_list only points at the array behind its braces. That array lives as long
        // as cases does, so a Case must not be copied out to outlive it.
        std::initializer_list<std::string_view> names;
        std::optional<std::string> shader, far_box;
    };
    const Case cases[] = {
        // Looked up by the ASCII lower-cased name, in lump order; "-" is no far box.
        {{"textures/base/wall", "textures/sky/DASH", "Textures/Sky/Red", "textures/sky/blue"},
         "textures/sky/red",
         "env/red"},
        {{"textures/sky/dash", "textures/base/wall"}, std::nullopt, std::nullopt},
        {{"textures/unknown"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto sky = map_sky_shader(map_shaders(c.names), registry);
        EXPECT_EQ(sky.has_value(), c.shader.has_value());
        // Two empty results are a pass, and a mismatch has already been reported by the line
        // above. Leaving here keeps the next lines from reading an empty optional.
        if (!sky || !c.shader) continue;
        EXPECT_EQ(sky->shader, *c.shader);
        EXPECT_EQ(sky->far_box, *c.far_box);
    }
}

// Follows the whole fallback chain: the r_skybox name, then the map's sky shader, then the
// procedural sky. The r_skybox value is trimmed before use, and one holding only a space counts as
// not set, so that case goes straight to the map's sky.
TEST(Sky, TheForcedCubemapComesFirstAndEachFailureFallsBack) {
    const auto registry = sky_registry("textures/sky/blue { skyparms env/blue 512 - }\n");
    const auto with_sky = map_shaders({"textures/sky/blue"});
    // The registry has no definition under this name, so the map asks for no sky.
    const auto without_sky = map_shaders({"textures/base/wall"});
    struct Case {
        const char* label;
        std::optional<std::string> r_skybox;
        const std::vector<bsp::BspShader>* shaders;
        // When false, choose_sky gets a null registry. The map's sky shader is then not looked up,
        // even though the list names one, and a failed forced cubemap ends the search after a
        // single request.
        bool materials;
        std::vector<std::string> failing;  // names the renderer cannot load
        // The names passed to the callback, in order. This proves both the order of the fallbacks
        // and that a success stops the search: "forced" asks for one name although the map has a
        // sky too.
        std::vector<std::string> asked;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"forced",
         "  env/skybox_clouds ",
         &with_sky,
         true,
         {},
         {"env/skybox_clouds"},
         {"sky: cubemap forcée via r_skybox = 'env/skybox_clouds'"}},
        {"forced fails",
         "env/x",
         &with_sky,
         true,
         {"env/x"},
         {"env/x", "env/blue"},
         {"sky: cubemap forcée via r_skybox = 'env/x'",
          "sky cubemap 'env/x' KO: renderer: absent — essai BSP fallback",
          "sky shader 'textures/sky/blue' → cubemap 'env/blue'"}},
        {"map sky fails",
         " ",
         &with_sky,
         true,
         {"env/blue"},
         {"env/blue"},
         {"sky shader 'textures/sky/blue' → cubemap 'env/blue'",
          "sky cubemap 'env/blue' KO: renderer: absent — fallback procédural"}},
        {"no sky",
         std::nullopt,
         &without_sky,
         true,
         {},
         {},
         {"sky: aucune cubemap déclarée — ciel procédural"}},
        {"no materials",
         "env/x",
         &with_sky,
         false,
         {"env/x"},
         {"env/x"},
         {"sky: cubemap forcée via r_skybox = 'env/x'",
          "sky cubemap 'env/x' KO: renderer: absent — essai BSP fallback"}},
    };
    for (const auto& c : cases) {
        LogCapture capture(LogLevel::Info);
        std::vector<std::string> asked;
        // The stated return type makes both returns convert to Result<void>. The error text
        // reaches the log as "renderer: absent", which the KO lines above expect.
        const SetSkyCubemap set = [&](std::string_view name) -> Result<void> {
            // Recorded before the failure check, so that refused names count as asked too.
            asked.emplace_back(name);
            for (const auto& bad : c.failing)
                if (bad == name) return common::EngineError::renderer("absent");
            return ok();
        };
        choose_sky(c.r_skybox, *c.shaders, c.materials ? &registry : nullptr, set);
        EXPECT_EQ(asked, c.asked) << c.label;
        EXPECT_EQ(capture.texts("kr::app"), c.lines) << c.label;
    }
}

// --- Pickups --------------------------------------------------------------------------------

TEST(PickupSpec, SpotRows) {
    using game::PickupKind;
    struct Case {
        std::string_view classname;
        PickupKind kind;
        // 0 for health and armour, which have no variants here. Ammunition is shifted by one:
        // ammo_bfg expects 9 where weapon_bfg expects the plain number of the weapon.
        std::uint8_t sub_kind;
        // Only health rows have a cap: 100 for item_health, 200 for the small and mega ones. The
        // other kinds expect 0.
        std::int32_t cap;
        float respawn;
    };
    const Case cases[] = {
        {"item_health", PickupKind::Health, 0, 100, 35},
        {"item_health_small", PickupKind::Health, 0, 200, 35},
        {"item_health_mega", PickupKind::Health, 0, 200, 35},
        {"item_armor_body", PickupKind::Armor, 0, 0, 25},
        {"weapon_bfg", PickupKind::Weapon, game::value_of(game::Weapon::Bfg), 0, 5},
        // The ammunition slot is the weapon's number plus one.
        {"ammo_bullets", PickupKind::Ammo, 2, 0, 40},
        {"ammo_bfg", PickupKind::Ammo, 9, 0, 40},
        {"item_flight", PickupKind::Powerup, game::value_of(game::Powerup::Flight), 0, 120},
        {"holdable_teleporter", PickupKind::Holdable, 1, 0, 60},
    };
    for (const auto& c : cases) {
        const auto spec = pickup_spec(c.classname);
        // Stops the test on a missing row, since the lines below read through the optional.
        ASSERT_TRUE(spec) << c.classname;
        EXPECT_EQ(spec->kind, c.kind) << c.classname;
        EXPECT_EQ(spec->sub_kind, c.sub_kind) << c.classname;
        EXPECT_EQ(spec->cap, c.cap) << c.classname;
        EXPECT_EQ(spec->respawn_delay, c.respawn) << c.classname;
    }
    EXPECT_FALSE(pickup_spec("item_botroam"));
    // Classnames are matched with their case, unlike the shader names of the sky lookup.
    EXPECT_FALSE(pickup_spec("Item_Health"));
}

TEST(PickupSites, ItemEntitiesBecomePickupsInEntityOrder) {
    BrushWorld w;
    w.entity({{"classname", "worldspawn"}});
    w.entity({{"classname", "item_quad"}, {"origin", "1 2 3"}, {"angle", "90"}});
    w.entity({{"classname", "item_botroam"}});  // no model: no pickup, not counted
    w.entity({{"classname", "item_flight"}});
    w.entity({{"classname", "ammo_cells"}});
    const game::World world = game::World::from_bsp(w.build());
    const auto sites = pickup_sites(world);
    // The three sites come from entities 1, 3 and 4. The item without a model leaves a gap in the
    // numbers, because a site keeps its index in the world's list and not its place among the
    // pickups.
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(sites[0].entity, 1u);
    EXPECT_EQ(sites[0].model, game::item_model_path(game::classify_entity("item_quad")));
    EXPECT_EQ(sites[2].entity, 4u);

    // Any shared pointer will do as a handle here: only its identity is compared, and no model is
    // loaded.
    const auto model = std::make_shared<int>(7);
    const game::MapPickup quad = make_map_pickup(sites[0], model);
    EXPECT_TRUE(quad.present());
    EXPECT_EQ(quad.model, model);
    EXPECT_EQ(quad.powerup_seconds(), 30.0f);
    EXPECT_EQ(quad.position, glm::vec3(1, 2, 3));
    // The single "angle" key is a yaw, which is the middle component of the angles.
    EXPECT_EQ(quad.angles, glm::vec3(0, 90, 0));
    EXPECT_EQ(quad.respawn_delay, 120.0f);
    EXPECT_EQ(quad.entity, 1);
    EXPECT_EQ(make_map_pickup(sites[1], model).powerup_seconds(), 60.0f);
    const game::MapPickup cells = make_map_pickup(sites[2], model);
    EXPECT_EQ(cells.amount, 30);
    EXPECT_EQ(cells.sub_kind, 8);
}

// --- Triggers -------------------------------------------------------------------------------

constexpr Box kPad{{-16, -16, 0}, {16, 16, 16}};  // centre z = 8

// Entity 0 the world, 1 the trigger, 2 the target at `to`.
game::World pad_world(std::optional<Box> box, glm::vec3 to, std::string target = "t") {
    BrushWorld w;
    w.entity({{"classname", "worldspawn"}});
    // Without a box the trigger gets no brush model, so it has no bounds to make a pad from. Both
    // branches add exactly one entity, which keeps the trigger at index 1, the "#1" of the
    // expected warnings.
    if (box) {
        w.trigger("trigger_push", *box, {{"target", target}});
    } else {
        w.entity({{"classname", "trigger_push"}, {"target", target}});
    }
    // The targetname is fixed at "t", so passing any other target makes the lookup fail.
    w.entity({{"classname", "target_position"},
              {"targetname", "t"},
              {"origin", fmt::format("{} {} {}", to.x, to.y, to.z)}});
    return game::World::from_bsp(w.build());
}

// The speeds are those of a throw that peaks at the target: vz = sqrt(2·g·h), reached after t = vz
// / g, with the sideways distance divided by t. With g = 800 and h = 108 - 8 = 100, vz is 400 and
// t is 0.5 s, so an offset of (100, -50) needs (200, -100). Gravity below 1 or NaN becomes 1, and
// h = 0.5 then gives vz = 1.
TEST(JumpPads, LaunchToPeakAtTheTarget) {
    struct Case {
        const char* label;
        std::optional<Box> box;
        glm::vec3 to;
        float gravity;
        // Empty when the trigger must make no pad.
        std::optional<glm::vec3> velocity;
        // Stays empty for "no model" and "endless box": those triggers are dropped without a
        // warning, unlike a target that is unknown or not above the pad.
        std::vector<std::string> warnings;
        std::string target = "t";
    };
    const Case cases[] = {
        {"100 up", kPad, {0, 0, 108}, 800, glm::vec3(0, 0, 400), {}},
        {"400 up", kPad, {0, 0, 408}, 800, glm::vec3(0, 0, 800), {}},
        {"offset", kPad, {100, -50, 108}, 800, glm::vec3(200, -100, 400), {}},
        {"low gravity is 1", kPad, {0, 0, 8.5f}, 0.5f, glm::vec3(0, 0, 1), {}},
        {"NaN gravity is 1", kPad, {0, 0, 8.5f}, NAN, glm::vec3(0, 0, 1), {}},
        {"level",
         kPad,
         {0, 0, 8},
         800,
         std::nullopt,
         {"trigger_push #1: cible non au-dessus (h=0.0), ignoré"}},
        {"below",
         kPad,
         {0, 0, -2.04f},
         800,
         std::nullopt,
         {"trigger_push #1: cible non au-dessus (h=-10.0), ignoré"}},
        {"no model", std::nullopt, {0, 0, 108}, 800, std::nullopt, {}},
        {"endless box", Box{{-16, -16, 0}, {kInf, 16, 16}}, {0, 0, 108}, 800, std::nullopt, {}},
        {"unknown target",
         kPad,
         {0, 0, 108},
         800,
         std::nullopt,
         {"trigger_push #1: cible 'x' introuvable"},
         "x"},
    };
    for (const auto& c : cases) {
        LogCapture capture(LogLevel::Warn);
        const LevelTriggers out = build_triggers(pad_world(c.box, c.to, c.target), c.gravity);
        EXPECT_EQ(capture.texts("kr::app"), c.warnings) << c.label;
        // Also guards the read of the first pad below, which would be out of range on an empty
        // list.
        ASSERT_EQ(out.jump_pads.size(), c.velocity ? 1u : 0u) << c.label;
        if (!c.velocity) continue;
        const JumpPad& pad = out.jump_pads[0];
        EXPECT_EQ(pad.mins, c.box->mins) << c.label;
        EXPECT_EQ(pad.maxs, c.box->maxs) << c.label;
        // The height h is measured from this centre and not from the top of the box. The value is
        // written out for kPad, so a row that expects a velocity needs a box with the same centre.
        EXPECT_EQ(pad.centre, glm::vec3(0, 0, 8)) << c.label;
        // The velocity comes from a square root and divisions, so it is compared with a tolerance,
        // while the bounds above must match exactly.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(pad.launch_velocity[i], (*c.velocity)[i], 1e-3f) << c.label;
    }
}

TEST(Teleports, TheFirstEntityOfATargetnameOfAnyClassIsTheDestination) {
    BrushWorld w;
    w.entity({{"classname", "worldspawn"}});
    w.trigger("trigger_teleport", {{0, 0, 0}, {64, 64, 64}}, {{"target", "d"}});
    // Entity 2, ahead of the real destination class at 3, shares its targetname. The lookup takes
    // the first match whatever its class, so the light's origin and yaw are expected.
    w.entity({{"classname", "light"}, {"targetname", "d"}, {"origin", "1 2 3"}, {"angle", "90"}});
    w.entity({{"classname", "misc_teleporter_dest"}, {"targetname", "d"}, {"origin", "4 5 6"}});
    // Entities 4 and 5 are the two failures, no target key and a target nobody bears. Each costs
    // only its own teleporter and is warned about under its entity index.
    w.trigger("trigger_teleport", {{0, 0, 0}, {8, 8, 8}});
    w.trigger("trigger_teleport", {{0, 0, 0}, {8, 8, 8}}, {{"target", "nowhere"}});
    LogCapture capture(LogLevel::Warn);
    const LevelTriggers out = build_triggers(game::World::from_bsp(w.build()), 800);
    ASSERT_EQ(out.teleports.size(), 1u);
    const TeleportTrigger& t = out.teleports[0];
    EXPECT_EQ(t.centre, glm::vec3(32, 32, 32));
    EXPECT_EQ(t.destination, glm::vec3(1, 2, 3));
    EXPECT_EQ(t.destination_angles, glm::vec3(0, 90, 0));
    EXPECT_EQ(capture.texts("kr::app"),
              (std::vector<std::string>{"trigger_teleport #4 sans `target` — ignoré",
                                        "trigger_teleport #5: cible 'nowhere' introuvable"}));
}

// The rows together fix these rules. A missing or unreadable dmg is 5, and a value below 1 becomes
// 1. Only the low byte of spawnflags counts, so 256 acts as 0. Bit 4 silences the zone, and bit 16
// slows the interval from 0.1 to 1 second. The label is VOID from 100 damage up, else LAVA with
// bit 16, else HURT: 99 with bit 16 is still LAVA, while 100 with it is VOID.
TEST(HurtZones, DamageAndFlagsGiveLabelIntervalAndSilence) {
    struct Case {
        testsupport::EntityKeys keys;
        std::string label;
        std::int32_t damage;
        float interval;
        std::uint8_t silent;
    };
    const Case cases[] = {
        {{}, "HURT", 5, 0.1f, 0},
        {{{"dmg", "100"}, {"spawnflags", "20"}}, "VOID", 100, 1.0f, 1},
        {{{"dmg", "0"}}, "HURT", 1, 0.1f, 0},
        {{{"dmg", "-7"}}, "HURT", 1, 0.1f, 0},
        {{{"spawnflags", "20"}}, "LAVA", 5, 1.0f, 1},
        {{{"dmg", "150"}, {"spawnflags", "4"}}, "VOID", 150, 0.1f, 1},
        {{{"dmg", "ten"}, {"spawnflags", "lava"}}, "HURT", 5, 0.1f, 0},
        // The low byte of -12 is 0xF4: bits 4 and 16 are set.
        {{{"dmg", "99"}, {"spawnflags", "-12"}}, "LAVA", 99, 1.0f, 1},
        {{{"spawnflags", "256"}}, "HURT", 5, 0.1f, 0},
    };
    BrushWorld w;
    w.entity({{"classname", "worldspawn"}});
    // All rows share one world. Zones come out in entity order and none is dropped, so zone i
    // belongs to row i.
    for (const auto& c : cases) w.trigger("trigger_hurt", {{0, 0, 0}, {1, 2, 3}}, c.keys);
    const LevelTriggers out = build_triggers(game::World::from_bsp(w.build()), 800);
    ASSERT_EQ(out.hurt_zones.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const HurtZone& zone = out.hurt_zones[i];
        EXPECT_EQ(zone.label, cases[i].label) << i;
        EXPECT_EQ(zone.damage, cases[i].damage) << i;
        EXPECT_EQ(zone.interval, cases[i].interval) << i;
        EXPECT_EQ(zone.silent, cases[i].silent) << i;
        // With 0 as the next hit time, a new zone has no wait pending from an earlier hit.
        EXPECT_EQ(zone.next_hit_time, 0.0f) << i;
        EXPECT_EQ(zone.maxs, glm::vec3(1, 2, 3)) << i;
    }
}

// Bit 1 of spawnflags marks a looped speaker: 3 has it, 2 does not, and a missing key counts as
// not looped. A speaker also needs a noise, so entity 2 is left out in spite of its bit.
TEST(Speakers, OnlyLoopedSpeakersWithANoiseLoop) {
    BrushWorld w;
    w.entity({{"classname", "worldspawn"}});
    w.entity({{"classname", "target_speaker"}, {"noise", "sound/a.wav"}, {"spawnflags", "2"}});
    w.entity({{"classname", "target_speaker"}, {"spawnflags", "1"}});
    w.entity({{"classname", "target_speaker"}, {"noise", "b.wav"}, {"spawnflags", "3"}, {"origin", "1 2 3"}});
    w.entity({{"classname", "target_speaker"}, {"noise", "c.wav"}});
    w.entity({{"classname", "func_plat"}});
    // The class match is case-sensitive. This entity makes no speaker and adds no line to the log,
    // though it has both a noise and the loop bit.
    w.entity({{"classname", "Target_speaker"}, {"noise", "d.wav"}, {"spawnflags", "1"}});
    // Captures from Debug up, so that the lines below are seen whether they are logged as warnings
    // or as debug.
    LogCapture capture(LogLevel::Debug);
    const LevelTriggers out = build_triggers(game::World::from_bsp(w.build()), 800);
    ASSERT_EQ(out.speakers.size(), 1u);
    EXPECT_EQ(out.speakers[0].entity, 3u);
    EXPECT_EQ(out.speakers[0].noise, "b.wav");
    EXPECT_EQ(out.speakers[0].origin, glm::vec3(1, 2, 3));
    // One line for each entity left out, in entity order, which shows that a single walk handles
    // speakers and unsupported classes such as func_plat alike. The accepted speaker, entity 3,
    // logs nothing.
    EXPECT_EQ(capture.texts("kr::app"),
              (std::vector<std::string>{
                  "target_speaker #1 (noise='sound/a.wav') non-LOOPED_ON — non supporté, ignoré",
                  "target_speaker #2 sans `noise` — ignoré",
                  "target_speaker #4 (noise='c.wav') non-LOOPED_ON — non supporté, ignoré",
                  "func_plat #5 détecté — non implémenté, traité comme non-bloquant",
              }));
}

}  // namespace
}  // namespace kr::engine
