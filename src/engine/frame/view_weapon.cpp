// The weapon in view: where it hangs in front of the unleaned eye, how it sways, bobs and dips,
// which frames and colour it shows, and where its muzzle flare sits.
#include <cmath>

#include "common/numeric.hpp"
#include "common/text.hpp"
#include "engine/frame/scene.hpp"
#include "renderer/camera.hpp"

namespace kr::engine {

namespace {

using game::Weapon;

constexpr float kTwoPi = 6.2831855f;
// Above 1, so a tint can brighten the weapon as well as darken it.
constexpr float kMaxTint = 1.5f;
constexpr float kMaxSway = 3.0f;
constexpr float kDipTime = 0.3f;
constexpr float kDipDepth = 2.5f;
constexpr float kFramesPerSecond = 5.0f;

// The finite check has to come before the clamp: fmax would turn a NaN into 0 and black out the
// channel, and fmin would turn infinity into 1.5.
float tint_part(std::string_view text) {
    const std::optional<float> v = common::parse_f32(common::trim_unicode(text));
    // "nan" and "inf" are numbers to the parser, but not colours.
    if (!v || !std::isfinite(*v)) return 1.0f;
    return std::fmin(kMaxTint, std::fmax(0.0f, *v));
}

// fmin and fmax drop a NaN operand, so a NaN comes out as -3 and the sway carried into the next
// frame stays finite.
float clamp_sway(float v) { return std::fmin(kMaxSway, std::fmax(-kMaxSway, v)); }

}  // namespace

glm::vec3 parse_player_tint(std::string_view text) {
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view part =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        // Tested before storing, so a fourth part ends the parse instead of writing past the
        // array. A trailing comma counts as a part: "1,0.5,0," has four and gives white.
        if (count == parts.size()) return glm::vec3(1.0f);
        parts[count++] = part;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // Too few parts also give white; an empty text is one empty part.
    if (count != parts.size()) return glm::vec3(1.0f);
    return {tint_part(parts[0]), tint_part(parts[1]), tint_part(parts[2])};
}

glm::vec2 update_view_sway(glm::vec2 sway, float last_yaw, float last_pitch, float yaw, float pitch,
                           float dt) {
    // Yaw jumps at the wrap: from 359 to 1 the difference is -358, which becomes a turn of +2 and
    // adds 0.12 to the sway.
    float dy = yaw - last_yaw;
    if (dy > 180.0f) {
        dy -= 360.0f;
    } else if (dy < -180.0f) {
        dy += 360.0f;
    }
    const float dp = pitch - last_pitch;
    // The exponential makes the decay of the old sway independent of the frame rate. The turn
    // itself is not scaled by dt, since it is already the whole angle covered this frame.
    const float keep = std::exp(-6.0f * dt);
    return {clamp_sway(dy * 0.06f + sway.x * keep), clamp_sway(dp * 0.04f + sway.y * keep)};
}

ViewAxes view_axes(glm::vec3 angles) {
    const renderer::AngleVectors v = renderer::angle_vectors(angles);
    // The renderer gives a left axis; the weapon code works with right.
    return {v.forward, -v.left, v.up};
}

// One sine period under a linear fade, positive meaning down. At f = 0.25 (75 ms) the weapon is
// 1.875 units low, at f = 0.75 it is 0.625 above rest, and it settles at 0. A landing time still
// ahead of now clamps to f = 0, so no dip.
float landing_dip(float now, float landed_at) {
    const float f = std::fmin(1.0f, std::fmax(0.0f, (now - landed_at) / kDipTime));
    if (!(f < 1.0f)) return 0.0f;
    return std::sin(kTwoPi * f) * (1.0f - f) * kDipDepth;
}

// At rest the weapon sits 10 units forward, 7 right and 7 down. Everything else is added to those
// three distances along the camera axes, so the offsets turn with the view.
glm::vec3 view_weapon_point(const ViewWeaponInput& in) {
    const float t = in.now * kTwoPi;
    // The idle drift runs on the clock, so it goes on while standing still. Its two rates differ
    // (0.27 and 0.4 cycles a second), which keeps the path from being a plain repeated stroke.
    const float idle_side = 0.4f * std::sin(0.27f * t + 1.3f);
    const float idle_up = 0.6f * std::sin(0.4f * t);
    const float speed = std::sqrt(in.velocity.x * in.velocity.x + in.velocity.y * in.velocity.y);
    // Bob strength grows with horizontal speed: half at 160 units/s, full from 320, and none in
    // the air.
    const float m = in.on_ground ? std::fmin(1.0f, speed / 320.0f) : 0.0f;
    const float bob_side = 0.9f * m * std::sin(in.bob_phase);
    // Twice the phase of the sideways bob, so the weapon rises and falls twice for each swing from
    // side to side.
    const float bob_up = 1.6f * m * std::sin(2.0f * in.bob_phase);
    const float k = in.recoil_kick;
    // A kick of 1 pulls the weapon back to 7 units and, through the down term, lifts it by 1.5.
    const float forward = 10.0f - 3.0f * k;
    const float side = 7.0f + idle_side + bob_side - in.sway.x;
    // Measured downward, so the upward idle and bob terms are subtracted while the landing dip is
    // added.
    const float down =
        7.0f - 1.5f * k - idle_up - bob_up + landing_dip(in.now, in.landed_at) - 0.5f * in.sway.y;
    return in.eye + in.axes.forward * forward + in.axes.right * side - in.axes.up * down;
}

WeaponFrames view_weapon_frames(std::size_t count, float now) {
    // Also keeps the modulo below from dividing by zero.
    if (count < 2) return {};
    const float n = static_cast<float>(count);
    // With 4 frames at now = 1.1, q is 5.5 mod 4 = 1.5: frames 1 and 2, halfway. At q = 3.5 the
    // last frame blends back into frame 0.
    const float q = std::fmod(now * kFramesPerSecond, n);
    WeaponFrames out;
    out.a = common::saturating_cast<std::uint64_t>(std::floor(q)) % count;
    out.b = out.a + 1 < count ? out.a + 1 : 0;
    out.lerp = q - std::trunc(q);
    return out;
}

glm::vec4 view_weapon_colour(glm::vec3 tint, float now, float spawn_protection_until, bool invisible) {
    glm::vec4 c{tint, 1.0f};
    if (now < spawn_protection_until) {
        // g swings between 0 and 1 three times a second; at 1 a white tint becomes (0.6, 0.9,
        // 1.4).
        const float g = 0.5f * std::sin(3.0f * now * kTwoPi) + 0.5f;
        c = {tint.r * (1.0f - 0.4f * g), tint.g * (1.0f - 0.1f * g), tint.b * (1.0f + 0.4f * g), 1.0f};
    }
    // Applied after the protection pulse, so both effects combine in the colour, while the alpha
    // is simply replaced.
    if (invisible) {
        c.r *= 0.55f;
        c.g *= 0.85f;
        c.a = 0.18f;
    }
    return c;
}

// The names must match entries of kScenePropNames. A value outside the enum is held as the
// machinegun.
GlbViewWeapon glb_view_weapon(Weapon weapon) {
    switch (weapon) {
        case Weapon::Gauntlet:
            return {"gauntlet_pickup", 8.0f, GlbConvention::A};
        case Weapon::Machinegun:
            return {"machinegun_pickup", 13.0f, GlbConvention::A};
        case Weapon::Shotgun:
            return {"shotgun_pickup", 14.0f, GlbConvention::B};
        case Weapon::Grenadelauncher:
            return {"grenadelauncher_pickup", 10.5f, GlbConvention::B};
        case Weapon::Rocketlauncher:
            return {"rocketlauncher_pickup", 13.0f, GlbConvention::A};
        case Weapon::Lightninggun:
            return {"lightninggun_pickup", 13.0f, GlbConvention::A};
        case Weapon::Railgun:
            return {"railgun_pickup", 14.0f, GlbConvention::A};
        case Weapon::Plasmagun:
            return {"plasma_pickup", 10.5f, GlbConvention::A};
        case Weapon::Bfg:
            return {"bfg_pickup", 13.0f, GlbConvention::A};
    }
    return {"machinegun_pickup", 13.0f, GlbConvention::A};
}

// Both conventions give right-handed axes (X cross Y is Z). Flipping a single sign here would
// mirror the model.
glm::mat4 glb_view_weapon_transform(const GlbViewWeapon& glb, const ViewAxes& axes, glm::vec3 point) {
    const float s = glb.scale;
    if (glb.convention == GlbConvention::A)
        return basis_transform(-axes.right * s, axes.up * s, axes.forward * s, point);
    return basis_transform(axes.forward * s, axes.up * s, axes.right * s, point);
}

glm::mat4 md3_view_weapon_transform(const ViewAxes& axes, glm::vec3 point) {
    return basis_transform(axes.forward, -axes.right, axes.up, point);
}

std::optional<MuzzleFlare> muzzle_flare(Weapon weapon) {
    switch (weapon) {
        case Weapon::Machinegun:
            return MuzzleFlare{{1.0f, 0.8f, 0.35f}, 22.0f, 1.0f};
        case Weapon::Shotgun:
            return MuzzleFlare{{1.0f, 0.75f, 0.3f}, 32.0f, 1.0f};
        case Weapon::Grenadelauncher:
            return MuzzleFlare{{1.0f, 0.65f, 0.25f}, 28.0f, 1.0f};
        case Weapon::Rocketlauncher:
            return MuzzleFlare{{1.0f, 0.7f, 0.3f}, 36.0f, 1.0f};
        case Weapon::Railgun:
            return MuzzleFlare{{0.55f, 0.8f, 1.0f}, 26.0f, 1.2f};
        case Weapon::Plasmagun:
            return MuzzleFlare{{0.4f, 0.75f, 1.0f}, 18.0f, 1.0f};
        case Weapon::Bfg:
            return MuzzleFlare{{0.35f, 1.0f, 0.5f}, 48.0f, 1.1f};
        case Weapon::Gauntlet:
        case Weapon::Lightninggun:
            return std::nullopt;
    }
    return std::nullopt;
}

glm::vec3 glb_muzzle_offset(Weapon weapon) {
    switch (weapon) {
        case Weapon::Machinegun:
            return {28.0f, 4.0f, 4.0f};
        case Weapon::Shotgun:
            return {24.0f, 6.0f, 5.0f};
        case Weapon::Grenadelauncher:
            return {22.0f, 6.0f, 5.0f};
        case Weapon::Rocketlauncher:
            return {26.0f, 6.0f, 5.0f};
        case Weapon::Lightninggun:
            return {26.0f, 5.0f, 4.0f};
        case Weapon::Railgun:
        case Weapon::Plasmagun:
            return {14.0f, 6.0f, 5.0f};
        case Weapon::Bfg:
            return {18.0f, 6.0f, 5.0f};
        case Weapon::Gauntlet:
            break;
    }
    // The gauntlet has no flare, so its offset is never used.
    return {0.0f, 0.0f, 0.0f};
}

// The frames and transform should be those the weapon is drawn with, or the flare drifts off the
// barrel. Column 3 of the tag is its position in model space, which the transform carries into the
// world.
std::optional<glm::vec3> md3_muzzle_point(const model::Md3Model& model, const WeaponFrames& frames,
                                          const glm::mat4& transform) {
    std::optional<glm::mat4> tag = model.lerp_tag(frames.a, frames.b, frames.lerp, "tag_flash");
    if (!tag) tag = model.lerp_tag(frames.a, frames.b, frames.lerp, "tag_barrel");
    if (!tag) return std::nullopt;
    return glm::vec3(transform * (*tag)[3]);
}

// h runs from 0 to 1, giving 0.85 to 1.05 of the intensity and 0.85 to 1.15 of the size: the
// machinegun's 22 varies between 18.7 and 25.3. Only alpha and size flicker; the colour stays as
// given.
FlareDraw muzzle_flare_draw(const MuzzleFlare& flare, float now) {
    const float h = 0.5f * std::sin(now * 60.0f) + 0.5f;
    return {{flare.colour, flare.intensity * (0.85f + 0.2f * h)}, flare.size * (0.85f + 0.3f * h)};
}

}  // namespace kr::engine
