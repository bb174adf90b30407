// "world-shader": the world lit by its lightmaps only, `vs_main` and `fs_main`. Group 0: camera;
// group 1: the lightmap array (binding 0) and its sampler (binding 1).
#include "camera.inc.glsl"

#ifdef KR_VERTEX
#include "world_vertex.inc.glsl"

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
