// The body motion of the rig posing: where the three parts of a bot or remote player go, and
// the smoothed motion each bot keeps (legs yaw, flinch springs, head look, the flung body).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include <glm/gtc/quaternion.hpp>

#include "engine/frame/rig.hpp"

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

// Turns right-multiplied one after another. A turn of angle 0 is the identity: leaving it out
// keeps the product exact and saves the trig, and the chain starts from its first turn rather
// than from a product with the identity.
struct TurnChain {
    glm::quat q = glm::identity<glm::quat>();
    bool identity = true;

    void then(const glm::quat& t) {
        q = identity ? t : q * t;
        identity = false;
    }
    void then(glm::vec3 axis, float angle) {
        if (angle != 0.0f) then(turn(axis, angle));
    }
};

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

float horizontal_speed2(glm::vec3 velocity) { return velocity.x * velocity.x + velocity.y * velocity.y; }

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

// The view yaw and its sine and cosine, taken once per bot and frame; a view that is not
// finite faces +x.
struct View {
    bool finite = true;
    float yaw = 0.0f;  // radians
    float c = 1.0f;
    float s = 0.0f;
};

View view_of(const game::ArenaBot& bot) {
    View view;
    view.finite = view_is_finite(bot);
    if (!view.finite) return view;
    view.yaw = bot.move.angles.y * kDegrees;
    view.c = std::cos(view.yaw);
    view.s = std::sin(view.yaw);
    return view;
}

// The lower body's terms, and the hips' half-angle sine and cosine, from which their turn and
// their axes follow without more trigonometry.
struct LowerTerms {
    BodyTerms body;
    float half_c = 1.0f;
    float half_s = 0.0f;
};

