// GLB loading of a 1-million-vertex model (one 100k-vertex mesh placed by 10 nodes): load_glb
// against the floor of tinygltf's parse plus one memcpy of an output-sized vertex array.
// Baking should run near memory bandwidth above that floor.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "model/glb.hpp"
#include "model/glb_tinygltf.hpp"
#include "support/glb_writer.hpp"

namespace {

// Measures how much a full GLB load costs beyond parsing the container and filling the output. A
// synthetic file is generated once in memory and shared by both benchmarks: one loads it with
// load_glb, the other parses it with tinygltf and copies a vertex array of the size the load
// produces. Both report vertices as items, so their rates compare directly.
constexpr std::size_t kMeshVertices = 100'000;
constexpr int kInstances = 10;

const std::vector<std::uint8_t>& big_glb() {
    static const std::vector<std::uint8_t> bytes = [] {
        kr::testsupport::GlbWriter glb;
        std::vector<float> positions, normals, uvs;
        std::vector<std::uint32_t> indices;
        for (std::size_t i = 0; i < kMeshVertices; ++i) {
            // Lays the vertices out on a grid 317 wide: vertex 99,999 lands at x = 144, y = 315,
            // with z = 4 from the remainder by 7.
            const float x = float(i % 317), y = float(i / 317);
            positions.insert(positions.end(), {x, y, float(i % 7)});
            normals.insert(normals.end(), {0.0f, 0.6f, 0.8f});
            uvs.insert(uvs.end(), {x / 317.0f, y / 317.0f});
        }
        // Each triangle takes three vertices of its own, none shared. The last starts at 99,996,
        // which makes 33,333 triangles and leaves vertex 99,999 outside the indices, though the
        // expected vertex count includes it.
        for (std::uint32_t i = 0; i + 2 < kMeshVertices; i += 3)
            indices.insert(indices.end(), {i, i + 1, i + 2});
        nlohmann::json primitive = {{"attributes",
                                     {{"POSITION", glb.add_floats(positions, "VEC3")},
                                      {"NORMAL", glb.add_floats(normals, "VEC3")},
                                      {"TEXCOORD_0", glb.add_floats(uvs, "VEC2")}}},
                                    {"indices", glb.add_indices(indices)}};
        glb.push("meshes", {{"primitives", nlohmann::json::array({primitive})}});
        std::vector<int> roots;
        for (int i = 0; i < kInstances; ++i) {
            // All nodes place mesh 0, the only one pushed. The rotation is a unit quaternion in x,
            // y, z, w order, 45 degrees about y, so baking has rotation, scale and translation to
            // apply.
            roots.push_back(glb.push("nodes", {{"mesh", 0},
                                               {"translation", {i * 400.0, 0.0, 0.0}},
                                               {"rotation", {0.0, 0.38268343, 0.0, 0.92387953}},
                                               {"scale", {1.5, 1.5, 1.5}}}));
        }
        glb.push("scenes", {{"nodes", roots}});
        return glb.bytes();
    }();
    return bytes;
}

void BM_LoadGlb(benchmark::State& state) {
    const auto& bytes = big_glb();
    for (auto _ : state) {
        auto model = kr::model::load_glb(bytes);
        // The expected size is 100,000 * 10 = 1,000,000, one baked copy per node. value() is read
        // only after the load is known to have succeeded.
        if (!model || model.value().vertices.size() != kMeshVertices * kInstances)
            state.SkipWithError("bad load");
        benchmark::DoNotOptimize(model);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMeshVertices * kInstances));
}
BENCHMARK(BM_LoadGlb)->Unit(benchmark::kMillisecond);

void BM_TinygltfParsePlusCopy(benchmark::State& state) {
    const auto& bytes = big_glb();
    // Allocated and filled before the loop, so only the destination's allocation and the copy are
    // timed.
    const std::vector<kr::model::GlbVertex> source(kMeshVertices * kInstances);
    for (auto _ : state) {
        tinygltf::TinyGLTF reader;
        tinygltf::Model document;
        std::string err, warn;
        if (!reader.LoadBinaryFromMemory(&document, &err, &warn, bytes.data(), unsigned(bytes.size()), "")) {
            state.SkipWithError(err.c_str());
        }
        // Fresh output memory each time, as a load must fill.
        std::unique_ptr<kr::model::GlbVertex[]> copy(new kr::model::GlbVertex[source.size()]);
        std::memcpy(copy.get(), source.data(), source.size() * sizeof(kr::model::GlbVertex));
        benchmark::DoNotOptimize(document);
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMeshVertices * kInstances));
}
BENCHMARK(BM_TinygltfParsePlusCopy)->Unit(benchmark::kMillisecond);

}  // namespace
