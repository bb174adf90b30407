// The body motion of the rig posing: where the three parts of a bot or remote player go, and
// the smoothed motion each bot keeps (legs yaw, flinch springs, head look, the flung body).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <optional>

#include <glm/gtc/quaternion.hpp>

#include "common/lanes.hpp"
#include "engine/frame/rig.hpp"
#include "terrain/height_lanes.hpp"

// The eight-lane build needs GCC's target pragmas and a processor check (x86-64 only).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KR_RIG_WIDE_LANES 1
#else
#define KR_RIG_WIDE_LANES 0
#endif

namespace kr::engine {

namespace {

constexpr float kDegrees = 0.017453292f;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr glm::vec3 kUp{0.0f, 0.0f, 1.0f};

constexpr float kWalkSpeed2 = 40.0f * 40.0f;
constexpr float kRunSpeed2 = 120.0f * 120.0f;
constexpr float kHipFollow = 0.35f;
constexpr float kMaxLean = 0.18f;
constexpr float kMaxTilt = 0.35f;
constexpr float kTiltReach = 16.0f;  // units from the hips to each height sample
constexpr float kHipHeight = 24.0f;
constexpr float kMaxLag = 12.0f;
constexpr float kMaxViewPitch = 30.0f;
constexpr float kMaxHeadYaw = 55.0f;
constexpr float kMaxHeadPitch = 30.0f;
constexpr float kSmoothing = 8.0f;  // legs yaw and head look, per second
constexpr float kHeadTurnShown = 0.1f;

constexpr float kSpringStiffness = 80.0f;
constexpr float kSpringDamping = 18.0f;
constexpr float kSpringStep = 1.0f / 60.0f;
constexpr float kSpringMaxSteps = 6.0f;
constexpr float kSpringMaxAngle = 45.0f;

constexpr float kGravity = 800.0f;
constexpr float kBounce = -0.3f;
constexpr float kGroundFriction = 0.55f;
constexpr float kGroundSpin = 0.65f;
constexpr float kAirDrag = 0.8f;
constexpr float kSpinDrag = 1.4f;
constexpr float kMinSpin = 0.0001f;
constexpr float kRestEnergy = 25.0f;
constexpr float kRestHeight = 0.5f;

constexpr std::array<float, 5> kSizeTable = {0.93f, 1.0f, 1.06f, 0.97f, 1.03f};
constexpr float kSizeScale = 1.55f;

constexpr std::string_view kTorsoTag = "tag_torso";
constexpr std::string_view kHeadTag = "tag_head";

glm::quat turn(glm::vec3 axis, float angle) { return glm::angleAxis(angle, axis); }

// T(p) * R(q) * S(k), built directly.
glm::mat4 placed(glm::vec3 p, const glm::quat& q, float k) {
    glm::mat4 m = glm::mat4_cast(q);
    m[0] *= k;
    m[1] *= k;
    m[2] *= k;
    m[3] = glm::vec4(p, 1.0f);
    return m;
}

// a * b for transforms whose last row is (0, 0, 0, 1), as every transform here is. Written as
// sums of a's columns, which the compiler turns into four-wide products.
glm::mat4 affine_product(const glm::mat4& a, const glm::mat4& b) {
    glm::mat4 m;
    for (int c = 0; c < 4; ++c) m[c] = a[0] * b[c].x + a[1] * b[c].y + a[2] * b[c].z;
    m[3] += a[3];
    for (int c = 0; c < 3; ++c) m[c].w = 0.0f;
    m[3].w = 1.0f;
    return m;
}

// Into [-period/2, period/2]; none for an angle that is not finite.
std::optional<float> wrapped(float angle, float period) {
    if (!std::isfinite(angle)) return std::nullopt;
    // remainder gives an angle already in range back unchanged; it is the slow path.
    if (std::fabs(angle) <= 0.5f * period) return angle;
    return std::remainder(angle, period);
}

// A clamp whose ranges all hold 0, where NaN gives that 0.
float clamp_or_zero(float value, float lo, float hi) {
    return std::isnan(value) ? 0.0f : std::clamp(value, lo, hi);
}

bool view_is_finite(const game::ArenaBot& bot) {
    return std::isfinite(bot.move.angles.x) && std::isfinite(bot.move.angles.y);
}

// The view yaw in radians; a yaw that is not finite faces +x.
float view_yaw(const game::ArenaBot& bot) {
    return view_is_finite(bot) ? bot.move.angles.y * kDegrees : 0.0f;
}

// The upper body on the lower one, and the head on the upper body, from the parts' tags.
void attach_upper_parts(RigTransforms& out, const RigModels& parts, const RigFrames& frames) {
    out.upper = affine_product(out.lower, rig_tag(*parts.lower, frames.lower, kTorsoTag));
    out.head = affine_product(out.upper, rig_tag(*parts.upper, frames.upper, kHeadTag));
}

// `keep` is e^(-8 dt), the share of the gap left after this frame.
float follow_legs_yaw(game::ArenaBot& bot, float keep) {
    const float yaw = bot.move.angles.y;
    if (!std::isfinite(yaw)) return 0.0f;
    // legs + d (1 - e^(-8 dt)) is yaw - d e^(-8 dt) up to whole turns: kept so, the legs yaw
    // stays within a turn of the view and the lag is the short way round across ±180.
    const auto behind = wrapped(yaw - bot.legs_yaw, 360.0f);
    if (!behind) return 0.0f;
    const float left = *behind * keep;
    if (!std::isfinite(left)) return 0.0f;
    bot.legs_yaw = yaw - left;
    return std::clamp(-left, -kMaxLag, kMaxLag);
}

// --- Live bots over lanes -------------------------------------------------------------------

static_assert(kDegrees == std::numbers::pi_v<float> / 180.0f, "the animation side's forward speed uses this");

namespace lanes4 {
using F = common::F4;
using I = common::I4;
constexpr std::size_t kN = 4;
#include "engine/frame/rig_lanes.inc"
}  // namespace lanes4

#if KR_RIG_WIDE_LANES
// Eight bots a group where the processor has 256-bit lanes: the same code, compiled for them.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace lanes8 {
using F = common::F8;
using I = common::I8;
constexpr std::size_t kN = 8;
#include "engine/frame/rig_lanes.inc"
}  // namespace lanes8
#pragma GCC pop_options

bool wide_lanes_run_here() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}
#endif

}  // namespace

