// "beam-shader": lines in world space, `vs_main` and `fs_main`. Group 0: camera. The vertex
// colour goes out unchanged.
#include "camera.inc.glsl"

#ifdef KR_VERTEX
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 colour;
layout(location = 0) out vec4 v_colour;

void vs_main() {
    v_colour = colour;
    gl_Position = camera.view_proj * vec4(position, 1.0);
}
#endif

#ifdef KR_FRAGMENT
layout(location = 0) in vec4 v_colour;
layout(location = 0) out vec4 out_color;

void fs_main() { out_color = v_colour; }
#endif
