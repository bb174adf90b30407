// Level assets without a renderer:
//   - the level's sound set from a pk3 of 60 WAV files, on a fresh sound bank (every file read
//     and decoded) against the next level's load on the same bank (which should cost a fraction);
//   - one GLB prop of 100k vertices found on disk and pre-transformed by App::load_glb_asset,
//     against load_glb alone on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/level/assets.hpp"
#include "model/glb.hpp"
#include "support/glb_writer.hpp"
#include "support/pk3_writer.hpp"
#include "support/sound_writer.hpp"
#include "support/temp_tree.hpp"

namespace {

using namespace kr;

// Times loading a level's sounds and loading one large GLB model, using files made at run time in
// a temporary directory. A shared fixture writes the sound pack and the model once; each benchmark
// then creates its own app over it. The sound pair differs only in whether the bank is new or
// already filled when the load is timed. The model pair differs in whether the bytes are parsed
// straight from memory or found on disk by the app and turned.
constexpr std::size_t kGlbVertices = 100'000;

// The first path of most roles, the taunts included: 60 files.
std::vector<std::string> sound_paths() {
    std::vector<std::string> paths = {
        "sound/player/default/jump1.wav",
        "sound/player/default/fall1.wav",
        "sound/player/watr_in.wav",
        "sound/player/watr_out.wav",
        "sound/world/jumppad.wav",
        "sound/world/telein.wav",
        "sound/world/teleout.wav",
        "sound/weapons/melee/fstatck.wav",
        "sound/weapons/machinegun/machgf1b.wav",
        "sound/weapons/shotgun/sshotf1b.wav",
        "sound/weapons/grenade/grenlf1a.wav",
        "sound/weapons/rocket/rocklf1a.wav",
        "sound/weapons/lightning/lg_fire.wav",
        "sound/weapons/railgun/railgf1a.wav",
        "sound/weapons/plasma/hyprbf1a.wav",
        "sound/weapons/bfg/bfg_fire.wav",
        "sound/player/brant/pain25_1.wav",
        "sound/player/ilex/pain50_1.wav",
        "sound/misc/w_pkup.wav",
        "sound/misc/am_pkup.wav",
        "sound/weapons/noammo.wav",
        "sound/weapons/change.wav",
        "sound/weapons/rocket/rocklx1a.wav",
        "sound/feedback/hit.wav",
        "sound/items/respawn1.wav",
        "sound/feedback/excellent.wav",
        "sound/feedback/impressive.wav",
        "sound/feedback/perfect.wav",
        "sound/feedback/humiliation.wav",
        "sound/feedback/1_frag.wav",
        "sound/feedback/2_frags.wav",
        "sound/feedback/3_frags.wav",
        "sound/items/poweruprespawn.wav",
        "sound/items/wearoff.wav",
    };
    // The 34 fixed paths above, these 4 footsteps and the 22 taunts below add up to the 60 files.
    for (int n = 1; n <= 4; ++n) paths.push_back(fmt::format("sound/player/footsteps/step{}.wav", n));
    for (const char* voice : {"brant", "talia", "ilex", "dara",  "bram",   "marrow", "rook",    "dunmore",
                              "oren",  "vrask", "mira", "kaia",  "ovo",    "aldis",  "kestrel", "grell",
                              "torr",  "seren", "varn", "quill", "zephyr", "celeste"}) {
        paths.push_back(fmt::format("sound/player/{}/taunt.wav", voice));
    }
    return paths;
}

// Owns the files that the benchmarks read. Members are destroyed in reverse order, so the
// temporary tree, declared first, outlives the file system that has one of its directories
// mounted.
struct Fixtures {
    testsupport::TempTree tree;
    std::shared_ptr<filesystem::Vfs> vfs = std::make_shared<filesystem::Vfs>();
    std::size_t sounds = 0;
    std::vector<std::uint8_t> glb;
    std::vector<std::filesystem::path> roots;

