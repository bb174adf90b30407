/*
 * Checks the camera maths by projecting known world points and comparing the results with values
 * worked out by hand, then checks the axes, the inverse matrix and the uniform block against each
 * other. Most tests build a camera with camera_at() and go through view_proj(), so a sign or order
 * mistake in any factor shows up as a point on the wrong side of the screen.
 */
#include "renderer/camera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kr::renderer {
namespace {

// World point to NDC. The point must lie off the eye's plane, since clip w is its distance ahead
// of the eye and would be 0 there.
glm::vec3 project(const Camera& camera, const glm::vec3& point) {
    const glm::vec4 clip = camera.view_proj() * glm::vec4(point, 1.0f);
    return glm::vec3(clip) / clip.w;
}

Camera camera_at(glm::vec3 origin, glm::vec3 angles, float aspect = 1.0f) {
    Camera c;
    c.origin = origin;
    c.angles = angles;
    c.aspect = aspect;
    return c;
}

// Each row pins one convention: +y is left and +z is up at zero angles, depth runs from 0 to 1,
// and positive roll turns up toward screen left. In the 4:3 row the point sits 45° to the right,
// so x equals the projection's x scale: 1.3333 / (16/9) = 0.75. With the real field of view the
// same point lands on the right edge, x = 1.
TEST(Camera, ProjectsTheEdgeCasesOfItsConventions) {
    struct Case {
        const char* what;
        glm::vec3 angles;
        glm::vec3 point;
        float aspect;
        bool fov_aspect;
        // Expected NDC components; NAN = only the sign given by `sign_x`/`sign_y` counts.
        float x, y, z;
        int sign_x, sign_y;
    };
    const Case cases[] = {
        {"left half", {0, 0, 0}, {100, 50, 0}, 1, false, NAN, NAN, NAN, -1, 0},
        {"upper half", {0, 0, 0}, {100, 0, 50}, 1, false, NAN, NAN, NAN, 0, 1},
        {"near plane", {0, 0, 0}, {4, 0, 0}, 1, false, 0, 0, 0, 0, 0},
        {"far plane", {0, 0, 0}, {16384, 0, 0}, 1, false, 0, 0, 1, 0, 0},
        {"pitch 30 looks down", {30, 0, 0}, {100, 0, -57.7f}, 1, false, 0, 0, NAN, 0, 0},
        {"roll 90: up goes left", {0, 0, 90}, {100, 0, 50}, 1, false, NAN, NAN, NAN, -1, 0},
        {"roll 90: +y goes down", {0, 0, 90}, {100, 50, 0}, 1, false, NAN, NAN, NAN, 0, -1},
        {"yaw 90 looks along +y", {0, 90, 0}, {0, 100, 0}, 1, false, 0, 0, NAN, 0, 0},
        {"4:3 reference at 16:9", {0, 0, 0}, {100, -100, 0}, 16.0f / 9.0f, false, 0.75f, 0, NAN, 0, 0},
        {"real fov at 16:9", {0, 0, 0}, {100, -100, 0}, 16.0f / 9.0f, true, 1.0f, 0, NAN, 0, 0},
    };
    for (const auto& c : cases) {
        Camera camera = camera_at({0, 0, 0}, c.angles, c.aspect);
        camera.fov_aspect = c.fov_aspect;
        const glm::vec3 ndc = project(camera, c.point);
        // NAN marks a component the row leaves open, so it has to be skipped: a comparison with
        // NaN would fail.
        if (!std::isnan(c.x)) {
            EXPECT_NEAR(ndc.x, c.x, 1e-3) << c.what;
        }
        if (!std::isnan(c.y)) {
            EXPECT_NEAR(ndc.y, c.y, 1e-3) << c.what;
        }
        if (!std::isnan(c.z)) {
            // Tighter than x and y, since depth is compared just at the two planes, where it
            // should be 0 and 1.
            EXPECT_NEAR(ndc.z, c.z, 1e-5) << c.what;
        }
        if (c.sign_x != 0) {
            // A component of exactly 0 counts as -1, so points for the sign rows should sit well
            // off the axis.
            EXPECT_EQ(ndc.x > 0 ? 1 : -1, c.sign_x) << c.what;
        }
        if (c.sign_y != 0) {
            EXPECT_EQ(ndc.y > 0 ? 1 : -1, c.sign_y) << c.what;
        }
    }
}

TEST(Camera, JitterMovesEveryPointByExactlyItsOffset) {
    Camera camera = camera_at({10, -20, 64}, {12, 34, 5}, 1.5f);
    Camera jittered = camera;
    jittered.jitter = {0.01f, 0.02f};
    // The points differ in distance and side, which shows that the offset does not shrink with
    // depth. Depth itself must not move, because jitter leaves the z and w terms of the third
    // column as they were.
    for (const glm::vec3 p : {glm::vec3(300, 20, 70), glm::vec3(150, 90, 10), glm::vec3(900, -200, 300)}) {
        const glm::vec3 a = project(camera, p);
        const glm::vec3 b = project(jittered, p);
        EXPECT_NEAR(b.x - a.x, 0.01f, 1e-5);
        EXPECT_NEAR(b.y - a.y, 0.02f, 1e-5);
        EXPECT_FLOAT_EQ(b.z, a.z);
    }
    // Exactly zero leaves the third column alone.
    EXPECT_EQ(camera.projection()[2], glm::vec4(0, 0, camera.far / (camera.near - camera.far), -1));
}

TEST(Camera, AZeroOrNanAspectIsFlooredAndStaysFinite) {
    // All three inputs end up at 0.0001: fmax picks the floor over 0 and -1, and returns the
    // number when the other argument is NaN. The x scale is then about 13333, large but finite.
    for (float aspect : {0.0f, -1.0f, NAN}) {
        const glm::mat4 m = camera_at({0, 0, 0}, {0, 0, 0}, aspect).view_proj();
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) EXPECT_TRUE(std::isfinite(m[col][row])) << aspect;
    }
}

