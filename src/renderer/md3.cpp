/*
 * Turns MD3 files into GPU buffers and draws the instances queued for a frame. load_model reads,
 * parses and skins a model, passes each surface through build_md3_surface, uploads the result and
 * caches it by path. Drawing goes through draw_list, which gives each instance a uniform slot,
 * writes it, and has draw_instances record the calls. The world list takes the first slots and the
 * overlay the ones after it, so the world list must not shrink between the two draws, or the
 * overlay would write over slots the world pass still reads.
 */
#include "renderer/md3.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include <glm/gtc/type_ptr.hpp>

#include "common/bytes.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "filesystem/vfs.hpp"
#include "renderer/material.hpp"

namespace kr::renderer {

namespace {

constexpr std::string_view kTarget = "kr_renderer::md3";

// 2 pi / 255: one step of a packed normal angle.
constexpr float kNormalStep = 0.024639944f;

using common::bytes_of_span;

// A checked a x b in 64 bits.
std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) {
    // Dividing first finds the overflow without causing it. A zero a skips the division and gives
    // 0.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
    return a * b;
}

}  // namespace

// A stored 64 becomes 64 * 0.015625 = 1.0 unit. A packed normal of 0 has both angles at 0, so it
// decodes to (0, 0, 1), straight up +z.
Md3FrameVertex decode_md3_vertex(const std::array<std::int16_t, 4>& packed) {
    // Made unsigned so that the shift below brings in zeros: -1 becomes 0xffff with a high byte of
    // 255, where a signed shift would give -1.
    const auto normal = static_cast<std::uint16_t>(packed[3]);
    const float a = static_cast<float>(normal & 0xff) * kNormalStep;
    const float b = static_cast<float>(normal >> 8) * kNormalStep;
    return {{static_cast<float>(packed[0]) * 0.015625f, static_cast<float>(packed[1]) * 0.015625f,
             static_cast<float>(packed[2]) * 0.015625f},
            {std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)}};
}

// "models/x/head.md3" gives "models/x/head_default.skin". The last dot counts even inside a
// directory name, so "a.b/c" gives "a_default.skin".
std::optional<std::string> md3_skin_path(std::string_view model_path) {
    const std::size_t dot = model_path.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return std::string(model_path.substr(0, dot)) + "_default.skin";
}

Md3Skin parse_md3_skin(std::string_view text) {
    Md3Skin skin;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a further newline the rest becomes empty, which ends the loop after this last
        // line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = common::trim_unicode(line);
        if (line.empty() || line.starts_with("//")) continue;
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos) continue;
        const std::string_view surface = common::trim_unicode(line.substr(0, comma));
        // Only the first comma splits, so later ones stay in the shader name.
        const std::string_view shader = common::trim_unicode(line.substr(comma + 1));
        if (surface.empty() || shader.empty()) continue;
        // The surface name is lowered with the same function load_model uses for its lookup; the
        // two must stay alike or overrides stop matching. The shader name keeps its case.
        skin.insert_or_assign(common::unicode_lower(surface), std::string(shader));
    }
    return skin;
}

// Checks the counts against the data before reading, then copies out what can be drawn. Each early
// return leaves data empty but keeps the number of dropped triangles, which the caller adds to its
// warning.
Md3SurfaceBuild build_md3_surface(const model::Md3Surface& surface) {
    Md3SurfaceBuild out;
    const std::uint64_t vertices = surface.vertex_count;
    const std::uint64_t frames = surface.frame_count;
    if (vertices == 0 || frames == 0 || surface.triangles.empty()) return out;
    const auto packed = product(vertices, frames);
    // Both loops over the vertex data below rely on this test: 4 vertices in 3 frames need at
    // least 12 packed entries and 4 uvs. Longer arrays are accepted and their tails ignored.
    if (!packed || surface.xyz_normals.size() < *packed || surface.st.size() < vertices) return out;

    Md3SurfaceData data;
    data.vertex_count = vertices;
    data.frame_count = frames;
    data.indices.reserve(surface.triangles.size() * 3);
    for (const auto& triangle : surface.triangles) {
        // With 4 vertices the valid indices are 0 to 3, so 4 already drops the triangle. It goes
        // as a whole, which keeps the list a multiple of three.
        if (triangle[0] >= vertices || triangle[1] >= vertices || triangle[2] >= vertices) {
            ++out.dropped_triangles;
            continue;
        }
        data.indices.insert(data.indices.end(), triangle.begin(), triangle.end());
    }
    // A draw counts its indices in 32 bits.
    if (data.indices.empty() || data.indices.size() > std::numeric_limits<std::uint32_t>::max()) return out;
    data.frames.reserve(static_cast<std::size_t>(*packed));
    for (std::size_t i = 0; i < *packed; ++i)
        data.frames.push_back(decode_md3_vertex(surface.xyz_normals[i]));
    data.uvs.assign(surface.st.begin(), surface.st.begin() + static_cast<std::ptrdiff_t>(vertices));
    out.data = std::move(data);
    return out;
}

