/*
 * Computes per-frame camera values: the sub-pixel jitter, the sun's shadow matrix and its place on
 * the screen. The compose uniform is filled from the last of these. Nothing is stored between
 * calls.
 */
#include "renderer/frame.hpp"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

namespace kr::renderer {

float radical_inverse(std::uint32_t n, std::uint32_t base) {
    float f = 1.0f;
    float sum = 0.0f;
    while (n > 0) {
        // Mirrors the digits of n behind the point: 6 in base 2 is 110, which gives 0.25 + 0.125 =
        // 0.375.
        f /= static_cast<float>(base);
        sum += f * static_cast<float>(n % base);
        n /= base;
    }
    return sum;
}

glm::vec2 halton_jitter(std::uint32_t taa_index, std::uint32_t width, std::uint32_t height) {
    // Index 0 would give 0 on both axes, a jitter right at the pixel's corner.
    const std::uint32_t n = taa_index + 1;
    const float hx = radical_inverse(n, 2);
    const float hy = radical_inverse(n, 3);
    return {(2.0f * hx - 1.0f) / static_cast<float>(std::max(width, 1u)),
            (2.0f * hy - 1.0f) / static_cast<float>(std::max(height, 1u))};
}

glm::mat4 sun_view_proj(const glm::vec3& eye) {
    const glm::vec3 target = eye - glm::vec3(0.0f, 0.0f, 32.0f);
    // 4000 units up the sun direction.
    const glm::vec3 sun_eye = target + glm::vec3(-1608.3855f, -1206.2892f, 3458.0288f);
    const glm::mat4 view = glm::lookAtRH(sun_eye, target, glm::vec3(0.0f, 0.0f, 1.0f));
    // The target lies 4000 units from the sun eye, well within the depth range of 100 to 8000.
    const glm::mat4 projection = glm::orthoRH_ZO(-1500.0f, 1500.0f, -1500.0f, 1500.0f, 100.0f, 8000.0f);
    return projection * view;
}

SunScreen sun_screen_position(const Camera& camera) {
    // 100000 units up the sun direction: far enough to act as a point at infinity.
    const glm::vec3 sun = camera.origin + glm::vec3(-40209.637f, -30157.229f, 86450.72f);
    const glm::vec4 clip = camera.view_proj() * glm::vec4(sun, 1.0f);
    // Rejects a sun behind the camera, and NaN as well.
    if (!(clip.w > 0.001f)) return {};
    // Clip y points up and uv y down, hence the minus.
    const glm::vec2 uv(clip.x / clip.w * 0.5f + 0.5f, -clip.y / clip.w * 0.5f + 0.5f);
    const bool near_screen = uv.x > -0.3f && uv.x < 1.3f && uv.y > -0.3f && uv.y < 1.3f;
    return {near_screen ? 1.0f : 0.0f, uv};
}

ComposeUParam compose_uniform(const Camera& camera, float time) {
    const SunScreen sun = sun_screen_position(camera);
    return {kBloomIntensity, kExposure, time, sun.visibility, {sun.uv.x, sun.uv.y}, {0.0f, 0.0f}};
}

}  // namespace kr::renderer
