#include "renderer/frame.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kr::renderer {
namespace {

TEST(Jitter, FollowsHaltonTwoThreeOverEightFrames) {
    struct Case {
        std::uint32_t taa_index;
        float hx, hy;
    };
    // taa_index is advanced before use, so a frame's point is Halton taa_index + 1.
    const Case cases[] = {
        {1, 0.25f, 2.0f / 3.0f},   {2, 0.75f, 1.0f / 9.0f},  {3, 0.125f, 4.0f / 9.0f},
        {4, 0.625f, 7.0f / 9.0f},  {5, 0.375f, 2.0f / 9.0f}, {6, 0.875f, 5.0f / 9.0f},
        {7, 0.0625f, 8.0f / 9.0f}, {0, 0.5f, 1.0f / 3.0f},
    };
    for (const auto& c : cases) {
        const glm::vec2 j = halton_jitter(c.taa_index, 64, 48);
        EXPECT_NEAR(j.x, (2.0f * c.hx - 1.0f) / 64.0f, 1e-7) << c.taa_index;
        EXPECT_NEAR(j.y, (2.0f * c.hy - 1.0f) / 48.0f, 1e-7) << c.taa_index;
        EXPECT_LT(std::abs(j.x), 0.5f * 2.0f / 64.0f);  // under half a pixel
        EXPECT_LT(std::abs(j.y), 0.5f * 2.0f / 48.0f);
    }
    // The first frame, and sizes of 0 counted as 1.
    EXPECT_NEAR(halton_jitter(1, 1280, 720).x, -0.5f / 1280.0f, 1e-9);
    EXPECT_NEAR(halton_jitter(1, 1280, 720).y, 0.33333f / 720.0f, 1e-8);
    EXPECT_EQ(halton_jitter(1, 0, 0), halton_jitter(1, 1, 1));
}

// A camera at the origin looking straight at the sun.
Camera sun_camera() {
    Camera camera;
    camera.origin = {100, -200, 50};
    camera.aspect = 4.0f / 3.0f;
    const float pitch = -std::asin(kSunDirection.z) * 57.29578f;
    const float yaw = std::atan2(kSunDirection.y, kSunDirection.x) * 57.29578f;
    camera.angles = {pitch, yaw, 0};
    return camera;
}

TEST(SunScreen, ShowsTheSunInFrontAndWithinThreeTenthsOfTheScreen) {
    struct Case {
        const char* what;
        glm::vec3 angles_offset;
        glm::vec2 jitter;  // moves the sun's NDC position by exactly this
        float visibility;
        glm::vec2 uv;
    };
    const Case cases[] = {
        {"at the centre", {0, 0, 0}, {0, 0}, 1, {0.5f, 0.5f}},
        {"right margin inside", {0, 0, 0}, {1.58f, 0}, 1, {1.29f, 0.5f}},
        {"right margin outside", {0, 0, 0}, {1.62f, 0}, 0, {1.31f, 0.5f}},
        {"left margin inside", {0, 0, 0}, {-1.58f, 0}, 1, {-0.29f, 0.5f}},
        {"left margin outside", {0, 0, 0}, {-1.62f, 0}, 0, {-0.31f, 0.5f}},
        {"bottom margin inside", {0, 0, 0}, {0, -1.58f}, 1, {0.5f, 1.29f}},  // uv y grows downwards
        {"top margin outside", {0, 0, 0}, {0, 1.62f}, 0, {0.5f, -0.31f}},
        {"behind the camera", {120, 180, 0}, {0, 0}, 0, {0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        Camera camera = sun_camera();
        camera.angles += c.angles_offset;
        camera.jitter = c.jitter;
        const SunScreen sun = sun_screen_position(camera);
        EXPECT_EQ(sun.visibility, c.visibility) << c.what;
        EXPECT_NEAR(sun.uv.x, c.uv.x, 1e-3) << c.what;
        EXPECT_NEAR(sun.uv.y, c.uv.y, 1e-3) << c.what;
    }
    // The default camera looks along +x, away from the sun.
    EXPECT_EQ(sun_screen_position(Camera{}).visibility, 0.0f);
}

TEST(SunScreen, TheComposeUniformCarriesTheFixedStrengthsAndTheSun) {
    const ComposeUParam u = compose_uniform(sun_camera(), 12.5f);
    EXPECT_EQ((std::array{u.intensity, u.exposure, u.time, u.sun_visibility}),
              (std::array{0.65f, 1.2f, 12.5f, 1.0f}));
    EXPECT_NEAR(u.sun_uv[0], 0.5f, 1e-4);
    EXPECT_NEAR(u.sun_uv[1], 0.5f, 1e-4);
    EXPECT_EQ((std::array{u.p2[0], u.p2[1]}), (std::array{0.0f, 0.0f}));
}

TEST(SunMatrix, LooksDownTheSunAtAPointBelowTheEye) {
    const glm::vec3 eye(300, -700, 120);
    const glm::mat4 sun = sun_view_proj(eye);
    auto project = [&](glm::vec3 p) {
        const glm::vec4 clip = sun * glm::vec4(p, 1.0f);
        return glm::vec3(clip) / clip.w;
    };
    const glm::vec3 target = eye - glm::vec3(0, 0, 32);
    // The target sits 4000 units from the light's eye: depth (4000 - 100) / 7900.
    const glm::vec3 centre = project(target);
    EXPECT_NEAR(centre.x, 0.0f, 1e-4);
    EXPECT_NEAR(centre.y, 0.0f, 1e-4);
    EXPECT_NEAR(centre.z, 3900.0f / 7900.0f, 1e-4);
    // Toward the sun is nearer (depth 0 at 100 units from the light's eye).
    EXPECT_NEAR(project(target + kSunDirection * 3900.0f).z, 0.0f, 1e-4);
    // 1500 units across is the edge; +z stays up in the light's view.
    const glm::vec3 side = glm::normalize(glm::cross(-kSunDirection, glm::vec3(0, 0, 1)));
    EXPECT_NEAR(project(target + side * 1500.0f).x, 1.0f, 1e-4);
    EXPECT_GT(project(target + glm::vec3(0, 0, 100)).y, 0.0f);
}

}  // namespace
}  // namespace kr::renderer
