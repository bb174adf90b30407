/*
 * Uploads GLB models by name and draws a frame's props with one instanced pipeline. PropGroups
 * gathers queued props by model, and clear starts each new grouping. DroneRenderer::create builds
 * the layout, sampler and fallback views that load_model needs for its bind groups. draw then
 * walks the groups twice, first to pack their instances into one buffer and then to issue draws at
 * running offsets, so both walks must keep the same order and the same counts.
 */
#include "renderer/drone.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/bytes.hpp"
#include "common/log.hpp"

namespace kr::renderer {

namespace {

constexpr std::string_view kTarget = "kr_renderer::drone";

// Slot 0: the GlbVertex records; slot 1: one PropInstance per instance.
const std::vector<gpu::VertexBufferLayout> kDroneVertexLayouts{
    {.stride = sizeof(model::GlbVertex),
     .attributes = {{gpu::VertexFormat::Float32x3, 0, 0},
                    {gpu::VertexFormat::Float32x3, 16, 1},
                    {gpu::VertexFormat::Float32x2, 32, 2},
                    {gpu::VertexFormat::Unorm8x4, 40, 8}}},
    {.stride = sizeof(PropInstance),
     .step_mode = gpu::VertexStepMode::Instance,
     .attributes = {{gpu::VertexFormat::Float32x4, 0, 3},
                    {gpu::VertexFormat::Float32x4, 16, 4},
                    {gpu::VertexFormat::Float32x4, 32, 5},
                    {gpu::VertexFormat::Float32x4, 48, 6},
                    {gpu::VertexFormat::Float32x4, 64, 7}}},
};

// The capacity counts instances, not bytes: 1024 of them take 81,920 bytes. It is widened before
// the multiplication because large capacities pass 4 GiB. The copy usage is what lets draw refill
// the buffer through the queue.
std::shared_ptr<gpu::Buffer> make_instance_buffer(gpu::Device& device, std::uint32_t capacity) {
    return device.create_buffer({.label = "drone-instance-vb",
                                 .size = std::uint64_t{capacity} * sizeof(PropInstance),
                                 .usage = gpu::kBufferVertex | gpu::kBufferCopyDst});
}

// A sampled 2-D texture of one mip level holding `pixels` (RGBA8, rows of 4·width bytes).
std::shared_ptr<gpu::Texture> image_texture(gpu::Device& device, gpu::Queue& queue, std::string label,
                                            gpu::TextureFormat format, std::uint32_t width,
                                            std::uint32_t height, std::span<const std::uint8_t> pixels) {
    auto texture = device.create_texture({.label = std::move(label),
                                          .width = width,
                                          .height = height,
                                          .format = format,
                                          .usage = gpu::kTextureCopyDst | gpu::kTextureBinding});
    queue.write_texture({texture}, pixels, {.bytes_per_row = 4 * width, .rows_per_image = height},
                        {width, height, 1});
    return texture;
}

// Makes a 1×1 texture, so sampling gives the same texel at any coordinate, and returns only its
// view, ready to go into a bind group.
std::shared_ptr<gpu::TextureView> fallback(gpu::Device& device, gpu::Queue& queue, std::string label,
                                           gpu::TextureFormat format, std::array<std::uint8_t, 4> texel) {
    return image_texture(device, queue, std::move(label), format, 1, 1, texel)->create_view();
}

// Our decoders keep width · height · 4 bytes; anything else is treated as no image.
bool usable(const image::DecodedImage& image) {
    // The product is taken in 64 bits: 32768 × 32768 × 4 is 2^32, which would wrap to 0 in 32 bits
    // and let an empty pixel array pass for a full one.
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == std::uint64_t{image.width} * image.height * 4;
}

}  // namespace

// Copies the floats straight across. glm stores matrices by column, so the 16 floats from [0][0]
// are the four columns in order, with the translation in columns[3].
PropInstance prop_instance(const glm::mat4& transform, glm::vec4 tint) {
    PropInstance out;
    std::memcpy(out.columns, &transform[0][0], sizeof out.columns);
    std::memcpy(out.tint, &tint[0], sizeof out.tint);
    return out;
}

// Measured from the centre of the box, not from the model's origin. Bounds of (0,0,0) to (2,4,4)
// have their centre at (1,2,2) and give a radius of 3.
float model_radius(const model::GlbModel& glb) {
    return glm::length(glb.bounds_max - (glb.bounds_min + glb.bounds_max) * 0.5f);
}

// Only the first used_ groups can hold instances, so only they are emptied. groups_ itself is not
// shrunk, which keeps each instance list's storage for reuse. index_ must be emptied together with
// used_, or old names would point at slots that are handed out again.
void PropGroups::clear() {
    for (std::size_t i = 0; i < used_; ++i) groups_[i].instances.clear();
    used_ = 0;
    index_.clear();
}

void PropGroups::add(const DroneInstance& instance) {
    // A new name is mapped to the next free slot, used_; a known name leaves the map alone and
    // `it` points at the slot it already has.
    auto [it, inserted] = index_.try_emplace(instance.model, used_);
    if (inserted) {
        // Slots left from earlier frames are reused before the vector grows. A reused slot still
        // carries its old model name, hence the assignment below.
        if (used_ == groups_.size()) groups_.emplace_back();
        groups_[used_].model = instance.model;
        ++used_;
    }
    groups_[it->second].instances.push_back(prop_instance(instance.transform, instance.tint));
}

DroneRenderer DroneRenderer::create(const std::shared_ptr<gpu::Device>& device,
                                    const std::shared_ptr<gpu::Queue>& queue,
                                    const PipelineProgram& program) {
    gpu::Device& d = *device;
    DroneRenderer out;
    out.device = device;
    out.queue = queue;
    // Group 1 is the per-model material; group 0, the camera, is bound by the caller of draw. `at`
    // throws if the program has no such group.
    out.material_bgl = program.groups.at(1);
    out.sampler = d.create_sampler({.label = "drone-sampler",
                                    .address = gpu::AddressMode::Repeat,
                                    .mag = gpu::FilterMode::Linear,
                                    .min = gpu::FilterMode::Linear,
                                    .mipmap = gpu::FilterMode::Linear,
                                    .lod_min = 0.0f,
                                    .lod_max = 32.0f,
                                    .max_anisotropy = 16});
    // The fallbacks let a model without some image use the same bind group layout and pipeline as
    // one that has them all. White leaves a colour unchanged when multiplied with it.
    out.white_fallback =
        fallback(d, *queue, "drone-white-fallback", gpu::TextureFormat::Rgba8UnormSrgb, {255, 255, 255, 255});
    // With the usual c · 2 − 1 decoding, 128 comes out near 0 and 255 is 1, so this is a normal
    // pointing straight out of the surface. It is data, not colour, hence the format without sRGB.
    out.flat_normal_fallback = fallback(d, *queue, "drone-flat-normal-fallback",
                                        gpu::TextureFormat::Rgba8Unorm, {128, 128, 255, 255});
    out.default_mr_fallback =
        fallback(d, *queue, "drone-default-mr-fallback", gpu::TextureFormat::Rgba8Unorm, {0, 255, 0, 255});
    // glTF winds front faces counter-clockwise.
    const BuiltPipeline built = build_pipeline(
        d, program,
        opaque_scene_state(kDroneVertexLayouts,
                           {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::Back}));
    out.shader = built.shader;
    out.pipeline_layout = built.layout;
    out.pipeline = built.pipeline;
    // capacity_ must match the size of instance_buffer at all times, since draw uses it to bound
    // both its write and its instance ranges.
    out.capacity_ = kInitialPropCapacity;
    out.instance_buffer = make_instance_buffer(d, out.capacity_);
    KR_INFO(kTarget, "drone-gpu: pipeline créé (instanced, capacity {})", out.capacity_);
    return out;
}

// Builds the GPU side of one model without touching the `models` or `radii` maps; `name` serves
// only the warning about a bad image.
GlbGpuModel DroneRenderer::upload_glb(std::string_view name, const model::GlbModel& glb) {
    gpu::Device& d = *device;
    GlbGpuModel out;
    // 1. The records as they are.
    out.vertex_buffer = d.create_buffer_init({.label = "drone-glb-vb", .usage = gpu::kBufferVertex},
                                             common::bytes_of_span(std::span(glb.vertices)));
    out.index_buffer = d.create_buffer_init({.label = "drone-glb-ib", .usage = gpu::kBufferIndex},
                                            common::bytes_of_span(std::span(glb.indices)));
    out.index_count = static_cast<std::uint32_t>(glb.indices.size());
    // 2. The images the model has.
    const auto texture = [&](const std::optional<image::DecodedImage>& image, std::string label,
                             gpu::TextureFormat format) -> std::shared_ptr<gpu::Texture> {
        // A missing image is normal and passes silently, while a malformed one is logged. Both
        // give null, which selects the fallback view further down.
        if (!image) return nullptr;
        if (!usable(*image)) {
            KR_WARN(kTarget, "prop '{}': image {} inutilisable ({}×{}, {} octets), texture par défaut", name,
                    label, image->width, image->height, image->pixels.size());
            return nullptr;
        }
        return image_texture(d, *queue, std::move(label), format, image->width, image->height, image->pixels);
    };
    // Base colour is stored as sRGB and converted when sampled. The normal and metallic-roughness
    // maps hold plain numbers, which that conversion would distort.
    out.base_color = texture(glb.base_color_image, "drone-glb-baseColor", gpu::TextureFormat::Rgba8UnormSrgb);
    out.normal_map = texture(glb.normal_image, "drone-glb-normalMap", gpu::TextureFormat::Rgba8Unorm);
    out.metallic_roughness =
        texture(glb.metallic_roughness_image, "drone-glb-metallicRoughness", gpu::TextureFormat::Rgba8Unorm);
    // 3.
    const MaterialFactors factors{{glb.base_color_factor[0], glb.base_color_factor[1],
                                   glb.base_color_factor[2], glb.base_color_factor[3]},
                                  {glb.metallic_factor, glb.roughness_factor, 0.0f, 0.0f}};
    // Filled at creation and given no copy usage, because the factors are not rewritten
    // afterwards; loading the name again makes a new buffer.
    out.factors = d.create_buffer_init(
        {.label = "drone-glb-factors", .size = sizeof factors, .usage = gpu::kBufferUniform},
        common::bytes_of(factors));
    // 4.
    const auto view_or = [](const std::shared_ptr<gpu::Texture>& t,
                            const std::shared_ptr<gpu::TextureView>& f) { return t ? t->create_view() : f; };
    // Comes last because it refers to the textures and the factors buffer made above. Each of the
    // five bindings is filled, with a shared fallback where the texture is null.
    out.material = d.create_bind_group("drone-glb-mat-bg", material_bgl,
                                       {{0, view_or(out.base_color, white_fallback)},
                                        {1, sampler},
                                        {2, view_or(out.normal_map, flat_normal_fallback)},
                                        {3, view_or(out.metallic_roughness, default_mr_fallback)},
                                        {4, out.factors}});
    return out;
}

// The upload finishes before either map changes, so an exception thrown there leaves an earlier
// model of that name in place. Both maps are then set under the same key, since has_model reads
// `radii` while draw reads `models`.
void DroneRenderer::load_model(std::string_view name, const model::GlbModel& glb) {
    GlbGpuModel uploaded = upload_glb(name, glb);
    const float radius = model_radius(glb);
    KR_INFO(kTarget, "prop '{}': upload {} verts / {} idx, radius {:.1f}, baseColor texture {}", name,
            glb.vertices.size(), glb.indices.size(), radius, uploaded.base_color ? "PRESENT" : "absent");
    models.insert_or_assign(std::string(name), std::move(uploaded));
    radii.insert_or_assign(std::string(name), radius);
}

std::optional<float> DroneRenderer::has_model(std::string_view name) const {
    const auto it = radii.find(name);
    if (it == radii.end()) return std::nullopt;
    return it->second;
}

void DroneRenderer::draw(gpu::RenderPass& pass, std::span<const PropGroup> groups) {
    // 1-2.
    std::uint64_t total = 0;
    // Groups whose model is not loaded are counted too, because their instances are packed with
    // the rest.
    for (const PropGroup& group : groups) total += group.instances.size();
    if (total > capacity_) {
        // A frame of more than 2^31 props is beyond any queue the scene builds.
        const std::uint64_t wanted = std::max<std::uint64_t>(kInitialPropCapacity, std::bit_ceil(total));
        // Rounding up to a power of two keeps reallocations rare: 1500 instances give 2048, and
        // the buffer then serves until a frame exceeds that. The old contents need no copying, as
        // the write below starts again from offset 0.
        capacity_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, std::uint64_t{1} << 31));
        instance_buffer = make_instance_buffer(*device, capacity_);
        KR_INFO(kTarget, "drone-gpu: instance buffer grown to {}", capacity_);
    }
    // 3. One write for every group.
    staging_.clear();
    for (const PropGroup& group : groups) {
        // Room runs out only when the total passes the 2^31 cap; the instances beyond it are then
        // left out instead of being written past the end of the buffer.
        const std::size_t room = capacity_ - staging_.size();
        const std::size_t n = std::min(group.instances.size(), room);
        staging_.insert(staging_.end(), group.instances.begin(), group.instances.begin() + n);
    }
    queue->write_buffer(*instance_buffer, 0, common::bytes_of_span(std::span<const PropInstance>(staging_)));
    // 4-5.
    pass.set_pipeline(pipeline);
    // Slot 1 is bound once for all groups, since they share this buffer; slot 0, the index buffer
    // and the material change with each group.
    pass.set_vertex_buffer(1, instance_buffer);
    // Index of the group's first instance in the shared buffer. It adds up in 64 bits, so totals
    // beyond the 32-bit range still compare correctly with capacity_.
    std::uint64_t first = 0;
    for (const PropGroup& group : groups) {
        const std::uint64_t count = group.instances.size();
        const auto model = models.find(group.model);
        // The second test matters only for a capped frame: it skips groups that lie wholly past
        // the end and keeps capacity_ - first from wrapping below zero.
        if (model != models.end() && first < capacity_) {
            const GlbGpuModel& m = model->second;
            pass.set_bind_group(1, m.material);
            pass.set_vertex_buffer(0, m.vertex_buffer);
            pass.set_index_buffer(m.index_buffer);
            pass.draw_indexed(m.index_count,
                              static_cast<std::uint32_t>(std::min<std::uint64_t>(count, capacity_ - first)),
                              0, 0, static_cast<std::uint32_t>(first));
        }
        // Advances for skipped groups as well, to stay in step with the packing. With groups of 3,
        // 2 and 4 whose second model is missing, the third still draws from instance 5.
        first += count;
    }
}

}  // namespace kr::renderer
