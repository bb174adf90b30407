// Shader script parsing speed over a generated ~5 MB script set, against a memchr scan of the
// same text (the floor any parser pays to look at every byte).
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "shader/shader.hpp"

namespace {

// Both benchmarks draw on one text, built on the first call and kept for the process, so their
// byte rates cover identical input.
const std::string& script_set() {
    static const std::string text = [] {
        std::string out;
        // Size is tested before each append, so the text ends at the first whole shader that
        // reaches 5,000,000 bytes.
        for (int i = 0; out.size() < 5'000'000; ++i) {
            // Doubled braces print as one, and {0} reuses i, giving each shader its own name.
            out += fmt::format(
                "// shader {0}\ntextures/gen/wall_{0}\n{{\n\tqer_editorimage textures/gen/wall_{0}.tga\n"
                "\tsurfaceparm nomarks\n\tcull none\n\tdeformvertexes wave 100 sin 0 2 0 0.5\n"
                "\t{{\n\t\tmap $lightmap\n\t\trgbgen identity\n\t}}\n"
                "\t{{\n\t\tmap textures/gen/wall_{0}.tga\n\t\tblendfunc GL_DST_COLOR GL_ZERO\n"
                "\t\ttcmod scroll 0.1 0.2\n\t\ttcmod scale 2 2\n\t\trgbgen wave sin 0.5 0.5 0 1\n\t}}\n}}\n",
                i);
        }
        return out;
    }();
    return text;
}

void BM_ParseShaderScripts(benchmark::State& state) {
    // Fetched ahead of the loop so that generating the text is not timed.
    const std::string& text = script_set();
    for (auto _ : state) {
        // A fresh map each pass keeps earlier results out; its construction and destruction are
        // timed too.
        kr::shader::ShaderMap map;
        benchmark::DoNotOptimize(kr::shader::parse_shader_file(map, text, "gen.shader"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseShaderScripts)->Unit(benchmark::kMillisecond);

void BM_MemchrScanOfTheSameText(benchmark::State& state) {
    const std::string& text = script_set();
    for (auto _ : state) {
        std::size_t lines = 0;
        const char* p = text.data();
        const char* end = p + text.size();
        // The text ends in a newline, so the last search has length 0 and returns null, ending the
        // loop.
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
            ++lines;
            ++p;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemchrScanOfTheSameText)->Unit(benchmark::kMillisecond);

}  // namespace
