// "md3-shader": MD3 models, each vertex blended between two stored frames (`vs_main`), lit by a
// half-Lambert key and fill light, with a specular and rim term for the view model (`fs_main`).
// Groups: 0 camera, 1 the instance, 2 the material (its diffuse texture and sampler only).
#include "camera.inc.glsl"

layout(std140, binding = KR_UBO_1_0) uniform ModelUniform {
    mat4 model;
    vec4 color;
    vec4 lerp_pad;  // x: blend from frame a to frame b, y: 1 for the view model
} instance;

#ifdef KR_VERTEX
layout(location = 0) in vec3 position_a;
layout(location = 1) in vec3 normal_a;
layout(location = 2) in vec3 position_b;
layout(location = 3) in vec3 normal_b;
layout(location = 4) in vec2 uv;

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec2 v_uv;

void vs_main() {
    float t = instance.lerp_pad.x;
    vec4 world = instance.model * vec4(mix(position_a, position_b, t), 1.0);
    gl_Position = camera.view_proj * world;
    v_world = world.xyz;
    // Not renormalised here: the fragment stage does it.
    v_normal = (instance.model * vec4(mix(normal_a, normal_b, t), 0.0)).xyz;
    v_uv = uv;
}
#endif

#ifdef KR_FRAGMENT
layout(binding = KR_TEX_2_0) uniform sampler2D diffuse;

layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec2 v_uv;

layout(location = 0) out vec4 out_color;

// A zero vector has no direction (opposite frame normals half-way, the eye on the surface): it
// takes `fallback` rather than spreading a NaN into the scene.
vec3 direction_or(vec3 v, vec3 fallback) {
    float len = length(v);
    return len > 1e-8 ? v / len : fallback;
}

void fs_main() {
    vec3 v = direction_or(camera.view_pos.xyz - v_world, vec3(0.0, 0.0, 1.0));
    vec3 n = direction_or(v_normal, v);
    const vec3 key_dir = normalize(vec3(0.35, 0.55, 0.85));
    const vec3 fill_dir = normalize(vec3(-0.35, -0.40, 0.30));
    float key = dot(n, key_dir) * 0.5 + 0.5;
    float fill = dot(n, fill_dir) * 0.5 + 0.5;
    float diffuse_factor = 0.35 + 0.60 * key + 0.15 * fill;

    vec4 albedo = texture(diffuse, v_uv);
    vec3 base = albedo.rgb * instance.color.rgb * diffuse_factor;
    vec3 result = base;
    if (instance.lerp_pad.y > 0.5) {
        vec3 h = direction_or(key_dir + v, n);
        float luminance = dot(albedo.rgb, vec3(0.2126, 0.7152, 0.0722));
        float specular = pow(max(dot(n, h), 0.0), 48.0) * smoothstep(0.25, 0.75, luminance) * 0.8;
        float rim = pow(1.0 - clamp(dot(n, v), 0.0, 1.0), 3.0) * 0.40;
        result = base * 1.10 + vec3(1.0, 0.95, 0.85) * specular + vec3(1.00, 0.90, 0.75) * rim;
    }
    // No alpha test: a transparent texel still shows the instance colour's alpha.
    out_color = vec4(result, max(albedo.a, instance.color.a));
}
#endif
