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
    bvec3 bad = bvec3(uvec3(isnan(c)) | uvec3(isinf(c)));
    return mix(c, vec3(0.0), bad);
}

// Neighbourhood clamp, no reprojection: the history is clamped into the 3x3 range of the
// current image and blended in at 92 %. Both images have the target's size and uv lands on
// texel centres, so texelFetch with edge clamping reads what the linear clamp-to-edge sampler
// would, at a fraction of the cost on a software rasteriser.
void fs_taa() {
    ivec2 size = textureSize(current_image, 0);
    ivec2 last = size - ivec2(1);
    ivec2 centre = clamp(ivec2(v_uv * vec2(size)), ivec2(0), last);
    vec3 curr = finite_or_zero(texelFetch(current_image, centre, 0).rgb);
    vec3 hist = finite_or_zero(texelFetch(history_image, centre, 0).rgb);
    vec3 c_min = curr;
    vec3 c_max = curr;
    const ivec2 around[8] = ivec2[8](ivec2(-1, -1), ivec2(0, -1), ivec2(1, -1), ivec2(-1, 0), ivec2(1, 0),
                                     ivec2(-1, 1), ivec2(0, 1), ivec2(1, 1));
    for (int i = 0; i < 8; ++i) {
        vec3 s = finite_or_zero(texelFetch(current_image, clamp(centre + around[i], ivec2(0), last), 0).rgb);
        c_min = min(c_min, s);
        c_max = max(c_max, s);
    }
    hist = clamp(hist, c_min, c_max);
    out_color = vec4(mix(hist, curr, 0.08), 1.0);
}
#endif
