#include "bsp/patch.hpp"

namespace kr::bsp {

std::optional<PatchMesh> tessellate_patch(std::span<const DrawVert>, std::int32_t, std::int32_t,
                                          std::uint32_t) {
    return std::nullopt;
}

}  // namespace kr::bsp
