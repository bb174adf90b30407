// Demo playback on an arbitrary file: every loaded record falls due through the playback step,
// one frame per record time and a last one past the end. Nothing crashes; each frame hands on
// at most one state with at most 256 events and leaves nothing queued; the end is reached.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/app/app.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto loaded = kr::net::parse_demo("fuzz", std::vector<std::uint8_t>(data, data + size));
    if (!loaded) return 0;
    kr::engine::net_mode::DemoPlayback demo;
    demo.records = std::move(loaded.value().records);
    demo.bytes = std::move(loaded.value().bytes);

    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const auto frame = [&](std::uint32_t at_ms) {
        demo.frame(start + std::chrono::milliseconds(at_ms));
        const auto handed = demo.take_snapshot();
        if (!demo.queue.empty()) std::abort();
        if (handed && handed->events.size() > kr::engine::net_mode::DemoPlayback::kMaxEvents) std::abort();
    };
    frame(0);  // the clock starts here
    for (const auto& record : demo.records) frame(record.elapsed_ms);
    frame(0xFFFFFFFFu);
    frame(0xFFFFFFFFu);
    if (demo.cursor != demo.records.size() || !demo.end_reported) std::abort();
    return 0;
}
