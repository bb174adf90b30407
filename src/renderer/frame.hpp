#pragma once
// The per-frame maths of Renderer::render, pure so it can be checked without a GPU: the
// anti-aliasing jitter (Halton 2, 3 over 8 frames), the sun's shadow matrix, the sun's place on
// the screen for the light shafts, and the compose uniform of the post chain.
#include <cstdint>

#include <glm/glm.hpp>

#include "renderer/camera.hpp"

namespace kr::renderer {

// normalize(-0.4, -0.3, 0.86): the procedural sky, the shadows, the haze and the light shafts
// share it.
inline constexpr glm::vec3 kSunDirection{-0.40209637f, -0.30157228f, 0.86450720f};

// The base-`base` radical inverse of n (the Halton sequence).
float radical_inverse(std::uint32_t n, std::uint32_t base);

// The jitter of a frame whose (already advanced) taa_index is `taa_index`: Halton point
// taa_index + 1, as an offset of under half a pixel in NDC units. Sizes of 0 count as 1.
glm::vec2 halton_jitter(std::uint32_t taa_index, std::uint32_t width, std::uint32_t height);

// The sun's orthographic view-projection, centred 32 units below the eye, 3000 units across,
// depth 0 at distance 100 and 1 at 8000.
glm::mat4 sun_view_proj(const glm::vec3& eye);

// Where the sun lands on the screen (uv, row 0 at the top) and whether the shafts show: the
// point is in front of the camera and within 0.3 of the screen on both axes.
struct SunScreen {
    float visibility = 0.0f;
    glm::vec2 uv{0.5f, 0.5f};
};
SunScreen sun_screen_position(const Camera& camera);

// std140 block "postfx-compose-uniform".
struct ComposeUParam {
    float intensity;
    float exposure;
    float time;
    float sun_visibility;
    float sun_uv[2];
    float p2[2];
};
static_assert(sizeof(ComposeUParam) == 32);

inline constexpr float kBloomIntensity = 0.65f;
inline constexpr float kExposure = 1.2f;

ComposeUParam compose_uniform(const Camera& camera, float time);

}  // namespace kr::renderer
