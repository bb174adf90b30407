#pragma once
// GLSL 4.50 sources of the renderer's own pipelines. kr-gpu prepends the stage, the entry and
// the KR_UBO_<g>_<b> / KR_TEX_<g>_<b> slot defines of the pipeline layout.
#include <string_view>

namespace kr::renderer::shaders {

// "shadow-pipeline-shader": `vs_main` only (depth only). Group 0: SunU.
extern const std::string_view kShadow;
// "world-shader" (lightmap only): `vs_main`, `fs_main`. Group 0: camera; group 1: lightmap
// array (binding 0) and its sampler (binding 1).
extern const std::string_view kWorld;
// "taa-shader": `vs_fullscreen`, `fs_taa`. Group 0: current (0), history (1), sampler (2).
extern const std::string_view kTaa;

}  // namespace kr::renderer::shaders
