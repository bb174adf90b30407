#pragma once
// MD3 models on the GPU: items, pickups, projectiles, the held weapon and the three parts of a
// player rig. A model is uploaded once, every frame of every surface in one vertex buffer, and
// drawn blended between two frames in the vertex shader, so animating it costs no CPU work. The
// Md3Renderer exists once materials are attached (attach_materials makes it); it keeps the
// models by lower-cased path and two draw lists the scene fills every frame: the world list,
// drawn with the world's depth in "md3-world-pass", and the overlay list (the weapon in view),
// drawn over everything in "md3-overlay-pass" with a brighter shading.
//
//   KR_TRY(auto model, renderer.load_md3(vfs, "models/powerups/armor/shard.md3"));
//   renderer.queue_md3(model, transform, {1, 1, 1, 1});  // this frame only
//
// The scene empties both lists at the start of its frame (Md3Renderer::clear); drawing leaves
// them. The skin parser, the vertex decoding and the surface builder are pure, for the tests and
// the fuzzer. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "common/result.hpp"
#include "gpu/gpu.hpp"
#include "model/md3.hpp"
#include "renderer/programs.hpp"

namespace kr::filesystem {
class Vfs;
}

namespace kr::renderer {

class MaterialCache;

// One vertex of one frame as "md3-frames" holds it.
struct Md3FrameVertex {
    float position[3];
    float normal[3];
};
static_assert(sizeof(Md3FrameVertex) == 24);

// Stored coordinates are 1/64 units; the packed normal holds two angles of 2 pi / 255 each,
// the low byte around z, the high byte from +z.
Md3FrameVertex decode_md3_vertex(const std::array<std::int16_t, 4>& packed);

// Lower-cased surface name to shader name.
using Md3Skin = std::unordered_map<std::string, std::string>;

// The default skin beside a model: the path up to its last "." and "_default.skin"; none for a
// path without ".".
std::optional<std::string> md3_skin_path(std::string_view model_path);

// "surface,shader" lines; comments ("//"), blank lines and lines without a surface or a shader
// (tag lines such as "tag_head,") are skipped; a later line for a surface wins.
Md3Skin parse_md3_skin(std::string_view text);

// What one surface uploads.
struct Md3SurfaceData {
    std::vector<Md3FrameVertex> frames;  // frame_count x vertex_count, frame-major
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::uint32_t> indices;  // three per kept triangle
    std::uint64_t vertex_count = 0;
    std::uint64_t frame_count = 0;
};
struct Md3SurfaceBuild {
    // None when nothing would be drawn: no vertices, frames or kept triangles, or vertex or uv
    // data shorter than the counts.
    std::optional<Md3SurfaceData> data;
    // Triangles with an index at or past the vertex count, left out.
    std::uint64_t dropped_triangles = 0;
};
Md3SurfaceBuild build_md3_surface(const model::Md3Surface& surface);

// The frame a draw uses on a surface of `frame_count` frames: at most the last one.
std::uint64_t clamp_md3_frame(std::uint64_t frame, std::uint64_t frame_count);
// 0..1; a NaN or infinite blend counts as 0.
float clamp_md3_blend(float lerp);

struct Md3GpuSurface {
    std::string material_name;
    std::shared_ptr<gpu::Buffer> frame_buffer;  // "md3-frames"
    std::shared_ptr<gpu::Buffer> uv_buffer;     // "md3-uvs"
    std::shared_ptr<gpu::Buffer> index_buffer;  // "md3-ibuf"
    std::uint64_t frame_stride = 0;             // vertex_count x 24 bytes
    std::uint64_t frame_count = 0;
    std::uint64_t vertex_count = 0;
    std::uint64_t index_count = 0;
};

// Never changed after loading. Surfaces with nothing to draw are left out.
struct Md3GpuModel {
    std::vector<Md3GpuSurface> surfaces;
    std::string path;                              // as the caller gave it
    std::shared_ptr<const model::Md3Model> model;  // frames and tags, for the rig posing
};

// One queued draw.
struct Md3Instance {
    glm::mat4 transform{1.0f};  // model to world, scale included
    glm::vec4 colour{1.0f};     // multiplies the texture
    std::uint64_t frame_a = 0;
    std::uint64_t frame_b = 0;
    std::shared_ptr<const Md3GpuModel> model;
    float lerp = 0.0f;  // frame_a (0) to frame_b (1)
};

// Group 1 of "md3-pipeline" (std140).
struct Md3ModelUniform {
    float model[16];
    float colour[4];
    float lerp_pad[4];  // x blend, y 1 for the view model
};
static_assert(sizeof(Md3ModelUniform) == 96);
Md3ModelUniform md3_model_uniform(const Md3Instance& instance, bool view_model);

// The fixed state of "md3-pipeline": three vertex buffers (frame a, frame b, uvs), clockwise
// front faces with back faces culled (MD3 triangles wind like map surfaces), alpha blending,
// depth written and compared less.
PipelineState md3_pipeline_state(gpu::TextureFormat format);

class Md3Renderer {
public:
    // "md3-pipeline" of the program table ([camera, "md3-model-bgl", "material-bgl"]) for a
    // colour target of `format`; lists, slots and models start empty.
    static Md3Renderer create(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
                              const PipelineProgram& program, gpu::TextureFormat format);

    // The model of `path` from the cache (keyed by the ASCII-lowered path), else read, parsed,
    // skinned and uploaded now. Fails with "md3 read {}: {}" or the parser's own error; a
    // failure is not cached.
    Result<std::shared_ptr<const Md3GpuModel>> load_model(const filesystem::Vfs& vfs, std::string_view path);

    // Inside their passes, with the camera bound as group 0; nothing for an empty list. World
    // instance i uses slot i, overlay instance j slot world.size() + j.
    void draw_world(gpu::RenderPass& pass, MaterialCache& materials);
    void draw_overlay(gpu::RenderPass& pass, MaterialCache& materials);

    // The scene's reset at the start of its frame.
    void clear() {
        world.clear();
        overlay.clear();
    }

    std::vector<Md3Instance> world;
    std::vector<Md3Instance> overlay;

    // One "md3-uniform" buffer and its "md3-uniform-bg" per slot; the pool only grows.
    std::vector<std::shared_ptr<gpu::Buffer>> uniform_buffers;
    std::vector<std::shared_ptr<gpu::BindGroup>> uniform_bind_groups;
    void ensure_uniform_slots(std::size_t count);

    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Queue> queue;
    std::shared_ptr<gpu::BindGroupLayout> model_bgl;  // "md3-model-bgl"
    std::shared_ptr<gpu::ShaderModule> shader;        // "md3-shader"
    std::shared_ptr<gpu::PipelineLayout> layout;      // "md3-pipeline-layout"
    std::shared_ptr<gpu::RenderPipeline> pipeline;    // "md3-pipeline"
    std::unordered_map<std::string, std::shared_ptr<const Md3GpuModel>> models;

private:
    void draw_list(gpu::RenderPass& pass, MaterialCache& materials, const std::vector<Md3Instance>& list,
                   std::size_t first_slot, bool view_model);
    void draw_instances(gpu::RenderPass& pass, MaterialCache& materials, const std::vector<Md3Instance>& list,
                        std::size_t first_slot);
};

}  // namespace kr::renderer