// Frame 7 of 3 becomes 2. A count of 0 gives 0 instead of wrapping round in the subtraction.
std::uint64_t clamp_md3_frame(std::uint64_t frame, std::uint64_t frame_count) {
    const std::uint64_t last = frame_count == 0 ? 0 : frame_count - 1;
    return std::min(frame, last);
}

float clamp_md3_blend(float lerp) {
    // Without this test +infinity would clamp to 1 and show frame_b; here it gives 0 and frame_a,
    // as NaN does.
    if (!std::isfinite(lerp)) return 0.0f;
    return std::fmin(std::fmax(lerp, 0.0f), 1.0f);
}

Md3ModelUniform md3_model_uniform(const Md3Instance& instance, bool view_model) {
    // The braces zero the struct, so the two unused lerp_pad values are uploaded as 0. The copies
    // below rely on glm storing a matrix as 16 consecutive floats, column by column.
    Md3ModelUniform u{};
    std::memcpy(u.model, glm::value_ptr(instance.transform), sizeof u.model);
    std::memcpy(u.colour, glm::value_ptr(instance.colour), sizeof u.colour);
    u.lerp_pad[0] = clamp_md3_blend(instance.lerp);
    u.lerp_pad[1] = view_model ? 1.0f : 0.0f;
    return u;
}

PipelineState md3_pipeline_state(gpu::TextureFormat format) {
    using gpu::VertexFormat;
    using F = gpu::BlendFactor;
    // Slots 0 and 1 read the two frames of one buffer at their offsets; slot 2 the uvs.
    const gpu::VertexBufferLayout frame_a{
        24, gpu::VertexStepMode::Vertex, {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1}}};
    // The same 24-byte vertex as frame_a, position at 0 and normal at 12, but fed to locations 2
    // and 3 so the shader sees both frames at once.
    const gpu::VertexBufferLayout frame_b{
        24, gpu::VertexStepMode::Vertex, {{VertexFormat::Float32x3, 0, 2}, {VertexFormat::Float32x3, 12, 3}}};
    const gpu::VertexBufferLayout uvs{8, gpu::VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 4}}};
    return {.buffers = {frame_a, frame_b, uvs},
            .target = {format,
                       gpu::BlendState{{F::SrcAlpha, F::OneMinusSrcAlpha}, {F::One, F::OneMinusSrcAlpha}}},
            .primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Cw, gpu::CullMode::Back},
            .depth = gpu::DepthState{.format = gpu::TextureFormat::Depth32Float,
                                     .write = true,
                                     .compare = gpu::CompareFunction::Less}};
}

Md3Renderer Md3Renderer::create(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
                                const PipelineProgram& program, gpu::TextureFormat format) {
    // Has to run before device is moved from below.
    BuiltPipeline built = build_pipeline(*device, program, md3_pipeline_state(format));
    Md3Renderer r;
    r.device = std::move(device);
    r.queue = std::move(queue);
    // Group 1 of the program the pipeline was built from, so that the slots' bind groups fit it.
    // at() throws if the program has fewer than two groups.
    r.model_bgl = program.groups.at(1);
    r.shader = std::move(built.shader);
    r.layout = std::move(built.layout);
    r.pipeline = std::move(built.pipeline);
    return r;
}

