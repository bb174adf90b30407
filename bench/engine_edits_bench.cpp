// The edits file's text for 10,000 props: writing it and reading it back, against the float
// conversions of their 50,000 numbers alone (std::to_chars then std::from_chars). The text path
// should stay within twice the conversions.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/level/edits.hpp"

namespace {

// Times a round trip of placed props through the edits text, and a bare round trip of the same
// numbers through the standard conversions. Both benchmarks build their props from one fixed seed,
// so they handle identical values. The second flattens them to five floats per prop before timing,
// which leaves names, alignment and line parsing out of its loop.
constexpr std::size_t kProps = 10000;

std::vector<kr::engine::PlacedProp> props() {
    std::vector<kr::engine::PlacedProp> out;
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // Keeps the top 24 bits, which a float holds exactly, and scales them to a fraction from 0
        // to just under 1.
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (std::size_t i = 0; i < kProps; ++i) {
        kr::engine::PlacedProp p;
        p.name = i % 2 == 0 ? "rock" : "statue_femme";
        // Braces evaluate their entries from left to right, so the draws always go to x, y and z
        // in that order. The first two range from -4000 to 4000, the height from 0 to 600.
        p.position = {next() * 8000.0f - 4000.0f, next() * 8000.0f - 4000.0f, next() * 600.0f};
        p.scale = 0.5f + next() * 3.0f;
        p.yaw = next() * 6.2831855f;
        p.align = i % 3 == 0 ? 1 : 0;
        out.push_back(p);
    }
    return out;
}

void BM_EditsSaveAndLoad(benchmark::State& state) {
    const auto placed = props();
    for (auto _ : state) {
        const std::string text = kr::engine::format_edits(placed);
        const auto lines = kr::engine::parse_edits_text(text);
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProps));
}
BENCHMARK(BM_EditsSaveAndLoad)->Unit(benchmark::kMillisecond);

void BM_NumbersAlone(benchmark::State& state) {
    const auto placed = props();
    std::vector<float> numbers;
    for (const auto& p : placed)
        numbers.insert(numbers.end(), {p.position.x, p.position.y, p.position.z, p.scale, p.yaw});
    // Allows 48 characters per number on average; the numbers are written back to back into this
    // one buffer.
    std::vector<char> buffer(numbers.size() * 48);
    std::vector<float> back(numbers.size());
    for (auto _ : state) {
        char* at = buffer.data();
        std::vector<std::pair<const char*, const char*>> spans;
        spans.reserve(numbers.size());
        for (const float v : numbers) {
            // With no precision given, to_chars writes the shortest digits that read back as the
            // same float. It adds no terminator or separator, so each span must record where its
            // number ends.
            const auto r = std::to_chars(at, buffer.data() + buffer.size(), v, std::chars_format::fixed);
            spans.emplace_back(at, r.ptr);
            at = r.ptr;
        }
        for (std::size_t i = 0; i < spans.size(); ++i)
            std::from_chars(spans[i].first, spans[i].second, back[i]);
        benchmark::DoNotOptimize(back.data());
    }
    // Counts props, not single numbers, so the rate compares directly with that of the full text
    // path.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProps));
}
BENCHMARK(BM_NumbersAlone)->Unit(benchmark::kMillisecond);

}  // namespace
