// BSP level loading: the previous level reset, the map read and parsed, uploaded, its World,
// player start, sounds, pickups, triggers and looping speakers, and the command-line bots.
#include <limits>

#include <fmt/format.h>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/level/level.hpp"
#include "engine/match/rules.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kTarget = "kr::app";
constexpr float kFreshAir = 12.0f;
constexpr std::int32_t kCommandLineBotSkill = 3;

// A level's looping speakers: full volume up to 96 units, silent from 1200.
constexpr float kSpeakerNear = 96.0f;
constexpr float kSpeakerFar = 1200.0f;
constexpr float kSpeakerVolume = 0.6f;

// The "music" of the first worldspawn that has one.
std::optional<std::string> worldspawn_music(const game::World& world) {
    for (const game::MapEntity& entity : world.entities) {
        if (entity.entity_class.kind != game::EntityClassKind::Worldspawn) continue;
        for (const auto& [key, value] : entity.extra) {
            if (key == "music") return value;
        }
    }
    return std::nullopt;
}

// The player standing still on the start point, its view 40 units up.
void place_player_at_start(App& app, const game::SpawnPoint& start) {
    app.player_move.stand_at(start.origin, start.angles);
    app.spawn_protection_until = app.game_time + kSpawnProtection;
    app.damage_dir_until = 0.0f;
    app.shake = 0.0f;
    app.shake_until = 0.0f;
    app.armor_flash_until = 0.0f;
    app.hurt_flash_until = 0.0f;
    if (app.renderer) {
        app.renderer->camera.origin = start.origin + glm::vec3(0.0f, 0.0f, kEyeHeight);
        app.renderer->camera.angles = start.angles;
    }
    KR_INFO(kTarget, "spawn joueur à {}", point_text(start.origin));
}

// Each speaker's sound read (as given, else under sound/), registered and looped.
void start_speakers(App& app, std::span<const SpeakerSite> speakers) {
    if (!app.sound) return;
    for (const SpeakerSite& speaker : speakers) {
        std::string path = speaker.noise;
        auto bytes = app.vfs->read(path);
        if (!bytes) {
            path = fmt::format("sound/{}", speaker.noise);
            bytes = app.vfs->read(path);
        }
        if (!bytes) {
            KR_WARN(kTarget, "speaker #{}: noise '{}' introuvable: {}", speaker.entity, speaker.noise,
                    bytes.error());
            continue;
        }
        // Registering decodes the sound: that is the check.
        const auto handle = app.sound->register_sound(path, bytes.value());
        if (!handle) {
            KR_WARN(kTarget, "speaker #{}: chargement '{}' KO: {}", speaker.entity, path, handle.error());
            continue;
        }
        const sound::PlayParams params{speaker.origin, kSpeakerNear, kSpeakerFar,
                                       kSpeakerVolume * app.sfx_volume(), 0};
        if (const auto loop = app.sound->play_3d_loop(handle.value(), params)) {
            KR_DEBUG(kTarget, "speaker #{}: loop '{}' démarré @ {}", speaker.entity, path,
                     point_text(speaker.origin));
            app.speaker_loops.push_back(*loop);
        } else {
            KR_WARN(kTarget, "speaker #{}: play_3d_loop a refusé '{}' (audio saturé ?)", speaker.entity,
                    path);
        }
    }
}

}  // namespace

std::string_view map_stem(std::string_view path) {
    if (path.starts_with("maps/")) path.remove_prefix(5);
    if (path.ends_with(".bsp")) path.remove_suffix(4);
    return path;
}

bool is_terrain_stem(std::string_view stem) { return stem.starts_with("br_"); }

