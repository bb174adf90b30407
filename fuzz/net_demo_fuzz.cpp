// The demo reader on arbitrary bytes: records never run past the data, nor past the caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/demo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto demo = kr::net::parse_demo("fuzz", std::vector<std::uint8_t>(data, data + size));
    if (demo) {
        std::size_t total = 8;
        for (const auto& r : demo.value().records) {
            if (r.payload.size() > kr::net::kMaxDemoRecord) std::abort();
            total += 8 + r.payload.size();
        }
        if (total > size || demo.value().records.size() > kr::net::kMaxDemoRecords) std::abort();
    }
    return 0;
}
