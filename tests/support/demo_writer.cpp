/*
 * Builds a demo file in memory: magic and version once, then for each entry its time, message
 * length and message bytes, in the order given and without checking them.
 */
#include "support/demo_writer.hpp"

#include "common/bytes.hpp"

namespace kr::testsupport {

std::vector<std::uint8_t> demo_bytes(const std::vector<DemoEntry>& entries) {
    std::vector<std::uint8_t> out{'K', 'R', 'R', 'D'};
    common::append_le<std::uint32_t>(out, 1);
    for (const auto& entry : entries) {
        common::append_le<std::uint32_t>(out, entry.elapsed_ms);
        common::append_le<std::uint32_t>(out, static_cast<std::uint32_t>(entry.message.size()));
        out.insert(out.end(), entry.message.begin(), entry.message.end());
    }
    return out;
}

}  // namespace kr::testsupport
