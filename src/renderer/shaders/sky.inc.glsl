// What both sky shaders share: the camera block, the far-plane triangle and the world direction
// of a pixel.
#include "camera.inc.glsl"

#ifdef KR_VERTEX
layout(location = 0) out vec2 v_screen;

// Three vertices at clip depth 1: (-1, -1), (3, -1), (-1, 3). Depth testing (less-or-equal, no
// write) leaves every pixel the world already covered.
void vs_main() {
    int i = gl_VertexID;
    vec2 p = vec2(-1.0 + 4.0 * float(i & 1), -1.0 + 2.0 * float(i & 2));
    gl_Position = vec4(p, 1.0, 1.0);
    v_screen = p;
}
#endif

#ifdef KR_FRAGMENT
layout(location = 0) in vec2 v_screen;
layout(location = 0) out vec4 out_color;

// The world direction seen through a screen point (map axes: x forward, y left, z up).
vec3 sky_direction() {
    vec4 m = camera.inv_view_proj_rot * vec4(v_screen, 1.0, 1.0);
    return normalize(m.xyz / max(m.w, 0.000001));
}
#endif