    Fixtures() {
        common::init_logging();
        common::LogDirectives quiet;
        // Only warnings and worse are logged, so informational lines from the loads do not add to
        // the measured time.
        quiet.default_level = common::LogLevel::Warn;
        common::set_log_directives(quiet);

        // One encoded sine is stored under all the paths, so every file costs the same to read and
        // decode.
        const auto wav = testsupport::write_sine(testsupport::SoundFormat::Wav);
        testsupport::Pk3Writer pk3;
        for (const std::string& path : sound_paths()) pk3.add(path, wav);
        sounds = sound_paths().size();
        pk3.write(tree.path("data/pak0.pk3"));
        // The pack has to be on disk before its directory is mounted. Without the mount the sound
        // benchmarks would have nothing to load, so a failure ends the run.
        if (!vfs->mount(tree.path("data"))) std::abort();

        glb = testsupport::prop_glb({.vertices = kGlbVertices, .spacing = 0.5f, .lights = 2});
        // The path is the root plus the candidate used later: the root "props" joined with
        // "assets/models/bench.glb" leads to this file.
        tree.write("props/assets/models/bench.glb", glb);
        roots = {tree.path("props")};
    }
};

const Fixtures& fixtures() {
    static const Fixtures made;
    return made;
}

// Each benchmark gets an app of its own, so sounds and props loaded by one are not there for the
// next. The last argument is a lookup that answers every name with an empty optional.
std::unique_ptr<engine::App> make_app(std::shared_ptr<filesystem::Vfs> vfs) {
    return std::make_unique<engine::App>(std::move(vfs), 640, 480, std::nullopt, engine::net_request::Solo{},
                                         false, 0, false, std::nullopt, std::nullopt,
                                         [](const char*) { return std::optional<std::string>(); });
}

// Aborts when the sound system cannot be created, so callers use the pointer without checking it.
std::shared_ptr<sound::SoundSystem> new_bank() {
    auto made = sound::SoundSystem::create(64, {.loopback = true});
    if (!made) std::abort();
    return std::move(made).value();
}

void BM_FirstSoundSet(benchmark::State& state) {
    auto app = make_app(fixtures().vfs);
    for (auto _ : state) {
        // Replacing the bank is left out of the timing; only the load into an empty bank counts.
        state.PauseTiming();
        // The explicit reset is needed because an assignment alone would create the new system
        // first and destroy the old one afterwards, leaving both alive for a moment.
        app->sound.reset();  // one sound system at a time
        app->sound = new_bank();
        state.ResumeTiming();
        app->load_sound_set();
    }
    state.counters["files"] = static_cast<double>(fixtures().sounds);
    state.counters["bank"] = static_cast<double>(app->sound->bank_size());
    app->sound.reset();
}
BENCHMARK(BM_FirstSoundSet)->Unit(benchmark::kMillisecond);

void BM_SecondSoundSet(benchmark::State& state) {
    auto app = make_app(fixtures().vfs);
    app->sound = new_bank();
    // This untimed load fills the bank, so every timed one below finds the sounds already there.
    app->load_sound_set();
    const std::size_t bank = app->sound->bank_size();
    for (auto _ : state) app->load_sound_set();
    // A repeated load should reuse what the bank holds. If the size has changed, sounds were added
    // again and the figure would not stand for a reload.
    if (app->sound->bank_size() != bank) state.SkipWithError("the bank grew");
    state.counters["bank"] = static_cast<double>(bank);
    app->sound.reset();
}
BENCHMARK(BM_SecondSoundSet)->Unit(benchmark::kMillisecond);

void BM_LoadGlb(benchmark::State& state) {
    const auto& bytes = fixtures().glb;
    for (auto _ : state) {
        auto model = model::load_glb(bytes);
        if (!model) state.SkipWithError("bad GLB");
        benchmark::DoNotOptimize(model);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kGlbVertices));
}
BENCHMARK(BM_LoadGlb)->Unit(benchmark::kMillisecond);

void BM_LoadGlbAssetPreTransformed(benchmark::State& state) {
    // The file system is empty on purpose: the model is found through the directory roots passed
    // to the load, not in a pack.
    auto app = make_app(std::make_shared<filesystem::Vfs>());
    const std::vector<std::string> candidates = {"assets/models/bench.glb"};
    const glm::mat4 turn = engine::half_turn_about_y();
    for (auto _ : state) {
        app->load_glb_asset("bench", candidates, turn, fixtures().roots);
        // The model was written with two lights, so finding two under its name shows that the file
        // was located and read rather than skipped.
        if (app->prop_lights.at("bench").size() != 2) state.SkipWithError("not loaded");
    }
    // Counts vertices, as the plain load does, so the two rates can be set side by side.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kGlbVertices));
}
BENCHMARK(BM_LoadGlbAssetPreTransformed)->Unit(benchmark::kMillisecond);

}  // namespace