// The lowered path serves only as the cache key; files are read under the path as given. Spellings
// that differ in ASCII case share one entry, which keeps the path of whichever loaded first. A
// failure returns before the final emplace, so the next call tries again.
Result<std::shared_ptr<const Md3GpuModel>> Md3Renderer::load_model(const filesystem::Vfs& vfs,
                                                                   std::string_view path) {
    // 1.
    std::string key = common::ascii_lower(path);
    if (const auto found = models.find(key); found != models.end()) return found->second;
    // 2-3.
    auto bytes = vfs.read(path);
    if (!bytes) return common::EngineError::renderer(fmt::format("md3 read {}: {}", path, bytes.error()));
    KR_TRY(model::Md3Model parsed, model::parse_md3(bytes.value()));
    // 4.
    KR_DEBUG(kTarget, "md3: {} surfaces / {} frames / {} tags pour `{}`", parsed.surfaces.size(),
             parsed.frames.size(), parsed.tags_per_frame, path);
    // 5. An unreadable skin, or one that is not UTF-8, is no skin.
    std::optional<Md3Skin> skin;
    // Each condition that fails here leaves skin empty, and the surfaces then keep the shader
    // names stored in the model.
    if (const auto skin_path = md3_skin_path(path)) {
        if (auto skin_bytes = vfs.read(*skin_path)) {
            if (auto text = common::utf8_from_bytes(skin_bytes.value())) {
                Md3Skin entries = parse_md3_skin(text.value());
                if (!entries.empty()) {
                    KR_DEBUG(kTarget, "md3 skin: `{}` → {} entrée(s)", *skin_path, entries.size());
                    skin = std::move(entries);
                }
            }
        }
    }
    // 6.
    auto gpu_model = std::make_shared<Md3GpuModel>();
    std::uint64_t dropped = 0;
    for (const model::Md3Surface& surface : parsed.surfaces) {
        Md3SurfaceBuild build = build_md3_surface(surface);
        // Added before the surface can be skipped, so triangles of a surface that lost all of them
        // are counted too.
        dropped += build.dropped_triangles;
        if (!build.data) {
            KR_DEBUG(kTarget, "md3: surface `{}` sans rien à dessiner dans `{}`", surface.name, path);
            continue;
        }
        const Md3SurfaceData& data = *build.data;
        Md3GpuSurface out;
        // The model's first shader name is the default, possibly empty; a skin entry for the
        // surface replaces it.
        out.material_name = surface.shader_names.empty() ? std::string{} : surface.shader_names.front();
        if (skin) {
            if (const auto entry = skin->find(common::unicode_lower(surface.name)); entry != skin->end()) {
                out.material_name = entry->second;
                KR_DEBUG(kTarget, "md3 skin override: `{}` surf `{}` → `{}`", path, surface.name,
                         entry->second);
            }
        }
        // These are views into build's vectors, which must live until the three uploads below are
        // made.
        const auto frames = bytes_of_span(std::span(data.frames));
        const auto uvs = bytes_of_span(std::span(data.uvs));
        const auto indices = bytes_of_span(std::span(data.indices));
        out.frame_buffer = device->create_buffer_init(
            {.label = "md3-frames", .size = frames.size(), .usage = gpu::kBufferVertex}, frames);
        out.uv_buffer = device->create_buffer_init(
            {.label = "md3-uvs", .size = uvs.size(), .usage = gpu::kBufferVertex}, uvs);
        out.index_buffer = device->create_buffer_init(
            {.label = "md3-ibuf", .size = indices.size(), .usage = gpu::kBufferIndex}, indices);
        // The byte distance between frames: 100 vertices make 2400, so frame 3 starts at 7200.
        out.frame_stride = data.vertex_count * sizeof(Md3FrameVertex);
        out.frame_count = data.frame_count;
        out.vertex_count = data.vertex_count;
        out.index_count = data.indices.size();
        gpu_model->surfaces.push_back(std::move(out));
    }
    if (dropped > 0)
        KR_WARN(kTarget, "md3: {} triangles ignorés (indice au-delà des sommets de leur surface) dans `{}`",
                dropped, path);
    // 7.
    gpu_model->path = std::string(path);
    // parsed is moved only now, because the loop above still reads its surfaces.
    gpu_model->model = std::make_shared<const model::Md3Model>(std::move(parsed));
    std::shared_ptr<const Md3GpuModel> shared = std::move(gpu_model);
    // Instances hold the same shared pointer, so a queued model stays alive even if its entry here
    // goes.
    models.emplace(std::move(key), shared);
    return shared;
}

