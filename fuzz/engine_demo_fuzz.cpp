// Demo playback on an arbitrary file, into a windowless App in demo mode: every loaded record
// falls due through the playback step, one frame per record time and two past the end, and each
// frame's state goes through the snapshot application. Nothing crashes; each frame hands on at
// most one state with at most 256 events and keeps none; the end is reached; the
// feeds stay within their sizes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/app/app.hpp"

namespace {

using kr::engine::net_mode::DemoPlayback;

kr::engine::App& demo_app() {
    static const auto app = [] {
        auto made = std::make_unique<kr::engine::App>(
            std::make_shared<kr::filesystem::Vfs>(), 640, 480, std::nullopt, kr::engine::net_request::Solo{},
            false, 0, false, std::nullopt, std::nullopt,
            [](const char*) { return std::optional<std::string>(); });
        made->net_mode = DemoPlayback{};
        return made;
    }();
    return *app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto loaded = kr::net::parse_demo("fuzz", std::vector<std::uint8_t>(data, data + size));
    if (!loaded) return 0;
    DemoPlayback demo;
    demo.records = std::move(loaded.value().records);
    demo.bytes = std::move(loaded.value().bytes);

    kr::engine::App& app = demo_app();
    // What the application appends and only the scene would expire.
    app.recent_explosions.clear();
    app.flashes.clear();

    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const auto frame = [&](std::uint32_t at_ms) {
        demo.frame(start + std::chrono::milliseconds(at_ms));
        auto handed = demo.take_snapshot();
        if (demo.due) std::abort();
        if (!handed) return;
        if (handed->events.size() > DemoPlayback::kMaxEvents) std::abort();
        app.apply_snapshot(std::move(*handed), {});
    };
    frame(0);  // the clock starts here
    for (const auto& record : demo.records) frame(record.elapsed_ms);
    frame(0xFFFFFFFFu);
    frame(0xFFFFFFFFu);
    if (demo.cursor != demo.records.size() || !demo.end_reported) std::abort();
    if (app.kill_feed.size() > kr::engine::kKillFeedSize) std::abort();
    return 0;
}
