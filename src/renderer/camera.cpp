/*
 * Builds the view and projection matrices from a camera's eye, angles and field of view, working
 * them out afresh on each call. The axes from angle_vectors() become the columns of a
 * camera-to-world matrix, which is inverted, turned to eye axes and then projected. The forward
 * and inverse matrices share that chain, so a change to its order must reach both.
 */
#include "renderer/camera.hpp"

#include <cmath>
#include <cstring>

namespace kr::renderer {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;

// From (forward, left, up) coordinates to eye space: x = -left, y = up, z = -forward.
glm::mat4 axis_change() {
    glm::mat4 b(0.0f);
    b[0] = glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);  // forward
    b[1] = glm::vec4(-1.0f, 0.0f, 0.0f, 0.0f);  // left
    b[2] = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);   // up
    b[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return b;
}

glm::mat4 rotation(const glm::vec3& angles) {
    const AngleVectors v = angle_vectors(angles);
    glm::mat4 w(1.0f);
    w[0] = glm::vec4(v.forward, 0.0f);
    w[1] = glm::vec4(v.left, 0.0f);
    w[2] = glm::vec4(v.up, 0.0f);
    return w;
}

void store(float out[16], const glm::mat4& m) { std::memcpy(out, &m[0][0], 16 * sizeof(float)); }

}  // namespace

AngleVectors angle_vectors(const glm::vec3& angles) {
    const float p = angles.x * kDegToRad;
    const float y = angles.y * kDegToRad;
    const float r = angles.z * kDegToRad;
    const float sp = std::sin(p), cp = std::cos(p);
    const float sy = std::sin(y), cy = std::cos(y);
    const float sr = std::sin(r), cr = std::cos(r);
    return {
        {cp * cy, cp * sy, -sp},
        {sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp},
        {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp},
    };
}

glm::vec3 right_vector(const glm::vec3& angles) { return -angle_vectors(angles).left; }

glm::mat4 Camera::projection() const {
    const float a = std::fmax(aspect, 0.0001f);  // NaN drops to the floor too
    const float reference = fov_aspect ? a : 1.3333334f;
    // The horizontal angle becomes a vertical one through the reference aspect. With fov_x 90,
    // tan(45°) / 1.3333 = 0.75, so h = 1.3333, and at 16:9 w = 0.75. With fov_aspect the reference
    // cancels out and w stays 1 at any aspect.
    const float v_rad = 2.0f * std::atan(std::tan(fov_x * kDegToRad / 2.0f) / reference);
    const float v = (v_rad * kRadToDeg) * kDegToRad;
    const float h = std::cos(v / 2.0f) / std::sin(v / 2.0f);
    const float w = h / a;
    const float r = far / (near - far);
    glm::mat4 m(0.0f);
    m[0] = glm::vec4(w, 0.0f, 0.0f, 0.0f);
    m[1] = glm::vec4(0.0f, h, 0.0f, 0.0f);
    m[2] = glm::vec4(0.0f, 0.0f, r, -1.0f);
    m[3] = glm::vec4(0.0f, 0.0f, r * near, 0.0f);
    // Clip w is minus eye z, so putting -jitter in the z column adds jitter * w to clip x and y.
    // The divide by w then leaves the same offset at every depth.
    if (jitter.x != 0.0f || jitter.y != 0.0f) m[2] = glm::vec4(-jitter.x, -jitter.y, r, -1.0f);
    return m;
}

glm::mat4 Camera::view_proj() const {
    glm::mat4 world = rotation(angles);
    world[3] = glm::vec4(origin, 1.0f);
    return projection() * axis_change() * glm::inverse(world);
}

glm::mat4 Camera::inv_view_proj_rot() const {
    // The eye position is left out, so an unprojected point is relative to the eye and serves as a
    // direction.
    return glm::inverse(projection() * axis_change() * glm::inverse(rotation(angles)));
}

CameraUniform camera_uniform(const Camera& camera, float time) {
    CameraUniform u{};
    store(u.view_proj, camera.view_proj());
    u.view_pos[0] = camera.origin.x;
    u.view_pos[1] = camera.origin.y;
    u.view_pos[2] = camera.origin.z;
    u.view_pos[3] = 1.0f;
    store(u.inv_view_proj_rot, camera.inv_view_proj_rot());
    u.time_info[0] = time;
    return u;
}

}  // namespace kr::renderer
