// The camera block every 3-D pipeline reads as group 0 (CameraUniform, 160 bytes).
layout(std140, binding = KR_UBO_0_0) uniform CameraUniform {
    mat4 view_proj;
    vec4 view_pos;
    mat4 inv_view_proj_rot;
    vec4 time_info;  // x: the frame's time in seconds
} camera;
