// "text-shader": the 2-D layer, `vs_main` and `fs_main`. Group 0: the glyph atlas (binding 0,
// a signed distance field in the red channel, the outline at 0.5) and its sampler (binding 1).
// Glyphs get a soft dark rim; the solid cell gives rectangles full coverage.
#ifdef KR_VERTEX
layout(location = 0) in vec2 position;  // clip space
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;

layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_colour;

void vs_main() {
    v_uv = uv;
    v_colour = colour;
    gl_Position = vec4(position, 0.0, 1.0);
}
#endif

#ifdef KR_FRAGMENT
layout(binding = KR_TEX_0_0) uniform sampler2D atlas;

layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_colour;
layout(location = 0) out vec4 out_color;

void fs_main() {
    float d = texture(atlas, v_uv).r;
    float w = max(fwidth(d), 0.001);
    float a = smoothstep(0.5 - w, 0.5 + w, d);
    float halo = smoothstep(0.38 - w, 0.42 + w, d) * 0.45;
    out_color = vec4(v_colour.rgb * a, max(a, halo * (1.0 - a)) * v_colour.a);
}
#endif
