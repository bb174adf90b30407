// Renderer::upload_bsp: the world mesh and the lightmaps of a parsed map, sent to the GPU.
#include "common/bytes.hpp"
#include "common/log.hpp"
#include "renderer/renderer.hpp"

namespace kr::renderer {

namespace {
constexpr std::string_view kTarget = "kr_renderer";
}  // namespace

Result<void> Renderer::upload_bsp(const bsp::Bsp& bsp) {
    gpu::Device& d = *device;

    // 1. The lightmap array.
    const LightmapLayers layers = build_lightmap_layers(bsp);
    LightmapArray lightmaps;
    lightmaps.layer_count = layers.pages + 1;
    lightmaps.white_layer = layers.white_layer;
    lightmaps.texture = d.create_texture({.label = "lightmap-array",
                                          .width = kLightmapSize,
                                          .height = kLightmapSize,
                                          .layers = lightmaps.layer_count,
                                          .format = gpu::TextureFormat::Rgba8Unorm,
                                          .usage = gpu::kTextureCopyDst | gpu::kTextureBinding});
    // Every layer in one write: the layers lie one after another in `texels`.
    queue->write_texture({lightmaps.texture, 0, 0, 0, 0}, layers.texels,
                         {.offset = 0, .bytes_per_row = kLightmapSize * 4, .rows_per_image = kLightmapSize},
                         {kLightmapSize, kLightmapSize, lightmaps.layer_count});
    lightmaps.view = lightmaps.texture->create_view(
        {.label = "lightmap-array-view", .dimension = gpu::ViewDimension::D2Array});
    lightmaps.sampler = d.create_sampler({.label = "lightmap-sampler"});

    // 2. The world mesh.
    WorldMeshData data = build_world_mesh(bsp);
    WorldMesh mesh;
    mesh.vertex_buffer =
        d.create_buffer_init({.label = "bsp-vertex-buffer", .usage = gpu::kBufferVertex},
                             common::bytes_of_span(std::span<const WorldVertex>(data.vertices)));
    mesh.index_buffer =
        d.create_buffer_init({.label = "bsp-index-buffer", .usage = gpu::kBufferIndex},
                             common::bytes_of_span(std::span<const std::uint32_t>(data.indices)));
    mesh.vertex_count = static_cast<std::uint32_t>(data.vertices.size());
    mesh.index_count = static_cast<std::uint32_t>(data.indices.size());
    mesh.triangle_count = mesh.index_count / 3;
    mesh.draw_range_count = static_cast<std::uint32_t>(data.ranges.size());
    mesh.ranges = std::move(data.ranges);
    mesh.lightmap_spans = drawn_spans(mesh.ranges);

    // 3.
    KR_DEBUG(kTarget, "renderer: upload BSP ({} verts, {} tris, {} draws, {} lightmap layers)",
             mesh.vertex_count, mesh.triangle_count, mesh.draw_range_count, lightmaps.layer_count);

    // 4. Each replaces the previous map's.
    lightmap_bg =
        d.create_bind_group("lightmap-bg", lightmap_bgl, {{0, lightmaps.view}, {1, lightmaps.sampler}});
    lightmap_array = std::move(lightmaps);
    world_mesh = std::move(mesh);

    // Every range's material, resolved now rather than in a frame.
    build_world_lists();

    // 5. The fog volumes, with fog parameters once materials are attached.
    fog_volumes = build_fog_volumes(bsp, shader_registry());
    // 6. The old map's decals, particles and lights go.
    decals.clear();
    dlights.clear_all();
    particles.clear();
    // 7. A BSP map never shows the terrain of an earlier level.
    terrain.reset();

    // 8.
    flares.set_map_flares(data.flares);
    return kr::ok();
}

}  // namespace kr::renderer
