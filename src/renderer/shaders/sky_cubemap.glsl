// "sky-cubemap-shader": the skybox, `vs_main` and `fs_main`. Group 0: camera; group 1: the cube
// (binding 0) and its sampler (binding 1).
#include "sky.inc.glsl"

#ifdef KR_FRAGMENT
layout(binding = KR_TEX_1_0) uniform samplerCube sky_cube;

void fs_main() {
    vec3 d = sky_direction();
    // Map axes to cube axes: x right (= -left), y up, z forward.
    out_color = vec4(texture(sky_cube, vec3(-d.y, d.z, d.x)).rgb, 1.0);
}
#endif
