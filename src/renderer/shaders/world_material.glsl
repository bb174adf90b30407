// "world-material-shader": the BSP world by material. `vs_main` (waves, deforms, texture scroll
// and rotation), `fs_main` and `fs_main_alphatest` (and their `_dry` twins for materials
// without the water flag; diffuse x lightmap x colour, 3 x 3 PCF sun
// shadow, dynamic lights, map fog, 12-step haze; water materials take the water path with
// screen-space reflections). Groups: 0 camera, 1 lightmap array, 2 material, 3 lights, 4 fog,
// 5 previous frame's colour and depth, 6 sun shadow.
#include "camera.inc.glsl"

layout(std140, binding = KR_UBO_2_2) uniform MaterialParams {
    vec4 anim;
    vec4 rgb_info;
    vec4 rgb_wave;
    vec4 rgb_const;
    uvec4 wave_kind;
    vec4 deform_info;
    vec4 deform_dir;
    vec4 deform_wave;
    uvec4 deform_kind;
    uvec4 flags;
} material;

const float PI = 3.14159265;

// base + amplitude * f(fract((t + phase) * frequency)); noise (and any unknown kind) is 0.
float eval_wave(uint kind, vec4 wave, float t) {
    float u = fract((t + wave.z) * wave.w);
    float value = 0.0;
    if (kind == 0u) {
        value = sin(2.0 * PI * u);
    } else if (kind == 1u) {
        value = u < 0.5 ? 4.0 * u - 1.0 : 3.0 - 4.0 * u;
    } else if (kind == 2u) {
        value = u < 0.5 ? -1.0 : 1.0;
    } else if (kind == 3u) {
        value = u;
    } else if (kind == 4u) {
        value = 1.0 - u;
    }
    return wave.x + wave.y * value;
}

#ifdef KR_VERTEX
#include "world_vertex.inc.glsl"

layout(location = 0) out vec3 v_world;
layout(location = 1) out vec3 v_normal;
layout(location = 2) out vec2 v_uv;
layout(location = 3) out vec2 v_lightmap_uv;
layout(location = 4) out vec4 v_color;
layout(location = 5) flat out uint v_layer;

void vs_main() {
    float t = camera.time_info.x;
    vec3 p = position;
    if (material.deform_info.x == 1.0) {
        float spread = material.deform_info.y * (p.x + p.y + p.z);
        p += normal * eval_wave(material.deform_kind.x, material.deform_wave, t + spread);
    } else if (material.deform_info.x == 2.0) {
        p += material.deform_dir.xyz * eval_wave(material.deform_kind.x, material.deform_wave, t);
    }
    vec2 st = uv + material.anim.xy * t;
    float angle = material.anim.z * t;
    if (angle != 0.0) {
        float c = cos(angle);
        float s = sin(angle);
        vec2 d = st - vec2(0.5);
        st = vec2(c * d.x - s * d.y, s * d.x + c * d.y) + vec2(0.5);
    }
    v_world = p;
    v_normal = normal;
    v_uv = st;
    v_lightmap_uv = lightmap_uv;
    v_color = color;
    v_layer = lightmap_layer;
    gl_Position = camera.view_proj * vec4(p, 1.0);
}
#endif

#ifdef KR_FRAGMENT
layout(binding = KR_TEX_1_0) uniform sampler2DArray lightmap;
layout(binding = KR_TEX_2_0) uniform sampler2D diffuse_map;

struct GpuDlight {
    vec4 pos_radius;
    vec4 color_intensity;
};
layout(std140, binding = KR_UBO_3_0) uniform DlightBuffer {
    uvec4 count_pad;
    GpuDlight lights[16];
} dlights;

layout(std140, binding = KR_UBO_4_0) uniform FogState {
    vec4 color_distance;
    uvec4 state;
} fog;

layout(binding = KR_TEX_5_0) uniform sampler2D prev_hdr_color;
layout(binding = KR_TEX_5_1) uniform sampler2D prev_depth;

layout(std140, binding = KR_UBO_6_0) uniform SunU {
    mat4 view_proj;
} sun;
layout(binding = KR_TEX_6_1) uniform sampler2DShadow shadow_map;

layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec2 v_uv;
layout(location = 3) in vec2 v_lightmap_uv;
layout(location = 4) in vec4 v_color;
layout(location = 5) flat in uint v_layer;

layout(location = 0) out vec4 out_color;

const vec3 SUN_DIR = vec3(-0.40209637, -0.30157228, 0.86450720);

