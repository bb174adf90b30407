// The scene's camera: every step works on the input record, so the App only copies fields in
// and the eased values back.
#include <cmath>
#include <limits>

#include "common/numeric.hpp"
#include "engine/frame/scene.hpp"
#include "renderer/camera.hpp"

namespace kr::engine {

namespace {

constexpr float kRadToDeg = 57.29578f;

// The bob starts above 30 units/s and is full at 30 + 290 = 320.
constexpr float kBobStartSpeed = 30.0f;
constexpr float kBobSpeedRange = 290.0f;
constexpr float kBobHeight = 1.5f;
constexpr float kBobRoll = 0.6f;
constexpr float kCrouchEyeOffset = -20.0f;
constexpr float kCrouchEaseSpeed = 64.0f;
constexpr float kLeanRate = 12.0f;
constexpr float kLeanEyeOffset = 6.0f;
constexpr float kLeanRoll = 6.0f;
constexpr float kStrafeRollSpeed = 200.0f;
constexpr float kStrafeRoll = 2.0f;

constexpr float kOrbitRate = 0.3490658f;  // 20 degrees a second
constexpr float kOrbitRadius = 220.0f;
constexpr float kOrbitHeight = 80.0f;
constexpr float kOrbitLookHeight = 36.0f;

// The shake strength is multiplied by the seconds left times 4, capped at 1, so it fades over the
// last quarter second.
constexpr float kShakeFade = 4.0f;
constexpr float kShakeFloor = 0.001f;

constexpr float kDefaultFov = 90.0f;
constexpr float kFovKickTime = 0.18f;
constexpr float kZoomFactor = 0.33f;
constexpr float kMinFov = 60.0f;
constexpr float kMaxFov = 130.0f;

// Left squared because only the order of distances matters, which saves a square root for each
// bot.
float squared_distance(glm::vec3 a, glm::vec3 b) {
    const glm::vec3 d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

}  // namespace

// Height uses the absolute sine, so the eye only rises above its standing height; roll uses half
// the phase and swings to both sides. At 175 units/s s is (175 - 30) / 290 = 0.5, so the peak rise
// is 0.75 units. Vertical velocity is left out.
EyeBob eye_bob(glm::vec3 velocity, float bob_phase, bool bobbing) {
    if (!bobbing) return {};
    const float speed = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y);
    const float s = common::clamp01((speed - kBobStartSpeed) / kBobSpeedRange);
    return {kStandingEyeHeight + s * std::fabs(std::sin(bob_phase)) * kBobHeight,
            s * std::sin(bob_phase * 0.5f) * kBobRoll};
}

// Moves at a constant rate and lands exactly on the target once it is within one step, so it never
// oscillates around it. From -19 toward -20 with a step of 6.4 it returns -20. The step must not
// be negative.
float ease_toward(float value, float target, float step) {
    const float distance = target - value;
    if (std::fabs(distance) <= step) return target;
    return distance > 0.0f ? value + step : value - step;
}

// Opposite keys cancel and death releases the lean. The exponential covers the same fraction over
// a given time however it is cut into frames; at dt 0.016 it closes 1 - exp(-0.192), about 17% of
// the gap.
float ease_lean(float lean, bool left, bool right, bool alive, float dt) {
    float target = 0.0f;
    if (alive && right && !left) target = 1.0f;
    if (alive && left && !right) target = -1.0f;
    return lean + (target - lean) * common::clamp01(1.0f - std::exp(-kLeanRate * dt));
}

// Linear up to 200 units/s, then flat: 100 gives 1 degree and -500 gives -2. A NaN speed fails
// both sign tests and yields 0, so it cannot reach the camera's roll.
float strafe_roll(float side_speed) {
    const float size = std::fabs(side_speed);
    const float amount = size < kStrafeRollSpeed ? size * kStrafeRoll / kStrafeRollSpeed : kStrafeRoll;
    if (side_speed > 0.0f) return amount;
    if (side_speed < 0.0f) return -amount;
    return 0.0f;
}

// The kick is added before the zoom scales the result, and the clamp comes last. A 5-degree kick
// with 0.09 s left adds 2.5, so 90 becomes 92.5; zoomed, 90 falls to 29.7 and is raised to 60.
float scene_fov(std::optional<float> cg_fov, float now, float kick, float kick_until, bool zoom) {
    float f = cg_fov.value_or(kDefaultFov);
    if (kick_until > now) f += common::clamp01((kick_until - now) / kFovKickTime) * kick;
    if (zoom) f *= kZoomFactor;
    // fmax returns its other argument when one is NaN, so a NaN field of view becomes the minimum.
    return std::fmin(kMaxFov, std::fmax(kMinFov, f));
}

std::optional<glm::vec3> death_camera_target(std::span<const game::ArenaBot> bots,
                                             const std::optional<Killer>& killer, glm::vec3 player_origin) {
    const auto* by_bot = killer ? std::get_if<killer::Bot>(&*killer) : nullptr;
    // Null both when no killer is known and when the killer is not a bot; either case goes on to
    // the nearest live bot, as does a killer who is dead by now.
    if (by_bot) {
        for (const game::ArenaBot& bot : bots) {
            if (bot.health.current >= 1 && bot.state.name == by_bot->name) return bot.move.origin;
        }
    }
    std::optional<glm::vec3> nearest;
    float best = std::numeric_limits<float>::infinity();
    for (const game::ArenaBot& bot : bots) {
        if (bot.health.current < 1) continue;
        const float d = squared_distance(bot.move.origin, player_origin);
        // Strictly nearer only, so the first of equal ones stays; a NaN distance still counts
        // when nothing else has.
        if (!nearest || d < best) {
            nearest = bot.move.origin;
            best = d;
        }
    }
    return nearest;
}

// Takes the eased values of the last frame in and returns the new ones, so the caller must store
// crouch_view_offset, lean and shake for the next call. The crouch and bob steps come first
// because the eye height is built from them.
SceneCamera scene_camera(const SceneCameraInput& in) {
    SceneCamera out;
    // 1.
    const bool zoom =
        !in.console_open && !in.menu_open && in.alive && in.zoom_held && in.weapon == game::Weapon::Railgun;
    // 2.
    const EyeBob bob =
        eye_bob(in.velocity, in.bob_phase, !in.console_open && in.alive && in.running && in.on_ground);
    // 3.
    out.crouch_view_offset =
        ease_toward(in.crouch_view_offset, in.crouched ? kCrouchEyeOffset : 0.0f, kCrouchEaseSpeed * in.dt);
    // 4.
    const bool orbit = !in.alive && in.running && in.orbit_target.has_value();
    // 5.
    out.lean = ease_lean(in.lean, in.lean_left, in.lean_right, in.alive, in.dt);

    // The eye stays in the player's head, without lean or orbit; only out.origin gets those.
    out.eye = in.origin + glm::vec3(0.0f, 0.0f, out.crouch_view_offset + bob.height);
    const glm::vec3 right = renderer::right_vector(in.angles);
    float pitch = in.angles.x;
    float yaw = in.angles.y;
    float roll = in.angles.z;
    if (orbit) {
        const glm::vec3 q = *in.orbit_target;
        // The angle comes straight from the clock, so no orbit state is stored. A turn takes 18 s;
        // at now = 4.5 the camera stands at 90 degrees, on the target's +y side.
        const float a = in.now * kOrbitRate;
        const float dx = kOrbitRadius * std::cos(a);
        const float dy = kOrbitRadius * std::sin(a);
        out.origin = {q.x + dx, q.y + dy, q.z + kOrbitLookHeight + kOrbitHeight};
        // Negating the offset turns the view back toward the target. The pitch uses only the 80
        // units above the look point, since that point is itself 36 above the bot's origin.
        yaw = std::atan2(-dy, -dx) * kRadToDeg;
        pitch = std::atan2(kOrbitHeight, kOrbitRadius) * kRadToDeg;
        roll = 0.0f;
    } else {
        // 6.
        out.origin = out.eye + right * (kLeanEyeOffset * out.lean);
    }
    // 7.
    roll = bob.roll + roll - kLeanRoll * out.lean;
    // 8.
    if (in.alive && in.running) roll += strafe_roll(glm::dot(right, in.velocity));
    // 9.
    out.shake = in.shake;
    const float shake_left = in.shake_until - in.now;
    // A player who is dead or past the match gets no shake, yet out.shake keeps its value until
    // the time runs out. With 0.1 s left and a shake of 2 the amplitude is 0.4 * 2 = 0.8 degrees.
    if (shake_left > 0.0f && in.alive && in.running && in.shake > kShakeFloor) {
        const float f = std::fmin(1.0f, shake_left * kShakeFade) * in.shake;
        // Pitch and yaw swing at different rates and start a quarter turn apart, so the view
        // wanders instead of moving along one line.
        pitch += std::sin(in.now * 47.0f) * f;
        yaw += std::sin(in.now * 31.0f + 1.5707964f) * f;
    } else if (shake_left <= 0.0f) {
        out.shake = 0.0f;
    }
    // 10.
    out.angles = {pitch - in.recoil_pitch, yaw + in.recoil_yaw, roll};
    // 11-12.
    out.fov_x = scene_fov(in.cg_fov, in.now, in.fov_kick, in.fov_kick_until, zoom);
    out.fov_aspect = in.cg_fovaspect == 1;
    return out;
}

}  // namespace kr::engine
