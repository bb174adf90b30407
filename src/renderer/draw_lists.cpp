/*
 * Turns the map's ranges into draws: each range that passes the filter has its material looked up,
 * then joins or follows the last draw of that material's blend mode.
 */
#include "renderer/draw_lists.hpp"

namespace kr::renderer {

bool is_material_drawn(const DrawRange& range, const ShaderRegistry& registry) {
    if (range.sky || range.index_count == 0) return false;
    const shader::ShaderDef* def = find_shader(registry, range.material);
    // A material without a definition is still drawn; only a definition can rule it out here.
    if (!def) return true;
    return !def->is_sky && !(def->fog && def->stages.empty());
}

WorldDrawLists build_world_draw_lists(const std::vector<DrawRange>& ranges, const ShaderRegistry& registry,
                                      const MaterialLookup& material_of) {
    WorldDrawLists out;
    for (const DrawRange& range : ranges) {
        if (!is_material_drawn(range, registry)) continue;
        std::shared_ptr<const GpuMaterial> material = material_of(range.material);
        if (!material) continue;
        // Copied out because the push_back below moves from `material`, while the shadow test
        // still needs the mode.
        const BlendMode mode = material->blend;
        std::vector<MaterialDraw>& list = out.by_mode[static_cast<std::size_t>(mode)];
        // Only the last draw of this mode is compared, which keeps range order.
        if (!list.empty() && list.back().material == material &&
            list.back().first_index + list.back().index_count == range.first_index)
            list.back().index_count += range.index_count;
        else
            list.push_back({std::move(material), range.first_index, range.index_count});
        if (mode == BlendMode::Opaque) append_span(out.shadow_spans, range.first_index, range.index_count);
    }
    return out;
}

}  // namespace kr::renderer
