// Map files from pk3s and downloads, through the reader into the renderer's world mesh and
// lightmap layers: whatever the surfaces claim, every index stays inside the vertex list, every
// range inside the index list, and the output stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "bsp/bsp.hpp"
#include "renderer/world_mesh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = kr::bsp::parse_bsp(std::span(data, size));
    if (!parsed) return 0;
    const kr::bsp::Bsp& bsp = parsed.value();

    const kr::renderer::WorldMeshData mesh = kr::renderer::build_world_mesh(bsp);
    if (mesh.vertices.size() > kr::renderer::max_world_vertices(bsp.draw_verts.size())) std::abort();
    if (mesh.indices.size() > 6 * kr::renderer::max_world_vertices(bsp.draw_verts.size())) std::abort();
    for (std::uint32_t index : mesh.indices)
        if (index >= mesh.vertices.size()) std::abort();
    for (const auto& range : mesh.ranges)
        if (std::uint64_t{range.first_index} + range.index_count > mesh.indices.size()) std::abort();
    for (const auto& vertex : mesh.vertices)
        if (vertex.lightmap_layer > mesh.white_layer) std::abort();
    if (mesh.flares.size() > kr::renderer::kMaxMapFlares) std::abort();
    for (const auto& span : kr::renderer::drawn_spans(mesh.ranges))
        if (std::uint64_t{span.first} + span.count > mesh.indices.size()) std::abort();

    const kr::renderer::LightmapLayers layers = kr::renderer::build_lightmap_layers(bsp);
    if (layers.texels.size() != (std::size_t{layers.pages} + 1) * kr::renderer::kLightmapLayerBytes)
        std::abort();
    return 0;
}
