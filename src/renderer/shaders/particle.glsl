// "particle-shader": soft smoke puffs, `vs_main` and `fs_main`. Group 0: camera. The opacity
// comes from the vertex; a soft disc masks the quad and nothing is discarded.
#include "camera.inc.glsl"
#include "quad_vertex.inc.glsl"

#ifdef KR_FRAGMENT
void fs_main() {
    float d = 2.0 * length(v_uv - vec2(0.5));
    float mask = 1.0 - smoothstep(0.1, 1.0, d);
    out_color = vec4(v_colour.rgb, v_colour.a * mask);
}
#endif
