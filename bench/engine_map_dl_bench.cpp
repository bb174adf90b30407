// The map downloader's in-memory checks of a 64 MiB pk3 (a small map, the rest stored members)
// with the row's SHA-256, against the SHA-256 of the same bytes alone: the magic, the ZIP parse
// and the map search should add little to the digest.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/net/map_download.hpp"
#include "support/pk3_writer.hpp"

namespace {

using kr::testsupport::Pk3Compression;
using kr::testsupport::Pk3Writer;

constexpr std::size_t kMember = 1 << 20;

std::vector<std::uint8_t> noise(std::uint32_t seed, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : out) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

struct BigPk3 {
    std::vector<std::uint8_t> bytes;
    std::string sha256;

    BigPk3() {
        Pk3Writer writer;
        writer.add("maps/bench.bsp", std::string("IBSP\x2e\0\0\0", 8) + std::string(4096, 'm'));
        for (std::uint32_t i = 0; i < 63; ++i) {
            writer.add("textures/big/t" + std::to_string(i) + ".tga", noise(i, kMember),
                       Pk3Compression::Stored);
        }
        bytes = writer.bytes();
        sha256 = kr::engine::sha256_hex(bytes);
    }
};

const BigPk3& big_pk3() {
    static const BigPk3 pk3;
    return pk3;
}

void BM_ValidatePk3WithSha256(benchmark::State& state) {
    const BigPk3& pk3 = big_pk3();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::uint8_t> body = pk3.bytes;  // the download's buffer, moved in below
        state.ResumeTiming();
        if (!kr::engine::verify_body(body, pk3.sha256)) std::abort();
        auto archive = kr::engine::open_map_archive(std::move(body), "bench.pk3");
        if (!archive) std::abort();
        state.PauseTiming();
        archive.value().reset();  // frees the body outside the timing
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pk3.bytes.size()));
}
BENCHMARK(BM_ValidatePk3WithSha256)->Unit(benchmark::kMillisecond);

void BM_Sha256Alone(benchmark::State& state) {
    const BigPk3& pk3 = big_pk3();
    for (auto _ : state) benchmark::DoNotOptimize(kr::engine::sha256_hex(pk3.bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pk3.bytes.size()));
}
BENCHMARK(BM_Sha256Alone)->Unit(benchmark::kMillisecond);

}  // namespace
