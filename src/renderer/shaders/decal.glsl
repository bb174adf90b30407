// "decal-shader": marks on surfaces, `vs_main` and `fs_main`. Group 0: camera. The fragment
// stage draws one of seven procedural patterns (the vertex's pattern number, read flat) inside a
// disc; the vertex alpha scales it and the vertex colour tints only the soft disc.
#include "camera.inc.glsl"

#ifdef KR_VERTEX
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
layout(location = 3) in uint pattern;
layout(location = 4) in float spawn_time;

layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_colour;
layout(location = 2) out vec3 v_world;
layout(location = 3) flat out uint v_pattern;
layout(location = 4) flat out float v_spawn_time;

void vs_main() {
    v_uv = uv;
    v_colour = colour;
    v_world = position;
    v_pattern = pattern;
    v_spawn_time = spawn_time;
    gl_Position = camera.view_proj * vec4(position, 1.0);
}
#endif

#ifdef KR_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_colour;
layout(location = 2) in vec3 v_world;
layout(location = 3) flat in uint v_pattern;
layout(location = 4) flat in float v_spawn_time;

layout(location = 0) out vec4 out_color;

// The smoothstep formula for either order of the edges: GLSL leaves smoothstep undefined when
// edge0 >= edge1, and the patterns fade outwards with reversed edges.
float smooth_edge(float edge0, float edge1, float x) {
    float t = clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

float hash(vec2 p) {
    vec3 q = fract(vec3(p.x, p.y, p.x) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

#include "value_noise.inc.glsl"

float fbm(vec2 p, int octaves) {
    float sum = 0.0;
    float amplitude = 0.5;
    float scale = 1.0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * value_noise(p * scale);
        amplitude *= 0.5;
        scale *= 2.0;
    }
    return sum;
}

vec4 bullet_hole(vec2 c, float d, float theta) {
    float hole = smooth_edge(0.08, 0.04, d);
    float ring = (smooth_edge(0.20, 0.10, d) - hole) * 0.7;
    float cracks = step(0.9, sin(7.0 * theta + hash(vec2(floor(2.0 * theta), 0.0)) * 6.28)) *
                   smooth_edge(0.45, 0.12, d) * 0.3;
    return vec4(vec3(0.02), max(max(hole, ring), cracks) * smooth_edge(0.5, 0.3, d));
}

vec4 scorch(vec2 c, float d, float age) {
    float dd = d + fbm(c * 6.0, 3) * 0.1;
    float charred = smooth_edge(0.35, 0.12, dd);
    float edge = smooth_edge(0.35, 0.22, dd) - smooth_edge(0.22, 0.12, dd);
    vec3 rgb = mix(vec3(0.03, 0.02, 0.01), vec3(0.8, 0.3, 0.05), edge * max(0.0, 1.0 - 0.3 * age));
    return vec4(rgb, charred * smooth_edge(0.5, 0.25, dd));
}

vec4 blood(float d, float theta) {
    float r = 0.3 + fbm(vec2(3.0 * theta, 2.0 * d), 2) * 0.15;
    return vec4(0.4, 0.01, 0.01, smooth_edge(r, r - 0.05, d));
}

vec4 plasma_burn(vec2 c, float d, float age) {
    float h = exp(-20.0 * d * d) * max(0.0, 1.0 - 0.5 * age);
    float ring = smooth_edge(0.22, 0.16, d + fbm(c * 4.0, 2) * 0.05) * 0.8;
    vec3 rgb = mix(vec3(0.1, 0.0, 0.3), vec3(0.3, 0.5, 1.0), h);
    return vec4(rgb, max(ring, h) * smooth_edge(0.4, 0.2, d));
}

vec4 rail_scar(vec2 c, float age) {
    float e = length(c * vec2(1.0, 3.0));
    float scar = smooth_edge(0.3, 0.22, e);
    float energy = exp(-15.0 * e * e) * max(0.0, 1.0 - 0.4 * age);
    vec3 rgb = mix(vec3(0.05), vec3(0.2, 0.4, 1.0), energy);
    return vec4(rgb, scar * smooth_edge(0.4, 0.15, e));
}

vec4 lightning_burn(vec2 c, float d) {
    float p = step(0.6, fbm(c * 10.0, 4)) * smooth_edge(0.45, 0.08, d);
    vec3 rgb = vec3(0.5, 0.7, 1.0) * p + vec3(0.02) * (1.0 - p);
    return vec4(rgb, max(0.8 * p, smooth_edge(0.12, 0.04, d) * 0.4) * smooth_edge(0.5, 0.25, d));
}

void fs_main() {
    float disc = 2.0 * length(v_uv - vec2(0.5));
    float mask = 1.0 - smooth_edge(0.9, 1.0, disc);
    if (mask <= 0.0) discard;

    vec2 c = v_uv - vec2(0.5);
    float d = length(c);
    float theta = atan(c.y, c.x);
    float age = max(0.0, camera.time_info.x - v_spawn_time);
    vec4 pattern;
    switch (v_pattern) {
        case 1u: pattern = scorch(c, d, age); break;
        case 2u: pattern = blood(d, theta); break;
        case 3u: pattern = plasma_burn(c, d, age); break;
        case 4u: pattern = rail_scar(c, age); break;
        case 5u: pattern = lightning_burn(c, d); break;
        // Blob shadows: a disc of the tint fading out over the outer part of the quad.
        case 6u: pattern = vec4(v_colour.rgb, 1.0 - smooth_edge(0.35, 1.0, disc)); break;
        default: pattern = bullet_hole(c, d, theta); break;
    }
    float alpha = pattern.a * v_colour.a * mask;
    if (alpha < 0.01) discard;
    out_color = vec4(pattern.rgb, alpha);
}
#endif
