// The body motion of the rig posing: where the three parts of a bot or remote player go, and
// the smoothed motion each bot keeps (legs yaw, flinch springs, head look, the flung body).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>

#include <glm/gtc/quaternion.hpp>

#include "common/lanes.hpp"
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

// --- Four bots at once ----------------------------------------------------------------------
// A live bot's posing, written once over lanes: each lane is one bot, and what a lane gets is
// what that bot posed alone gets. Unused lanes repeat the first bot and are dropped.

using common::F4;
using common::I4;
using common::splat;

static_assert(kDegrees == std::numbers::pi_v<float> / 180.0f, "the animation side's forward speed uses this");

struct Vec3L {
    F4 x;
    F4 y;
    F4 z;
};
struct QuatL {
    F4 w;
    F4 x;
    F4 y;
    F4 z;
};
// Column-major like glm: m[c][r].
using MatL = std::array<std::array<F4, 4>, 4>;
using Mat3L = std::array<std::array<F4, 3>, 3>;

I4 lanes_where(bool a, bool b, bool c, bool d) { return I4{-a, -b, -c, -d}; }

struct Group {
    std::array<const game::ArenaBot*, kRigLanes> bots{};
    std::size_t count = 0;

    explicit Group(std::span<const LiveLane> lanes) : count(lanes.size()) {
        for (std::size_t l = 0; l < kRigLanes; ++l) bots[l] = lanes[l < count ? l : 0].bot;
    }
    explicit Group(const game::ArenaBot& bot) : count(1) { bots.fill(&bot); }
    template <class Fn>
    F4 each(Fn fn) const {
        return F4{fn(*bots[0]), fn(*bots[1]), fn(*bots[2]), fn(*bots[3])};
    }
    template <class Fn>
    I4 where(Fn fn) const {
        return lanes_where(fn(*bots[0]), fn(*bots[1]), fn(*bots[2]), fn(*bots[3]));
    }
};

F4 clamp_or_zero(F4 value, float lo, float hi) {
    return common::select(value == value, common::clamp(value, splat(lo), splat(hi)), splat(0.0f));
}

// The view yaw and its sine and cosine; a view that is not finite faces +x.
struct ViewL {
    I4 finite;
    F4 yaw;
    F4 c;
    F4 s;
};

ViewL view_of(const Group& g) {
    ViewL view;
    view.finite = g.where([](const game::ArenaBot& bot) { return view_is_finite(bot); });
    const F4 yaw = g.each([](const game::ArenaBot& bot) { return bot.move.angles.y; }) * kDegrees;
    view.yaw = common::select(view.finite, yaw, splat(0.0f));
    common::sincos(view.yaw, view.s, view.c);
    return view;
}

// The horizontal motion, seen from the view.
struct MotionL {
    F4 v2;
    F4 v;
    F4 forward;
    F4 side;  // positive to the left
    I4 on_ground;
};

MotionL motion_of(const Group& g, const ViewL& view) {
    const F4 vx = g.each([](const game::ArenaBot& bot) { return bot.move.velocity.x; });
    const F4 vy = g.each([](const game::ArenaBot& bot) { return bot.move.velocity.y; });
    MotionL m;
    m.v2 = vx * vx + vy * vy;
    m.v = common::sqrt(m.v2);
    m.forward = vx * view.c + vy * view.s;
    m.side = vy * view.c - vx * view.s;
    m.on_ground = g.where([](const game::ArenaBot& bot) { return bot.move.on_ground != 0; });
    return m;
}

// The lower body's terms, and the hips' half-angle sine and cosine, from which their turn and
// their axes follow without more trigonometry.
struct LowerL {
    F4 hip_yaw;
    F4 lean;
    F4 bob;
    F4 tilt_pitch;
    F4 tilt_roll;
    F4 twist;
    F4 half_c;
    F4 half_s;
};

