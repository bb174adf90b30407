#pragma once
// GLB prop drawing: the game's own GLB models (pickups, placed props, lightning segments, GLB
// view weapons) uploaded once by name and drawn with one instanced, physically based pipeline
// ("drone-pipeline", "drone-shader": GGX distribution, Smith-Schlick geometry, Schlick Fresnel,
// a normal map through a screen-space cotangent frame, hemisphere ambient and rim light). Each
// frame the queued props are grouped by model name; all their instances go to the GPU in one
// write and each group is one indexed draw over its range of instances. The Renderer creates
// the DroneRenderer with its first model.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "gpu/gpu.hpp"
#include "model/glb.hpp"
#include "renderer/programs.hpp"

namespace kr::renderer {

inline constexpr std::uint32_t kInitialPropCapacity = 1024;

// Model names are looked up by string_view without a copy.
struct ModelNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
template <class V>
using ModelMap = std::unordered_map<std::string, V, ModelNameHash, std::equal_to<>>;

// One queued prop: the model's name, its model-to-world transform and a tint.
struct DroneInstance {
    std::string model;
    glm::mat4 transform{1.0f};
    glm::vec4 tint{1.0f};
};

// The per-instance vertex data (slot 1): the transform's four columns, then the tint.
struct PropInstance {
    float columns[4][4];
    float tint[4];
};
static_assert(sizeof(PropInstance) == 80);

PropInstance prop_instance(const glm::mat4& transform, glm::vec4 tint);

// std140 block "drone-glb-factors" (group 1 binding 4).
struct MaterialFactors {
    float base_color[4];
    float mr[4];  // x metallic, y roughness
};
static_assert(sizeof(MaterialFactors) == 32);

// Half the diagonal of the model's bounds.
float model_radius(const model::GlbModel& model);

// One uploaded model.
struct GlbGpuModel {
    std::shared_ptr<gpu::Buffer> vertex_buffer;  // "drone-glb-vb", the GlbVertex records
    std::shared_ptr<gpu::Buffer> index_buffer;   // "drone-glb-ib", u32
    std::uint32_t index_count = 0;
    // "drone-glb-baseColor", "drone-glb-normalMap", "drone-glb-metallicRoughness" when the
    // model has them.
    std::shared_ptr<gpu::Texture> base_color, normal_map, metallic_roughness;
    std::shared_ptr<gpu::Buffer> factors;      // "drone-glb-factors"
    std::shared_ptr<gpu::BindGroup> material;  // "drone-glb-mat-bg"
};

// One model's instances of a frame, in queue order.
struct PropGroup {
    std::string model;
    std::vector<PropInstance> instances;
};

// The frame's grouping by model name; the lists keep their storage from frame to frame.
class PropGroups {
public:
    void clear();
    void add(const DroneInstance& instance);
    // The groups that received instances since the last clear, in order of first appearance.
    std::span<const PropGroup> groups() const { return {groups_.data(), used_}; }

private:
    ModelMap<std::size_t> index_;
    std::vector<PropGroup> groups_;  // the first used_ ones hold this frame's
    std::size_t used_ = 0;
};

class DroneRenderer {
public:
    // The material layout's sampler and fallbacks, "drone-pipeline" and an instance buffer of
    // 1024; logs its capacity.
    static DroneRenderer create(const std::shared_ptr<gpu::Device>& device,
                                const std::shared_ptr<gpu::Queue>& queue, const PipelineProgram& program);

    // Uploads the model under `name`, replacing (and releasing) a model of that name, and
    // records its radius; logs what it uploaded.
    void load_model(std::string_view name, const model::GlbModel& glb);
    // The radius of the model of that name, if one was loaded.
    std::optional<float> has_model(std::string_view name) const;

    // With "camera-bg" bound at group 0: all instances in one write (growing the buffer to a
    // power of two when needed), then one draw per group whose model is loaded; a missing one
    // still takes its range of instances.
    void draw(gpu::RenderPass& pass, std::span<const PropGroup> groups);

    std::uint32_t capacity() const { return capacity_; }

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Queue> queue;
    ModelMap<GlbGpuModel> models;
    ModelMap<float> radii;
    std::shared_ptr<gpu::BindGroupLayout> material_bgl;  // "drone-material-bgl"
    std::shared_ptr<gpu::Sampler> sampler;               // "drone-sampler"
    std::shared_ptr<gpu::TextureView> white_fallback, flat_normal_fallback, default_mr_fallback;
    std::shared_ptr<gpu::ShaderModule> shader;
    std::shared_ptr<gpu::PipelineLayout> pipeline_layout;  // "drone-pipeline-layout"
    std::shared_ptr<gpu::RenderPipeline> pipeline;         // "drone-pipeline"
    std::shared_ptr<gpu::Buffer> instance_buffer;          // "drone-instance-vb"

private:
    DroneRenderer() = default;
    GlbGpuModel upload_glb(std::string_view name, const model::GlbModel& glb);

    std::uint32_t capacity_ = 0;
    std::vector<PropInstance> staging_;
};

}  // namespace kr::renderer