std::optional<RigModels> rig_models(const PlayerRig& rig) {
    // Every rig part is a model of the renderer's MD3 part.
    if (!rig.lower || !rig.upper || !rig.head) return std::nullopt;
    return RigModels{std::static_pointer_cast<const renderer::Md3GpuModel>(rig.lower),
                     std::static_pointer_cast<const renderer::Md3GpuModel>(rig.upper),
                     std::static_pointer_cast<const renderer::Md3GpuModel>(rig.head)};
}

std::uint64_t part_frame_count(const renderer::Md3GpuModel& part) {
    return part.model ? part.model->frames.size() : 0;
}

glm::mat4 rig_tag(const renderer::Md3GpuModel& part, const FrameSample& frames, std::string_view name) {
    if (!part.model) return glm::mat4(1.0f);
    return part.model->lerp_tag(frames.frame_a, frames.frame_b, frames.blend, name).value_or(glm::mat4(1.0f));
}

RigTagRef rig_tag_ref(const renderer::Md3GpuModel& part, std::string_view name) {
    return {name, part.model ? part.model->tag_slot(name) : std::nullopt};
}

float size_factor(std::string_view name) { return name_terms(name).size; }

NameTerms name_terms(std::string_view name) {
    std::uint32_t h = 0;
    std::uint64_t sum = 0;
    for (const char c : name) {
        const auto byte = static_cast<std::uint8_t>(c);
        h = h * 31u + byte;
        sum += byte;
    }
    return {static_cast<float>(h % 256u) / 255.0f, kSizeTable[sum % kSizeTable.size()] * kSizeScale};
}

BodyTerms live_body_terms(const game::ArenaBot& bot, float t, float phase,
                          const terrain::Heightmap* heightmap) {
    using namespace lanes4;
    const Group g(bot);
    const ViewL view = view_of(g);
    const LowerL b = lower_terms(g, view, motion_of(g, view), splat<F>(phase), t, heightmap);
    return {b.hip_yaw[0], b.lean[0], b.bob[0], b.tilt_pitch[0], b.tilt_roll[0], b.twist[0]};
}

float step_legs_yaw(game::ArenaBot& bot, float dt) {
    return follow_legs_yaw(bot, std::exp(-kSmoothing * dt));
}

void step_spring(float& angle, float& velocity, float dt) {
    // At rest a spring stays at rest; most bots' springs are, most of the time.
    if (!(dt > 0.0f) || (angle == 0.0f && velocity == 0.0f)) return;
    // As one step per frame the spring grows without bound above dt 0.092 s.
    const float steps = std::clamp(std::ceil(dt / kSpringStep - 1e-4f), 1.0f, kSpringMaxSteps);
    const float h = dt / steps;
    for (float n = 0.0f; n < steps; n += 1.0f) {
        velocity = velocity + (-kSpringStiffness * angle - kSpringDamping * velocity) * h;
        angle = angle + velocity * h;
        if (!std::isfinite(velocity)) velocity = 0.0f;
        angle = clamp_or_zero(angle, -kSpringMaxAngle, kSpringMaxAngle);
    }
}

void step_flinch_springs(game::ArenaBot& bot, float dt) {
    step_spring(bot.flinch_twist, bot.flinch_twist_velocity, dt);
    step_spring(bot.flinch_lean, bot.flinch_lean_velocity, dt);
}

