// "flare-shader": coronas, `vs_main` and `fs_main`. Group 0: camera. A bright core and a wider
// halo, added to the scene; the vertex alpha is not read.
#include "camera.inc.glsl"
#include "quad_vertex.inc.glsl"

#ifdef KR_FRAGMENT
void fs_main() {
    float d = 2.0 * length(v_uv - vec2(0.5));
    float core = 1.0 - smoothstep(0.0, 0.25, d);
    float halo = (1.0 - clamp(d, 0.0, 1.0)) * (1.0 - clamp(d, 0.0, 1.0));
    float i = core + 0.35 * halo;
    out_color = vec4(v_colour.rgb * i, i);
}
#endif
