#pragma once
// Rig posing: every bot and remote player becomes three MD3 draws of the shared player rig
// (lower body, upper body, head). The animation side chooses what each half plays and samples
// its frames; the body motion places the three parts (hip turn, lean, bob, slope tilt, legs-yaw
// lag, flinch springs, head aim, the flung body) and keeps each bot's smoothed motion in the
// bot. Everything here is a function of a bot or pose record, the time and the parts' tags,
// writing into a plain list of instances, so none of it needs a GPU; App::pose_rig hands it the
// renderer's world list.
//
//   const RigAnimations anims = resolve_animations(rig.animations);  // once per frame
//   pose_bots(parts, anims, bots, t, dt, heightmap, renderer.md3->world);
//
// Live bots are posed four or eight at a time, one bot a SIMD lane; a lone bot is a group of
// one, so every bot goes through the same code.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/app/asset_records.hpp"
#include "engine/app/pose_records.hpp"
#include "game/arena_bot.hpp"
#include "renderer/md3.hpp"
#include "terrain/terrain.hpp"

namespace kr::engine {

// --- Animations ------------------------------------------------------------------------------

// The animations the posing plays, in the order of kBuiltinAnimations.
enum class Anim : std::uint8_t {
    BothDeath1,
    BothDead1,
    BothDeath2,
    BothDead2,
    BothDeath3,
    BothDead3,
    TorsoGesture,
    TorsoAttack,
    TorsoPain1,
    TorsoStand,
    LegsWalk,
    LegsRun,
    LegsBack,
    LegsJump,
    LegsLand,
    LegsJumpB,
    LegsLandB,
    LegsIdle,
    LegsTurn,
};
inline constexpr std::size_t kAnimCount = 19;

struct BuiltinAnim {
    std::string_view name;
    AnimRange range;
};
// The frame numbers of a standard rig, for names a rig's animation.cfg does not give.
inline constexpr std::array<BuiltinAnim, kAnimCount> kBuiltinAnimations = {{
    {"BOTH_DEATH1", {0, 30, 25.0f, false}},     {"BOTH_DEAD1", {29, 30, 1.0f, true}},
    {"BOTH_DEATH2", {30, 60, 25.0f, false}},    {"BOTH_DEAD2", {59, 60, 1.0f, true}},
    {"BOTH_DEATH3", {60, 90, 25.0f, false}},    {"BOTH_DEAD3", {89, 90, 1.0f, true}},
    {"TORSO_GESTURE", {90, 130, 15.0f, false}}, {"TORSO_ATTACK", {130, 145, 15.0f, false}},
    {"TORSO_PAIN1", {168, 171, 12.0f, false}},  {"TORSO_STAND", {171, 176, 20.0f, true}},
    {"LEGS_WALK", {193, 213, 20.0f, true}},     {"LEGS_RUN", {213, 226, 20.0f, true}},
    {"LEGS_BACK", {226, 236, 20.0f, true}},     {"LEGS_JUMP", {248, 254, 20.0f, false}},
    {"LEGS_LAND", {254, 258, 20.0f, false}},    {"LEGS_JUMPB", {258, 264, 20.0f, false}},
    {"LEGS_LANDB", {264, 268, 20.0f, false}},   {"LEGS_IDLE", {268, 291, 15.0f, true}},
    {"LEGS_TURN", {308, 313, 15.0f, true}},
}};

// The ranges of one frame, indexed by Anim.
struct RigAnimations {
    std::array<AnimRange, kAnimCount> ranges;
    const AnimRange& operator[](Anim a) const { return ranges[static_cast<std::size_t>(a)]; }
};

// Each name looked up once in the rig's table (exact case), a missing one taking its built-in
// row; TORSO_PAIN1 is always the built-in row, since animation.cfg has no line for it.
RigAnimations resolve_animations(const std::map<std::string, AnimRange, std::less<>>& table);

// Two frames of one model part and the blend between them (0 shows frame_a).
struct FrameSample {
    std::uint64_t frame_a = 0;
    std::uint64_t frame_b = 0;
    float blend = 0.0f;
    bool operator==(const FrameSample&) const = default;
};

// The frames at time position `tf` (in frames) of `range` on a part of `frame_count` frames.
// A range ending past a short model is rescaled against 308 frames, and every frame is clamped
// to the part's last, so a short or mismatched model never indexes past its frames. A time
// position that is not finite gives the range's first frame with blend 0.
FrameSample sample_frames(const AnimRange& range, float tf, std::uint64_t frame_count);

// 0..1 from the name's bytes, so that bots with different names do not move in step.
float name_phase(std::string_view name);

// What a live bot's halves play: the first rule that applies.
Anim choose_torso(const game::ArenaBot& bot, float t);
Anim choose_legs(const game::ArenaBot& bot, float t);
// The same, with the velocity along the view yaw already worked out.
Anim choose_legs(const game::ArenaBot& bot, float t, float forward_speed);

// The frames of the lower and the upper part (the head always shows frame 0).
struct RigFrames {
    FrameSample lower;
    FrameSample upper;
};

// A live bot's animation for this frame: the choice, the start times it keeps in the bot while
// the same first frame stays chosen, the legs' rate for the run, walk and back ranges, then
// the sampling against each part's frame count.
RigFrames animate_live_bot(game::ArenaBot& bot, const RigAnimations& anims, float t, float phase,
                           std::uint64_t lower_frames, std::uint64_t upper_frames);
RigFrames animate_live_bot(game::ArenaBot& bot, const RigAnimations& anims, float t, float phase,
                           std::uint64_t lower_frames, std::uint64_t upper_frames, float forward_speed);
// A dead bot with a death time and no flung flag: its variant's death range for 1.2 s, then
// the dead range.
RigFrames animate_dead_bot(const game::ArenaBot& bot, const RigAnimations& anims, float t,
                           std::uint64_t lower_frames, std::uint64_t upper_frames);
// A remote player, from the built-in frame numbers (the rig's table is not consulted).
RigFrames animate_remote(const RemotePose& pose, float t, std::uint64_t lower_frames,
                         std::uint64_t upper_frames);

// --- Colours ---------------------------------------------------------------------------------

struct RigColours {
    glm::vec4 body{1.0f};  // lower and upper part
    glm::vec4 head{1.0f};
};
// The tint, pulsing toward a pale blue under spawn protection and flashing red for 0.25 s
// after a hit; the head lighter.
RigColours live_colours(const game::ArenaBot& bot, float t);
// The tint dimmed, for death animations and flung bodies alike.
RigColours dead_colours(glm::vec4 tint);
// Team red or blue, else the palette entry of the colour index; one colour for all parts.
RigColours remote_colours(const RemotePose& pose);

// --- Body motion -----------------------------------------------------------------------------

// The rig's three parts as the renderer holds them.
struct RigModels {
    std::shared_ptr<const renderer::Md3GpuModel> lower;
    std::shared_ptr<const renderer::Md3GpuModel> upper;
    std::shared_ptr<const renderer::Md3GpuModel> head;
};
// None when a part is missing.
std::optional<RigModels> rig_models(const PlayerRig& rig);
std::uint64_t part_frame_count(const renderer::Md3GpuModel& part);

// Tag `name` of a part between the sample's frames; the identity when the part lacks the tag
// or the frames.
glm::mat4 rig_tag(const renderer::Md3GpuModel& part, const FrameSample& frames, std::string_view name);

// A tag of one part, with where its first frame holds it, looked up once per frame.
struct RigTagRef {
    std::string_view name;
    std::optional<std::uint64_t> slot;
};
RigTagRef rig_tag_ref(const renderer::Md3GpuModel& part, std::string_view name);

// What every bot of a frame shares, worked out once.
struct RigStep {
    float t = 0.0f;
    float dt = 0.0f;
    float keep = 1.0f;  // e^(-8 dt): the share of a smoothed gap left after this frame
    const terrain::Heightmap* heightmap = nullptr;
    std::uint64_t lower_frames = 0;
    std::uint64_t upper_frames = 0;
    RigTagRef torso;  // in the lower part
    RigTagRef head;   // in the upper part
};
RigStep rig_step(const RigModels& parts, float t, float dt, const terrain::Heightmap* heightmap);

// The draw scale of a bot, from its name's byte sum.
float size_factor(std::string_view name);
// name_phase and size_factor from one pass over the name.
struct NameTerms {
    float phase = 0.0f;
    float size = 1.0f;
};
NameTerms name_terms(std::string_view name);

// A live bot's lower-body terms, before any motion field is updated.
struct BodyTerms {
    float hip_yaw = 0.0f;     // radians: the view yaw turned toward the motion
    float lean = 0.0f;        // radians, positive toward the left
    float bob = 0.0f;         // units
    float tilt_pitch = 0.0f;  // radians, positive when the ground ahead is higher
    float tilt_roll = 0.0f;   // radians, positive when the ground to the left is higher
    float twist = 0.0f;       // radians, the upper body's running twist
};
BodyTerms live_body_terms(const game::ArenaBot& bot, float t, float phase,
                          const terrain::Heightmap* heightmap);

// The smoothed legs yaw follows the view yaw by 1 - e^(-8 dt) of the way; returns the upper
// body's lag behind it, within 12 degrees.
float step_legs_yaw(game::ArenaBot& bot, float dt);
// One damped spring (degrees): sub-steps of at most 1/60 s, the angle kept within 45 degrees.
void step_spring(float& angle, float& velocity, float dt);
// The yaw spring, then the pitch spring.
void step_flinch_springs(game::ArenaBot& bot, float dt);
// Where the head wants to look (yaw, pitch in degrees, relative to the view): toward the
// enemy when it is more than 1 unit from the head, else straight ahead.
glm::vec2 head_target(const game::ArenaBot& bot, glm::vec3 head_position);
// One step of a flung body while it has not come to rest: gravity, the floor 8 k above the
// ground, bounce, friction, spin, and the rest test that fixes it from time t on.
void step_flung_body(game::ArenaBot& bot, float t, float dt, float k, const terrain::Heightmap* heightmap);

// Model-to-world transforms of the three parts.
struct RigTransforms {
    glm::mat4 lower{1.0f};
    glm::mat4 upper{1.0f};
    glm::mat4 head{1.0f};
};
// A live bot; updates its legs yaw, springs and head look.
RigTransforms live_transforms(game::ArenaBot& bot, const RigModels& parts, const RigFrames& frames, float t,
                              float dt, float phase, float k, const terrain::Heightmap* heightmap);
// One live bot of a group posed together. With animations given, `frames` is chosen and
// sampled here (and the start times kept in the bot); else it is used as it stands.
struct LiveLane {
    game::ArenaBot* bot = nullptr;
    float phase = 0.0f;
    float k = 1.0f;
    RigFrames frames;
};
// The most live bots posed at once, and how many this processor poses at once (four, or
// eight where it has 256-bit lanes).
inline constexpr std::size_t kRigLanes = 8;
std::size_t rig_lane_width();
// Live bots a lane width at a time, each getting what posing it alone gives (the
// trigonometry within an ulp of libm's); `out` holds one entry per lane.
void live_transforms(std::span<LiveLane> lanes, const RigModels& parts, const RigStep& step,
                     const RigAnimations* anims, std::span<RigTransforms> out);
// A death animation at the bot's own position; no motion field changes.
RigTransforms dead_transforms(const game::ArenaBot& bot, const RigModels& parts, const RigFrames& frames,
                              float k);
// A flung body where its last step left it, at frame 0.
RigTransforms flung_transforms(const game::ArenaBot& bot, const RigModels& parts, float k);
RigTransforms remote_transforms(const RemotePose& pose, const RigModels& parts, const RigFrames& frames);

// --- Queueing --------------------------------------------------------------------------------

// Three instances (lower, upper, head) for a live bot, a dead one with a death time, or a
// remote player that is not hidden; nothing otherwise. pose_bots takes a frame's bots in list
// order (the live ones a lane width at a time); pose_bot is the same for one bot.
void pose_bots(const RigModels& parts, const RigAnimations& anims, std::span<game::ArenaBot> bots, float t,
               float dt, const terrain::Heightmap* heightmap, std::vector<renderer::Md3Instance>& out);
void pose_bot(const RigModels& parts, const RigAnimations& anims, game::ArenaBot& bot, float t, float dt,
              const terrain::Heightmap* heightmap, std::vector<renderer::Md3Instance>& out);
void pose_remote(const RigModels& parts, const RemotePose& pose, float t,
                 std::vector<renderer::Md3Instance>& out);

}  // namespace kr::engine
