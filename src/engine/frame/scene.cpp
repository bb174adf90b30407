// Phase 14 of the frame: the scene handed to the renderer, in its fixed order. The rules are in
// scene.hpp; this file reads the App, writes back what the camera eased and queues the rest.
// Every light of the scene is a per-frame light: the renderer drops them after each render, so
// they never stack however short the frame.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/app/app.hpp"
#include "engine/frame/scene.hpp"

namespace kr::engine {

namespace {

using renderer::DlightClass;

constexpr std::array<float, 3> kBeaconHeights = {30.0f, 110.0f, 190.0f};

// A frame light is drawn at full intensity for this frame only, so it carries no life.
void add_light(renderer::Renderer& r, glm::vec3 at, const SceneLight& light, float now) {
    r.add_dlight({at, light.radius, light.colour, light.intensity, now, 0.0f}, DlightClass::Frame);
}

std::shared_ptr<const renderer::Md3GpuModel> md3_of(const game::ModelHandle& handle) {
    // Every model handle the App holds came from the renderer's MD3 part.
    return std::static_pointer_cast<const renderer::Md3GpuModel>(handle);
}

bool prop_held(const renderer::Renderer& r, std::string_view name) {
    return r.drone_renderer && r.drone_renderer->models.contains(name);
}

// The props a pickup or a bolt may be drawn as this frame: a scale set and a model held.
ScenePropScales available_props(const renderer::Renderer& r, const std::map<std::string, float>& scales) {
    ScenePropScales out;
    if (!r.drone_renderer || scales.empty()) return out;
    for (std::size_t i = 0; i < kScenePropNames.size(); ++i) {
        const std::string name(kScenePropNames[i]);
        const auto found = scales.find(name);
        if (found != scales.end() && prop_held(r, name)) out[i] = found->second;
    }
    return out;
}

// Prop names are short: compared inline in a few word loads (overlapping at the end) rather
// than through memcmp, once for each of the thousands of placed props a frame.
template <class Word>
Word load_word(const char* at) {
    Word w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

bool same_name(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load_word<std::uint64_t>(p + i) != load_word<std::uint64_t>(q + i)) return false;
        return load_word<std::uint64_t>(p + n - 8) == load_word<std::uint64_t>(q + n - 8);
    }
    if (n >= 4) {
        return load_word<std::uint32_t>(p) == load_word<std::uint32_t>(q) &&
               load_word<std::uint32_t>(p + n - 4) == load_word<std::uint32_t>(q + n - 4);
    }
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != q[i]) return false;
    return true;
}

template <class T>
void expire(std::vector<T>& list, float now) {
    std::erase_if(list, [now](const T& entry) { return entry.expire_time <= now; });
}

