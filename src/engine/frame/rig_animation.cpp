// The animation side of the rig posing: the table, frame sampling, what each half of a bot or
// remote player plays, and the colours.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/fast_math.hpp"
#include "common/numeric.hpp"
#include "engine/frame/rig.hpp"

namespace kr::engine {

namespace {

constexpr float kRescaleFrames = 308.0f;

constexpr float kPainTime = 0.25f;
constexpr float kGestureTime = 2.7f;
constexpr float kAttackTime = 0.4f;
constexpr float kLandTime = 0.18f;
constexpr float kTurnTime = 0.3f;
constexpr float kBackwardSpeed = -20.0f;
constexpr float kWalkSpeed2 = 40.0f * 40.0f;
constexpr float kRunSpeed2 = 120.0f * 120.0f;
constexpr float kRemoteRunSpeed2 = 200.0f * 200.0f;
constexpr float kDeathTime = 1.2f;
constexpr float kDegrees = std::numbers::pi_v<float> / 180.0f;

constexpr std::array<Anim, 3> kDeaths = {Anim::BothDeath1, Anim::BothDeath2, Anim::BothDeath3};
constexpr std::array<Anim, 3> kDeads = {Anim::BothDead1, Anim::BothDead2, Anim::BothDead3};

// The remote players' ranges, by their built-in rows.
const AnimRange& builtin(Anim a) { return kBuiltinAnimations[static_cast<std::size_t>(a)].range; }

std::uint64_t truncated(float value) { return common::saturating_cast<std::uint64_t>(value); }

float horizontal_speed2(glm::vec3 velocity) { return velocity.x * velocity.x + velocity.y * velocity.y; }

// Velocity along the view yaw (degrees).
float forward_speed(glm::vec3 velocity, float yaw_degrees) {
    const float yaw = yaw_degrees * kDegrees;
    return velocity.x * std::cos(yaw) + velocity.y * std::sin(yaw);
}

std::uint32_t first_frame_id(const AnimRange& range) {
    return common::saturating_int_cast<std::uint32_t>(range.first);
}

// A shown animation starts over when another first frame is chosen.
void keep_start(std::optional<std::uint32_t>& shown, float& start, const AnimRange& chosen, float t) {
    const std::uint32_t id = first_frame_id(chosen);
    if (shown == id) return;
    shown = id;
    start = t;
}

glm::vec4 head_of(glm::vec4 body) {
    return {common::min_or(body.r * 0.65f + 0.35f, 1.0f), common::min_or(body.g * 0.65f + 0.35f, 1.0f),
            common::min_or(body.b * 0.65f + 0.35f, 1.0f), body.a};
}

}  // namespace

RigAnimations resolve_animations(const std::map<std::string, AnimRange, std::less<>>& table) {
    RigAnimations anims;
    for (std::size_t i = 0; i < kAnimCount; ++i) {
        const BuiltinAnim& row = kBuiltinAnimations[i];
        anims.ranges[i] = row.range;
        if (static_cast<Anim>(i) == Anim::TorsoPain1) continue;
        if (const auto found = table.find(row.name); found != table.end()) anims.ranges[i] = found->second;
    }
    return anims;
}

namespace {

[[gnu::noinline]] FrameSample sample_general(const AnimRange& range, float tf, std::uint64_t n) {
    std::uint64_t first = range.first;
    std::uint64_t end = range.end;
    if (n > 1 && n < range.end) {
        const float s = static_cast<float>(n) / kRescaleFrames;
        first = std::min(truncated(static_cast<float>(range.first) * s), n - 2);
        end = std::min(std::max(truncated(static_cast<float>(range.end) * s), first + 1), n - 1);
    }
    const std::uint64_t last = n - 1;
    const std::uint64_t count = end - first;
    if (count == 0 || !std::isfinite(tf)) {
        const std::uint64_t frame = std::min(first, last);
        return {frame, frame, 0.0f};
    }

    std::uint64_t i = 0;
    std::uint64_t j = 0;
    float blend = 0.0f;
    if (!range.looping) {
        i = std::min(truncated(std::floor(tf)), count - 1);
        j = std::min(i + 1, count - 1);
        // Before the start the first frame shows alone.
        blend = std::clamp(tf - std::trunc(tf), 0.0f, 1.0f);
    } else {
        const float span = static_cast<float>(count);
        float m = common::whole_remainder(tf, span);
        if (m < 0.0f) m += span;
        // m lies in [0, count], count itself only by rounding up from just below; its floor
        // and its truncation are the same whole number.
        i = truncated(m);
        if (i >= count) i = 0;
        j = i + 1 == count ? 0 : i + 1;
        blend = m - static_cast<float>(truncated(m));
    }
    return {std::min(first + i, last), std::min(first + j, last), blend};
}

// Below 2^24 every frame number and time position is exact as a float and as a signed 64-bit
// integer, which converts either way in one instruction where an unsigned one branches.
constexpr std::uint64_t kSmall = std::uint64_t{1} << 24;
constexpr float kSmallPosition = 16777216.0f;

// sample_general for n, range.end and |tf| below 2^24, n > 0 and first < end: the same
// numbers without the saturating casts or a division in double.
[[gnu::always_inline]] inline FrameSample sample_small(const AnimRange& range, float tf, std::int64_t n) {
    auto first = static_cast<std::int64_t>(range.first);
    auto end = static_cast<std::int64_t>(range.end);
    if (n > 1 && n < end) {
        // n / 308 rounded once to float, without a division: the double product is within
        // 2^-52 of the quotient, which lies over 2^-32 from any halfway point between floats
        // (it is never one itself: 308 = 4 · 77). The products are positive and below 2^40,
        // so their truncation needs no saturation.
        const auto s = static_cast<float>(static_cast<double>(n) * (1.0 / kRescaleFrames));
        first = std::min(static_cast<std::int64_t>(static_cast<float>(first) * s), n - 2);
        end = std::min(std::max(static_cast<std::int64_t>(static_cast<float>(end) * s), first + 1), n - 1);
    }
    const std::int64_t last = n - 1;
    const std::int64_t count = end - first;

    std::int64_t i = 0;
    std::int64_t j = 0;
    float blend = 0.0f;
    if (!range.looping) {
        // At or before the start the first frame shows alone, blend +0.
        if (tf > 0.0f) {
            const auto whole = static_cast<std::int64_t>(tf);
            i = std::min(whole, count - 1);
            blend = tf - static_cast<float>(whole);
        }
        j = std::min(i + 1, count - 1);
    } else {
        // fmod(|tf|, count), exactly: rounded to nearest, the float quotient is never below the
        // whole quotient and never reaches the next whole number (checked for every count
        // below 2^24 at the float just under each of its multiples), so q·count is a whole
        // float no larger than |tf| and the difference is a float too.
        const float span = static_cast<float>(count);
        const float size = std::fabs(tf);
        const auto q = static_cast<float>(static_cast<std::int64_t>(size / span));
        const float r = size - q * span;
        float m = std::copysign(r, tf);
        if (m < 0.0f) m += span;
        const auto whole = static_cast<std::int64_t>(m);
        i = whole < count ? whole : 0;
        j = i + 1 == count ? 0 : i + 1;
        blend = m - static_cast<float>(whole);
    }
    return {static_cast<std::uint64_t>(std::min(first + i, last)),
            static_cast<std::uint64_t>(std::min(first + j, last)), blend};
}

// Inlined into the animate functions, so that both halves' samples overlap.
[[gnu::always_inline]] inline FrameSample sample(const AnimRange& range, float tf,
                                                 std::uint64_t frame_count) {
    if (frame_count == 0 || range.first >= range.end) return {};
    if (frame_count < kSmall && range.end < kSmall && std::fabs(tf) < kSmallPosition)
        return sample_small(range, tf, static_cast<std::int64_t>(frame_count));
    return sample_general(range, tf, frame_count);
}

[[gnu::always_inline]] inline Anim torso_of(const game::ArenaBot& bot, float t) {
    if (t - bot.last_hit_time < kPainTime) return Anim::TorsoPain1;
    if (bot.gesture_start && t - *bot.gesture_start < kGestureTime) return Anim::TorsoGesture;
    if (t - bot.last_fire < kAttackTime) return Anim::TorsoAttack;
    return Anim::TorsoStand;
}

[[gnu::always_inline]] inline Anim legs_of(const game::ArenaBot& bot, float t, float forward_speed) {
    const float v2 = horizontal_speed2(bot.move.velocity);
    const bool backward = forward_speed < kBackwardSpeed;
    if (!bot.move.on_ground) return backward ? Anim::LegsJumpB : Anim::LegsJump;
    if (t - bot.landed_at < kLandTime) return backward ? Anim::LegsLandB : Anim::LegsLand;
    if (backward && v2 > kWalkSpeed2) return Anim::LegsBack;
    if (v2 > kRunSpeed2) return Anim::LegsRun;
    if (v2 > kWalkSpeed2) return Anim::LegsWalk;
    return t - bot.turn_time < kTurnTime ? Anim::LegsTurn : Anim::LegsIdle;
}

}  // namespace

FrameSample sample_frames(const AnimRange& range, float tf, std::uint64_t frame_count) {
    return sample(range, tf, frame_count);
}

float name_phase(std::string_view name) { return name_terms(name).phase; }

Anim choose_torso(const game::ArenaBot& bot, float t) { return torso_of(bot, t); }

Anim choose_legs(const game::ArenaBot& bot, float t) {
    return choose_legs(bot, t, forward_speed(bot.move.velocity, bot.move.angles.y));
}

Anim choose_legs(const game::ArenaBot& bot, float t, float forward_speed) {
    return legs_of(bot, t, forward_speed);
}

RigFrames animate_live_bot(game::ArenaBot& bot, const RigAnimations& anims, float t, float phase,
                           std::uint64_t lower_frames, std::uint64_t upper_frames) {
    return animate_live_bot(bot, anims, t, phase, lower_frames, upper_frames,
                            forward_speed(bot.move.velocity, bot.move.angles.y));
}

RigFrames animate_live_bot(game::ArenaBot& bot, const RigAnimations& anims, float t, float phase,
                           std::uint64_t lower_frames, std::uint64_t upper_frames, float forward_speed) {
    const AnimRange& torso = anims[torso_of(bot, t)];
    const AnimRange& legs = anims[legs_of(bot, t, forward_speed)];

    // Ranges are told apart by their first frame, so a rig row sharing one counts as it.
    float rate = 1.0f;
    if (legs.first == anims[Anim::LegsRun].first || legs.first == anims[Anim::LegsWalk].first ||
        legs.first == anims[Anim::LegsBack].first) {
        const float v = std::sqrt(horizontal_speed2(bot.move.velocity));
        rate = std::clamp(v / 320.0f, 0.5f, 1.5f);
    }

    keep_start(bot.legs_anim, bot.legs_anim_start, legs, t);
    keep_start(bot.torso_anim, bot.torso_anim_start, torso, t);
    const float legs_tf = legs.fps * (rate * (t - bot.legs_anim_start) + phase);
    const float torso_tf = torso.fps * (t - bot.torso_anim_start + phase);
    return {sample(legs, legs_tf, lower_frames), sample(torso, torso_tf, upper_frames)};
}

RigFrames animate_dead_bot(const game::ArenaBot& bot, const RigAnimations& anims, float t,
                           std::uint64_t lower_frames, std::uint64_t upper_frames) {
    if (!bot.death_time) return {};
    const std::size_t variant = bot.death_variant % 3u;
    const float s = t - *bot.death_time;
    const AnimRange& range = anims[s < kDeathTime ? kDeaths[variant] : kDeads[variant]];
    const float tf = range.fps * s;
    return {sample(range, tf, lower_frames), sample(range, tf, upper_frames)};
}

RigFrames animate_remote(const RemotePose& pose, float t, std::uint64_t lower_frames,
                         std::uint64_t upper_frames) {
    const float v2 = pose.velocity.x * pose.velocity.x + pose.velocity.y * pose.velocity.y;
    // The built-in rows carry the remote rates too: 20 fps above 40 u/s, 15 below.
    const AnimRange& torso = builtin(pose.firing ? Anim::TorsoAttack : Anim::TorsoStand);
    const Anim on_ground = v2 > kRemoteRunSpeed2 ? Anim::LegsRun
                           : v2 > kWalkSpeed2    ? Anim::LegsWalk
                                                 : Anim::LegsIdle;
    const AnimRange& legs = builtin(pose.on_ground ? on_ground : Anim::LegsJump);
    return {sample(legs, legs.fps * t, lower_frames), sample(torso, torso.fps * t, upper_frames)};
}

RigColours live_colours(const game::ArenaBot& bot, float t) {
    glm::vec4 c = bot.tint;
    if (t < bot.spawn_protection_until) {
        const float pulse = 0.5f + 0.5f * std::sin(6.0f * std::numbers::pi_v<float> * t);
        c.r += (0.6f - c.r) * pulse;
        c.g += (0.9f - c.g) * pulse;
        c.b += (1.4f - c.b) * pulse;
    }
    if (const float since = t - bot.last_hit_time; since < kPainTime) {
        const float k = 1.0f - std::clamp(since * 4.0f, 0.0f, 1.0f);
        c.r = common::min_or(c.r + 0.6f * k, 1.0f);
        c.g *= 1.0f - 0.4f * k;
        c.b *= 1.0f - 0.4f * k;
    }
    c.a = bot.tint.a;
    return {c, head_of(c)};
}

RigColours dead_colours(glm::vec4 tint) {
    const glm::vec4 body{tint.r * 0.55f, tint.g * 0.55f, tint.b * 0.55f, tint.a};
    return {body, head_of(body)};
}

RigColours remote_colours(const RemotePose& pose) {
    glm::vec4 c{1.0f};
    if (pose.team == 1) {
        c = {1.0f, 0.3f, 0.3f, 1.0f};
    } else if (pose.team == 2) {
        c = {0.3f, 0.55f, 1.0f, 1.0f};
    } else {
        c = game::kBotTints[pose.colour_index % game::kBotTints.size()];
        c.a = 1.0f;
    }
    return {c, c};
}

}  // namespace kr::engine
