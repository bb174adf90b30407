// "taa-shader": the temporal anti-aliasing resolve, `vs_fullscreen` and `fs_taa`. Group 0: the
// current image (binding 0), the history (binding 1), their sampler (binding 2).
#include "fullscreen.inc.glsl"

#ifdef KR_FRAGMENT
layout(binding = KR_TEX_0_0) uniform sampler2D current_image;
layout(binding = KR_TEX_0_1) uniform sampler2D history_image;

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

// clamp() and min()/max() of a NaN are undefined, and one NaN texel would reach every pixel
// through the bloom halo: non-finite components count as 0.
vec3 finite_or_zero(vec3 c) {
    for (int i = 0; i < 3; ++i) {
        if (isnan(c[i]) || isinf(c[i])) c[i] = 0.0;
    }
    return c;
}

// The texel under uv, and its neighbours clamped to the edge. Both images have the target's
// size and uv lands on texel centres, so this reads what the linear clamp-to-edge sampler
// would, at a fraction of the cost on a software rasteriser.
vec3 texel_at(sampler2D image, vec2 uv, ivec2 offset) {
    ivec2 size = textureSize(image, 0);
    ivec2 at = clamp(ivec2(uv * vec2(size)) + offset, ivec2(0), size - ivec2(1));
    return finite_or_zero(texelFetch(image, at, 0).rgb);
}

// Neighbourhood clamp, no reprojection: the history is clamped into the 3x3 range of the
// current image and blended in at 92 %.
void fs_taa() {
    vec3 curr = texel_at(current_image, v_uv, ivec2(0));
    vec3 hist = texel_at(history_image, v_uv, ivec2(0));
    vec3 c_min = curr;
    vec3 c_max = curr;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            vec3 s = texel_at(current_image, v_uv, ivec2(dx, dy));
            c_min = min(c_min, s);
            c_max = max(c_max, s);
        }
    }
    hist = clamp(hist, c_min, c_max);
    out_color = vec4(mix(hist, curr, 0.08), 1.0);
}
#endif