bool App::load_map(std::string_view path) {
    const std::string_view stem = map_stem(path);
    if (is_terrain_stem(stem)) {
        load_terrain_map(stem);
        return true;
    }

    // 1. What no level keeps, even when this one fails to load.
    drop_previous_level();

    // 2-3. Read and parse.
    std::optional<bsp::Bsp> parsed;
    {
        auto bytes = vfs->read(path);
        if (!bytes) {
            KR_ERROR(kTarget, "load_map {}: {}", path, bytes.error());
            return false;
        }
        auto map = bsp::parse_bsp(bytes.value());
        if (!map) {
            KR_ERROR(kTarget, "parse_bsp {}: {}", path, map.error());
            return false;
        }
        parsed.emplace(std::move(map).value());
    }
    KR_INFO(kTarget, "map `{}` chargée : {} verts, {} surfaces, {} entities text", path,
            parsed->draw_verts.size(), parsed->surfaces.size(), parsed->entity_text.size());

    // 4. The renderer reads the map before the World takes it.
    if (renderer) {
        if (auto uploaded = renderer->upload_bsp(*parsed); !uploaded) {
            KR_ERROR(kTarget, "upload_bsp: {}", uploaded.error());
        }
        // The sky: the previous level's skybox is not this one's, so it starts procedural.
        renderer->sky.set_cubemap(nullptr);
        choose_sky(cvars->get_string("r_skybox"), parsed->shaders, renderer->shader_registry(),
                   [this](std::string_view name) { return renderer->set_sky_cubemap(name); });
    }

    // 5. The World and the player start.
    game::World level = game::World::from_bsp(std::move(*parsed));
    parsed.reset();
    if (level.player_start) place_player_at_start(*this, *level.player_start);

    // 6. Music.
    if (sound) {
        if (const auto music = worldspawn_music(level)) {
            auto bytes = vfs->read(*music);
            if (!bytes) {
                KR_WARN(kTarget, "music '{}' introuvable: {}", *music, bytes.error());
            } else if (auto played = sound->play_music(std::move(bytes).value()); !played) {
                KR_WARN(kTarget, "music '{}' KO: {}", *music, played.error());
            } else {
                KR_INFO(kTarget, "music: '{}' lancée", *music);
            }
        }
    }

    // 7-8.
    load_sound_set();
    last_frag_at = -std::numeric_limits<float>::infinity();
    rail_hit_streak = false;

    // 9. Pickups, whose models need the renderer.
    pickups.clear();
    if (renderer) {
        std::size_t missing = 0;
        for (const PickupSite& site : pickup_sites(level)) {
            auto model = load_md3_cached(std::string(site.model));
            if (!model) {
                KR_WARN(kTarget, "md3 '{}' KO: {}", site.model, model.error());
                ++missing;
                continue;
            }
            pickups.push_back(make_map_pickup(site, std::move(model).value()));
        }
        KR_INFO(kTarget, "pickups: {} chargés, {} manquants", pickups.size(), missing);
    }

    // 10.
    load_view_models();
    load_level_props();

    // 11-12. The match starts over on the new level's triggers.
    reset_level_state(false);
    LevelTriggers triggers = build_triggers(level, move_params.gravity);
    jump_pads = std::move(triggers.jump_pads);
    teleports = std::move(triggers.teleports);
    hurt_zones = std::move(triggers.hurt_zones);
    start_speakers(*this, triggers.speakers);

    // 13-14.
    KR_INFO(kTarget, "world: {} jump pad(s), {} téléporteur(s), {} hurt zone(s), {} speaker(s) loopés",
            jump_pads.size(), teleports.size(), hurt_zones.size(), speaker_loops.size());
    world = std::move(level);
    // The props the user placed on this map, saved under its own name.
    level_stem = std::filesystem::path(std::string(stem)).filename().string();
    load_edits(edits_default_name());

    // 15. The command-line bots join the first level only.
    if (initial_bots > 0) {
        const std::uint8_t count = initial_bots;
        initial_bots = 0;
        load_player_rig();
        for (std::uint8_t i = 1; i <= count; ++i) add_bot(fmt::format("bot{:02}", i), kCommandLineBotSkill);
        KR_INFO(kTarget, "spawn initial : {} bot(s) demandés, {} effectivement présents", count, bots.size());
    }
    return true;
}

void App::reset_level(bool keep_bots) {
    drop_previous_level();
    reset_level_state(keep_bots);
}

void App::drop_previous_level() {
    // The old level's prop lights and beacons; its timed lights go with the map upload.
    if (renderer) renderer->clear_level_lights();
    terrain.reset();
    zone.reset();
    screen_flash_until = 0.0f;
    next_lightning_at = std::numeric_limits<float>::infinity();
    placed_props.clear();
    selected_prop.reset();
    match_result.reset();
    // A new level may be worth another search for the bot rig.
    rig_miss.reset();
}

void App::reset_level_state(bool keep_bots) {
    projectiles.clear();
    recent_explosions.clear();
    particles.clear();
    reset_match_counters();
    if (!keep_bots) bots.clear();

    jump_pads.clear();
    teleports.clear();
    hurt_zones.clear();
    if (sound) {
        for (const std::uint32_t loop : speaker_loops) sound->stop_loop(loop);
    }
    speaker_loops.clear();
    last_jump_pad.reset();
    last_teleport.reset();

    // A player who died on the previous level starts this one alive.
    health.current = health.max;
    respawn_at.reset();
    death_killer.reset();
    death_cause.clear();
    air = kFreshAir;
}

}  // namespace kr::engine
