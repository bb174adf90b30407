#pragma once
// GLSL 4.50 sources of the renderer's pipelines, made at build time from
// src/renderer/shaders/<name>.glsl (constant k<Name>). kr-gpu prepends the stage, the entry and
// the KR_UBO_<g>_<b> / KR_TEX_<g>_<b> slot defines of the pipeline layout; programs.hpp says
// which pipeline compiles which entries with which layout.
#include <string_view>

namespace kr::renderer::shaders {

extern const std::string_view kShadow;         // shadow.glsl
extern const std::string_view kWorld;          // world.glsl
extern const std::string_view kWorldMaterial;  // world_material.glsl
extern const std::string_view kTaa;            // taa.glsl
extern const std::string_view kPostfx;         // postfx.glsl
extern const std::string_view kDecal;          // decal.glsl
extern const std::string_view kParticle;       // particle.glsl
extern const std::string_view kFlare;          // flare.glsl
extern const std::string_view kBeam;           // beam.glsl
extern const std::string_view kText;           // text.glsl
extern const std::string_view kSkyProcedural;  // sky_procedural.glsl
extern const std::string_view kSkyCubemap;     // sky_cubemap.glsl
extern const std::string_view kTerrain;        // terrain.glsl
extern const std::string_view kDrone;          // drone.glsl
extern const std::string_view kMd3;            // md3.glsl

}  // namespace kr::renderer::shaders