LowerL lower_terms(const Group& g, const ViewL& view, const MotionL& m, F4 phase, float t,
                   const terrain::Heightmap* heightmap) {
    LowerL b;
    b.hip_yaw = view.yaw;
    const I4 follows = m.on_ground & (m.v2 > kWalkSpeed2) & (m.forward >= -20.0f);
    if (common::any(follows)) {
        // The motion's direction seen from the view, already within [-pi, pi].
        const F4 off = common::atan2(m.side, m.forward);
        b.hip_yaw = common::select(follows & common::finite(off), view.yaw + kHipFollow * off, view.yaw);
    }
    common::sincos(0.5f * b.hip_yaw, b.half_s, b.half_c);
    b.lean = clamp_or_zero(m.side / 320.0f, -kMaxLean, kMaxLean);
    const F4 zero = splat(0.0f);
    const F4 speed_share = common::min_or(m.v / 320.0f, splat(1.0f));
    b.bob = zero;
    if (common::any(m.on_ground)) {
        const I4 walking = m.v2 <= kWalkSpeed2;
        const F4 w = common::select(walking, splat(1.4f),
                                    common::select(m.v2 > kRunSpeed2, splat(10.0f), splat(7.0f)));
        const F4 amplitude = common::select(walking, splat(1.5f), speed_share * 1.8f);
        b.bob = common::select(m.on_ground, amplitude * common::sin(2.0f * kPi * phase + w * t), zero);
    }
    b.tilt_pitch = zero;
    b.tilt_roll = zero;
    if (heightmap && common::any(m.on_ground)) {
        const F4 c = (b.half_c * b.half_c - b.half_s * b.half_s) * kTiltReach;
        const F4 s = 2.0f * b.half_s * b.half_c * kTiltReach;
        // Lanes in the air sample at NaN, off the grid, and their tilt is dropped below.
        const F4 off = splat(std::numeric_limits<float>::quiet_NaN());
        const F4 x = common::select(m.on_ground,
                                    g.each([](const game::ArenaBot& bot) { return bot.move.origin.x; }), off);
        const F4 y = common::select(m.on_ground,
                                    g.each([](const game::ArenaBot& bot) { return bot.move.origin.y; }), off);
        // Front, back, left and right, four lanes each.
        const F4 xs[] = {x + c, x - c, x - s, x + s};
        const F4 ys[] = {y + s, y - s, y + c, y - c};
        std::array<float, 16> px;
        std::array<float, 16> py;
        std::memcpy(px.data(), xs, sizeof xs);
        std::memcpy(py.data(), ys, sizeof ys);
        std::array<float, 16> pz;
        heightmap->heights_at(px, py, pz);
        F4 heights[4];
        std::memcpy(heights, pz.data(), sizeof heights);
        const auto [front, back, left, right] = heights;
        const float span = 2.0f * kTiltReach;
        const F4 pitch = clamp_or_zero(common::atan((front - back) / span), -kMaxTilt, kMaxTilt);
        const F4 roll = clamp_or_zero(common::atan((left - right) / span), -kMaxTilt, kMaxTilt);
        b.tilt_pitch = common::select(m.on_ground, pitch, zero);
        b.tilt_roll = common::select(m.on_ground, roll, zero);
    }
    b.twist = zero;
    if (const I4 moving = m.v2 > kWalkSpeed2; common::any(moving)) {
        const F4 w = common::select(m.v2 > kRunSpeed2, splat(8.0f), splat(5.0f));
        b.twist = common::select(moving, 0.03f * speed_share * common::sin(6.28f * phase + w * t), zero);
    }
    return b;
}

// glm::angleAxis per lane.
QuatL turn(const Vec3L& axis, F4 angle) {
    F4 s;
    F4 c;
    common::sincos(angle * 0.5f, s, c);
    return {c, axis.x * s, axis.y * s, axis.z * s};
}

QuatL product(const QuatL& p, const QuatL& q) {
    return {p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
            p.w * q.y + p.y * q.w + p.z * q.x - p.x * q.z, p.w * q.z + p.z * q.w + p.x * q.y - p.y * q.x};
}

// Turns right-multiplied one after another. A turn of angle 0 is the identity: leaving it out
// keeps the product exact, and where every lane's angle is 0 it saves the trig.
struct TurnChainL {
    QuatL q{splat(1.0f), splat(0.0f), splat(0.0f), splat(0.0f)};
    I4 identity = common::splat_mask(true);

    void then(const QuatL& t, I4 applies) {
        const QuatL pq = product(q, t);
        const auto pick = [&](F4 now, F4 first, F4 next) {
            return common::select(applies, common::select(identity, first, next), now);
        };
        q = {pick(q.w, t.w, pq.w), pick(q.x, t.x, pq.x), pick(q.y, t.y, pq.y), pick(q.z, t.z, pq.z)};
        identity &= ~applies;
    }
    void then(const Vec3L& axis, F4 angle) {
        if (const I4 turns = angle != 0.0f; common::any(turns)) then(turn(axis, angle), turns);
    }
};