// Grows both vectors in step, so index i in one belongs to index i in the other. Existing slots
// are left as they are, and a count at or below the current size does nothing.
void Md3Renderer::ensure_uniform_slots(std::size_t count) {
    while (uniform_buffers.size() < count) {
        auto buffer = device->create_buffer({.label = "md3-uniform",
                                             .size = sizeof(Md3ModelUniform),
                                             .usage = gpu::kBufferUniform | gpu::kBufferCopyDst});
        // Made before the buffer is moved into its vector on the next line, since it needs the
        // pointer.
        uniform_bind_groups.push_back(device->create_bind_group("md3-uniform-bg", model_bgl, {{0, buffer}}));
        uniform_buffers.push_back(std::move(buffer));
    }
}

void Md3Renderer::draw_world(gpu::RenderPass& pass, MaterialCache& materials) {
    draw_list(pass, materials, world, 0, false);
}

void Md3Renderer::draw_overlay(gpu::RenderPass& pass, MaterialCache& materials) {
    // With 3 world instances, overlay instance 0 uses slot 3.
    draw_list(pass, materials, overlay, world.size(), true);
}

void Md3Renderer::draw_list(gpu::RenderPass& pass, MaterialCache& materials,
                            const std::vector<Md3Instance>& list, std::size_t first_slot, bool view_model) {
    if (list.empty()) return;
    // Queue writes act at once and the pass replays at submit: every instance of the frame, world
    // and overlay alike, needs a slot of its own.
    ensure_uniform_slots(world.size() + overlay.size());
    // Instances without a model are written too, which keeps the slot number equal to the list
    // position plus first_slot.
    for (std::size_t i = 0; i < list.size(); ++i)
        queue->write_buffer(*uniform_buffers[first_slot + i], 0,
                            common::bytes_of(md3_model_uniform(list[i], view_model)));
    draw_instances(pass, materials, list, first_slot);
}

void Md3Renderer::draw_instances(gpu::RenderPass& pass, MaterialCache& materials,
                                 const std::vector<Md3Instance>& list, std::size_t first_slot) {
    pass.set_pipeline(pipeline);
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Md3Instance& instance = list[k];
        // Skipping does not shift the slots of the instances after it, as the slot follows k.
        if (!instance.model) continue;  // the scene may append directly
        pass.set_bind_group(1, uniform_bind_groups[first_slot + k]);
        for (const Md3GpuSurface& surface : instance.model->surfaces) {
            pass.set_bind_group(2, materials.get(surface.material_name)->bind_group);
            // Clamped per surface, because frame counts are kept per surface and one may have
            // fewer than another.
            const std::uint64_t fa = clamp_md3_frame(instance.frame_a, surface.frame_count);
            const std::uint64_t fb = clamp_md3_frame(instance.frame_b, surface.frame_count);
            // Both slots bind the same buffer. With a stride of 2400, frames 2 and 3 are bound at
            // 4800 and 7200.
            pass.set_vertex_buffer(0, surface.frame_buffer, fa * surface.frame_stride);
            pass.set_vertex_buffer(1, surface.frame_buffer, fb * surface.frame_stride);
            pass.set_vertex_buffer(2, surface.uv_buffer);
            pass.set_index_buffer(surface.index_buffer);
            // The cast loses nothing: build_md3_surface gives no data for a surface with more
            // indices than 32 bits can count.
            pass.draw_indexed(static_cast<std::uint32_t>(surface.index_count));
        }
    }
}

}  // namespace kr::renderer
