// The edits file's text on arbitrary bytes, as load_edits reads it: only valid UTF-8 reaches
// the parser. Nothing may crash; every line read has a name without white space and finite
// numbers, and writing the props back then reading that text gives the same lines.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "engine/level/edits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!kr::common::is_valid_utf8(text)) return 0;
    const std::vector<kr::engine::EditsLine> lines = kr::engine::parse_edits_text(text);
    std::vector<kr::engine::PlacedProp> props;
    for (const kr::engine::EditsLine& line : lines) {
        if (line.name.empty() || line.name.starts_with('#')) std::abort();
        for (const float v : {line.position.x, line.position.y, line.position.z, line.scale, line.yaw}) {
            if (!std::isfinite(v)) std::abort();
        }
        kr::engine::PlacedProp prop;
        prop.name = line.name;
        prop.position = line.position;
        prop.scale = line.scale;
        prop.yaw = line.yaw;
        prop.align = line.align != 0 ? 1 : 0;
        props.push_back(prop);
    }
    const std::vector<kr::engine::EditsLine> again =
        kr::engine::parse_edits_text(kr::engine::format_edits(props));
    if (again.size() != lines.size()) std::abort();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        kr::engine::EditsLine want = lines[i];
        want.align = want.align != 0 ? 1 : 0;
        if (!(again[i] == want)) std::abort();
    }
    return 0;
}