// 1 lit, 0 in the sun's shadow; outside the shadow map counts as lit.
float sun_shadow(vec3 p, vec3 n) {
    vec4 clip = sun.view_proj * vec4(p, 1.0);
    if (clip.w <= 0.0) return 1.0;
    vec3 ndc = clip.xyz / clip.w;
    if (ndc.x < -1.0 || ndc.x > 1.0 || ndc.y < -1.0 || ndc.y > 1.0 || ndc.z < 0.0 || ndc.z > 1.0) return 1.0;
    vec2 uv = vec2(ndc.x * 0.5 + 0.5, -ndc.y * 0.5 + 0.5);
    float bias = mix(0.0008, 0.0001, clamp(dot(n, SUN_DIR), 0.0, 1.0));
    float texel = 1.0 / 2048.0;
    float sum = 0.0;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            sum += texture(shadow_map, vec3(uv + vec2(float(x), float(y)) * texel, ndc.z - bias));
        }
    }
    return sum / 9.0;
}

vec3 dynamic_lights(vec3 p, vec3 n) {
    vec3 sum = vec3(0.0);
    uint count = min(dlights.count_pad.x, 16u);
    for (uint i = 0u; i < count; ++i) {
        vec4 pr = dlights.lights[i].pos_radius;
        vec4 ci = dlights.lights[i].color_intensity;
        float r = max(pr.w, 1.0);
        vec3 to_light = pr.xyz - p;
        float dist = length(to_light);
        float k = 1.0 - dist / r;
        if (k <= 0.0) continue;
        vec3 l = to_light / max(dist, 0.001);
        sum += ci.rgb * ci.w * k * k * max(dot(n, l), 0.25);
    }
    return sum;
}

vec3 map_fog(vec3 rgb, float dist) {
    if (fog.state.x != 1u) return rgb;
    float visibility = clamp(exp(-dist / max(fog.color_distance.w, 1.0)), 0.0, 1.0);
    return mix(fog.color_distance.rgb, rgb, visibility);
}

float haze_density(vec3 q) {
    float a = sin(0.0023 * q.x + 0.0019 * q.y) * 0.5 + 0.5;
    float b = sin(0.0061 * q.x - 0.0073 * q.y) * 0.5 + 0.5;
    return 0.00018 * (0.6 + 0.4 * (0.65 * a + 0.35 * b)) * exp(-max((q.z - 200.0) * 0.0008, 0.0));
}

// In-scattered sun light and extinction along the ray from the fragment to the eye.
vec3 haze(vec3 rgb, vec3 p, vec3 eye) {
    vec3 to_eye = eye - p;
    float dist = length(to_eye);
    if (dist < 1.0 || dist > 4000.0) return rgb;
    vec3 dir = to_eye / dist;
    float step_len = dist / 12.0;
    const float g = 0.4;
    float cos_theta = dot(-dir, -SUN_DIR);
    float phase = (1.0 - g * g) / (4.0 * PI * pow(max(1.0 + g * g - 2.0 * g * cos_theta, 0.001), 1.5));
    vec3 scatter_colour = vec3(1.00, 0.95, 0.85) * phase + vec3(0.55, 0.70, 0.95) * 0.05;
    float transmittance = 1.0;
    vec3 in_scatter = vec3(0.0);
    for (int i = 0; i < 12; ++i) {
        vec3 q = p + dir * ((float(i) + 0.5) * step_len);
        float density = haze_density(q);
        in_scatter += scatter_colour * density * step_len * transmittance;
        transmittance *= exp(-density * step_len);
    }
    return rgb * transmittance + in_scatter;
}

float hash2(vec2 v) { return fract(sin(dot(v, vec2(127.1, 311.7))) * 43758.5453); }

// The previous frame's colour where the reflected ray meets the scene, with its edge fade in w
// (0 when nothing is met).
vec4 screen_reflection(vec3 p, vec3 n, vec3 view_dir, float t) {
    vec3 bent = normalize(n + vec3(sin(0.05 * p.x + 1.2 * t) * 0.05, sin(0.06 * p.y + 1.4 * t) * 0.05, 0.0));
    vec3 r = reflect(view_dir, bent);
    if (r.z <= 0.05) return vec4(0.0);
    vec3 start = p + bent * 2.0;
    for (int i = 1; i <= 32; ++i) {
        vec3 q = start + r * (24.0 * float(i));
        vec4 clip = camera.view_proj * vec4(q, 1.0);
        if (clip.w <= 0.0) break;
        vec3 ndc = clip.xyz / clip.w;
        vec2 uv = vec2(ndc.x * 0.5 + 0.5, -ndc.y * 0.5 + 0.5);
        if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) break;
        float scene_depth = texture(prev_depth, uv).r;
        float behind = ndc.z - scene_depth;
        if (behind > 0.0 && behind < 0.02) {
            float edge = min(min(uv.x, 1.0 - uv.x), min(uv.y, 1.0 - uv.y));
            return vec4(texture(prev_hdr_color, uv).rgb, smoothstep(0.0, 0.15, edge));
        }
    }
    return vec4(0.0);
}

