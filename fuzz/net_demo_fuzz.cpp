// The demo reader on arbitrary bytes: records never run past the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/demo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto records = kr::net::parse_demo("fuzz", std::span(data, size));
    if (records) {
        std::size_t total = 8;
        for (const auto& r : records.value()) total += 8 + r.payload.size();
        if (total > size) std::abort();
    }
    return 0;
}
