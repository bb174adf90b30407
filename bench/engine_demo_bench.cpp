// Loading a 64 MiB demo of 4 KiB records against reading the same file into memory: the
// records only point into the file's bytes, so loading should cost little more than the read.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/file.hpp"
#include "common/log.hpp"
#include "net/demo.hpp"
#include "support/demo_writer.hpp"
#include "support/temp_tree.hpp"

namespace {

struct DemoFile {
    kr::testsupport::TempTree tree;
    std::filesystem::path path;

    DemoFile() {
        std::vector<kr::testsupport::DemoEntry> entries;
        const std::size_t count = (std::size_t{64} << 20) / (4096 + 8);
        for (std::size_t i = 0; i < count; ++i)
            entries.push_back({static_cast<std::uint32_t>(i * 50), std::vector<std::uint8_t>(4096, 2)});
        path = tree.write("big.krrdm", kr::testsupport::demo_bytes(entries));
    }
};

const DemoFile& demo_file() {
    static const DemoFile file;
    return file;
}

void BM_ReadFileIntoMemory(benchmark::State& state) {
    const auto& file = demo_file();
    for (auto _ : state) benchmark::DoNotOptimize(kr::common::read_regular_file(file.path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(file.path)));
}
BENCHMARK(BM_ReadFileIntoMemory)->Unit(benchmark::kMillisecond);

void BM_LoadDemo(benchmark::State& state) {
    const auto& file = demo_file();
    for (auto _ : state) benchmark::DoNotOptimize(kr::net::read_demo_file(file.path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(file.path)));
}
BENCHMARK(BM_LoadDemo)->Unit(benchmark::kMillisecond);

}  // namespace