TEST(Camera, AngleVectorsAreOrthonormalAndRightIsMinusLeft) {
    for (const glm::vec3 angles :
         {glm::vec3(0), glm::vec3(30, 45, 0), glm::vec3(-80, 200, 15), glm::vec3(10, -90, 90)}) {
        const AngleVectors v = angle_vectors(angles);
        EXPECT_NEAR(glm::length(v.forward), 1.0f, 1e-5);
        EXPECT_NEAR(glm::dot(v.forward, v.left), 0.0f, 1e-5);
        EXPECT_NEAR(glm::dot(v.forward, v.up), 0.0f, 1e-5);
        EXPECT_NEAR(glm::dot(v.left, v.up), 0.0f, 1e-5);
        // Right-handed: forward x left = up.
        EXPECT_NEAR(glm::distance(glm::cross(v.forward, v.left), v.up), 0.0f, 1e-5);
        // Exact equality holds because right_vector() negates the result of the same calculation.
        EXPECT_EQ(right_vector(angles), -v.left);
    }
}

TEST(Camera, InverseRotationTurnsTheScreenCentreIntoTheViewDirection) {
    // The eye is far from the origin on purpose: a translation left in the inverse would pull the
    // direction away from forward.
    const Camera camera = camera_at({500, -300, 100}, {20, 135, 0}, 1.6f);
    const glm::vec4 p = camera.inv_view_proj_rot() * glm::vec4(0, 0, 1, 1);
    // The divide by w comes first, as the inverse gives a homogeneous point. Clip (0, 0, 1, 1) is
    // the centre of the far plane, so the result is forward times 16384 before it is normalized.
    const glm::vec3 direction = glm::normalize(glm::vec3(p) / p.w);
    EXPECT_NEAR(glm::distance(direction, angle_vectors(camera.angles).forward), 0.0f, 1e-4);
    // A point on the right edge of the screen turns toward the right vector.
    const glm::vec4 q = camera.inv_view_proj_rot() * glm::vec4(1, 0, 1, 1);
    EXPECT_GT(glm::dot(glm::vec3(q) / q.w, right_vector(camera.angles)), 0.0f);
}

TEST(Camera, UniformHoldsTheFrameCamera) {
    Camera camera = camera_at({1, 2, 3}, {10, 20, 0});
    const CameraUniform u = camera_uniform(camera, 7.5f);
    const glm::mat4 vp = camera.view_proj();
    // 64 bytes are the 16 floats of the matrix. They can be compared bit for bit because both
    // sides run the same calculation on the same camera.
    EXPECT_EQ(std::memcmp(u.view_proj, &vp[0][0], 64), 0);
    EXPECT_EQ((std::array{u.view_pos[0], u.view_pos[1], u.view_pos[2], u.view_pos[3]}),
              (std::array{1.0f, 2.0f, 3.0f, 1.0f}));
    EXPECT_EQ((std::array{u.time_info[0], u.time_info[1], u.time_info[2], u.time_info[3]}),
              (std::array{7.5f, 0.0f, 0.0f, 0.0f}));
}

}  // namespace
}  // namespace kr::renderer
