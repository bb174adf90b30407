// The price of the registry's shared lock on a per-frame cvar read, against a bare hash-map
// lookup of the same name; and the cost of running one console line.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/command.hpp"
#include "common/console.hpp"
#include "common/cvar.hpp"

namespace {

using kr::common::CvarFlags;

// About as many cvars as the App registers.
constexpr const char* kNames[] = {"sensitivity",   "m_pitch",   "m_yaw",     "s_volume",
                                  "s_musicvolume", "r_width",   "r_height",  "r_fullscreen",
                                  "cg_fov",        "bot_skill", "g_godmode", "br_bots"};

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

void BM_CvarGetFloat(benchmark::State& state) {
    kr::common::CvarRegistry cvars;
    for (const char* name : kNames) cvars.register_cvar(name, "1.5", CvarFlags::ARCHIVE);
    for (auto _ : state) benchmark::DoNotOptimize(cvars.get_float("s_volume"));
}
BENCHMARK(BM_CvarGetFloat);

void BM_BareHashMapFind(benchmark::State& state) {
    std::unordered_map<std::string, float, NameHash, std::equal_to<>> map;
    for (const char* name : kNames) map.emplace(name, 1.5f);
    for (auto _ : state) {
        const auto it = map.find(std::string_view("s_volume"));
        benchmark::DoNotOptimize(it == map.end() ? std::optional<float>() : std::optional<float>(it->second));
    }
}
BENCHMARK(BM_BareHashMapFind);

struct ConsoleBench {
    ConsoleBench() {
        for (const char* name : kNames) cvars->register_cvar(name, "1.5", CvarFlags::ARCHIVE);
        register_builtin_commands(commands, cvars, std::make_shared<kr::common::QuitHook>(),
                                  std::make_shared<kr::common::MapHook>());
        for (int i = 0; i < 29; ++i)
            commands->register_command(fmt::format("app_cmd_{}", i), [](const auto&) {});
        commands->register_command("addbot", [](const kr::common::CommandTokens& tokens) {
            benchmark::DoNotOptimize(tokens.data());
        });
    }
    std::shared_ptr<kr::common::CvarRegistry> cvars = std::make_shared<kr::common::CvarRegistry>();
    std::shared_ptr<kr::common::CommandRegistry> commands = std::make_shared<kr::common::CommandRegistry>();
    kr::common::Console console{cvars, commands};
};

// A command line through the console: tokenized twice (console, then dispatch), lookup, call.
void BM_ConsoleCommandLine(benchmark::State& state) {
    ConsoleBench bench;
    for (auto _ : state) bench.console.execute("addbot Sarge 3 \"blue team\"");
}
BENCHMARK(BM_ConsoleCommandLine);

// A cvar assignment through the console, with its printed (and filtered-out logged) line.
void BM_ConsoleCvarAssignment(benchmark::State& state) {
    ConsoleBench bench;
    for (auto _ : state) bench.console.execute("sensitivity 2.5");
}
BENCHMARK(BM_ConsoleCvarAssignment);

}  // namespace
