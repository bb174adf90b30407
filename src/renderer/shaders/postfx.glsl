// "postfx-shader": bloom and the final compose, all full-screen. `fs_extract`, `fs_blur` and
// `fs_downsample` use one group: sampler (binding 0), source image (1), GenericU (2).
// `fs_compose` adds group 1: "bloom-a" (0), "bloom-a2" (1), ComposeUParam (2), depth (3, read
// with texelFetch, so it has no sampler).
#include "fullscreen.inc.glsl"

#ifdef KR_FRAGMENT
layout(binding = KR_TEX_0_1) uniform sampler2D source_image;
layout(std140, binding = KR_UBO_0_2) uniform GenericU {
    float a;
    float b;
    float c;
    float d;
} params;

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

const vec3 kLuma = vec3(0.2126, 0.7152, 0.0722);

// Bright parts only: nothing up to luminance a - 0.25, all from a + 0.25, squared in between.
void fs_extract() {
    vec4 c = texture(source_image, v_uv);
    float lum = dot(c.rgb, kLuma);
    float soft = clamp((lum - params.a + 0.25) / 0.5, 0.0, 1.0);
    out_color = vec4(c.rgb * soft * soft, 1.0);
}

// A 9-tap Gaussian along (a, b) * (c, d): texel size times direction.
void fs_blur() {
    const float weights[5] = float[5](0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216);
    vec2 off = vec2(params.a, params.b) * vec2(params.c, params.d);
    vec3 sum = weights[0] * texture(source_image, v_uv).rgb;
    for (int k = 1; k <= 4; ++k) {
        vec2 at = float(k) * off;
        sum += weights[k] * (texture(source_image, v_uv + at).rgb + texture(source_image, v_uv - at).rgb);
    }
    out_color = vec4(sum, 1.0);
}

// The linear sampler averages the source texels under the smaller target's pixel.
void fs_downsample() {
    out_color = texture(source_image, v_uv);
}

#ifdef KR_ENTRY_fs_compose
layout(binding = KR_TEX_1_0) uniform sampler2D bloom_image;
layout(binding = KR_TEX_1_1) uniform sampler2D bloom_image2;
layout(std140, binding = KR_UBO_1_2) uniform ComposeUParam {
    float intensity;
    float exposure;
    float time;
    float sun_visibility;
    vec2 sun_uv;
    vec2 p2;
} compose;
layout(binding = KR_TEX_1_3) uniform sampler2D depth_image;

float hash21(vec2 q) {
    return fract(sin(dot(q, vec2(12.9898, 78.233))) * 43758.5453);
}

