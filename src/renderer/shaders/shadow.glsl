// "shadow-pipeline-shader": sun shadow depth, `vs_main` only. Group 0: SunU.
#ifdef KR_VERTEX
layout(std140, binding = KR_UBO_0_0) uniform SunU {
    mat4 view_proj;
} sun;

layout(location = 0) in vec3 position;

void vs_main() {
    gl_Position = sun.view_proj * vec4(position, 1.0);
}
#endif