vec4 water_shade(vec3 lm, vec3 n, float alpha_in) {
    float t = camera.time_info.x;
    vec3 p = v_world;
    vec3 eye = camera.view_pos.xyz;
    vec2 q = p.xy * 0.05;
    vec2 offset = vec2(sin(q.x + 0.6 * t), sin(q.y + 0.7 * t + 1.3)) * 0.012 +
                  vec2(sin(2.3 * q.x + 1.4 * t + 0.7), sin(2.7 * q.y + 1.6 * t + 2.1)) * 0.006 +
                  vec2(sin(4.5 * q.x + 2.5 * t + 1.9), sin(5.1 * q.y + 2.8 * t)) * 0.003;
    vec4 diffuse = texture(diffuse_map, v_uv + offset);
    vec3 to_eye = eye - p;
    vec3 view = length(to_eye) > 0.0 ? normalize(to_eye) : n;
    float f = pow(1.0 - clamp(abs(dot(view, n)), 0.0, 1.0), 4.0);
    vec3 surface = mix(vec3(0.08, 0.28, 0.40), vec3(0.45, 0.75, 0.95), f);

    float c = 0.5 * hash2(floor(p.xy * 0.04 + vec2(0.30 * t, 0.20 * t))) +
              0.35 * hash2(floor(p.xy * 0.08 + vec2(-0.40 * t, 0.55 * t))) +
              0.15 * hash2(floor(p.xy * 0.16 + vec2(0.65 * t, -0.42 * t)));
    float m = 0.5 + 0.5 * sin(0.05 * p.x + 0.07 * p.y + 1.4 * t);
    c *= 0.7 + 0.5 * m;
    float caustic = clamp(pow(c, 5.0) * 3.5, 0.0, 1.0) * 0.45;

    vec3 rgb = diffuse.rgb * (lm + vec3(caustic));
    rgb = mix(rgb, surface, 0.60);
    float sparkle = sin(0.18 * p.x + 2.3 * t) * sin(0.21 * p.y + 2.7 * t);
    rgb += vec3(0.6, 0.85, 1.0) * pow(max(sparkle, 0.0), 12.0) * 0.7;
    float foam = smoothstep(0.55, 0.85,
                            (sin(0.07 * p.x + 1.5 * t) + sin(0.09 * p.y + 1.7 * t) +
                             sin(0.05 * (p.x + p.y) + 1.2 * t)) / 3.0);
    rgb = mix(rgb, vec3(0.95, 0.97, 1.0), foam * 0.35);
    rgb += vec3(0.05, 0.18, 0.22) * (1.0 - f) * 0.4;
    rgb += dynamic_lights(p, n) * diffuse.rgb * 0.4;

    vec4 reflection = screen_reflection(p, n, -view, t);
    rgb = mix(rgb, reflection.rgb, f * reflection.w * 0.85);

    rgb = map_fog(rgb, length(to_eye));
    return vec4(rgb, mix(0.65, 0.95, f) * diffuse.a * alpha_in);
}

vec4 shade() {
    float t = camera.time_info.x;
    // A normal that interpolates to nothing would make every term below NaN.
    vec3 n = dot(v_normal, v_normal) > 1e-12 ? normalize(v_normal) : vec3(0.0, 0.0, 1.0);
    vec3 lm = texture(lightmap, vec3(v_lightmap_uv, float(v_layer))).rgb;
#if !defined(KR_ENTRY_fs_main_dry) && !defined(KR_ENTRY_fs_main_alphatest_dry)
    if ((material.flags.x & 1u) != 0u) return water_shade(lm, n, v_color.a);
#endif

    vec4 diffuse = texture(diffuse_map, v_uv);
    vec4 colour = v_color;
    if (material.rgb_info.x == 1.0) {
        float g = clamp(eval_wave(material.wave_kind.x, material.rgb_wave, t), 0.0, 1.0);
        colour = vec4(vec3(g), v_color.a);
    } else if (material.rgb_info.x == 2.0) {
        colour = vec4(material.rgb_const.rgb, v_color.a);
    }
    vec3 rgb = colour.rgb * lm * diffuse.rgb;
    rgb *= mix(0.35, 1.0, sun_shadow(v_world, n));
    rgb += dynamic_lights(v_world, n) * diffuse.rgb;
    vec3 eye = camera.view_pos.xyz;
    rgb = map_fog(rgb, length(eye - v_world));
    rgb = haze(rgb, v_world, eye);
    return vec4(rgb, diffuse.a * colour.a);
}

// Below 0.5 alpha the fragment is dropped.
vec4 alpha_tested() {
    vec4 c = shade();
    if (c.a < 0.5) discard;
    return c;
}

#ifdef KR_ENTRY_fs_main
void fs_main() { out_color = shade(); }
#endif
#ifdef KR_ENTRY_fs_main_alphatest
void fs_main_alphatest() { out_color = alpha_tested(); }
#endif

// The same for materials without the water flag, built without the water path: a software
// rasteriser runs both sides of an if for every pixel, and that path costs more than the rest.
#ifdef KR_ENTRY_fs_main_dry
void fs_main_dry() { out_color = shade(); }
#endif
#ifdef KR_ENTRY_fs_main_alphatest_dry
void fs_main_alphatest_dry() { out_color = alpha_tested(); }
#endif
#endif
