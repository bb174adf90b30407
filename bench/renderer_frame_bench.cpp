// Frame costs on the window surface (under Xvfb with Mesa's software GL): a bare clear and
// present as the baseline, the whole frame without a map and with the generated 10 MB map,
// lightmap-only and by material (its recording, submission and GPU wait apart), a full-screen
// material wall with 0 and 16 lights, opaque and water, the anti-aliasing and post chain against
// a one-tap full-screen pass, loading that map (parse_bsp against upload_bsp, and the material
// builds of its first upload), and the effect parts: their four vertex lists rebuilt at their
// caps against a copy of as many bytes, a frame of 200 screen-filling smoke puffs, the
// procedural sky's pass over an empty world, and a frame of MD3 models (16 three-part bots, 40
// pickups and the view model) against the same frame without them. Terrain: the chunk update on
// the built-in island cold (every mesh built) and warm against a bare loop over the same chunk
// centres, the cache's peak after a sweep of the island, and a frame at its spawn. Props: a
// frame with 2000 instances of 25 models against the same frame without them, and the grouping
// and recording alone.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <glm/gtc/matrix_transform.hpp>

#include "common/bytes.hpp"
#include "common/log.hpp"
#include "filesystem/vfs.hpp"
#include "renderer/frame.hpp"
#include "renderer/renderer.hpp"
#include "renderer/terrain.hpp"
#include "support/bsp_builder.hpp"
#include "support/generated_map.hpp"
#include "support/glb_writer.hpp"
#include "support/image_writer.hpp"
#include "support/md3_writer.hpp"
#include "support/temp_tree.hpp"
#include "terrain/mesh.hpp"