LowerTerms lower_terms(const game::ArenaBot& bot, const View& view, float t, float phase,
                       const terrain::Heightmap* heightmap) {
    const glm::vec3 velocity = bot.move.velocity;
    const float v2 = horizontal_speed2(velocity);
    const float v = std::sqrt(v2);
    const float forward = velocity.x * view.c + velocity.y * view.s;
    const float side = velocity.y * view.c - velocity.x * view.s;  // positive to the left
    const bool on_ground = bot.move.on_ground != 0;

    LowerTerms out;
    BodyTerms& b = out.body;
    b.hip_yaw = view.yaw;
    if (on_ground && v2 > kWalkSpeed2 && forward >= -20.0f) {
        // The motion's direction seen from the view, already within [-pi, pi].
        if (const float off = std::atan2(side, forward); std::isfinite(off))
            b.hip_yaw = view.yaw + kHipFollow * off;
    }
    out.half_c = std::cos(0.5f * b.hip_yaw);
    out.half_s = std::sin(0.5f * b.hip_yaw);
    b.lean = clamp_or_zero(side / 320.0f, -kMaxLean, kMaxLean);
    if (on_ground) {
        if (v2 <= kWalkSpeed2) {
            b.bob = 1.5f * std::sin(2.0f * kPi * phase + 1.4f * t);
        } else {
            const float w = v2 > kRunSpeed2 ? 10.0f : 7.0f;
            b.bob = std::fmin(v / 320.0f, 1.0f) * 1.8f * std::sin(2.0f * kPi * phase + w * t);
        }
    }
    if (heightmap && on_ground) {
        const float c = (out.half_c * out.half_c - out.half_s * out.half_s) * kTiltReach;
        const float s = 2.0f * out.half_s * out.half_c * kTiltReach;
        const float x = bot.move.origin.x;
        const float y = bot.move.origin.y;
        const float front = heightmap->height_at(x + c, y + s);
        const float back = heightmap->height_at(x - c, y - s);
        const float left = heightmap->height_at(x - s, y + c);
        const float right = heightmap->height_at(x + s, y - c);
        const float span = 2.0f * kTiltReach;
        b.tilt_pitch = clamp_or_zero(std::atan((front - back) / span), -kMaxTilt, kMaxTilt);
        b.tilt_roll = clamp_or_zero(std::atan((left - right) / span), -kMaxTilt, kMaxTilt);
    }
    if (v2 > kWalkSpeed2) {
        const float w = v2 > kRunSpeed2 ? 8.0f : 5.0f;
        b.twist = 0.03f * std::fmin(v / 320.0f, 1.0f) * std::sin(6.28f * phase + w * t);
    }
    return out;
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

glm::vec2 aim_at(const game::ArenaBot& bot, const View& view, glm::vec3 head_position) {
    if (!bot.state.enemy || !view.finite) return {0.0f, 0.0f};
    const glm::vec3 d = *bot.state.enemy - head_position;
    const float dist = glm::length(d);
    if (!(dist > 1.0f) || !std::isfinite(dist)) return {0.0f, 0.0f};
    // The enemy's bearing seen from the view, already within [-180, 180].
    const float yaw = std::atan2(d.y * view.c - d.x * view.s, d.x * view.c + d.y * view.s) / kDegrees;
    const float pitch = std::asin(std::clamp(-d.z / dist, -1.0f, 1.0f)) / kDegrees;
    return {std::clamp(yaw, -kMaxHeadYaw, kMaxHeadYaw), std::clamp(pitch, -kMaxHeadPitch, kMaxHeadPitch)};
}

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

float size_factor(std::string_view name) {
    std::uint64_t sum = 0;
    for (const char c : name) sum += static_cast<std::uint8_t>(c);
    return kSizeTable[sum % kSizeTable.size()] * kSizeScale;
}

BodyTerms live_body_terms(const game::ArenaBot& bot, float t, float phase,
                          const terrain::Heightmap* heightmap) {
    return lower_terms(bot, view_of(bot), t, phase, heightmap).body;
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
    return aim_at(bot, view_of(bot), head_position);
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

RigTransforms live_transforms(game::ArenaBot& bot, const RigModels& parts, const RigFrames& frames, float t,
                              float dt, float phase, float k, const terrain::Heightmap* heightmap) {
    // A view that is not finite poses the bot facing +x, with no lag, flinch or head turn, and
    // leaves its smoothed motion as it was.
    const View view = view_of(bot);
    const LowerTerms terms = lower_terms(bot, view, t, phase, heightmap);
    const BodyTerms& b = terms.body;

    // The hips' turn and their axes from one half-angle sine and cosine.
    const float half_c = terms.half_c;
    const float half_s = terms.half_s;
    const glm::quat hips(half_c, 0.0f, 0.0f, half_s);
    const glm::vec3 hips_forward{half_c * half_c - half_s * half_s, 2.0f * half_s * half_c, 0.0f};
    const glm::vec3 hips_left{-hips_forward.y, hips_forward.x, 0.0f};
    TurnChain lower;
    lower.then(hips_left, b.tilt_pitch);
    lower.then(hips_forward, b.tilt_roll);
    lower.then(hips_forward, -b.lean);
    lower.then(hips);
    const glm::vec3 origin = bot.move.origin;
    RigTransforms out;
    out.lower = placed({origin.x, origin.y, origin.z - kHipHeight + b.bob}, lower.q, k);

    float lag = 0.0f;
    float view_pitch = 0.0f;
    float flinch_yaw = 0.0f;
    float flinch_pitch = 0.0f;
    const float keep = std::exp(-kSmoothing * dt);
    const glm::vec3 view_left{-view.s, view.c, 0.0f};
    if (view.finite) {
        lag = follow_legs_yaw(bot, keep);
        step_flinch_springs(bot, dt);
        view_pitch = std::clamp(bot.move.angles.x, -kMaxViewPitch, kMaxViewPitch) * kDegrees;
        flinch_yaw = bot.flinch_twist * kDegrees;
        flinch_pitch = bot.flinch_lean * kDegrees;
    }
    // Turning back from the hips and the lag are one turn about z. The rest act in the upper
    // body's own frame, about the world-space left axis of the view.
    TurnChain upper;
    upper.then(kUp, view.yaw - b.hip_yaw + lag * kDegrees);
    upper.then(view_left, view_pitch);
    upper.then(kUp, flinch_yaw);
    upper.then(view_left, flinch_pitch);
    upper.then(kUp, b.twist);
    out.upper = affine_product(affine_product(out.lower, rig_tag(*parts.lower, frames.lower, kTorsoTag)),
                               placed(glm::vec3(0.0f), upper.q, 1.0f));
    out.head = affine_product(out.upper, rig_tag(*parts.upper, frames.upper, kHeadTag));
    if (!view.finite) return out;

    const glm::vec3 head_position{out.head[3]};
    const glm::vec2 target = aim_at(bot, view, head_position);
    const float follow = 1.0f - keep;
    const glm::vec2 look = glm::vec2(bot.head_look_yaw, bot.head_look_pitch) +
                           (target - glm::vec2(bot.head_look_yaw, bot.head_look_pitch)) * follow;
    if (!std::isfinite(look.x) || !std::isfinite(look.y)) return out;
    bot.head_look_yaw = look.x;
    bot.head_look_pitch = look.y;
    if (std::fabs(look.x) > kHeadTurnShown || std::fabs(look.y) > kHeadTurnShown) {
        // About the head's own position, in world axes: the position stays, the axes turn.
        const glm::mat3 aim =
            glm::mat3_cast(turn(kUp, look.x * kDegrees) * turn(view_left, look.y * kDegrees));
        for (int c = 0; c < 3; ++c) out.head[c] = glm::vec4(aim * glm::vec3(out.head[c]), 0.0f);
    }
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
