// The 64-byte WorldVertex as the world pipelines read it.
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec2 lightmap_uv;
layout(location = 4) in vec4 color;
layout(location = 5) in uint lightmap_layer;