// Scene step 11, while the player lives: the weapon of `app.weapon` in front of the unleaned
// eye, as its GLB prop when the prop renderer holds it, else its MD3 model on the overlay
// list, and its muzzle flare while a shot's flash lasts. Nothing without a view model.
void queue_view_weapon(App& app, const SceneCamera& cam, float dt) {
    const auto entry =
        std::ranges::find(app.view_models, app.weapon, &std::pair<game::Weapon, game::ModelHandle>::first);
    if (entry == app.view_models.end()) return;
    renderer::Renderer& r = *app.renderer;
    const float now = app.game_time;
    // 1.
    const glm::vec3 tint = parse_player_tint(app.cvars->get_string("cg_playertint").value_or("1.0,1.0,1.0"));
    // 2.
    const float pitch = cam.angles.x;
    const float yaw = cam.angles.y;
    app.view_sway = update_view_sway(app.view_sway, app.last_view_yaw, app.last_view_pitch, yaw, pitch, dt);
    app.last_view_yaw = yaw;
    app.last_view_pitch = pitch;
    // 3-4.
    ViewWeaponInput in;
    in.eye = cam.eye;
    in.axes = view_axes(cam.angles);
    in.velocity = app.player_move.velocity;
    in.on_ground = app.player_move.on_ground != 0;
    in.now = now;
    in.bob_phase = app.bob_phase;
    in.landed_at = app.landed_at;
    in.recoil_kick = app.recoil_kick;
    in.sway = app.view_sway;
    const glm::vec3 point = view_weapon_point(in);
    // 5.
    const WeaponFrames frames = view_weapon_frames(App::md3_frame_count(entry->second), now);
    // 6.
    const glm::vec4 colour = view_weapon_colour(tint, now, app.spawn_protection_until,
                                                app.powerup_active(game::Powerup::Invisibility));
    // 7-8.
    const std::optional<MuzzleFlare> flare =
        app.muzzle_flash_until > now ? muzzle_flare(app.weapon) : std::nullopt;
    std::optional<glm::vec3> muzzle;
    const GlbViewWeapon glb = glb_view_weapon(app.weapon);
    if (prop_held(r, glb.prop)) {
        r.queue_drone(glb.prop, glb_view_weapon_transform(glb, in.axes, point), colour);
        if (flare) {
            const glm::vec3 o = glb_muzzle_offset(app.weapon);
            muzzle = cam.eye + in.axes.forward * o.x - in.axes.up * o.z + in.axes.right * o.y;
        }
    } else {
        const auto model = md3_of(entry->second);
        const glm::mat4 transform = md3_view_weapon_transform(in.axes, point);
        r.queue_md3_overlay(model, transform, colour, frames.a, frames.b, frames.lerp);
        if (flare && model && model->model) muzzle = md3_muzzle_point(*model->model, frames, transform);
    }
    if (flare && muzzle) {
        const FlareDraw draw = muzzle_flare_draw(*flare, now);
        r.queue_flare(*muzzle, draw.colour, draw.size);
    }
}

}  // namespace

