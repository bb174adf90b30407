/*
 * Checks that spatial lookups over trigger boxes answer exactly as a linear scan would. The first
 * test builds an index from random boxes, regular and degenerate, and compares each answer with
 * plain_walk, which serves as the reference. The second drives a TriggerList through writes,
 * growth, reassignment and clearing, with a query after each change, so an answer left over from
 * the previous contents would fail.
 */
#include "engine/app/trigger_list.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/level_records.hpp"

namespace kr::engine {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Reference answer: tests every box in turn, so the indices come out ascending. The comparisons
// below are between vectors, so the index has to return the same order and not just the same set.
std::vector<std::uint32_t> plain_walk(const std::vector<Box>& boxes, const Box& probe) {
    std::vector<std::uint32_t> found;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (overlaps(probe, boxes[i])) found.push_back(static_cast<std::uint32_t>(i));
    }
    return found;
}

// Level-sized scatters of boxes, some huge, inverted, infinite or NaN, probed everywhere:
// the index must give exactly what the walk over the list gives.
TEST(BoxIndex, FindsWhatThePlainWalkFinds) {
    // A fixed seed gives the same engine sequence on every run, so a failing count and probe
    // number can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> place(-2000.0f, 2000.0f);
    std::uniform_real_distribution<float> size(0.0f, 300.0f);
    std::uniform_int_distribution<int> odd(0, 19);
    // Covers the empty list, a single box, and sizes just around 8 and 64.
    for (const std::size_t count : {0u, 1u, 7u, 8u, 9u, 64u, 65u, 200u}) {
        std::vector<Box> boxes;
        for (std::size_t i = 0; i < count; ++i) {
            // Heights are scaled by a tenth, to -200..200, so the scatter is wide and flat.
            const glm::vec3 lo(place(rng), place(rng), place(rng) * 0.1f);
            Box box{lo, lo + glm::vec3(size(rng), size(rng), size(rng))};
            // Six of the twenty equally likely values spoil the box, so about 30% of them are
            // unusual.
            switch (odd(rng)) {
                case 0:
                    std::swap(box.lo.x, box.hi.x);
                    break;  // inverted
                case 1:
                    box.hi.y = kInf;
                    break;
                case 2:
                    box.lo = glm::vec3(-kInf);
                    break;
                case 3:
                    box.lo.z = kNan;
                    break;
                case 4:
                    box.hi = glm::vec3(kNan);
                    break;
                case 5:
                    // The first box has no predecessor to copy, and back() on an empty vector is
                    // undefined, so it stays as drawn.
                    box = boxes.empty() ? box : boxes.back();
                    break;  // duplicate
                default:
                    break;
            }
            boxes.push_back(box);
        }
        BoxIndex index;
        index.build(boxes);
        for (int probe_index = 0; probe_index < 400; ++probe_index) {
            const glm::vec3 at(place(rng), place(rng), place(rng) * 0.1f);
            const Box probe{at - glm::vec3(15.0f, 15.0f, 24.0f), at + glm::vec3(15.0f, 15.0f, 32.0f)};
            const auto got = index.touching(probe);
            EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), plain_walk(boxes, probe))
                << count << " boxes, probe " << probe_index;
        }
        // Probes exactly on a box's faces and corners touch it, as the walk says.
        for (const Box& box : boxes) {
            // Each probe shares just a corner point with its box. Infinite or NaN corners stay so
            // after adding 1, which is why the expectation is the walk's answer and not a certain
            // hit.
            for (const Box& probe : {Box{box.hi, box.hi + 1.0f}, Box{box.lo - 1.0f, box.lo}}) {
                const auto got = index.touching(probe);
                EXPECT_EQ(std::vector<std::uint32_t>(got.begin(), got.end()), plain_walk(boxes, probe));
            }
        }
    }
}

// The hit moves between indices from step to step, so each expectation differs from the one before
// it until the list is cleared.
TEST(TriggerList, EveryChangeReachesTheIndex) {
    const Box probe{glm::vec3(-1.0f), glm::vec3(1.0f)};
    const JumpPad far{glm::vec3(100.0f), glm::vec3(110.0f), {}, {}};
    const JumpPad here{glm::vec3(-5.0f), glm::vec3(5.0f), {}, {}};
    TriggerList<JumpPad> pads{far, far};
    EXPECT_EQ(pads.first_touching(probe), std::nullopt);

    // The query above has already run, so anything computed then is out of date once these fields
    // change.
    pads[1].mins = glm::vec3(-5.0f);  // a write through the list
    pads[1].maxs = glm::vec3(5.0f);
    EXPECT_EQ(pads.first_touching(probe), 1u);

    pads.push_back(here);
    // Both overlapping pads are reported in ascending order, while first_touching gives just the
    // lowest index.
    const auto both = pads.touching(probe);
    EXPECT_EQ(std::vector<std::uint32_t>(both.begin(), both.end()), (std::vector<std::uint32_t>{1, 2}));

    pads = {here, far};  // same size, same storage
    EXPECT_EQ(pads.first_touching(probe), 0u);

    pads = std::vector<JumpPad>{far};
    EXPECT_EQ(pads.first_touching(probe), std::nullopt);

    pads.clear();
    EXPECT_EQ(pads.first_touching(probe), std::nullopt);
}

}  // namespace
}  // namespace kr::engine
