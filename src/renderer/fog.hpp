#pragma once
// Map fog: each fog record of a BSP names a .shader definition and a brush; the brush's axial box
// becomes a FogVolume with the definition's fog colour and distance. Fog is all or nothing per
// frame: while the eye is inside the first box that holds it and that box has fog parameters,
// every world fragment is fogged by its distance to the eye (FogState in "fog-ubuf", group 4 of
// the world pipelines); otherwise nothing is.
//
//   renderer.fog_volumes = build_fog_volumes(bsp, registry);       // at each BSP upload
//   resolve_fog_volumes(renderer.fog_volumes, registry);           // when a terrain is set
//   renderer.fog.write(select_fog_state(renderer.fog_volumes, eye));  // every frame
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "bsp/bsp.hpp"
#include "gpu/gpu.hpp"
#include "renderer/material.hpp"

namespace kr::renderer {

struct FogVolume {
    std::string name;  // the record's shader name, ASCII-lowered
    glm::vec3 mins{0.0f};
    glm::vec3 maxs{0.0f};
    std::uint32_t has_fogparms = 0;
    glm::vec4 colour_distance{0.0f};  // meaningful only with has_fogparms

    bool operator==(const FogVolume&) const = default;
};

// Group 4 of the world pipelines (std140).
struct FogState {
    float color_distance[4];
    std::uint32_t state[4];  // x: 1 on, 0 off

    bool operator==(const FogState&) const = default;
};
static_assert(sizeof(FogState) == 32);

inline constexpr float kDefaultFogDistance = 1024.0f;  // the script parser's own default
inline constexpr FogState kFogOff{{0.5f, 0.5f, 0.5f, kDefaultFogDistance}, {0, 0, 0, 0}};

// The fog colour and distance of a definition's fog parameters, made safe for the GPU: a
// non-finite distance counts as 1024, a non-finite colour component as 0.5.
glm::vec4 fog_colour_distance(const shader::FogParms& fog);

// Fog records in lump order; a record whose brush has no six axial sides is skipped. Without a
// registry no volume has fog parameters.
std::vector<FogVolume> build_fog_volumes(const bsp::Bsp& bsp, const ShaderRegistry* registry);

// Looks every volume's name up again.
void resolve_fog_volumes(std::vector<FogVolume>& volumes, const ShaderRegistry& registry);

// The first volume whose box holds the eye (faces included) decides; without one, fog is off.
FogState select_fog_state(const std::vector<FogVolume>& volumes, const glm::vec3& eye);

class FogSet {
public:
    // "fog-ubuf" holding kFogOff and "fog-bg" over the renderer's "fog-bgl".
    static FogSet create(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
                         std::shared_ptr<gpu::BindGroupLayout> fog_bgl);
    void write(const FogState& state) const;

    std::shared_ptr<gpu::Queue> queue;
    std::shared_ptr<gpu::BindGroupLayout> bgl;   // "fog-bgl"
    std::shared_ptr<gpu::Buffer> buffer;         // "fog-ubuf"
    std::shared_ptr<gpu::BindGroup> bind_group;  // "fog-bg"
};

}  // namespace kr::renderer
