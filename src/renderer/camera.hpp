#pragma once
// The view of one frame: eye, angles, field of view and the anti-aliasing jitter, with the
// exact view and projection maths (depth 0 at the near plane, 1 at the far plane) and the
// 160-byte CameraUniform every 3-D shader reads as group 0. Pure maths, no GPU.
#include <cstddef>
#include <cstdint>

#include <glm/glm.hpp>

namespace kr::renderer {

// Forward, left and up of pitch/yaw/roll angles in degrees (z up, positive pitch looks down).
struct AngleVectors {
    glm::vec3 forward;
    glm::vec3 left;
    glm::vec3 up;
};
AngleVectors angle_vectors(const glm::vec3& angles);
// The negation of left; the listener and the camera-facing quads use it.
glm::vec3 right_vector(const glm::vec3& angles);

struct Camera {
    glm::vec3 origin{0.0f, 0.0f, 64.0f};
    glm::vec3 angles{0.0f};  // pitch, yaw, roll in degrees
    float fov_x = 90.0f;     // degrees, of a 4:3 reference screen unless fov_aspect
    float aspect = 1.0f;
    float near = 4.0f;
    float far = 16384.0f;
    glm::vec2 jitter{0.0f};  // added to projected x and y in NDC units
    bool fov_aspect = false;

    // Projection (jitter included) x view, column-major.
    glm::mat4 view_proj() const;
    // inverse(projection x rotation-only view): clip position to world direction from the eye.
    glm::mat4 inv_view_proj_rot() const;
    glm::mat4 projection() const;
};

// std140-compatible block, group 0 binding 0 of every 3-D pipeline.
struct CameraUniform {
    float view_proj[16];
    float view_pos[4];
    float inv_view_proj_rot[16];
    float time_info[4];  // x = the frame's time in seconds
};
static_assert(sizeof(CameraUniform) == 160);
static_assert(offsetof(CameraUniform, view_pos) == 64);
static_assert(offsetof(CameraUniform, inv_view_proj_rot) == 80);
static_assert(offsetof(CameraUniform, time_info) == 144);

CameraUniform camera_uniform(const Camera& camera, float time);

}  // namespace kr::renderer