void App::scene_phase(float dt) {
    renderer::Renderer& r = *renderer;
    const float now = game_time;
    const bool alive = health.current >= 1;
    const bool running = !match_result;

    // 1. The camera.
    SceneCameraInput in;
    in.origin = player_move.origin;
    in.velocity = player_move.velocity;
    in.angles = player_move.angles;
    in.on_ground = player_move.on_ground != 0;
    in.crouched = player_move.crouched != 0;
    in.alive = alive;
    in.running = running;
    in.console_open = console_open();
    in.menu_open = menu.open;
    in.zoom_held = held.zoom;
    in.lean_left = held.lean_left;
    in.lean_right = held.lean_right;
    in.weapon = weapon;
    in.now = now;
    in.dt = dt;
    in.bob_phase = bob_phase;
    in.crouch_view_offset = crouch_view_offset;
    in.lean = lean;
    in.shake = shake;
    in.shake_until = shake_until;
    in.recoil_pitch = recoil_pitch;
    in.recoil_yaw = recoil_yaw;
    in.fov_kick = fov_kick;
    in.fov_kick_until = fov_kick_until;
    in.cg_fov = cvars->get_float("cg_fov");
    in.cg_fovaspect = cvars->get_int("cg_fovaspect");
    if (!alive && running) in.orbit_target = death_camera_target(bots, death_killer, player_move.origin);
    const SceneCamera cam = scene_camera(in);
    crouch_view_offset = cam.crouch_view_offset;
    lean = cam.lean;
    shake = cam.shake;
    r.camera.origin = cam.origin;
    r.camera.angles = cam.angles;
    r.camera.fov_x = cam.fov_x;
    r.camera.fov_aspect = cam.fov_aspect;

    // 2. The per-frame reset; the renderer empties its frame lights and decals itself.
    r.reset_2d_layer();
    if (r.md3) r.md3->clear();
    r.beams.clear();
    const ScenePropScales props = available_props(r, prop_scales);

    // 3. Beacons of the major pickups.
    for (const game::MapPickup& pickup : pickups) {
        if (!pickup.present()) continue;
        const std::optional<SceneLight> beacon = pickup_beacon(pickup);
        if (!beacon) continue;
        for (const float up : kBeaconHeights)
            add_light(r, pickup.position + glm::vec3(0.0f, 0.0f, up), *beacon, now);
    }

    // 4. Pickups: spinning, bobbing and pulsing. In client and demo modes the pickups the
    // server reports taken are skipped.
    const float spin = now * 120.0f;
    const float bob = 3.0f * std::sin(2.0f * now);
    const float pulse = (0.85f + 0.15f * std::sin(10.7f * now)) * 1.6f;
    const bool mirrored = remote_authority() && !taken_pickups.empty();
    for (const game::MapPickup& pickup : pickups) {
        if (!pickup.present()) continue;
        if (mirrored && reported_taken(taken_pickups, pickup.entity)) continue;
        const glm::vec3 at{pickup.position.x, pickup.position.y, pickup.position.z + bob};
        const float yaw = pickup.angles.y + spin;
        add_light(r, at + glm::vec3(0.0f, 0.0f, 8.0f), {pickup_light_colour(pickup), pulse, 160.0f}, now);
        if (const std::optional<std::size_t> prop = pickup_prop(pickup, props)) {
            r.drone_queue.push_back({std::string(kScenePropNames[*prop]),
                                     prop_transform(*props[*prop], yaw * 0.017453292f, at), glm::vec4(1.0f)});
        } else {
            r.queue_md3(md3_of(pickup.model), pickup_md3_transform(at, yaw), glm::vec4(1.0f));
        }
    }

    // 5. Projectiles of the solo game.
    for (const game::Projectile& projectile : projectiles) {
        add_light(r, projectile.position, projectile_light(projectile.weapon), now);
        if (!projectile.model) continue;
        if (const auto transform = velocity_transform(projectile.position, projectile.velocity))
            r.queue_md3(md3_of(projectile.model), *transform, projectile.colour);
    }

    // 6. The flash list (the combat phase has already dropped the expired ones), then the
    // particles.
    const std::optional<float> segment_scale = props[kLightningBeamProp];
    draw_flashes(r.beams.vertices, flashes, now, segment_scale ? &r.drone_queue : nullptr,
                 segment_scale.value_or(0.0f));
    draw_particles(r.beams.vertices, particles, now);

    // 7. The remote-player list, rebuilt from the snapshot tracks on the wall clock they
    // arrived by.
    const auto wall_now = std::chrono::steady_clock::now();
    build_remote_poses(remote_tracks, wall_now, remote_poses);

    // 8. Placed props whose model the prop renderer holds. Props come in runs of one name
    // (thousands of scattered ones on a terrain level), so the lookup is made once per run.
    // Their transforms are kept from frame to frame while the placement stays.
    // Each queued instance is copied from one that holds the run's name, so the name is
    // copied once per prop, as any append does.
    placed_prop_transforms.resize(placed_props.size());
    renderer::DroneInstance run;
    bool run_held = false;
    for (std::size_t i = 0; i < placed_props.size(); ++i) {
        const PlacedProp& prop = placed_props[i];
        if (run.model.empty() || !same_name(prop.name, run.model)) {
            run.model = prop.name;
            run_held = prop_held(r, prop.name);
        }
        if (run_held) {
            run.transform = cached_placed_prop_transform(placed_prop_transforms[i], prop);
            run.tint = prop.tint;
            r.drone_queue.push_back(run);
        }
    }

    // 9. Bots, then remote players, posed on the rig.
    pose_players(dt);

    // 10. A client's snapshot entities, carried along their velocity for a short while.
    for (const auto& [id, entity] : remote_entities) {
        const std::optional<EntityStyle> style = entity_style(entity.kind);
        const std::optional<glm::vec3> at = entity_draw_origin(entity, wall_now);
        if (!style || !at) continue;
        add_light(r, *at, style->light, now);
        const game::ModelHandle& model = style->model == EntityModel::Plasma    ? plasma_model
                                         : style->model == EntityModel::Grenade ? grenade_model
                                                                                : rocket_model;
        if (!model) continue;
        if (const auto transform = velocity_transform(*at, entity.velocity))
            r.queue_md3(md3_of(model), *transform, style->colour);
    }

    // 11. The view weapon and its muzzle flare.
    if (alive) queue_view_weapon(*this, cam, dt);

    // 12. The timed HUD lists, then the Quad Damage light.
    expire(kill_feed, now);
    expire(chat_feed, now);
    expire(damage_numbers, now);
    expire(medals, now);
    if (const auto quad = quad_damage_light(alive, powerup_active(game::Powerup::QuadDamage), now))
        add_light(r, player_move.origin + glm::vec3(0.0f, 0.0f, 32.0f), *quad, now);
}

}  // namespace kr::engine
