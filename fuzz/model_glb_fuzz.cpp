// Any bytes given as a GLB must give a model or a GlbError, never a crash, a hang, an
// unbounded allocation, a file read, or an index past the vertices.
#include <cstddef>
#include <cstdint>
#include <span>

#include "model/glb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto model = kr::model::load_glb(std::span<const std::uint8_t>(data, size));
    if (model) {
        for (std::uint32_t index : model.value().indices) {
            if (index >= model.value().vertices.size()) __builtin_trap();
        }
        if (model.value().indices.size() % 3 != 0) __builtin_trap();
    }
    return 0;
}
