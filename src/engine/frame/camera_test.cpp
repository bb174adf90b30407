// The scene's camera rules: eye height and bob, the field of view, lean, crouch and strafe
// easing, shake expiry and the death camera's target and orbit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/cvar.hpp"
#include "engine/frame/scene.hpp"
#include "renderer/camera.hpp"

namespace kr::engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SceneCamera, EyeIs40AtRestAndBobsUpTo41AndAHalfAt320) {
    EXPECT_EQ(eye_bob({0, 0, 0}, 1.3f, true).height, 40.0f);
    EXPECT_EQ(eye_bob({0, 0, 0}, 1.3f, true).roll, 0.0f);
    // Below 30 units/s nothing bobs; vertical speed does not count.
    EXPECT_EQ(eye_bob({20, 0, -600}, 1.3f, true).height, 40.0f);
    float lowest = 100.0f, highest = 0.0f;
    for (int i = 0; i <= 64; ++i) {
        const float h = eye_bob({320, 0, 0}, 6.2831855f * static_cast<float>(i) / 64.0f, true).height;
        lowest = std::fmin(lowest, h);
        highest = std::fmax(highest, h);
    }
    EXPECT_FLOAT_EQ(lowest, 40.0f);
    EXPECT_FLOAT_EQ(highest, 41.5f);
    // Off the ground (or dead, or with the console open) the eye stays at 40.
    EXPECT_EQ(eye_bob({320, 0, 0}, 1.5707964f, false).height, 40.0f);

    SceneCameraInput in;
    in.origin = {10, 20, 30};
    const SceneCamera cam = scene_camera(in);
    EXPECT_EQ(cam.origin, glm::vec3(10, 20, 70));
    EXPECT_EQ(cam.eye, cam.origin);
}

TEST(SceneCamera, FieldOfViewOverFovZoomAndKick) {
    // cg_fov, zoom, then the field of view with a 5-degree kick 0, 0.09 and 0.18 s old.
    struct Case {
        std::optional<float> fov;
        bool zoom;
        std::array<float, 3> want;
    };
    const Case cases[] = {
        {90.0f, false, {95.0f, 92.5f, 90.0f}},
        {90.0f, true, {60.0f, 60.0f, 60.0f}},  // 29.7 raised to the floor
        {200.0f, false, {130.0f, 130.0f, 130.0f}},
        {200.0f, true, {205.0f * 0.33f, 202.5f * 0.33f, 66.0f}},
        {30.0f, false, {60.0f, 60.0f, 60.0f}},
        {30.0f, true, {60.0f, 60.0f, 60.0f}},
        {kNaN, false, {60.0f, 60.0f, 60.0f}},
        {kNaN, true, {60.0f, 60.0f, 60.0f}},
        {std::nullopt, false, {95.0f, 92.5f, 90.0f}},
        {std::nullopt, true, {60.0f, 60.0f, 60.0f}},
    };
    const float ages[] = {0.0f, 0.09f, 0.18f};
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < 3; ++i) {
            const float fired = 10.0f;
            const float got = scene_fov(c.fov, fired + ages[i], 5.0f, fired + 0.18f, c.zoom);
            EXPECT_NEAR(got, c.want[i], 1e-3f)
                << c.fov.value_or(-1.0f) << " zoom " << c.zoom << " age " << ages[i];
        }
    }
    // The cvar's own text "nan" reaches the clamp as a NaN.
    common::CvarRegistry cvars;
    cvars.register_cvar("cg_fov", "nan", 0);
    EXPECT_EQ(scene_fov(cvars.get_float("cg_fov"), 0.0f, 0.0f, 0.0f, false), 60.0f);
}

TEST(SceneCamera, ZoomNeedsTheRailgunTheKeyAndAFreeLivingView) {
    struct Case {
        std::string name;
        game::Weapon weapon;
        bool console, menu, alive;
        float want;
    };
    const Case cases[] = {
        {"railgun zoomed", game::Weapon::Railgun, false, false, true, 66.0f},
        {"another weapon", game::Weapon::Rocketlauncher, false, false, true, 130.0f},
        {"console open", game::Weapon::Railgun, true, false, true, 130.0f},
        {"menu open", game::Weapon::Railgun, false, true, true, 130.0f},
        {"dead", game::Weapon::Railgun, false, false, false, 130.0f},
    };
    for (const auto& c : cases) {
        SceneCameraInput in;
        in.cg_fov = 200.0f;
        in.zoom_held = true;
        in.weapon = c.weapon;
        in.console_open = c.console;
        in.menu_open = c.menu;
        in.alive = c.alive;
        EXPECT_FLOAT_EQ(scene_camera(in).fov_x, c.want) << c.name;
    }
}

