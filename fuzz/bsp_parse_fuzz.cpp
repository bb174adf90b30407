// Map files from pk3s and downloads: the IBSP reader, the entity text it yields and the patch
// grids it describes, on arbitrary bytes. The entity parser also sees the raw input as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "bsp/bsp.hpp"
#include "bsp/entity.hpp"
#include "bsp/patch.hpp"
#include "common/text.hpp"

namespace {

void walk_entities(std::string_view text) {
    for (const auto& entity : kr::bsp::parse_entities(text)) {
        for (const auto& [key, value] : entity.pairs) {
            (void)kr::bsp::entity_vec3(entity, key);
            (void)value;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    walk_entities(std::string_view(reinterpret_cast<const char*>(data), size));

    auto parsed = kr::bsp::parse_bsp(bytes);
    if (!parsed) return 0;
    const kr::bsp::Bsp& bsp = parsed.value();
    if (!kr::common::is_valid_utf8(bsp.entity_text)) std::abort();
    if (!bsp.entity_text.empty() && bsp.entity_text.back() == '\0') std::abort();
    if (bsp.lightmaps.size() % kr::bsp::kLightmapPageBytes != 0) std::abort();
    walk_entities(bsp.entity_text);
    for (const auto& shader : bsp.shaders) (void)kr::bsp::BspShader::name_text(shader.name);

    // The reader leaves vertex ranges unchecked, as every consumer checks its own.
    for (const auto& surface : bsp.surfaces) {
        if (surface.surface_type != kr::bsp::kSurfacePatch) continue;
        if (surface.first_vert < 0 || surface.num_verts < 0) continue;
        const auto first = static_cast<std::size_t>(surface.first_vert);
        const auto count = static_cast<std::size_t>(surface.num_verts);
        if (first > bsp.draw_verts.size() || count > bsp.draw_verts.size() - first) continue;
        const auto mesh = kr::bsp::tessellate_patch(std::span(bsp.draw_verts).subspan(first, count),
                                                    surface.patch_width, surface.patch_height, 4);
        if (!mesh) continue;
        for (std::uint32_t index : mesh->indices) {
            if (index >= mesh->vertices.size()) std::abort();
        }
    }
    return 0;
}
