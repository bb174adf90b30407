/*
 * Holds GLSL texts as raw strings, each carrying all the stages of its shader. The KR_VERTEX and
 * KR_FRAGMENT guards select one stage per compilation, and the KR_UBO and KR_TEX names must be
 * defined before the text is compiled. The header has to be included here: its extern declarations
 * give these const objects external linkage, which namespace-scope constants otherwise lack.
 */
#include "renderer/shaders.hpp"

namespace kr::renderer::shaders {

// There is no fragment part: the shader only places vertices in the sun's view and writes no
// colour.
const std::string_view kShadow = R"glsl(
#ifdef KR_VERTEX
layout(std140, binding = KR_UBO_0_0) uniform SunU {
    mat4 view_proj;
} sun;

layout(location = 0) in vec3 position;

void vs_main() {
    gl_Position = sun.view_proj * vec4(position, 1.0);
}
#endif
)glsl";

// The camera block sits outside the guards so both stages see one layout. Under std140 view_pos
// starts at byte 64 and inv_view_proj_rot at 80, 144 bytes in all, and the uploaded data must
// match. The layer is flat because integers cannot be interpolated. Colour is vertex colour times
// lightmap, with alpha fixed at 1.
const std::string_view kWorld = R"glsl(
layout(std140, binding = KR_UBO_0_0) uniform CameraUniform {
    mat4 view_proj;
    vec4 view_pos;
    mat4 inv_view_proj_rot;
} camera;

#ifdef KR_VERTEX
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec2 lightmap_uv;
layout(location = 4) in vec4 color;
layout(location = 5) in uint lightmap_layer;

layout(location = 0) out vec3 v_normal;
layout(location = 1) out vec2 v_uv;
layout(location = 2) out vec2 v_lightmap_uv;
layout(location = 3) out vec4 v_color;
layout(location = 4) flat out uint v_layer;

void vs_main() {
    v_normal = normal;
    v_uv = uv;
    v_lightmap_uv = lightmap_uv;
    v_color = color;
    v_layer = lightmap_layer;
    gl_Position = camera.view_proj * vec4(position, 1.0);
}
#endif

#ifdef KR_FRAGMENT
layout(binding = KR_TEX_1_0) uniform sampler2DArray lightmap;

layout(location = 0) in vec3 v_normal;
layout(location = 1) in vec2 v_uv;
layout(location = 2) in vec2 v_lightmap_uv;
layout(location = 3) in vec4 v_color;
layout(location = 4) flat in uint v_layer;

layout(location = 0) out vec4 out_color;

void fs_main() {
    vec3 light = texture(lightmap, vec3(v_lightmap_uv, float(v_layer))).rgb;
    out_color = vec4(v_color.rgb * light, 1.0);
}
#endif
)glsl";

const std::string_view kTaa = R"glsl(
#ifdef KR_VERTEX
layout(location = 0) out vec2 v_uv;

// Three vertices cover the target: (-1, -1), (3, -1), (-1, 3).
void vs_fullscreen() {
    int i = gl_VertexID;
    float x = -1.0 + 4.0 * float(i & 1);
    float y = -1.0 + 2.0 * float(i & 2);
    gl_Position = vec4(x, y, 0.0, 1.0);
    v_uv = vec2((x + 1.0) / 2.0, 1.0 - (y + 1.0) / 2.0);
}
#endif

#ifdef KR_FRAGMENT
layout(binding = KR_TEX_0_0) uniform sampler2D current_image;
layout(binding = KR_TEX_0_1) uniform sampler2D history_image;

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

// Neighbourhood clamp, no reprojection: the history is clamped into the 3x3 range of the
// current image and blended in at 92 %.
void fs_taa() {
    vec2 texel = 1.0 / vec2(textureSize(current_image, 0));
    vec3 curr = texture(current_image, v_uv).rgb;
    vec3 hist = texture(history_image, v_uv).rgb;
    vec3 c_min = curr;
    vec3 c_max = curr;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            vec3 s = texture(current_image, v_uv + vec2(float(dx), float(dy)) * texel).rgb;
            c_min = min(c_min, s);
            c_max = max(c_max, s);
        }
    }
    hist = clamp(hist, c_min, c_max);
    out_color = vec4(mix(hist, curr, 0.08), 1.0);
}
#endif
)glsl";

}  // namespace kr::renderer::shaders
