// The cost of a log event the filter drops, against one written to a null sink, and against a
// raw fwrite of the same line.
#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include "common/log.hpp"

namespace {

// Times a log event below the level limit, one that passes it and ends in a null sink, and a plain
// formatted write to the null device. The two logging benchmarks call this setup before their
// loops; the static flag makes it take effect once, since the library may enter a benchmark
// function several times while it looks for an iteration count, and each pass would add another
// sink.
void use_null_sink() {
    static bool done = false;
    if (done) return;
    done = true;
    kr::common::LogDirectives directives;
    directives.default_level = kr::common::LogLevel::Info;
    kr::common::set_log_directives(directives);
    kr::common::add_log_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
}

void BM_FilteredDebugEvent(benchmark::State& state) {
    use_null_sink();
    int frame = 0;
    for (auto _ : state) {
        KR_DEBUG("kr::app", "frame {} took {} ms", frame, 16.6);
        benchmark::DoNotOptimize(++frame);
    }
}
BENCHMARK(BM_FilteredDebugEvent);

void BM_EmittedInfoEventToNullSink(benchmark::State& state) {
    use_null_sink();
    int frame = 0;
    for (auto _ : state) {
        KR_INFO("kr::app", "frame {} took {} ms", frame, 16.6);
        benchmark::DoNotOptimize(++frame);
    }
}
BENCHMARK(BM_EmittedInfoEventToNullSink);

void BM_RawFwriteOfTheSameLine(benchmark::State& state) {
    std::FILE* null_file = std::fopen("/dev/null", "w");
    int frame = 0;
    for (auto _ : state) {
        std::fprintf(null_file, "2026-01-01T00:00:00.000000Z info  kr::app: frame %d took %g ms\n", frame, 16.6);
        // Flushing pushes each line out by itself; otherwise stdio would gather many lines in its
        // buffer and the cost of the write would be spread over them.
        std::fflush(null_file);
        benchmark::DoNotOptimize(++frame);
    }
    std::fclose(null_file);
}
BENCHMARK(BM_RawFwriteOfTheSameLine);

}  // namespace
