// Traces per second on a generated field of ~4,800 brushes and ~400 patches under a node
// tree, against testing every brush with the same brush test. One trace per iteration, so the
// time per iteration is the time per trace; the counters give the nodes, brushes and facets
// visited per trace.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "collision/collision.hpp"
#include "support/brush_world.hpp"

namespace {

using kr::collision::CollisionWorld;
using kr::collision::TraceCounts;
using kr::collision::TraceWork;

// Times point and box traces through a collision world built from one generated map. A fixed list
// of segments is drawn before timing; each iteration turns the next one into a fresh TraceWork and
// either walks the tree from node 0 or tries the brushes one after another. The visit counts add
// up over the whole run in one TraceCounts, which report turns into averages once the loop has
// ended. Point queries and the building of the world itself are timed on the same map.
constexpr int kColumns = 72, kRows = 72, kPatchEvery = 13;
// Extents relative to the traced point: a box 30 units wide and 56 high, reaching 24 below the
// point and 32 above it.
const glm::vec3 kPlayerMins{-15, -15, -24};
const glm::vec3 kPlayerMaxs{15, 15, 32};

const kr::bsp::Bsp& field_map() {
    static const kr::bsp::Bsp map = kr::testsupport::pillar_field(kColumns, kRows, kPatchEvery).build();
    return map;
}

// Built on the first call. The benchmarks call this outside their timed loops, so the build never
// counts towards a trace.
const CollisionWorld& field() {
    static const CollisionWorld world = CollisionWorld::from_bsp(field_map());
    return world;
}

struct Segment {
    glm::vec3 start, end;
};

// Deterministic segments over the field: `length` 0 draws both ends anywhere (shots, sight
// lines), otherwise the end is that far from the start (a movement step).
std::vector<Segment> segments(float length) {
    // The seed is fixed and local, so each call with the same length gives the same list. That is
    // what lets the tree and brute-force runs be compared segment for segment.
    std::uint32_t state = 2024;
    const auto next = [&state](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly, and the factor 2^-24
        // maps them to a fraction from 0 to just under 1. A shifted value of 8388608 gives 0.5, so
        // next(-1, 1) returns 0.
        return lo + (hi - lo) * static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
    };
    // Each column and row takes 64 units, so 72 of them make a field 4608 units on a side.
    const float width = 64.0f * kColumns, depth = 64.0f * kRows;
    std::vector<Segment> out;
    for (int i = 0; i < 4096; ++i) {
        const glm::vec3 start(next(0, width), next(0, depth), next(8, 200));
        glm::vec3 end(next(0, width), next(0, depth), next(8, 200));
        // The length scales each component separately, so the distance varies: 16 gives up to 16
        // units along x and y and 4.8 along z, about 23 at the longest. The end drawn above is
        // thrown away in this case, but it has still advanced the generator.
        if (length > 0.0f) end = start + glm::vec3(next(-1, 1), next(-1, 1), next(-0.3f, 0.3f)) * length;
        out.push_back({start, end});
    }
    return out;
}

// The counts are sums over the run, and kAvgIterations divides them by the iterations, which makes
// them per-trace figures. The trace rate divides the iterations by the elapsed time instead.
void report(benchmark::State& state, const TraceCounts& counts) {
    const auto avg = benchmark::Counter::kAvgIterations;
    state.counters["nodes"] = benchmark::Counter(static_cast<double>(counts.nodes), avg);
    state.counters["brushes"] = benchmark::Counter(static_cast<double>(counts.brushes), avg);
    state.counters["facets"] = benchmark::Counter(static_cast<double>(counts.facets), avg);
    state.counters["traces/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Makes a fresh work item for each trace, so no result carries over from the segment before. Only
// the counts are shared: the work keeps a pointer to the caller's object, which must outlive it.
// Without the box both extents are zero and the trace is that of a point.
TraceWork work_for(const Segment& s, bool box, std::uint32_t mask, TraceCounts& counts) {
    TraceWork work;
    work.result.end = s.end;
    work.start = s.start;
    work.end = s.end;
    work.mins = box ? kPlayerMins : glm::vec3(0);
    work.maxs = box ? kPlayerMaxs : glm::vec3(0);
    work.mask = mask;
    work.counts = &counts;
    return work;
}

void trace_tree(benchmark::State& state, float length, bool box, std::uint32_t mask) {
    const CollisionWorld& world = field();
    const auto list = segments(length);
    TraceCounts counts;
    std::size_t i = 0;
    for (auto _ : state) {
        const Segment& s = list[i++ % list.size()];
        TraceWork work = work_for(s, box, mask, counts);
        // Starts at node 0 with the fractions 0 to 1, which cover the whole segment.
        world.trace_node(0, 0.0f, 1.0f, s.start, s.end, work);
        benchmark::DoNotOptimize(work.result);
    }
    report(state, counts);
}

void trace_every_brush(benchmark::State& state, float length, bool box, std::uint32_t mask) {
    const CollisionWorld& world = field();
    const auto list = segments(length);
    const auto brush_count = static_cast<std::int64_t>(world.bsp.brushes.size());
    TraceCounts counts;
    std::size_t i = 0;
    for (auto _ : state) {
        TraceWork work = work_for(list[i++ % list.size()], box, mask, counts);
        // All brushes are tried against one work item, so its result builds up from brush to brush
        // as it would in a single trace. The loop itself asks for no nodes or patches.
        for (std::int64_t b = 0; b < brush_count; ++b) world.trace_brush(b, work);
        benchmark::DoNotOptimize(work.result);
    }
    report(state, counts);
}

void BM_RayAcrossTree(benchmark::State& state) { trace_tree(state, 0.0f, false, kr::collision::kMaskShot); }
void BM_RayAcrossEveryBrush(benchmark::State& state) {
    trace_every_brush(state, 0.0f, false, kr::collision::kMaskShot);
}
void BM_PlayerStepTree(benchmark::State& state) {
    trace_tree(state, 16.0f, true, kr::collision::kMaskPlayerSolid);
}
void BM_PlayerStepEveryBrush(benchmark::State& state) {
    trace_every_brush(state, 16.0f, true, kr::collision::kMaskPlayerSolid);
}
void BM_PlayerBoxAcrossTree(benchmark::State& state) {
    trace_tree(state, 0.0f, true, kr::collision::kMaskPlayerSolid);
}
void BM_SightLineTree(benchmark::State& state) {
    trace_tree(state, 1024.0f, false, kr::collision::kMaskShot);
}

void BM_PointContents(benchmark::State& state) {
    const CollisionWorld& world = field();
    const auto list = segments(0.0f);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(world.point_contents(list[i++ % list.size()].start));
}

void BM_FromBsp(benchmark::State& state) {
    const kr::bsp::Bsp& map = field_map();
    for (auto _ : state) {
        // from_bsp is given a map it may consume, while the shared one must stay intact for the
        // next iteration and the other benchmarks. The time therefore includes this copy.
        kr::bsp::Bsp copy = map;
        benchmark::DoNotOptimize(CollisionWorld::from_bsp(std::move(copy)));
    }
    state.counters["brushes"] = static_cast<double>(map.brushes.size());
    state.counters["patches"] = static_cast<double>(field().patches.size());
    state.counters["nodes"] = static_cast<double>(map.nodes.size());
}

BENCHMARK(BM_RayAcrossTree);
BENCHMARK(BM_RayAcrossEveryBrush);
BENCHMARK(BM_SightLineTree);
BENCHMARK(BM_PlayerStepTree);
BENCHMARK(BM_PlayerStepEveryBrush);
BENCHMARK(BM_PlayerBoxAcrossTree);
BENCHMARK(BM_PointContents);
BENCHMARK(BM_FromBsp)->Unit(benchmark::kMillisecond);

}  // namespace
