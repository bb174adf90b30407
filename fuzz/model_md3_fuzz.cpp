// parse_md3 on arbitrary bytes; a parsed model's tags are looked up too.
#include <cstddef>
#include <cstdint>

#include "model/md3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto model = kr::model::parse_md3(std::span(data, size));
    if (model) {
        (void)model.value().lerp_tag(0, 1, 0.5f, "tag_torso");
        (void)model.value().lerp_tag(~std::uint64_t{0}, 0, 2.0f, "tag_head");
    }
    return 0;
}