// Fitted ACES filmic curve.
vec3 aces_tonemap(vec3 x) {
    return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

float ghost_weight(vec2 p, float k) {
    return clamp(1.0 - length(p - vec2(0.5)) * k, 0.0, 1.0);
}

// Rays from the bright parts toward the sun point, when it is on screen or near it. Pixels
// without shafts run the loop zero times: a software rasteriser executes both sides of an if
// for a whole block of pixels, but leaves a loop as soon as no pixel of the block needs it.
vec3 light_shafts(vec2 uv) {
    vec2 to_sun = compose.sun_uv - uv;
    float proximity = clamp(1.0 - length(to_sun) * 1.5, 0.0, 1.0);
    int steps = compose.sun_visibility > 0.5 && proximity > 0.001 ? 24 : 0;
    vec2 step_uv = to_sun / 24.0;
    vec2 at = uv;
    float attenuation = 1.0;
    vec3 sum = vec3(0.0);
    for (int i = 0; i < steps; ++i) {
        at += step_uv;
        sum += texture(bloom_image, at).rgb * 0.18 * attenuation;
        attenuation *= 0.93;
    }
    return sum * vec3(1.0, 0.92, 0.75) * proximity * 1.4;
}

// Darkens a pixel that lies just behind its neighbours 4 pixels away; the sky (depth >= 0.999)
// is left alone, looking at no neighbour (see light_shafts for why a loop count).
float depth_occlusion(vec2 uv) {
    ivec2 size = textureSize(depth_image, 0);
    ivec2 last = size - ivec2(1);
    ivec2 centre = clamp(ivec2(uv * vec2(size)), ivec2(0), last);
    float z0 = texelFetch(depth_image, centre, 0).r;
    const ivec2 offsets[8] = ivec2[8](ivec2(4, 0), ivec2(3, 3), ivec2(0, 4), ivec2(-3, 3), ivec2(-4, 0),
                                      ivec2(-3, -3), ivec2(0, -4), ivec2(3, -3));
    int count = z0 < 0.999 ? 8 : 0;
    float sum = 0.0;
    for (int i = 0; i < count; ++i) {
        float d = z0 - texelFetch(depth_image, clamp(centre + offsets[i], ivec2(0), last), 0).r;
        if (d > 0.0001 && d < 0.005) sum += 1.0 - smoothstep(0.0, 0.005, d);
    }
    return 1.0 - (sum / 8.0) * 0.55;
}

// Lens ghosts mirrored through the centre plus a halo of the centre's bloom.
vec3 lens_ghosts(vec2 uv, vec2 v) {
    vec2 c = vec2(0.5) - uv;
    vec2 p1 = uv + 2.0 * c;
    vec2 p2 = uv + 1.6 * c;
    vec2 p3 = uv + 1.3 * c;
    vec2 p4 = uv - 0.5 * c;
    vec3 sum = texture(bloom_image, p1).rgb * ghost_weight(p1, 1.6) * 0.45 * vec3(1.0, 0.92, 0.82);
    sum += texture(bloom_image, p2).rgb * ghost_weight(p2, 1.4) * 0.30 * vec3(0.85, 1.0, 1.05);
    sum += texture(bloom_image, p3).rgb * ghost_weight(p3, 1.2) * 0.20;
    sum += texture(bloom_image, p4).rgb * ghost_weight(p4, 1.8) * 0.25 * vec3(1.05, 0.95, 0.85);
    sum += texture(bloom_image, vec2(0.5)).rgb * (1.0 - smoothstep(0.0, 0.6, length(v))) * 0.12;
    return sum * 0.30;
}

void fs_compose() {
    vec2 uv = v_uv;
    vec2 v = uv - vec2(0.5);
    // The scene has the window's size: the texel under uv is what the linear sampler reads.
    ivec2 scene_size = textureSize(source_image, 0);
    ivec2 scene_at = clamp(ivec2(uv * vec2(scene_size)), ivec2(0), scene_size - ivec2(1));
    vec3 scene = texelFetch(source_image, scene_at, 0).rgb * compose.exposure;
    vec3 bloom =
        (texture(bloom_image, uv).rgb * 0.65 + texture(bloom_image2, uv).rgb * 0.55) * compose.intensity;
    float vignette = 1.0 - smoothstep(0.35, 0.85, length(v) * 1.4) * 0.10;
    vec3 hdr = (scene + bloom + lens_ghosts(uv, v) + light_shafts(uv)) * depth_occlusion(uv) * vignette;

    // Grade: cool shadows, warm highlights, a touch more saturation, a quarter strength.
    float lum = dot(hdr, kLuma);
    vec3 tint = mix(vec3(0.95, 1.00, 1.06), vec3(1.06, 1.02, 0.92), smoothstep(0.0, 0.7, lum));
    vec3 g = hdr * tint;
    vec3 s = mix(vec3(dot(g, kLuma)), g, 1.05);
    vec3 graded = mix(hdr, s, 0.25);

    vec3 mapped = aces_tonemap(graded);
    vec2 q = uv * vec2(1920.0, 1080.0) + vec2(compose.time * 91.7, compose.time * 53.3);
    out_color = vec4(mapped + (hash21(q) - 0.5) * 0.008, 1.0);
}
#endif
#endif
