// Texture decode speed per format: through the image cache (a cold cache each time, so every
// load reads and decodes), through decode_image, and with the bare library call on the same
// bytes (libspng, libjpeg-turbo; TGA is our own code); decode_image should add about nothing.
// Also a cache hit, and the cold load of one map's textures named without extension.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spng.h>
#include <turbojpeg.h>

#include "filesystem/vfs.hpp"
#include "image/image_cache.hpp"
#include "support/image_writer.hpp"
#include "support/temp_tree.hpp"

namespace {

using kr::image::ImageFormat;

// Times texture loading by three routes over the same 1024 x 1024 picture, so that the cost of
// each layer shows as a difference. A fixture built once encodes the picture into four samples,
// keeps the encoded bytes in memory and writes the same bytes to a temporary tree mounted as a
// Vfs. The cache benchmarks read that tree by name, while the decoder and library ones take the
// bytes from memory. Benchmark arguments are indexes into the sample list, so its order matters.
constexpr std::uint32_t kSide = 1024;

struct Sample {
    // File name below textures/ and also the benchmark's label; the pointer is not owned, which is
    // fine for the string literals used here.
    const char* file;
    ImageFormat format;
    std::vector<std::uint8_t> bytes;
};

// Photos-like content: smooth gradients with a little texture, so PNG and RLE are not trivial.
std::vector<std::uint8_t> picture(std::uint32_t side) {
    std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4);
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            std::uint8_t* p = &pixels[(std::size_t{y} * side + x) * 4];
            // At side 1024, x / 4 runs from 0 to 255 and just fills the byte; at side 256 it
            // reaches 63.
            p[0] = static_cast<std::uint8_t>(x / 4);
            // The added 0 to 4 breaks up the gradient and can pass 255, where the cast wraps: x =
            // 0, y = 1023 gives 255 + 4 = 259, stored as 3.
            p[1] = static_cast<std::uint8_t>(y / 4 + ((x * 7 + y * 3) % 5));
            p[2] = static_cast<std::uint8_t>((x + y) / 8);
            p[3] = 255;
        }
    }
    return pixels;
}

struct Fixture {
    // Declared before vfs so that it is destroyed after it: the mount refers to a path in this
    // tree.
    kr::testsupport::TempTree tree;
    std::shared_ptr<const kr::filesystem::Vfs> vfs;
    std::vector<Sample> samples;

    Fixture() {
        const auto pixels = picture(kSide);
        // The push order fixes the benchmark arguments: 0 is PNG, 1 JPEG, 2 plain TGA and 3
        // run-length TGA.
        samples.push_back(
            {"pic_png.png", ImageFormat::Png, kr::testsupport::write_png(kSide, kSide, pixels)});
        samples.push_back(
            {"pic_jpg.jpg", ImageFormat::Jpeg, kr::testsupport::write_jpeg(kSide, kSide, pixels, 90)});
        samples.push_back(
            {"pic_tga.tga", ImageFormat::Tga, kr::testsupport::write_tga(kSide, kSide, pixels)});
        samples.push_back({"pic_rle.tga", ImageFormat::Tga,
                           kr::testsupport::write_tga(kSide, kSide, pixels, {.rle = true})});
        for (const auto& sample : samples)
            tree.write(std::string("basekr/textures/") + sample.file, sample.bytes);
        // One map's worth of small textures, named without extension: half TGA, half PNG (which
        // first misses .tga and .jpg).
        const auto small = picture(256);
        // Even numbers become TGA and odd ones PNG, 32 of each: t0.tga, t1.png and so on.
        // BM_ColdMapTextures rebuilds these 64 names, so count and pattern must change together.
        for (int i = 0; i < 64; ++i) {
            const auto name = fmt::format("basekr/textures/map/t{}", i);
            if (i % 2 == 0) {
                tree.write(name + ".tga", kr::testsupport::write_tga(256, 256, small));
            } else {
                tree.write(name + ".png", kr::testsupport::write_png(256, 256, small));
            }
        }
        auto mounted = std::make_shared<kr::filesystem::Vfs>();
        if (!mounted->mount(tree.path("basekr"))) std::abort();
        vfs = mounted;
    }
};

