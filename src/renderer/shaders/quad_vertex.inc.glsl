// `vs_main` of the camera-facing quads: the 36-byte quad vertex projected, uv and colour passed.
#ifdef KR_VERTEX
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;

layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec4 v_colour;

void vs_main() {
    v_uv = uv;
    v_colour = colour;
    gl_Position = camera.view_proj * vec4(position, 1.0);
}
#endif

#ifdef KR_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_colour;
layout(location = 0) out vec4 out_color;
#endif
