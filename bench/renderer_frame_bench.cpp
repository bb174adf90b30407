// One placeholder frame (acquire, clear, present blit, swap) at two window sizes. Needs a
// display; under Xvfb with Mesa's software GL it measures the fixed per-frame cost.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "common/log.hpp"
#include "renderer/renderer.hpp"

namespace {

void BM_ClearAndPresent(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display");
        return;
    }
    kr::common::init_logging();
    kr::gpu::InstanceOptions options;
    options.debug = false;
    auto window = kr::gpu::Window::create(
        {.title = "bench", .width = state.range(0), .height = state.range(1), .hidden = true}, options);
    if (!window) {
        state.SkipWithError("no window");
        return;
    }
    auto renderer = kr::renderer::Renderer::create(window.value(), options);
    if (!renderer) {
        state.SkipWithError("no renderer");
        return;
    }
    kr::renderer::Renderer& r = renderer.value();
    r.resize(static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)));
    float t = 0.0f;
    for (auto _ : state) {
        auto result = r.render(t);
        benchmark::DoNotOptimize(result);
        t += 0.016f;
    }
    r.device->wait_idle();
}
BENCHMARK(BM_ClearAndPresent)->Args({64, 48})->Args({1280, 720})->Unit(benchmark::kMicrosecond);

}  // namespace
