#pragma once
// The scene of a frame as plain rules: App::scene_phase (frame/scene.cpp) reads the App, calls
// these and queues what they give into the renderer. Nothing here needs a GPU.
//   - the camera: eye height and bob, crouch and lean easing, the death orbit, rolls, shake,
//     recoil and the field of view (camera.cpp);
//   - world items: pickup beacons, lights and the GLB prop that stands for a pickup, projectile
//     and snapshot-entity lights with the velocity orientation, placed-prop transforms
//     (world_items.cpp);
//   - effects: the flash list (flash columns, lightning bolts with forks and segments, rail
//     trails) and the particles as streaks, appended to the beam list (effect_draw.cpp);
//   - the view weapon: tint, sway, offsets, frames, colour, GLB conventions and the muzzle
//     flare (view_weapon.cpp).
//
//   const SceneCamera cam = scene_camera(input);  // origin, angles, fov for renderer.camera
//   if (auto row = pickup_prop(pickup, props)) queue the GLB prop kPickupPropNames[*row]
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "engine/app/editor.hpp"
#include "engine/app/feeds.hpp"
#include "game/arena_bot.hpp"
#include "game/items.hpp"
#include "model/md3.hpp"
#include "renderer/beams.hpp"
#include "renderer/drone.hpp"

namespace kr::engine {

// --- Camera -----------------------------------------------------------------------------------

inline constexpr float kStandingEyeHeight = 40.0f;

// The eye height above the origin and the sideways bob roll: 40 and 0, unless `bobbing` (console
// closed, alive, running, on the ground), where both follow the bob phase scaled by the
// horizontal speed between 30 and 320.
struct EyeBob {
    float height = kStandingEyeHeight;
    float roll = 0.0f;
};
EyeBob eye_bob(glm::vec3 velocity, float bob_phase, bool bobbing);

// `value` moved toward `target` by at most `step`, landing on it exactly when within reach.
float ease_toward(float value, float target, float step);

// The lean after a frame of `dt`: toward +1 with only the right key, -1 with only the left
// one, else (and always when dead) 0, by 1 - e^(-12 dt) of the distance.
float ease_lean(float lean, bool left, bool right, bool alive, float dt);

// The roll that strafing adds: 2 degrees at 200 units/s sideways and above, toward the side.
float strafe_roll(float side_speed);

// The horizontal field of view: cg_fov (90 when missing), widened by the kick while it lasts
// (fading linearly over 0.18 s), a third of it zoomed, then kept within 60..130 (so a NaN
// gives 60).
float scene_fov(std::optional<float> cg_fov, float now, float kick, float kick_until, bool zoom);

// The death camera's orbited point: the live bot named by the killer, else the live bot
// nearest to `player_origin` (the first of equals); none without a live bot.
std::optional<glm::vec3> death_camera_target(std::span<const game::ArenaBot> bots,
                                             const std::optional<Killer>& killer, glm::vec3 player_origin);

struct SceneCameraInput {
    glm::vec3 origin{0.0f};
    glm::vec3 velocity{0.0f};
    glm::vec3 angles{0.0f};  // pitch, yaw, roll in degrees
    bool on_ground = true;
    bool crouched = false;
    bool alive = true;    // health >= 1
    bool running = true;  // no match result
    bool console_open = false;
    bool menu_open = false;
    bool zoom_held = false;
    bool lean_left = false;
    bool lean_right = false;
    game::Weapon weapon = game::Weapon::Machinegun;
    float now = 0.0f;
    float dt = 0.0f;
    float bob_phase = 0.0f;
    float crouch_view_offset = 0.0f;
    float lean = 0.0f;
    float shake = 0.0f;
    float shake_until = 0.0f;
    float recoil_pitch = 0.0f;
    float recoil_yaw = 0.0f;
    float fov_kick = 0.0f;
    float fov_kick_until = 0.0f;
    std::optional<float> cg_fov;
    std::optional<std::int32_t> cg_fovaspect;
    // death_camera_target's answer; only used while dead in a running match.
    std::optional<glm::vec3> orbit_target;
};

struct SceneCamera {
    glm::vec3 origin{0.0f};
    glm::vec3 angles{0.0f};
    float fov_x = 90.0f;
    bool fov_aspect = false;
    // The eye without the lean: where the view weapon hangs.
    glm::vec3 eye{0.0f};
    // The App's eased and expired values after this frame.
    float crouch_view_offset = 0.0f;
    float lean = 0.0f;
    float shake = 0.0f;
};
SceneCamera scene_camera(const SceneCameraInput& in);

// The transform whose columns are x, y, z and the translation p.
glm::mat4 basis_transform(glm::vec3 x, glm::vec3 y, glm::vec3 z, glm::vec3 p);

// --- World items ------------------------------------------------------------------------------

// The GLB props a scene may draw, in the order of the App's prop scales; the last one is the
// lightning bolt's segment.
inline constexpr std::array<std::string_view, 25> kScenePropNames = {
    "ammo_crate",
    "quad_pickup",
    "health_pack",
    "railgun_pickup",
    "grenade_ammo",
    "rocket_ammo",
    "cell_ammo",
    "lg_ammo",
    "big_armor",
    "plasma_pickup",
    "railgun_ammo",
    "regen_pickup",
    "machinegun_pickup",
    "bfg_pickup",
    "lightninggun_pickup",
    "shotgun_pickup",
    "grenadelauncher_pickup",
    "gauntlet_pickup",
    "shotgun_ammo",
    "bfg_ammo",
    "rocketlauncher_pickup",
    "combat_armor",
    "medkit",
    "armor_shard",
    "lightning_beam",
};
inline constexpr std::size_t kLightningBeamProp = 24;

// The draw scale of every prop available this frame (its scale set and its model held by the
// prop renderer), by index in kScenePropNames; none for the others.
using ScenePropScales = std::array<std::optional<float>, kScenePropNames.size()>;

struct SceneLight {
    glm::vec3 colour{1.0f};
    float intensity = 0.0f;
    float radius = 0.0f;
};

// The three beacon lights' colour and intensity of a mega health, a heavy armour or a powerup.
std::optional<SceneLight> pickup_beacon(const game::MapPickup& pickup);
// The pickup's own light colour, by kind and, for powerups, by sub-kind.
glm::vec3 pickup_light_colour(const game::MapPickup& pickup);
// The first row of the pickup table that matches and whose prop is available, as an index in
// kScenePropNames; none draws the pickup's MD3 model.
std::optional<std::size_t> pickup_prop(const game::MapPickup& pickup, const ScenePropScales& props);

// A pickup's own MD3 model: at `position`, turned `yaw_degrees` about Z.
glm::mat4 pickup_md3_transform(glm::vec3 position, float yaw_degrees);
// The GLB prop transform: scale s, yaw `yaw` in radians about world Z, at `position`, with
// model Y up (model X along the yaw, model Z 90 degrees clockwise of it seen from above).
glm::mat4 prop_transform(float scale, float yaw, glm::vec3 position);
// A placed prop: stood on its terrain normal when aligned (model Y along the normal, X along
// the yaw laid into the terrain plane, right-handed), else the plain prop transform. A zero or
// non-finite normal counts as up; a yaw along the normal gives the plain form.
glm::mat4 placed_prop_transform(const PlacedProp& prop);
// Equal bit for bit; the placement cache compares so (no NaN or signed-zero branches), and
// the same bits always give the same transform.
template <class T>
bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// placed_prop_transform(prop), worked out again only when the prop's placement differs from the
// one `slot` holds, bit for bit; `slot` keeps the answer. Inline: the scene checks thousands of
// slots a frame.
inline const glm::mat4& cached_placed_prop_transform(PlacedPropTransform& slot, const PlacedProp& prop) {
    const bool same = slot.valid && same_bits(slot.align, prop.align) &&
                      same_bits(slot.normal, prop.normal) && same_bits(slot.position, prop.position) &&
                      same_bits(slot.yaw, prop.yaw) && same_bits(slot.scale, prop.scale);
    if (!same) {
        slot = {
            true, prop.align, prop.normal, prop.position, prop.yaw, prop.scale, placed_prop_transform(prop)};
    }
    return slot.transform;
}

// The MD3 transform of a model flying along `velocity`: its X axis on the flight; none below
// 0.001 units/s (or for a non-finite velocity).
std::optional<glm::mat4> velocity_transform(glm::vec3 position, glm::vec3 velocity);

// A projectile's light by weapon.
SceneLight projectile_light(game::Weapon weapon);

// A snapshot entity (1 rocket, 2 plasma, 3 grenade, 5 BFG ball): its light, the projectile
// model it shows and that model's colour. Kind 4 and unknown kinds show nothing.
enum class EntityModel : std::uint8_t { Rocket, Plasma, Grenade };
struct EntityStyle {
    SceneLight light;
    EntityModel model = EntityModel::Rocket;
    glm::vec4 colour{1.0f};
};
std::optional<EntityStyle> entity_style(std::uint8_t kind);

// The light around a living player under Quad Damage, 32 units above the origin.
std::optional<SceneLight> quad_damage_light(bool alive, bool quad, float now);

// --- Effects ----------------------------------------------------------------------------------

// The beam list takes one more straight line or particle streak only while it holds at most
// this many vertices.
inline constexpr std::size_t kLastLineStart = renderer::kBeamVertexCount - 2;

// now x 60 as an unsigned count: negative and NaN give 0, values beyond the range the largest.
std::uint64_t flash_tick(float now);
// The share of a flash left at `now`, times its colour's alpha.
float flash_fade(const game::FlashEffect& flash, float now);

// Appends the straight line start-end in one colour, while the list has room (false when not).
bool push_beam_line(renderer::VertexList<renderer::BeamVertex>& beams, glm::vec3 start, glm::vec3 end,
                    glm::vec4 colour);

// Every flash of the list, in order, onto the beam list; with `segments`, the four GLB
// segments of each lightning bolt at `segment_scale` are appended there too.
void draw_flashes(renderer::VertexList<renderer::BeamVertex>& beams,
                  std::span<const game::FlashEffect> flashes, float now,
                  std::vector<renderer::DroneInstance>* segments, float segment_scale);

// Each particle as a streak 0.022 s long, fading toward its tail and over its life.
void draw_particles(renderer::VertexList<renderer::BeamVertex>& beams, std::span<const Particle> particles,
                    float now);

// --- View weapon ------------------------------------------------------------------------------

// cg_playertint "r,g,b": each part a number in 0..1.5 (1 when it is not a finite number); any
// other count of parts gives white.
glm::vec3 parse_player_tint(std::string_view text);

// The weapon's lag behind the view after a frame: the turn since the last view angles (yaw
// taken the short way by one wrap) added to the decaying sway, each part within -3..3.
glm::vec2 update_view_sway(glm::vec2 sway, float last_yaw, float last_pitch, float yaw, float pitch,
                           float dt);

// The camera's axes from pitch, yaw and roll in degrees.
struct ViewAxes {
    glm::vec3 forward{1.0f, 0.0f, 0.0f};
    glm::vec3 right{0.0f, -1.0f, 0.0f};
    glm::vec3 up{0.0f, 0.0f, 1.0f};
};
ViewAxes view_axes(glm::vec3 angles);

struct ViewWeaponInput {
    glm::vec3 eye{0.0f};  // the unleaned eye
    ViewAxes axes;
    glm::vec3 velocity{0.0f};
    bool on_ground = true;
    float now = 0.0f;
    float bob_phase = 0.0f;
    float landed_at = game::kNever;
    float recoil_kick = 0.0f;
    glm::vec2 sway{0.0f};
};
// The landing dip: 2.5 units at most, back to 0 after 0.3 s.
float landing_dip(float now, float landed_at);
// The point P the weapon hangs at, before the model's own frame.
glm::vec3 view_weapon_point(const ViewWeaponInput& in);

struct WeaponFrames {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    float lerp = 0.0f;
};
// Five frames a second through `count` frames, wrapping; 0, 0, 0 below two frames.
WeaponFrames view_weapon_frames(std::size_t count, float now);

// The weapon's colour: the tint, pulsing blue under spawn protection, faint under Invisibility.
glm::vec4 view_weapon_colour(glm::vec3 tint, float now, float spawn_protection_until, bool invisible);

// The GLB prop a weapon is held as: its name, scale and axis convention (A: model X to the
// left, Y up, Z forward; B: X forward, Y up, Z to the right).
enum class GlbConvention : std::uint8_t { A, B };
struct GlbViewWeapon {
    std::string_view prop;
    float scale = 1.0f;
    GlbConvention convention = GlbConvention::A;
};
GlbViewWeapon glb_view_weapon(game::Weapon weapon);
glm::mat4 glb_view_weapon_transform(const GlbViewWeapon& glb, const ViewAxes& axes, glm::vec3 point);
// The MD3 view model: model X forward, Y to the left, Z up, at `point`.
glm::mat4 md3_view_weapon_transform(const ViewAxes& axes, glm::vec3 point);

// The muzzle flare of a weapon; none for the gauntlet and the lightning gun.
struct MuzzleFlare {
    glm::vec3 colour{1.0f};
    float size = 0.0f;
    float intensity = 1.0f;
};
std::optional<MuzzleFlare> muzzle_flare(game::Weapon weapon);
// Where a GLB view weapon's muzzle sits from the eye (forward, sideways, down).
glm::vec3 glb_muzzle_offset(game::Weapon weapon);
// An MD3 view model's muzzle: "tag_flash" at the frames, else "tag_barrel", through the weapon
// transform; none without either tag.
std::optional<glm::vec3> md3_muzzle_point(const model::Md3Model& model, const WeaponFrames& frames,
                                          const glm::mat4& transform);
// The flare's colour (alpha its intensity) and size, flickering at 60 Hz.
struct FlareDraw {
    glm::vec4 colour{1.0f};
    float size = 0.0f;
};
FlareDraw muzzle_flare_draw(const MuzzleFlare& flare, float now);

}  // namespace kr::engine