namespace {

using namespace kr;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMapBytes = 10'000'000;

const std::vector<std::uint8_t>& map_file() {
    static const std::vector<std::uint8_t> file =
        testsupport::build_bsp(testsupport::generated_map(kMapBytes));
    return file;
}

const bsp::Bsp& parsed_map() {
    static const bsp::Bsp map = bsp::parse_bsp(map_file()).value();
    return map;
}

// One renderer per window size for the whole run (window creation and the shader JIT are
// slow on llvmpipe); none without a display.
renderer::Renderer* shared_renderer(benchmark::State& state, std::uint32_t width, std::uint32_t height) {
    static std::map<std::pair<std::uint32_t, std::uint32_t>, std::unique_ptr<renderer::Renderer>> renderers;
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display");
        return nullptr;
    }
    auto& slot = renderers[{width, height}];
    if (!slot) {
        common::init_logging();
        gpu::InstanceOptions options;
        options.debug = false;
        auto window = gpu::Window::create(
            {.title = "bench", .width = width, .height = height, .hidden = true}, options);
        if (!window) {
            state.SkipWithError("no window");
            return nullptr;
        }
        auto renderer = renderer::Renderer::create(window.value(), options);
        if (!renderer) {
            state.SkipWithError("no renderer");
            return nullptr;
        }
        slot = std::make_unique<renderer::Renderer>(std::move(renderer).value());
        slot->resize(width, height);
    }
    slot->world_mesh.reset();
    slot->lightmap_bg.reset();
    slot->clear_level_effects();
    slot->clear_level_lights();
    slot->fog_volumes.clear();
    slot->world_lists.reset();
    slot->world_pipelines.reset();
    slot->material_cache.reset();
    slot->sky.set_cubemap(nullptr);
    slot->md3.reset();
    slot->terrain.reset();
    slot->drone_queue.clear();
    slot->debug_frame_hook = nullptr;
    return slot.get();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of every thread of the process (llvmpipe rasterises on its own threads), in ms.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Runs `step` twice to warm up (the first draw of a pipeline compiles it), then once per
// iteration, waiting for the GPU each time; reports the CPU time of all threads per iteration
// as "all_threads_cpu_ms": the work a frame costs, which other load on the machine changes
// less than the wall time.
template <class Step>
void measure(benchmark::State& state, renderer::Renderer& r, Step step) {
    for (int i = 0; i < 2; ++i) {
        step();
        r.device->wait_idle();
    }
    const double start = process_cpu_ms();
    for (auto _ : state) {
        step();
        r.device->wait_idle();
    }
    state.counters["all_threads_cpu_ms"] =
        (process_cpu_ms() - start) / static_cast<double>(state.iterations());
}

// The frame as it was before any pass existed: acquire, clear the window image, present.
void BM_ClearAndPresent(benchmark::State& state) {
    auto* r = shared_renderer(state, static_cast<std::uint32_t>(state.range(0)),
                              static_cast<std::uint32_t>(state.range(1)));
    if (!r) return;
    measure(state, *r, [&] {
        auto frame = r->surface->get_current_texture();
        auto encoder = r->device->create_command_encoder("clear-encoder");
        encoder.begin_render_pass(
            {.label = "clear-pass",
             .color = gpu::ColorAttachment{frame.value().texture()->create_view(), r->clear_color}});
        r->queue->submit(encoder.finish());
        frame.value().present();
    });
}
BENCHMARK(BM_ClearAndPresent)->Args({64, 48})->Args({1280, 720})->Unit(benchmark::kMillisecond);

// Renderer::render with the time up to the submit (uniforms, list building and recording) and
// the submit and present (the GL replay, llvmpipe's rasterisation, the blit) as counters.
// `queue_scene` runs before each frame, outside the timed parts, for what a frame consumes.
void run_frames(benchmark::State& state, renderer::Renderer& r,
                const std::function<void()>& queue_scene = {}) {
    double record = 0, submit = 0;
    Clock::time_point start, recorded;
    // A hook already set (a benchmark's own counting) runs after the recording time is taken.
    auto counted = std::move(r.debug_frame_hook);
    r.debug_frame_hook = [&](const gpu::CommandBuffer& commands) {
        recorded = Clock::now();
        if (counted) counted(commands);
    };
    float t = 0.0f;
    measure(state, r, [&] {
        if (queue_scene) queue_scene();
        start = Clock::now();
        auto result = r.render(t);
        benchmark::DoNotOptimize(result);
        record += ms(recorded - start);
        submit += ms(Clock::now() - recorded);
        t += 0.016f;
    });
    const auto n = static_cast<double>(state.iterations() + 2);
    state.counters["record_ms"] = record / n;
    state.counters["submit_present_ms"] = submit / n;
    r.debug_frame_hook = nullptr;  // it refers to this call's locals
}

void BM_FrameWithoutMap(benchmark::State& state) {
    auto* r = shared_renderer(state, 1280, 720);
    if (!r) return;
    run_frames(state, *r);
}
BENCHMARK(BM_FrameWithoutMap)->Unit(benchmark::kMillisecond);

void BM_FrameGeneratedMap(benchmark::State& state) {
    auto* r = shared_renderer(state, 1280, 720);
    if (!r) return;
    if (!r->upload_bsp(parsed_map())) state.SkipWithError("upload failed");
    // Inside the first room, looking across it: every draw range is submitted (no culling).
    r->camera.origin = testsupport::room_origin(0, 1) + glm::vec3(100, 150, 128);
    r->camera.angles = {10, 35, 0};
    state.counters["draw_ranges"] = static_cast<double>(r->world_mesh->draw_range_count);
    state.counters["triangles"] = static_cast<double>(r->world_mesh->triangle_count);
    run_frames(state, *r);
    r->camera = renderer::Camera{};
    r->camera.aspect = 1280.0f / 720.0f;
}
BENCHMARK(BM_FrameGeneratedMap)->Unit(benchmark::kMillisecond);

// The generated map's materials: a 256 x 256 image for each name, the sky a sky shader, one wall
// a lightmap-and-filter pair, the curve scrolling.
struct MaterialData {
    testsupport::TempTree tree;
    std::shared_ptr<const filesystem::Vfs> vfs;
};
std::unique_ptr<MaterialData> generated_map_materials() {
    auto data = std::make_unique<MaterialData>();
    const auto pixels = testsupport::test_pattern(256, 256);
    for (const char* name : {"floor", "wall_a", "wall_b", "ceiling", "pillar", "curve", "water"})
        data->tree.write(fmt::format("base/textures/gen/{}.tga", name),
                         testsupport::write_tga(256, 256, pixels));
    data->tree.write(
        "base/scripts/gen.shader",
        "textures/gen/sky { skyparms - - - surfaceparm sky }\n"
        "textures/gen/wall_b { { map $lightmap } { map textures/gen/wall_b.tga blendfunc filter } }\n"
        "textures/gen/curve { { map textures/gen/curve.tga tcmod scroll 0.1 0 } }\n"
        "textures/gen/water { { map textures/gen/water.tga blendfunc blend } }\n");
    auto vfs = std::make_shared<filesystem::Vfs>();
    if (!vfs->mount(data->tree.path("base"))) return nullptr;
    data->vfs = std::move(vfs);
    return data;
}

void attach(renderer::Renderer& r, const MaterialData& data) {
    renderer::attach_materials(r, renderer::load_shader_registry(*data.vfs), image::ImageCache(data.vfs));
}

// The shared renderer with the generated map's materials attached (the data must outlive their
// use; shared_renderer drops them for the next benchmark).
renderer::Renderer* material_renderer(benchmark::State& state, std::uint32_t width, std::uint32_t height,
                                      std::unique_ptr<MaterialData>& data) {
    auto* r = shared_renderer(state, width, height);
    if (!r) return nullptr;
    data = generated_map_materials();
    if (!data) {
        state.SkipWithError("no material data");
        return nullptr;
    }
    attach(*r, *data);
    return r;
}

void BM_FrameGeneratedMapMaterials(benchmark::State& state) {
    std::unique_ptr<MaterialData> data;
    auto* r = material_renderer(state, 1280, 720, data);
    if (!r) return;
    if (!r->upload_bsp(parsed_map())) state.SkipWithError("upload failed");
    r->camera.origin = testsupport::room_origin(0, 1) + glm::vec3(100, 150, 128);
    r->camera.angles = {10, 35, 0};
    std::size_t draws = 0;
    for (const auto& list : r->world_lists->by_mode) draws += list.size();
    state.counters["draw_ranges"] = static_cast<double>(r->world_mesh->draw_range_count);
    state.counters["material_draws"] = static_cast<double>(draws);
    state.counters["shadow_draws"] = static_cast<double>(r->world_lists->shadow_spans.size());
    run_frames(state, *r);
    r->camera = renderer::Camera{};
    r->camera.aspect = 1280.0f / 720.0f;
}
BENCHMARK(BM_FrameGeneratedMapMaterials)->Unit(benchmark::kMillisecond);

// The first upload of the generated map with materials attached: the mesh plus every material's
// decode, CPU mips and upload; later uploads find them cached.
void BM_UploadGeneratedMapBuildingMaterials(benchmark::State& state) {
    std::unique_ptr<MaterialData> data;
    auto* r = material_renderer(state, 64, 48, data);
    if (!r) return;
    const bsp::Bsp& map = parsed_map();
    measure(state, *r, [&] {
        attach(*r, *data);  // an empty cache, an empty image cache
        auto uploaded = r->upload_bsp(map);
        benchmark::DoNotOptimize(uploaded);
    });
}
BENCHMARK(BM_UploadGeneratedMapBuildingMaterials)->Unit(benchmark::kMillisecond);

// One wall filling the 1280 x 720 screen, opaque or water, with 0 or 16 lights on it.
void BM_MaterialWall(benchmark::State& state) {
    std::unique_ptr<MaterialData> data;
    auto* r = material_renderer(state, 1280, 720, data);
    if (!r) return;
    const bool water = state.range(0) != 0;
    const auto lights = static_cast<int>(state.range(1));
    bsp::Bsp map;
    map.shaders.push_back({testsupport::bsp_name(water ? "textures/gen/water" : "textures/gen/floor"), 0, 0});
    const glm::vec3 n{-1, 0, 0};
    for (const glm::vec3 p : {glm::vec3(100, 400, 300), glm::vec3(100, -400, 300), glm::vec3(100, -400, -300),
                              glm::vec3(100, 400, -300)})
        map.draw_verts.push_back({p, {p.y / 64, p.z / 64}, {0.5f, 0.5f}, n, {255, 255, 255, 255}});
    map.draw_indexes = {0, 1, 2, 0, 2, 3};
    map.surfaces.push_back(testsupport::bsp_surface(bsp::kSurfacePlanar, 0, 4, 0, 6, -1, 0));
    if (!r->upload_bsp(map)) state.SkipWithError("upload failed");
    r->camera.origin = {0, 0, 0};
    r->camera.angles = {0, 0, 0};
    float t = 0.0f;
    measure(state, *r, [&] {
        for (int i = 0; i < lights; ++i)
            r->add_dlight({{80, -300.0f + 40.0f * float(i), 0}, 400, {1, 0.8f, 0.6f}, 1, t, 1},
                          renderer::DlightClass::Frame);
        auto result = r->render(t);
        benchmark::DoNotOptimize(result);
        t += 0.016f;
    });
    r->camera = renderer::Camera{};
    r->camera.aspect = 1280.0f / 720.0f;
}
BENCHMARK(BM_MaterialWall)
    ->ArgsProduct({{0, 1}, {0, 16}})
    ->ArgNames({"water", "lights"})
    ->Unit(benchmark::kMillisecond);

// "taa-resolve-pass" and PostFx::run onto the window image, with the sun off or on screen.
void BM_AntiAliasingAndPost(benchmark::State& state) {
    auto* r = shared_renderer(state, 1280, 720);
    if (!r) return;
    const bool sun = state.range(0) != 0;
    renderer::ComposeUParam uniform{renderer::kBloomIntensity, renderer::kExposure, 0,
                                    sun ? 1.0f : 0.0f,         {0.6f, 0.3f},        {0, 0}};
    r->queue->write_buffer(*r->postfx.compose_uniform, 0, common::bytes_of(uniform));
    measure(state, *r, [&] {
        auto frame = r->surface->get_current_texture();
        auto encoder = r->device->create_command_encoder("post-encoder");
        {
            auto pass = encoder.begin_render_pass(
                {.label = "taa-resolve-pass",
                 .color = gpu::ColorAttachment{r->taa_resolved.view, std::array{0.0, 0.0, 0.0, 1.0}}});
            pass.set_pipeline(r->taa_pipeline);
            pass.set_bind_group(0, r->taa_bg);
            pass.draw(3);
        }
        r->postfx.run(encoder, frame.value().texture()->create_view());
        r->queue->submit(encoder.finish());
    });
}
BENCHMARK(BM_AntiAliasingAndPost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The baseline of the post passes: one full-screen pass of one texture tap at 1280 x 720.
void BM_OneTapPass(benchmark::State& state) {
    auto* r = shared_renderer(state, 1280, 720);
    if (!r) return;
    measure(state, *r, [&] {
        auto encoder = r->device->create_command_encoder("tap-encoder");
        renderer::PostFx::fullscreen_pass(encoder, r->hdr_color.view, r->postfx.downsample_pipeline,
                                          r->postfx.extract_bg, "one-tap-pass");
        r->queue->submit(encoder.finish());
    });
}
BENCHMARK(BM_OneTapPass)->Unit(benchmark::kMillisecond);

// The procedural sky over an empty world at 1280 x 720: its pass alone, every pixel at the far
// plane, against BM_ClearAndPresent at the same size.
void BM_SkyPass(benchmark::State& state) {
    auto* r = shared_renderer(state, 1280, 720);
    if (!r) return;
    measure(state, *r, [&] {
        auto encoder = r->device->create_command_encoder("sky-encoder");
        {
            auto pass =
                encoder.begin_render_pass({.label = "sky-pass",
                                           .color = gpu::ColorAttachment{r->hdr_color.view, r->clear_color},
                                           .depth = gpu::DepthAttachment{r->depth.view, 1.0f}});
            r->sky.draw(pass, r->camera_bg);
        }
        r->queue->submit(encoder.finish());
    });
}
BENCHMARK(BM_SkyPass)->Unit(benchmark::kMillisecond);

void BM_ParseGeneratedMap(benchmark::State& state) {
    const auto& file = map_file();
    for (auto _ : state) {
        auto parsed = bsp::parse_bsp(file);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ParseGeneratedMap)->Unit(benchmark::kMillisecond);

// build_world_mesh, the lightmap layers and the GPU upload, waited for.
void BM_UploadGeneratedMap(benchmark::State& state) {
    auto* r = shared_renderer(state, 64, 48);
    if (!r) return;
    const bsp::Bsp& map = parsed_map();
    measure(state, *r, [&] {
        auto uploaded = r->upload_bsp(map);
        benchmark::DoNotOptimize(uploaded);
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * map_file().size()));
}
BENCHMARK(BM_UploadGeneratedMap)->Unit(benchmark::kMillisecond);

void BM_BuildWorldMesh(benchmark::State& state) {
    const bsp::Bsp& map = parsed_map();
    for (auto _ : state) {
        auto mesh = renderer::build_world_mesh(map);
        benchmark::DoNotOptimize(mesh);
    }
}
BENCHMARK(BM_BuildWorldMesh)->Unit(benchmark::kMillisecond);

void BM_BuildLightmapLayers(benchmark::State& state) {
    const bsp::Bsp& map = parsed_map();
    for (auto _ : state) {
        auto layers = renderer::build_lightmap_layers(map);
        benchmark::DoNotOptimize(layers);
    }
}
BENCHMARK(BM_BuildLightmapLayers)->Unit(benchmark::kMillisecond);

// The four effect parts filled to their caps: 1024 decals, 2048 puffs, 512 map flares, and
// 8192 beam vertices the scene would append again every frame.
struct FullEffects {
    renderer::DecalRenderer decals;
    renderer::ParticleRenderer particles;
    renderer::FlareRenderer flares;
    renderer::BeamRenderer beams;

    FullEffects() {
        for (std::size_t i = 0; i < renderer::kDecalCount; ++i) {
            const float f = static_cast<float>(i);
            decals.add(
                {{0.2f, 0.1f, 0.1f, 0.8f}, {f, 0, 0}, {0, 0.3f, 1}, 8, 0, 30, renderer::DecalPattern::Blood});
        }
        for (std::size_t i = 0; i < renderer::kParticleCount; ++i) {
            const float f = static_cast<float>(i);
            particles.add({{0.4f, 0.4f, 0.4f}, 0.55f, {f, 0, 0}, {3, 4, 20}, 4, 24, 0, 1.5f});
        }
        flares.set_map_flares(
            std::vector<renderer::MapFlare>(renderer::kCoronaCount, {{0, 0, 0}, {0, 0, 1}, {1, 1, 1}}));
        fill_beams();
    }
    void fill_beams() {
        beams.clear();
        for (std::uint64_t seed = 0; beams.vertices.size() < renderer::kBeamVertexCount; ++seed)
            renderer::push_lightning_beam(beams.vertices, {0, 0, 0}, {400, 30, 10}, {0.6f, 0.7f, 1, 1}, 8, 16,
                                          seed);
    }
    std::size_t bytes() const {
        return decals.vertices.size() * sizeof(renderer::DecalVertex) +
               (particles.vertices.size() + flares.vertices.size()) * sizeof(renderer::QuadVertex) +
               beams.vertices.size() * sizeof(renderer::BeamVertex);
    }
};

void BM_BuildEffectLists(benchmark::State& state) {
    FullEffects effects;
    const glm::vec3 right{0, -1, 0};
    const glm::vec3 up{0, 0, 1};
    for (auto _ : state) {
        benchmark::DoNotOptimize(effects.decals.build(1.0f).data());
        benchmark::DoNotOptimize(effects.particles.build(1.0f, right, up).data());
        benchmark::DoNotOptimize(effects.flares.build({0, 0, 100}, right, up).data());
        effects.fill_beams();
        benchmark::DoNotOptimize(effects.beams.vertices.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * effects.bytes()));
    state.counters["bytes"] = static_cast<double>(effects.bytes());
}
BENCHMARK(BM_BuildEffectLists)->Unit(benchmark::kMicrosecond);

// The floor of that rebuild: copying the same bytes.
void BM_CopyEffectBytes(benchmark::State& state) {
    FullEffects effects;
    effects.decals.build(1.0f);
    effects.particles.build(1.0f, {0, -1, 0}, {0, 0, 1});
    effects.flares.build({0, 0, 100}, {0, -1, 0}, {0, 0, 1});
    const std::vector<std::uint8_t> source(effects.bytes(), 7);
    std::vector<std::uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_CopyEffectBytes)->Unit(benchmark::kMicrosecond);

// A whole frame at 1280 x 720 with 200 puffs, each covering the screen: against
// BM_FrameWithoutMap and BM_ClearAndPresent at the same size, the fill cost of the particle pass.
void BM_FrameScreenFillingPuffs(benchmark::State& state) {
    auto* r = shared_renderer(state, 1280, 720);
    if (!r) return;
    const glm::vec3 ahead = r->camera.origin + glm::vec3(100, 0, 0);  // the camera looks along +x
    for (int i = 0; i < 200; ++i)
        r->add_smoke({{0.4f, 0.4f, 0.4f},
                      0.05f,
                      ahead + glm::vec3(0.1f * static_cast<float>(i), 0, 0),
                      {0, 0, 0},
                      400,
                      400,
                      0,
                      1e9f});
    run_frames(state, *r);
}
BENCHMARK(BM_FrameScreenFillingPuffs)->Unit(benchmark::kMillisecond);

// A closed ball of rings x segments quads around the model origin, every vertex moving out by
// 2% a frame, wound clockwise seen from outside; `surfaces` copies of it side by side.
std::vector<std::uint8_t> ball_md3(int surfaces, int rings, int segments, int frames, float radius) {
    testsupport::Md3Spec spec;
    spec.frames.assign(static_cast<std::size_t>(frames), {});
    for (int s = 0; s < surfaces; ++s) {
        testsupport::Md3SurfaceSpec surface;
        surface.name = fmt::format("part{}", s);
        surface.shaders = {"models/bench/skin.tga"};
        surface.frames = frames;
        surface.st.clear();
        surface.triangles.clear();
        const glm::vec3 centre(0, static_cast<float>(s) * radius * 2.2f, 0);
        std::vector<glm::vec3> points;
        for (int ring = 0; ring <= rings; ++ring)
            for (int seg = 0; seg <= segments; ++seg) {
                const float theta = 3.14159265f * static_cast<float>(ring) / static_cast<float>(rings);
                const float phi = 6.2831853f * static_cast<float>(seg) / static_cast<float>(segments);
                points.emplace_back(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                    std::cos(theta));
                surface.st.push_back({static_cast<float>(seg) / static_cast<float>(segments),
                                      static_cast<float>(ring) / static_cast<float>(rings)});
            }
        for (int f = 0; f < frames; ++f)
            for (const glm::vec3& n : points) {
                const glm::vec3 p = centre + n * radius * (1.0f + 0.02f * static_cast<float>(f));
                surface.xyz.push_back(testsupport::md3_vertex({p.x, p.y, p.z}, {n.x, n.y, n.z}));
            }
        const auto index = [&](int ring, int seg) {
            return static_cast<std::uint32_t>(ring * (segments + 1) + seg);
        };
        const auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
            const glm::vec3 pa = points[a], pb = points[b], pc = points[c];
            // Clockwise from outside: the face normal of (a, b, c) points in.
            if (glm::dot(glm::cross(pb - pa, pc - pa), pa + pb + pc) > 0) std::swap(b, c);
            surface.triangles.push_back({a, b, c});
        };
        for (int ring = 0; ring < rings; ++ring)
            for (int seg = 0; seg < segments; ++seg) {
                if (ring > 0) add(index(ring, seg), index(ring, seg + 1), index(ring + 1, seg + 1));
                if (ring + 1 < rings) add(index(ring, seg), index(ring + 1, seg + 1), index(ring + 1, seg));
            }
        spec.surfaces.push_back(std::move(surface));
    }
    return testsupport::write_md3(spec);
}

// Over an empty world with materials attached: 16 bots of three parts (lower 1 surface, upper 2,
// head 1; about 600 triangles a surface, 30 frames), 40 pickups (200 triangles) and the view
// model (1 surface of 1000 triangles), or none of them. Counters: the MD3 draw calls and
// instances, and recording time.
void BM_FrameMd3Models(benchmark::State& state) {
    auto* r = shared_renderer(state, 1280, 720);
    if (!r) return;
    testsupport::TempTree tree;
    tree.write("base/models/bench/skin.tga",
               testsupport::write_tga(64, 64, testsupport::test_pattern(64, 64)));
    tree.write("base/models/bench/lower.md3", ball_md3(1, 16, 20, 30, 12));
    tree.write("base/models/bench/upper.md3", ball_md3(2, 16, 20, 30, 8));
    tree.write("base/models/bench/head.md3", ball_md3(1, 16, 20, 30, 6));
    tree.write("base/models/bench/item.md3", ball_md3(1, 10, 11, 1, 10));
    tree.write("base/models/bench/weapon.md3", ball_md3(1, 20, 26, 10, 4));
    auto vfs = std::make_shared<filesystem::Vfs>();
    if (!vfs->mount(tree.path("base"))) return state.SkipWithError("no data");
    std::shared_ptr<const filesystem::Vfs> data = vfs;
    renderer::attach_materials(*r, renderer::load_shader_registry(*data), image::ImageCache(data));
    const auto load = [&](std::string_view path) { return r->load_md3(*data, path).value(); };
    if (state.range(0) != 0) {
        const auto lower = load("models/bench/lower.md3"), upper = load("models/bench/upper.md3"),
                   head = load("models/bench/head.md3"), item = load("models/bench/item.md3"),
                   weapon = load("models/bench/weapon.md3");
        // The camera at (0, 0, 64) looks along +x: bots on an arc ahead, items on the floor.
        for (int i = 0; i < 16; ++i) {
            const float a = -0.7f + 1.4f * static_cast<float>(i) / 15.0f;
            const glm::vec3 base(300.0f * std::cos(a) + 100.0f, 300.0f * std::sin(a), 24.0f);
            const auto frame = static_cast<std::uint64_t>(i);
            for (const auto& [part, z] : {std::pair{lower, 0.0f}, {upper, 24.0f}, {head, 44.0f}})
                r->md3->world.push_back({glm::translate(glm::mat4(1.0f), base + glm::vec3(0, 0, z)),
                                         glm::vec4(1.0f), frame, frame + 1, part, 0.4f});
        }
        for (int i = 0; i < 40; ++i)
            r->queue_md3(item,
                         glm::translate(glm::mat4(1.0f),
                                        glm::vec3(150.0f + 30.0f * static_cast<float>(i % 10),
                                                  -150.0f + 75.0f * static_cast<float>(i / 10), 8.0f)),
                         glm::vec4(1.0f));
        r->queue_md3_overlay(weapon, glm::translate(glm::mat4(1.0f), glm::vec3(20, -8, 56)), glm::vec4(1.0f),
                             2, 3, 0.5f);
    }
    std::size_t draws = 0;
    r->debug_frame_hook = [&](const gpu::CommandBuffer& commands) {
        draws = 0;
        bool in_md3 = false;
        for (const gpu::Command& command : commands.commands) {
            if (const auto* begin = std::get_if<gpu::command::BeginPass>(&command))
                in_md3 = begin->descriptor.label.starts_with("md3-");
            else if (in_md3 && std::holds_alternative<gpu::command::DrawIndexed>(command))
                ++draws;
        }
    };
    run_frames(state, *r);
    state.counters["md3_draws"] = static_cast<double>(draws);
    state.counters["md3_instances"] = static_cast<double>(r->md3->world.size() + r->md3->overlay.size());
}
BENCHMARK(BM_FrameMd3Models)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- Terrain ---------------------------------------------------------------------------------

const std::shared_ptr<const terrain::Heightmap>& island() {
    static const auto map = std::make_shared<const terrain::Heightmap>(terrain::generate_synthetic_island());
    return map;
}

// The camera at the island's spawn: 120 units above the first place of tier 3 or more.
glm::vec3 island_eye() {
    const terrain::Heightmap& hm = *island();
    for (const terrain::Poi& poi : hm.meta.pois)
        if (poi.tier >= 3) return {poi.x, poi.y, hm.height_at(poi.x, poi.y) + 120.0f};
    return {0, 0, 1000};
}

// The first frame at the spawn: every chunk in range built (meshes only, no GPU).
void BM_TerrainUpdateCold(benchmark::State& state) {
    const glm::vec3 eye = island_eye();
    std::size_t built = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        renderer::TerrainChunkCache cache(island());
        cache.update(eye);
        built = cache.entry_count();
        bytes = cache.bytes();
        benchmark::DoNotOptimize(cache);
    }
    state.counters["chunks"] = static_cast<double>(built);
    state.counters["cache_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_TerrainUpdateCold)->Unit(benchmark::kMillisecond);

// Standing at the spawn with everything cached.
void BM_TerrainUpdateWarm(benchmark::State& state) {
    renderer::TerrainChunkCache cache(island());
    const glm::vec3 eye = island_eye();
    cache.update(eye);
    for (auto _ : state) {
        cache.update(eye);
        benchmark::DoNotOptimize(cache.visible().data());
    }
    state.counters["visible"] = static_cast<double>(cache.visible().size());
}
BENCHMARK(BM_TerrainUpdateWarm)->Unit(benchmark::kMicrosecond);

// The floor of the warm update: the same chunk centres, one height_at each.
void BM_TerrainChunkCentresBareLoop(benchmark::State& state) {
    const terrain::Heightmap& hm = *island();
    const glm::vec3 eye = island_eye();
    const std::uint32_t nx = renderer::terrain_chunk_count(hm.width);
    const std::uint32_t ny = renderer::terrain_chunk_count(hm.height);
    const float cell = hm.meta.units_per_sample;
    for (auto _ : state) {
        float sum = 0.0f;
        for (std::uint32_t cy = 0; cy < ny; ++cy)
            for (std::uint32_t cx = 0; cx < nx; ++cx) {
                const float x = hm.meta.origin_x + cell * static_cast<float>(cx * 64) + cell * 32.0f;
                const float y = hm.meta.origin_y + cell * static_cast<float>(cy * 64) + cell * 32.0f;
                sum += hm.height_at(x, y) - eye.z;
            }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TerrainChunkCentresBareLoop)->Unit(benchmark::kMicrosecond);

// A sweep of the whole island at 150 units, row by row: the largest the cache gets.
void BM_TerrainFlythrough(benchmark::State& state) {
    std::uint64_t peak = 0;
    std::size_t updates = 0;
    for (auto _ : state) {
        renderer::TerrainChunkCache cache(island());
        bool leftward = false;
        for (float y = -13000.0f; y <= 13000.0f; y += 1500.0f, leftward = !leftward)
            for (float s = -14000.0f; s <= 14000.0f; s += 700.0f) {
                const float x = leftward ? -s : s;
                cache.update({x, y, island()->height_at(x, y) + 150.0f});
                peak = std::max(peak, cache.bytes());
                ++updates;
            }
    }
    state.counters["peak_cache_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["updates"] = static_cast<double>(updates);
}
BENCHMARK(BM_TerrainFlythrough)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first update through the renderer's terrain part: meshes built and uploaded.
void BM_TerrainUpdateColdWithUpload(benchmark::State& state) {
    auto* r = shared_renderer(state, 64, 48);
    if (!r) return;
    const glm::vec3 eye = island_eye();
    measure(state, *r, [&] {
        r->set_terrain(island());
        r->terrain->update(eye);
    });
}
BENCHMARK(BM_TerrainUpdateColdWithUpload)->Unit(benchmark::kMillisecond);

// A whole frame at the island's spawn, looking at the map centre.
void BM_FrameIsland(benchmark::State& state) {
    auto* r = shared_renderer(state, 1280, 720);
    if (!r) return;
    r->set_terrain(island());
    r->camera.origin = island_eye();
    r->camera.angles = {5, -71, 0};
    (void)r->render(0.0f);
    std::size_t drawn = 0;
    const glm::mat4 view_proj = r->camera.view_proj();
    const renderer::Frustum frustum = renderer::frustum_of(view_proj);
    for (const renderer::ChunkKey& key : r->terrain->cache.visible()) {
        const renderer::CachedChunk* chunk = r->terrain->cache.find(key);
        if (chunk && renderer::box_visible(frustum, chunk->low, chunk->high)) ++drawn;
    }
    state.counters["chunks_in_range"] = static_cast<double>(r->terrain->cache.visible().size());
    state.counters["chunks_drawn"] = static_cast<double>(drawn);
    run_frames(state, *r);
    r->terrain.reset();
    r->camera = renderer::Camera{};
    r->camera.aspect = 1280.0f / 720.0f;
}
BENCHMARK(BM_FrameIsland)->Unit(benchmark::kMillisecond);

// --- Props ---------------------------------------------------------------------------------

constexpr int kPropModels = 25;
constexpr int kPropInstances = 2000;

// 25 boxes of different sizes under "prop-0" .. "prop-24".
void load_prop_models(renderer::Renderer& r) {
    for (int m = 0; m < kPropModels; ++m) {
        testsupport::GlbBoxSpec spec;
        spec.half_side = 4.0f + static_cast<float>(m % 5);
        spec.base_color = {0.3f + 0.02f * static_cast<float>(m), 0.6f, 0.4f, 1.0f};
        spec.roughness = 0.3f + 0.02f * static_cast<float>(m);
        r.load_drone_model(fmt::format("prop-{}", m), model::load_glb(testsupport::glb_box(spec)).value());
    }
}

// 2000 instances over the 25 models on a grid 200 to 1800 units ahead of the default camera
// (at (0, 0, 64), looking along +x), in queue order model by model round robin.
void queue_props(renderer::Renderer& r) {
    for (int i = 0; i < kPropInstances; ++i) {
        glm::mat4 m(1.0f);
        m[3] = glm::vec4(200.0f + 16.0f * static_cast<float>(i / 20),
                         -400.0f + 40.0f * static_cast<float>(i % 20),
                         64.0f + 8.0f * static_cast<float>((i * 7) % 9) - 32.0f, 1.0f);
        r.queue_drone(fmt::format("prop-{}", i % kPropModels), m, {1, 1, 1, 1});
    }
}

void BM_FrameProps(benchmark::State& state) {
    auto* r = shared_renderer(state, 1280, 720);
    if (!r) return;
    load_prop_models(*r);
    if (state.range(0) != 0)
        run_frames(state, *r, [&] { queue_props(*r); });
    else
        run_frames(state, *r);
}
BENCHMARK(BM_FrameProps)->Arg(0)->Arg(1)->ArgName("props")->Unit(benchmark::kMillisecond);

// The CPU side of the props alone: queue, group by model, write the instances and record the
// 25 draws.
void BM_PropGroupingAndRecording(benchmark::State& state) {
    auto* r = shared_renderer(state, 64, 48);
    if (!r) return;
    load_prop_models(*r);
    std::vector<renderer::DroneInstance> queue;
    for (int i = 0; i < kPropInstances; ++i)
        queue.push_back({fmt::format("prop-{}", i % kPropModels), glm::mat4(1.0f), {1, 1, 1, 1}});
    renderer::PropGroups groups;
    for (auto _ : state) {
        groups.clear();
        for (const renderer::DroneInstance& instance : queue) groups.add(instance);
        auto encoder = r->device->create_command_encoder("props-encoder");
        {
            auto pass = encoder.begin_render_pass({.label = "main-pass"});
            r->drone_renderer->draw(pass, groups.groups());
        }
        benchmark::DoNotOptimize(encoder.finish());
    }
}
BENCHMARK(BM_PropGroupingAndRecording)->Unit(benchmark::kMicrosecond);

}  // namespace
