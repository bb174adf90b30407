// "sky-procedural-shader": the default sky, `vs_main` and `fs_main`. Group 0: camera. A
// Rayleigh and Mie gradient, a haze band at the horizon, the sun with its rays, and five
// octaves of drifting clouds overhead.
#include "sky.inc.glsl"

#ifdef KR_FRAGMENT
const vec3 kSun = normalize(vec3(-0.4, -0.3, 0.86));

float hash(vec2 v) { return fract(sin(dot(v, vec2(127.1, 311.7))) * 43758.5453); }

#include "value_noise.inc.glsl"

float cloud_density(vec2 p) {
    float density = 0.0;
    float amplitude = 0.5;
    float frequency = 1.0;
    for (int octave = 0; octave < 5; ++octave) {
        density += amplitude * value_noise(p * frequency);
        frequency *= 2.1;
        amplitude *= 0.55;
    }
    return density;
}

void fs_main() {
    vec3 d = sky_direction();
    float t = camera.time_info.x;
    // 1-3. Gradient with Rayleigh and Mie scattering.
    float h = clamp(d.z * 0.5 + 0.5, 0.0, 1.0);
    float c = clamp(dot(d, kSun), -1.0, 1.0);
    float rayleigh = 0.75 * (1.0 + c * c);
    float g = 0.76;
    float mie = (1.0 - g * g) / max(pow(1.0 + g * g - 2.0 * g * c, 1.5), 0.001) * 0.05;
    vec3 base = mix(vec3(0.45, 0.70, 0.90), vec3(0.04, 0.14, 0.40), smoothstep(0.0, 0.85, h));
    vec3 sky = base + vec3(0.55, 0.75, 1.00) * rayleigh * 0.4 + vec3(1.00, 0.85, 0.55) * mie;
    // 4. Haze band.
    float b = pow(1.0 - abs(d.z), 8.0);
    sky = mix(sky, vec3(0.85, 0.82, 0.72), b * 0.55);
    // 5. Sun disc and glow.
    float e = max(dot(d, kSun), 0.0);
    sky += vec3(1.0, 0.95, 0.78) * pow(e, 512.0) * 2.0 + vec3(1.0, 0.75, 0.40) * pow(e, 64.0) * 0.55 +
           vec3(1.0, 0.75, 0.40) * pow(e, 8.0) * 0.18 * (1.0 - 0.6 * b);
    // 6. Rays.
    sky += vec3(1.0, 0.85, 0.55) * pow(e, 4.0) * (sin(80.0 * e + 0.4 * t) * 0.5 + 0.5) * b * 0.25;
    // 7. Clouds overhead.
    if (d.z > 0.15) {
        vec2 p = d.xy * (0.15 / max(d.z, 0.001)) * 4.0;
        float density = cloud_density(p + vec2(0.015 * t, 0.0));
        float alpha = smoothstep(0.45, 0.78, density) * smoothstep(0.15, 0.55, d.z);
        vec3 colour = vec3(0.95, 0.92, 0.88) * mix(0.6, 1.0, e);
        sky = mix(sky, colour, alpha);
    }
    // 8.
    out_color = vec4(sky, 1.0);
}
#endif