TEST(SceneCamera, LeanEasesTowardOneKeyAndBackWithBothOrNone) {
    const float dt = 0.016f;
    const float k = 1.0f - std::exp(-12.0f * dt);
    struct Case {
        std::string name;
        float lean;
        bool left, right, alive;
        float want;
    };
    const Case cases[] = {
        {"right alone", 0.0f, false, true, true, k},
        {"left alone", 0.0f, true, false, true, -k},
        {"both keys lean nowhere", 0.0f, true, true, true, 0.0f},
        {"both keys ease back", 1.0f, true, true, true, 1.0f - k},
        {"released eases back", -1.0f, false, false, true, -1.0f + k},
        {"dead eases back", 1.0f, false, true, false, 1.0f - k},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ease_lean(c.lean, c.left, c.right, c.alive, dt), c.want) << c.name;

    // Leaning right moves the eye 6 units to the right and rolls the view left; the view
    // weapon's eye stays put.
    SceneCameraInput in;
    in.angles = {0, 90, 0};  // facing +y: right is +x
    in.lean = 1.0f;
    in.lean_right = true;
    const SceneCamera cam = scene_camera(in);
    EXPECT_FLOAT_EQ(cam.lean, 1.0f);
    EXPECT_NEAR(cam.origin.x, 6.0f, 1e-5f);
    EXPECT_NEAR(cam.eye.x, 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(cam.angles.z, -6.0f);
}

TEST(SceneCamera, CrouchEasesAt64UnitsASecond) {
    struct Case {
        float offset;
        bool crouched;
        float dt;
        float want;
    };
    const Case cases[] = {
        {0.0f, true, 0.1f, -6.4f},     {-19.0f, true, 0.1f, -20.0f},  // within a step: exactly the target
        {-20.0f, false, 0.1f, -13.6f}, {-3.0f, false, 0.1f, 0.0f},   {-20.0f, true, 0.1f, -20.0f},
    };
    for (const auto& c : cases) {
        SceneCameraInput in;
        in.crouched = c.crouched;
        in.crouch_view_offset = c.offset;
        in.dt = c.dt;
        const SceneCamera cam = scene_camera(in);
        EXPECT_NEAR(cam.crouch_view_offset, c.want, 1e-5f) << c.offset << " " << c.crouched;
        EXPECT_NEAR(cam.eye.z, 40.0f + c.want, 1e-4f);
    }
}

TEST(SceneCamera, StrafeRollGrowsTo2DegreesAt200) {
    struct Case {
        float side;
        float want;
    };
    const Case cases[] = {{0, 0}, {100, 1}, {-100, -1}, {199, 1.99f}, {200, 2}, {-500, -2}, {kNaN, 0}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(strafe_roll(c.side), c.want) << c.side;

    // Moving to the right (facing +x, right is -y) rolls right; not when dead or after the match.
    SceneCameraInput in;
    in.velocity = {0, -100, 0};
    in.on_ground = false;
    EXPECT_FLOAT_EQ(scene_camera(in).angles.z, 1.0f);
    in.running = false;
    EXPECT_FLOAT_EQ(scene_camera(in).angles.z, 0.0f);
}

TEST(SceneCamera, ShakeAndRecoilMoveTheAnglesAndAnExpiredShakeEnds) {
    SceneCameraInput in;
    in.now = 5.0f;
    in.angles = {10, 20, 0};
    in.recoil_pitch = 3.0f;
    in.recoil_yaw = -2.0f;
    in.shake = 2.0f;
    in.shake_until = 5.1f;
    SceneCamera cam = scene_camera(in);
    const float f = 0.4f * 2.0f;
    EXPECT_NEAR(cam.angles.x, 10.0f + std::sin(5.0f * 47.0f) * f - 3.0f, 1e-4f);
    EXPECT_NEAR(cam.angles.y, 20.0f + std::sin(5.0f * 31.0f + 1.5707964f) * f - 2.0f, 1e-4f);
    EXPECT_EQ(cam.shake, 2.0f);

    // Dead: no shake, but it is kept until it expires.
    in.alive = false;
    cam = scene_camera(in);
    EXPECT_FLOAT_EQ(cam.angles.x, 7.0f);
    EXPECT_EQ(cam.shake, 2.0f);

    in.alive = true;
    in.shake_until = 5.0f;
    cam = scene_camera(in);
    EXPECT_FLOAT_EQ(cam.angles.x, 7.0f);
    EXPECT_FLOAT_EQ(cam.angles.y, 18.0f);
    EXPECT_EQ(cam.shake, 0.0f);
}

game::ArenaBot bot_at(std::string name, glm::vec3 origin, std::int32_t health = 100) {
    game::ArenaBot bot;
    bot.state.name = std::move(name);
    bot.move.origin = origin;
    bot.health = {health, 100};
    return bot;
}

TEST(SceneCamera, DeathCameraFollowsTheLiveKillerElseTheNearestLiveBot) {
    const std::vector<game::ArenaBot> bots = {
        bot_at("far", {900, 0, 0}),        bot_at("killer", {500, 0, 0}), bot_at("near", {100, 0, 0}),
        bot_at("also near", {-100, 0, 0}), bot_at("dead", {10, 0, 0}, 0),
    };
    struct Case {
        std::string name;
        std::optional<Killer> killer;
        std::vector<game::ArenaBot> bots;
        std::optional<glm::vec3> want;
    };
    std::vector<game::ArenaBot> killer_dead = bots;
    killer_dead[1].health.current = 0;
    const Case cases[] = {
        {"killer alive", Killer{killer::Bot{"killer"}}, bots, glm::vec3(500, 0, 0)},
        {"killer dead: the nearest, first of equals", Killer{killer::Bot{"killer"}}, killer_dead,
         glm::vec3(100, 0, 0)},
        {"killed by the world", Killer{killer::World{}}, bots, glm::vec3(100, 0, 0)},
        {"no killer known", std::nullopt, bots, glm::vec3(100, 0, 0)},
        {"none alive", Killer{killer::Bot{"killer"}}, {bot_at("dead", {10, 0, 0}, 0)}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(death_camera_target(c.bots, c.killer, {0, 0, 0}), c.want) << c.name;

    // The orbit: 220 units out at 20 degrees a second, 116 up, looking at the bot's chest.
    SceneCameraInput in;
    in.alive = false;
    in.now = 4.5f;  // a = 90 degrees
    in.lean = 0.5f;
    in.orbit_target = glm::vec3(100, 0, 0);
    const SceneCamera cam = scene_camera(in);
    EXPECT_NEAR(cam.origin.x, 100.0f, 1e-3f);
    EXPECT_NEAR(cam.origin.y, 220.0f, 1e-3f);
    EXPECT_FLOAT_EQ(cam.origin.z, 116.0f);
    EXPECT_NEAR(cam.angles.y, -90.0f, 1e-3f);
    EXPECT_NEAR(cam.angles.x, std::atan2(80.0f, 220.0f) * 57.29578f, 1e-4f);
    // The lean eases back and only rolls the orbit.
    EXPECT_FLOAT_EQ(cam.angles.z, -6.0f * cam.lean);

    // Without a live bot, or once the match is over, the first-person camera stays.
    in.lean = 0.0f;
    in.orbit_target.reset();
    EXPECT_EQ(scene_camera(in).origin, glm::vec3(0, 0, 40));
    in.orbit_target = glm::vec3(100, 0, 0);
    in.running = false;
    EXPECT_EQ(scene_camera(in).origin, glm::vec3(0, 0, 40));
}

TEST(SceneCamera, AspectModeOnlyForCgFovaspectOne) {
    const std::pair<std::optional<std::int32_t>, bool> cases[] = {
        {std::nullopt, false}, {0, false}, {1, true}, {2, false}};
    for (const auto& [value, want] : cases) {
        SceneCameraInput in;
        in.cg_fovaspect = value;
        EXPECT_EQ(scene_camera(in).fov_aspect, want) << value.value_or(-1);
    }
}

}  // namespace
}  // namespace kr::engine
