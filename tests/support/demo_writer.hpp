#pragma once
// Demo files for the playback tests: the header, then each record as given.
#include <cstdint>
#include <vector>

namespace kr::testsupport {

struct DemoEntry {
    std::uint32_t elapsed_ms = 0;
    std::vector<std::uint8_t> message;
};

std::vector<std::uint8_t> demo_bytes(const std::vector<DemoEntry>& entries);

}  // namespace kr::testsupport