// glm::mat3_cast per lane.
Mat3L rotation(const QuatL& q) {
    const F4 qxx = q.x * q.x;
    const F4 qyy = q.y * q.y;
    const F4 qzz = q.z * q.z;
    const F4 qxz = q.x * q.z;
    const F4 qxy = q.x * q.y;
    const F4 qyz = q.y * q.z;
    const F4 qwx = q.w * q.x;
    const F4 qwy = q.w * q.y;
    const F4 qwz = q.w * q.z;
    return {{{1.0f - 2.0f * (qyy + qzz), 2.0f * (qxy + qwz), 2.0f * (qxz - qwy)},
             {2.0f * (qxy - qwz), 1.0f - 2.0f * (qxx + qzz), 2.0f * (qyz + qwx)},
             {2.0f * (qxz + qwy), 2.0f * (qyz - qwx), 1.0f - 2.0f * (qxx + qyy)}}};
}

// T(p) * R(q) * S(k) per lane.
MatL placed(const Vec3L& p, const QuatL& q, F4 k) {
    const Mat3L r = rotation(q);
    const F4 zero = splat(0.0f);
    MatL m;
    for (int c = 0; c < 3; ++c) m[c] = {r[c][0] * k, r[c][1] * k, r[c][2] * k, zero};
    m[3] = {p.x, p.y, p.z, splat(1.0f)};
    return m;
}

// a * b for transforms whose last row is (0, 0, 0, 1), as the scalar affine_product sums it.
MatL affine_product(const MatL& a, const MatL& b) {
    MatL m;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) m[c][r] = a[0][r] * b[c][0] + a[1][r] * b[c][1] + a[2][r] * b[c][2];
        m[c][3] = splat(0.0f);
    }
    for (int r = 0; r < 3; ++r) m[3][r] = m[3][r] + a[3][r];
    m[3][3] = splat(1.0f);
    return m;
}

MatL identity() {
    const F4 zero = splat(0.0f);
    const F4 one = splat(1.0f);
    return {
        {{one, zero, zero, zero}, {zero, one, zero, zero}, {zero, zero, one, zero}, {zero, zero, zero, one}}};
}

// Tag `tag` of a part between each lane's frames; the identity where a lane's part lacks the
// tag or the frames.
MatL lane_tags(const renderer::Md3GpuModel& part, const RigTagRef& tag, std::span<const LiveLane> lanes,
               FrameSample RigFrames::*half) {
    MatL m = identity();
    if (!part.model) return m;
    std::array<const model::Md3Tag*, kRigLanes> a{};
    std::array<const model::Md3Tag*, kRigLanes> b{};
    F4 blend = splat(0.0f);
    I4 found = common::splat_mask(false);
    std::size_t first = kRigLanes;
    for (std::size_t l = 0; l < lanes.size(); ++l) {
        const FrameSample& frames = lanes[l].frames.*half;
        a[l] = part.model->find_tag(frames.frame_a, tag.slot, tag.name);
        b[l] = part.model->find_tag(frames.frame_b, tag.slot, tag.name);
        if (!a[l] || !b[l]) continue;
        found[l] = -1;
        blend[l] = frames.blend;
        if (first == kRigLanes) first = l;
    }
    if (first == kRigLanes) return m;
    // Lanes without the tag blend another lane's pair, and keep the identity.
    for (std::size_t l = 0; l < kRigLanes; ++l) {
        if (found[l]) continue;
        a[l] = a[first];
        b[l] = b[first];
    }
    const model::TagLanes blended = model::blend_tag_lanes(a, b, blend);
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) m[c][r] = common::select(found, blended.axes[c][r], m[c][r]);
        m[3][c] = common::select(found, blended.origin[c], m[3][c]);
    }
    return m;
}

// Each lane's matrix, one column of all four lanes at a time.
void split_lanes(const MatL& m, std::span<RigTransforms> out, glm::mat4 RigTransforms::*part) {
    for (int c = 0; c < 4; ++c) {
        const F4 rows[4] = {m[c][0], m[c][1], m[c][2], m[c][3]};
        F4 columns[4];
        common::transpose(rows, columns);
        for (std::size_t l = 0; l < out.size(); ++l) std::memcpy(&(out[l].*part)[c], &columns[l], sizeof(F4));
    }
}

