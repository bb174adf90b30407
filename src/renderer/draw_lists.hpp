#pragma once
// The world's draw lists by blend mode, resolved once per upload or attach_materials rather than
// every frame: each drawn range becomes (material, first index, count) in the list of its
// material's blend mode, in range order, and neighbours of one material with contiguous indices
// share one draw. The sun shadow pass draws the Opaque ranges as merged index spans (depth only,
// so their order does not matter).
//
// Left out: sky ranges (the map's sky flag or a sky definition), which would hide the sky, and
// ranges whose definition has fog parameters and no stage, which only bound a fog volume.
#include <array>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "renderer/material.hpp"
#include "renderer/world_mesh.hpp"

namespace kr::renderer {

struct MaterialDraw {
    std::shared_ptr<const GpuMaterial> material;
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
};

struct WorldDrawLists {
    std::array<std::vector<MaterialDraw>, kBlendModeCount> by_mode;  // indexed by BlendMode
    std::vector<IndexSpan> shadow_spans;                             // the Opaque ranges

    const std::vector<MaterialDraw>& list(BlendMode mode) const {
        return by_mode[static_cast<std::size_t>(mode)];
    }
};

// Whether a range is world geometry to draw with a material.
bool is_material_drawn(const DrawRange& range, const ShaderRegistry& registry);

using MaterialLookup = std::function<std::shared_ptr<const GpuMaterial>(std::string_view name)>;
WorldDrawLists build_world_draw_lists(const std::vector<DrawRange>& ranges, const ShaderRegistry& registry,
                                      const MaterialLookup& material_of);

}  // namespace kr::renderer