glm::vec2 head_target(const game::ArenaBot& bot, glm::vec3 head_position) {
    using namespace lanes4;
    const Group g(bot);
    const AimL aim = aim_at(
        g, view_of(g), {splat<F>(head_position.x), splat<F>(head_position.y), splat<F>(head_position.z)});
    return {aim.yaw[0], aim.pitch[0]};
}

void step_flung_body(game::ArenaBot& bot, float t, float dt, float k, const terrain::Heightmap* heightmap) {
    if (bot.corpse_rest_time > 0.0f) return;
    const glm::vec3 old_velocity = bot.corpse_velocity;
    const glm::vec3 old_spin = bot.corpse_spin;
    glm::vec3& p = bot.corpse_position;
    glm::vec3& v = bot.corpse_velocity;

    v.z -= kGravity * dt;
    p.x += old_velocity.x * dt;
    p.y += old_velocity.y * dt;
    p.z += v.z * dt;

    const float ground = heightmap ? heightmap->height_at(p.x, p.y) : bot.move.origin.z - kHipHeight;
    const float floor = ground + 8.0f * k;
    glm::vec3 spin = old_spin;
    if (p.z < floor) {
        p.z = floor;
        if (v.z < 0.0f) v.z *= kBounce;
        v.x *= kGroundFriction;
        v.y *= kGroundFriction;
        spin *= kGroundSpin;
    } else {
        v *= 1.0f - kAirDrag * dt;
    }
    if (const float length = glm::length(spin); length > kMinSpin) {
        bot.corpse_orientation = turn(spin / length, length * dt) * bot.corpse_orientation;
    }
    bot.corpse_orientation = glm::normalize(bot.corpse_orientation);
    bot.corpse_spin = spin * (1.0f - kSpinDrag * dt);

    const float energy = glm::dot(old_velocity, old_velocity) + 100.0f * glm::dot(old_spin, old_spin);
    if (energy < kRestEnergy && p.z <= floor + kRestHeight) bot.corpse_rest_time = t;
}

RigStep rig_step(const RigModels& parts, float t, float dt, const terrain::Heightmap* heightmap) {
    RigStep step;
    step.t = t;
    step.dt = dt;
    step.keep = std::exp(-kSmoothing * dt);
    step.heightmap = heightmap;
    step.lower_frames = part_frame_count(*parts.lower);
    step.upper_frames = part_frame_count(*parts.upper);
    step.torso = rig_tag_ref(*parts.lower, kTorsoTag);
    step.head = rig_tag_ref(*parts.upper, kHeadTag);
    return step;
}

std::size_t rig_lane_width() {
#if KR_RIG_WIDE_LANES
    if (wide_lanes_run_here()) return 8;
#endif
    return 4;
}

void live_transforms(std::span<LiveLane> lanes, const RigModels& parts, const RigStep& step,
                     const RigAnimations* anims, std::span<RigTransforms> out) {
    // A lane width at a time; a group of four or fewer takes the four-lane code either way.
    const std::size_t width = rig_lane_width();
    for (std::size_t first = 0; first < lanes.size(); first += width) {
        const std::size_t count = std::min(width, lanes.size() - first);
        const std::span<LiveLane> group = lanes.subspan(first, count);
        const std::span<RigTransforms> group_out = out.subspan(first, count);
#if KR_RIG_WIDE_LANES
        if (count > 4) {
            lanes8::pose_live(group, parts, step, anims, group_out);
            continue;
        }
#endif
        lanes4::pose_live(group, parts, step, anims, group_out);
    }
}

RigTransforms live_transforms(game::ArenaBot& bot, const RigModels& parts, const RigFrames& frames, float t,
                              float dt, float phase, float k, const terrain::Heightmap* heightmap) {
    LiveLane lane{&bot, phase, k, frames};
    RigTransforms out;
    live_transforms(std::span<LiveLane>(&lane, 1), parts, rig_step(parts, t, dt, heightmap), nullptr,
                    std::span<RigTransforms>(&out, 1));
    return out;
}

RigTransforms dead_transforms(const game::ArenaBot& bot, const RigModels& parts, const RigFrames& frames,
                              float k) {
    RigTransforms out;
    out.lower = placed(bot.move.origin, turn(kUp, view_yaw(bot)), k);
    attach_upper_parts(out, parts, frames);
    return out;
}

RigTransforms flung_transforms(const game::ArenaBot& bot, const RigModels& parts, float k) {
    RigTransforms out;
    out.lower = placed(bot.corpse_position, bot.corpse_orientation, k);
    attach_upper_parts(out, parts, RigFrames{});
    return out;
}

RigTransforms remote_transforms(const RemotePose& pose, const RigModels& parts, const RigFrames& frames) {
    RigTransforms out;
    const float yaw = std::isfinite(pose.yaw) ? pose.yaw * kDegrees : 0.0f;
    out.lower = placed(pose.position, turn(kUp, yaw), 1.0f);
    attach_upper_parts(out, parts, frames);
    return out;
}

}  // namespace kr::engine