const Fixture& fixture() {
    // Built on the first call and kept until the program exits, so the encoding and file writing
    // happen once per run.
    static const Fixture f;
    return f;
}

void set_rate(benchmark::State& state) {
    // Counts decoded RGBA bytes, not file bytes, so formats that compress differently compare
    // directly: one iteration is 1024 * 1024 * 4 = 4,194,304 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide * 4);
}

void BM_ThroughColdCache(benchmark::State& state) {
    const auto& sample = fixture().samples[std::size_t(state.range(0))];
    state.SetLabel(sample.file);
    const std::string name = std::string("textures/") + sample.file;
    for (auto _ : state) {
        // Constructed inside the loop so that no image survives from the previous iteration; its
        // construction and destruction are therefore timed too.
        kr::image::ImageCache cache(fixture().vfs);
        benchmark::DoNotOptimize(cache.load(name));
    }
    set_rate(state);
}

void BM_DecodeImage(benchmark::State& state) {
    const auto& sample = fixture().samples[std::size_t(state.range(0))];
    state.SetLabel(sample.file);
    for (auto _ : state) benchmark::DoNotOptimize(kr::image::decode_image(sample.bytes, sample.format));
    set_rate(state);
}

// The library's own calls into a fresh, uninitialised buffer of the image's size.
void BM_LibraryAlone(benchmark::State& state) {
    const auto& sample = fixture().samples[std::size_t(state.range(0))];
    state.SetLabel(sample.file);
    for (auto _ : state) {
        if (sample.format == ImageFormat::Png) {
            spng_ctx* ctx = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);  // as decode_image does
            spng_set_png_buffer(ctx, sample.bytes.data(), sample.bytes.size());
            std::size_t size = 0;
            spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
            // new[] without an initialiser leaves the bytes unset; a vector would first zero 4 MiB
            // and add that to the library's time.
            std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[size]);
            benchmark::DoNotOptimize(
                spng_decode_image(ctx, pixels.get(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS));
            spng_ctx_free(ctx);
        } else {
            tjhandle jpeg = tjInitDecompress();
            int width = 0, height = 0, subsampling = 0, colours = 0;
            tjDecompressHeader3(jpeg, sample.bytes.data(), sample.bytes.size(), &width, &height, &subsampling,
                                &colours);
            std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[std::size_t(width) * height * 4]);
            // The pitch of 0 means tightly packed rows, here 1024 * 4 = 4096 bytes, which matches
            // the buffer size above.
            benchmark::DoNotOptimize(tjDecompress2(jpeg, sample.bytes.data(), sample.bytes.size(),
                                                   pixels.get(), width, 0, height, TJPF_RGBA, 0));
            tjDestroy(jpeg);
        }
    }
    set_rate(state);
}

BENCHMARK(BM_ThroughColdCache)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeImage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// Stops at 1 because the function treats whatever is not PNG as JPEG, so the TGA samples 2 and 3
// must stay out.
BENCHMARK(BM_LibraryAlone)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_CacheHit(benchmark::State& state) {
    kr::image::ImageCache cache(fixture().vfs);
    if (!cache.load("textures/pic_tga.tga")) std::abort();
    // The letter case differs from the name loaded above, so this is a hit only if the cache takes
    // both spellings as one name.
    for (auto _ : state) benchmark::DoNotOptimize(cache.load("textures/Pic_Tga.tga"));
}
BENCHMARK(BM_CacheHit);

void BM_ColdMapTextures(benchmark::State& state) {
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i) names.push_back(fmt::format("textures/map/t{}", i));
    for (auto _ : state) {
        // One cache serves all 64 names of an iteration and is then dropped, so the next iteration
        // starts cold again.
        kr::image::ImageCache cache(fixture().vfs);
        for (const auto& name : names) benchmark::DoNotOptimize(cache.load(name));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 64);
}
BENCHMARK(BM_ColdMapTextures)->Unit(benchmark::kMillisecond);

}  // namespace
