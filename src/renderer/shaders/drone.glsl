// "drone-shader": GLB props, instanced, `vs_main` and `fs_main`. Group 0: camera; group 1: the
// material (base colour 0, sampler 1, normal map 2, metallic-roughness 3, factors 4). Lit by the
// sun with GGX, Smith-Schlick and Schlick Fresnel, a hemisphere ambient and a rim; the normal
// map goes through a cotangent frame from screen-space derivatives (no vertex tangents).
//
// Flat or texture-coordinate-less models would divide by zero: a vector is normalised only
// when its squared length is above 1e-12 (else it is +z), and the normal map is left out where
// the frame has no extent.
#include "camera.inc.glsl"

vec3 safe_normalize(vec3 v) {
    float len2 = dot(v, v);
    return len2 > 1e-12 ? v * inversesqrt(len2) : vec3(0.0, 0.0, 1.0);
}

#ifdef KR_VERTEX
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 8) in vec4 vertex_colour;
layout(location = 3) in vec4 column0;
layout(location = 4) in vec4 column1;
layout(location = 5) in vec4 column2;
layout(location = 6) in vec4 column3;
layout(location = 7) in vec4 tint;

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec2 v_uv;
layout(location = 3) out vec4 v_tint;

void vs_main() {
    mat4 model = mat4(column0, column1, column2, column3);
    vec4 world = model * vec4(position, 1.0);
    gl_Position = camera.view_proj * world;
    v_world = world.xyz;
    // The matrix itself, not its inverse transpose.
    v_normal = safe_normalize((model * vec4(normal, 0.0)).xyz);
    v_uv = uv;
    v_tint = tint * vertex_colour;
}
#endif

#ifdef KR_FRAGMENT
layout(binding = KR_TEX_1_0) uniform sampler2D base_colour_map;
layout(binding = KR_TEX_1_2) uniform sampler2D normal_map;
layout(binding = KR_TEX_1_3) uniform sampler2D metallic_roughness_map;
layout(std140, binding = KR_UBO_1_4) uniform MaterialFactors {
    vec4 base_color;
    vec4 mr;  // x metallic, y roughness
} factors;

layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in vec4 v_tint;

layout(location = 0) out vec4 out_color;

const float kPi = 3.14159265;
const vec3 kSun = vec3(-0.40209637, -0.30157228, 0.86450720);

void fs_main() {
    vec3 base = texture(base_colour_map, v_uv).rgb * factors.base_color.rgb * v_tint.rgb;

    vec3 m = safe_normalize(v_normal);
    vec3 t = texture(normal_map, v_uv).rgb * 2.0 - 1.0;
    vec3 dp1 = dFdx(v_world);
    vec3 dp2 = dFdy(v_world);
    vec2 duv1 = dFdx(v_uv);
    vec2 duv2 = dFdy(v_uv);
    vec3 a = cross(dp2, m);
    vec3 b = cross(m, dp1);
    vec3 T = a * duv1.x + b * duv2.x;
    vec3 B = a * duv1.y + b * duv2.y;
    float extent = max(dot(T, T), dot(B, B));
    vec3 n = m;
    if (extent >= 1e-20) {
        float s = inversesqrt(extent);
        n = safe_normalize(T * s * t.x + B * s * t.y + m * t.z);
    }

    vec4 mr_texel = texture(metallic_roughness_map, v_uv);
    float metallic = mr_texel.b * factors.mr.x;
    float roughness = max(mr_texel.g * factors.mr.y, 0.04);

    vec3 l = kSun;
    vec3 v = safe_normalize(camera.view_pos.xyz - v_world);
    vec3 h = safe_normalize(l + v);
    float ndl = max(dot(n, l), 0.0);
    float ndv = max(dot(n, v), 0.0001);
    float ndh = max(dot(n, h), 0.0);
    float vdh = max(dot(v, h), 0.0);

    vec3 f0 = mix(vec3(0.04), base, metallic);
    float alpha = roughness * roughness;
    float alpha2 = alpha * alpha;
    float dd = ndh * ndh * (alpha2 - 1.0) + 1.0;
    float D = alpha2 / (kPi * dd * dd);
    float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
    float G = ndv / (ndv * (1.0 - k) + k) * (ndl / (ndl * (1.0 - k) + k));
    float grazing = clamp(1.0 - vdh, 0.0, 1.0);
    vec3 F = f0 + (1.0 - f0) * (grazing * grazing * grazing * grazing * grazing);

    vec3 specular = D * G * F / max(4.0 * ndv * ndl, 0.001);
    vec3 diffuse = (1.0 - F) * (1.0 - metallic) * base / kPi;
    vec3 direct = (diffuse + specular) * vec3(1.0, 0.97, 0.88) * 3.0 * ndl;
    vec3 hemi = mix(vec3(0.18, 0.14, 0.10), vec3(0.40, 0.55, 0.70), clamp(n.z * 0.5 + 0.5, 0.0, 1.0));
    vec3 ambient = base * hemi * 0.25;
    float rim = (1.0 - ndv) * (1.0 - ndv) * (1.0 - ndv);
    vec3 rim_colour = vec3(0.55, 0.85, 1.0) * 0.15 * rim;

    // A mirror-like highlight at grazing angles can pass the half-float range of the target:
    // it stays at the largest finite value instead of turning into infinity.
    out_color = vec4(min(direct + ambient + rim_colour, vec3(65504.0)), v_tint.a * factors.base_color.a);
}
#endif
