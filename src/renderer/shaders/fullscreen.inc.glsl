#ifdef KR_VERTEX
layout(location = 0) out vec2 v_uv;

// Three vertices cover the target: (-1, -1), (3, -1), (-1, 3); uv row 0 is the top.
void vs_fullscreen() {
    int i = gl_VertexID;
    float x = -1.0 + 4.0 * float(i & 1);
    float y = -1.0 + 2.0 * float(i & 2);
    gl_Position = vec4(x, y, 0.0, 1.0);
    v_uv = vec2((x + 1.0) / 2.0, 1.0 - (y + 1.0) / 2.0);
}
#endif
