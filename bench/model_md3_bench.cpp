// MD3 parsing of a ~3 MB model against a memcpy of the same bytes, and lerp_tag per call.
#include <cstring>

#include <benchmark/benchmark.h>

#include "model/md3.hpp"
#include "support/md3_writer.hpp"

namespace {

// Compares parsing an MD3 model with copying its bytes, and times tag interpolation on the parsed
// result. The model is generated once and shared: four surfaces of 1000 vertices over 100 frames,
// at 8 bytes a vertex about 3.2 MB, plus three tags for each frame, listed frame by frame.
const std::vector<std::uint8_t>& big_model() {
    static const std::vector<std::uint8_t> bytes = [] {
        kr::testsupport::Md3Spec spec;
        spec.frames.assign(100, kr::testsupport::Md3FrameSpec{});
        spec.tags_per_frame = 3;
        for (int f = 0; f < 100; ++f) {
            spec.tags.push_back({"tag_torso"});
            spec.tags.push_back({"tag_head"});
            spec.tags.push_back({"tag_weapon"});
        }
        kr::testsupport::Md3SurfaceSpec s;
        s.frames = 100;
        s.st.assign(1000, {0.5f, 0.5f});
        s.triangles.assign(1500, {0, 1, 2});
        for (int i = 0; i < 4; ++i) spec.surfaces.push_back(s);
        return kr::testsupport::write_md3(spec);
    }();
    return bytes;
}

void BM_ParseMd3(benchmark::State& state) {
    const auto& bytes = big_model();
    for (auto _ : state) benchmark::DoNotOptimize(kr::model::parse_md3(bytes));
    // Counts input bytes, as the memcpy benchmark does, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseMd3)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
    const auto& bytes = big_model();
    // Allocated once outside the loop, so the copy alone is timed and not the allocation.
    std::vector<std::uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemcpyOfTheSameBytes)->Unit(benchmark::kMicrosecond);

void BM_LerpTag(benchmark::State& state) {
    const auto model = kr::model::parse_md3(big_model()).value();
    std::uint64_t frame = 0;
    for (auto _ : state) {
        // Walks neighbouring frame pairs and wraps within the model's 100 frames: 98 gives (98,
        // 99) and 99 gives (99, 0).
        benchmark::DoNotOptimize(model.lerp_tag(frame % 100, (frame + 1) % 100, 0.3f, "tag_weapon"));
        ++frame;
    }
}
BENCHMARK(BM_LerpTag);

}  // namespace