// Where the head wants to look (degrees, relative to the view): toward the enemy when it is
// more than 1 unit from the head, else straight ahead.
struct AimL {
    F4 yaw;
    F4 pitch;
};

AimL aim_at(const Group& g, const ViewL& view, const Vec3L& head) {
    const F4 zero = splat(0.0f);
    AimL aim{zero, zero};
    const I4 aiming =
        view.finite & g.where([](const game::ArenaBot& bot) { return bot.state.enemy.has_value(); });
    if (!common::any(aiming)) return aim;
    const auto enemy = [](int axis) {
        return
            [axis](const game::ArenaBot& bot) { return bot.state.enemy ? (*bot.state.enemy)[axis] : 0.0f; };
    };
    const F4 dx = g.each(enemy(0)) - head.x;
    const F4 dy = g.each(enemy(1)) - head.y;
    const F4 dz = g.each(enemy(2)) - head.z;
    const F4 dist = common::sqrt(dx * dx + dy * dy + dz * dz);
    const I4 valid = aiming & (dist > 1.0f) & common::finite(dist);
    if (!common::any(valid)) return aim;
    // The enemy's bearing seen from the view, already within [-180, 180]. Lanes that do not
    // aim get harmless arguments.
    const F4 across = common::select(valid, dy * view.c - dx * view.s, zero);
    const F4 ahead = common::select(valid, dx * view.c + dy * view.s, splat(1.0f));
    const F4 rise = common::select(valid, -dz / dist, zero);
    const F4 yaw = common::atan2(across, ahead) / kDegrees;
    const F4 pitch = common::asin(common::clamp(rise, splat(-1.0f), splat(1.0f))) / kDegrees;
    aim.yaw = common::select(valid, common::clamp(yaw, splat(-kMaxHeadYaw), splat(kMaxHeadYaw)), zero);
    aim.pitch =
        common::select(valid, common::clamp(pitch, splat(-kMaxHeadPitch), splat(kMaxHeadPitch)), zero);
    return aim;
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

RigTagRef rig_tag_ref(const renderer::Md3GpuModel& part, std::string_view name) {
    return {name, part.model ? part.model->tag_slot(name) : std::nullopt};
}

float size_factor(std::string_view name) {
    std::uint64_t sum = 0;
    for (const char c : name) sum += static_cast<std::uint8_t>(c);
    return kSizeTable[sum % kSizeTable.size()] * kSizeScale;
}

BodyTerms live_body_terms(const game::ArenaBot& bot, float t, float phase,
                          const terrain::Heightmap* heightmap) {
    const Group g(bot);
    const ViewL view = view_of(g);
    const LowerL b = lower_terms(g, view, motion_of(g, view), splat(phase), t, heightmap);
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
    const Group g(bot);
    const AimL aim =
        aim_at(g, view_of(g), {splat(head_position.x), splat(head_position.y), splat(head_position.z)});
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

void live_transforms(std::span<LiveLane> lanes, const RigModels& parts, const RigStep& step,
                     const RigAnimations* anims, std::span<RigTransforms> out) {
    // A view that is not finite poses the bot facing +x, with no lag, flinch or head turn, and
    // leaves its smoothed motion as it was.
    const Group g(lanes);
    const ViewL view = view_of(g);
    const MotionL motion = motion_of(g, view);
    F4 phase = splat(0.0f);
    F4 k = splat(1.0f);
    for (std::size_t l = 0; l < kRigLanes; ++l) {
        const LiveLane& lane = lanes[l < g.count ? l : 0];
        phase[l] = lane.phase;
        k[l] = lane.k;
    }
    if (anims) {
        for (std::size_t l = 0; l < g.count; ++l) {
            LiveLane& lane = lanes[l];
            lane.frames = view.finite[l]
                              ? animate_live_bot(*lane.bot, *anims, step.t, lane.phase, step.lower_frames,
                                                 step.upper_frames, motion.forward[l])
                              : animate_live_bot(*lane.bot, *anims, step.t, lane.phase, step.lower_frames,
                                                 step.upper_frames);
        }
    }
    const LowerL b = lower_terms(g, view, motion, phase, step.t, step.heightmap);

    // The hips' turn and their axes from one half-angle sine and cosine.
    const F4 zero = splat(0.0f);
    const F4 all = splat(1.0f);
    const Vec3L hips_forward{b.half_c * b.half_c - b.half_s * b.half_s, 2.0f * b.half_s * b.half_c, zero};
    const Vec3L hips_left{-hips_forward.y, hips_forward.x, zero};
    TurnChainL lower;
    lower.then(hips_left, b.tilt_pitch);
    lower.then(hips_forward, b.tilt_roll);
    lower.then(hips_forward, -b.lean);
    lower.then(QuatL{b.half_c, zero, zero, b.half_s}, common::splat_mask(true));
    const Vec3L origin{g.each([](const game::ArenaBot& bot) { return bot.move.origin.x; }),
                       g.each([](const game::ArenaBot& bot) { return bot.move.origin.y; }),
                       g.each([](const game::ArenaBot& bot) { return bot.move.origin.z; })};
    const MatL lower_at = placed({origin.x, origin.y, origin.z - kHipHeight + b.bob}, lower.q, k);

    F4 lag = zero;
    F4 view_pitch = zero;
    F4 flinch_yaw = zero;
    F4 flinch_pitch = zero;
    for (std::size_t l = 0; l < g.count; ++l) {
        if (!view.finite[l]) continue;
        game::ArenaBot& bot = *lanes[l].bot;
        lag[l] = follow_legs_yaw(bot, step.keep);
        step_flinch_springs(bot, step.dt);
        view_pitch[l] = std::clamp(bot.move.angles.x, -kMaxViewPitch, kMaxViewPitch) * kDegrees;
        flinch_yaw[l] = bot.flinch_twist * kDegrees;
        flinch_pitch[l] = bot.flinch_lean * kDegrees;
    }
    // Turning back from the hips and the lag are one turn about z. The rest act in the upper
    // body's own frame, about the world-space left axis of the view.
    const Vec3L up{zero, zero, all};
    const Vec3L view_left{-view.s, view.c, zero};
    TurnChainL upper;
    upper.then(up, view.yaw - b.hip_yaw + lag * kDegrees);
    upper.then(view_left, view_pitch);
    upper.then(up, flinch_yaw);
    upper.then(view_left, flinch_pitch);
    upper.then(up, b.twist);

    const std::span<const LiveLane> posed(lanes.data(), g.count);
    const MatL torso_tag = lane_tags(*parts.lower, step.torso, posed, &RigFrames::lower);
    const MatL head_tag = lane_tags(*parts.upper, step.head, posed, &RigFrames::upper);
    const MatL upper_at =
        affine_product(affine_product(lower_at, torso_tag), placed({zero, zero, zero}, upper.q, all));
    MatL head_at = affine_product(upper_at, head_tag);

    const AimL target = aim_at(g, view, {head_at[3][0], head_at[3][1], head_at[3][2]});
    const float follow = 1.0f - step.keep;
    F4 look_yaw = zero;
    F4 look_pitch = zero;
    I4 turns = common::splat_mask(false);
    for (std::size_t l = 0; l < g.count; ++l) {
        if (!view.finite[l]) continue;
        game::ArenaBot& bot = *lanes[l].bot;
        const glm::vec2 look =
            glm::vec2(bot.head_look_yaw, bot.head_look_pitch) +
            (glm::vec2(target.yaw[l], target.pitch[l]) - glm::vec2(bot.head_look_yaw, bot.head_look_pitch)) *
                follow;
        if (!std::isfinite(look.x) || !std::isfinite(look.y)) continue;
        bot.head_look_yaw = look.x;
        bot.head_look_pitch = look.y;
        look_yaw[l] = look.x;
        look_pitch[l] = look.y;
        turns[l] = std::fabs(look.x) > kHeadTurnShown || std::fabs(look.y) > kHeadTurnShown ? -1 : 0;
    }
    if (common::any(turns)) {
        // About the head's own position, in world axes: the position stays, the axes turn.
        const Mat3L aim =
            rotation(product(turn(up, look_yaw * kDegrees), turn(view_left, look_pitch * kDegrees)));
        for (int c = 0; c < 3; ++c) {
            const std::array<F4, 4> v = head_at[c];
            for (int r = 0; r < 3; ++r)
                head_at[c][r] =
                    common::select(turns, aim[0][r] * v[0] + aim[1][r] * v[1] + aim[2][r] * v[2], v[r]);
        }
    }
    const std::span<RigTransforms> posed_out = out.first(g.count);
    split_lanes(lower_at, posed_out, &RigTransforms::lower);
    split_lanes(upper_at, posed_out, &RigTransforms::upper);
    split_lanes(head_at, posed_out, &RigTransforms::head);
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
