// "terrain-shader": the battle-royale ground, `vs_main` and `fs_main`. Group 0: camera; group
// 1: TerrainParams. Four ground colours mixed by the splat weights and by noise, rock on steep
// slopes, hemisphere ambient, sun, rim and specular light, then a haze tinted by height.
#include "camera.inc.glsl"

layout(std140, binding = KR_UBO_1_0) uniform TerrainParams {
    vec4 sun_dir;     // toward the sun, w = light strength
    vec4 fog_color;   // haze near the ground
    vec4 fog_params;  // start, full distance, density, water level (unused)
} params;

#ifdef KR_VERTEX
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec4 splat;

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec4 v_splat;
layout(location = 3) out float v_distance;

void vs_main() {
    gl_Position = camera.view_proj * vec4(position, 1.0);
    v_world = position;
    v_normal = normalize(normal);
    v_splat = splat;
    v_distance = length(position - camera.view_pos.xyz);
}
#endif

#ifdef KR_FRAGMENT
layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec4 v_splat;
layout(location = 3) in float v_distance;

layout(location = 0) out vec4 out_color;

float hash(vec2 p) {
    return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453);
}

#include "value_noise.inc.glsl"

float fbm(vec2 p) {
    return value_noise(p) * 0.5 + value_noise(p * 2.0) * 0.25 + value_noise(p * 4.0) * 0.125;
}

void fs_main() {
    vec3 n = normalize(v_normal);
    float slope = 1.0 - clamp(n.z, 0.0, 1.0);
    float cliff = smoothstep(0.30, 0.55, slope);
    float t = clamp(fbm(v_world.xy * 0.0008) * 0.7 + fbm(v_world.xy * 0.05) * 0.3, 0.0, 1.0);

    vec3 rock = mix(vec3(0.42, 0.36, 0.32), vec3(0.68, 0.62, 0.55), t);
    vec3 sand = mix(vec3(0.30, 0.26, 0.22), vec3(0.62, 0.55, 0.42), t);
    vec3 vegetation = mix(vec3(0.18, 0.45, 0.15), vec3(0.45, 0.78, 0.30), t);
    vec3 urban = mix(vec3(0.55, 0.52, 0.48), vec3(0.85, 0.82, 0.78), t);
    vec3 albedo = v_splat.x * rock + v_splat.y * sand + v_splat.z * vegetation + v_splat.w * urban;
    albedo = mix(albedo, rock, cliff);

    vec3 l = normalize(params.sun_dir.xyz);
    float ndl = max(dot(n, l), 0.0);
    vec3 hemi = mix(vec3(0.18, 0.14, 0.10), vec3(0.40, 0.55, 0.70), clamp(n.z * 0.5 + 0.5, 0.0, 1.0));
    vec3 lit = albedo * (hemi * 0.45 + vec3(1.0, 0.95, 0.82) * ndl * 0.85) * params.sun_dir.w;

    vec3 v = normalize(camera.view_pos.xyz - v_world);
    float facing = 1.0 - max(dot(n, v), 0.0);
    lit += vec3(1.0, 0.85, 0.55) * 0.25 * facing * facing * facing;

    vec3 h = normalize(l + v);
    lit += vec3(1.0, 0.95, 0.85) * pow(max(dot(n, h), 0.0), 32.0) * (v_splat.x + cliff) * 0.15;

    float start = params.fog_params.x;
    float ramp = clamp((v_distance - start) / max(params.fog_params.y - start, 1.0), 0.0, 1.0);
    float f = pow(ramp, 1.6) * params.fog_params.z;
    vec3 haze = mix(params.fog_color.rgb, vec3(0.30, 0.50, 0.75), clamp(v_world.z / 1200.0, 0.0, 1.0));
    out_color = vec4(mix(lit, haze, f), 1.0);
}
#endif
