#include "engine/app/trigger_list.hpp"

#include <algorithm>
#include <limits>

#include <glm/common.hpp>

namespace kr::engine {

namespace {

constexpr std::size_t kGroupSize = 8;

bool has_nan(const Box& b) { return !(b.lo == b.lo) || !(b.hi == b.hi); }

Box merged(const Box& a, const Box& b) { return {glm::min(a.lo, b.lo), glm::max(a.hi, b.hi)}; }

// Twice the centre on one axis; 0 when infinite bounds make it NaN, so the sort stays ordered.
template <typename Member>
float centre_key(const Member& m, int axis) {
    const float key = m.box.lo[axis] + m.box.hi[axis];
    return key == key ? key : 0.0f;
}

// Splits on the longest axis of the centres at a multiple of the group size, so each run of
// eight is a compact group.
template <typename Member>
void order_by_position(std::span<Member> members) {
    if (members.size() <= kGroupSize) return;
    glm::vec3 lo(std::numeric_limits<float>::max());
    glm::vec3 hi(std::numeric_limits<float>::lowest());
    for (const Member& m : members) {
        for (int axis = 0; axis < 3; ++axis) {
            const float key = centre_key(m, axis);
            lo[axis] = std::min(lo[axis], key);
            hi[axis] = std::max(hi[axis], key);
        }
    }
    const glm::vec3 extent = hi - lo;
    const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : (extent.y >= extent.z ? 1 : 2);
    const std::size_t half = (members.size() / 2 + kGroupSize - 1) / kGroupSize * kGroupSize;
    std::nth_element(
        members.begin(), members.begin() + static_cast<std::ptrdiff_t>(half), members.end(),
        [axis](const Member& a, const Member& b) { return centre_key(a, axis) < centre_key(b, axis); });
    order_by_position(members.first(half));
    order_by_position(members.subspan(half));
}

}  // namespace

void BoxIndex::build(std::span<const Box> boxes) {
    members_.clear();
    groups_.clear();
    found_.clear();
    // A box with a NaN bound can never be touched: leave it out rather than poison its group.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!has_nan(boxes[i])) members_.push_back({boxes[i], static_cast<std::uint32_t>(i)});
    }
    order_by_position(std::span<Member>(members_));
    for (std::size_t first = 0; first < members_.size(); first += kGroupSize) {
        Box group = members_[first].box;
        const std::size_t last = std::min(first + kGroupSize, members_.size());
        for (std::size_t k = first + 1; k < last; ++k) group = merged(group, members_[k].box);
        all_ = groups_.empty() ? group : merged(all_, group);
        groups_.push_back(group);
    }
    found_.reserve(members_.size());
}

std::span<const std::uint32_t> BoxIndex::touching(const Box& probe) {
    found_.clear();
    if (members_.empty() || !overlaps(probe, all_)) return {};
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        if (!overlaps(probe, groups_[g])) continue;
        const std::size_t last = std::min((g + 1) * kGroupSize, members_.size());
        for (std::size_t k = g * kGroupSize; k < last; ++k) {
            if (overlaps(probe, members_[k].box)) found_.push_back(members_[k].index);
        }
    }
    std::sort(found_.begin(), found_.end());
    return found_;
}

}  // namespace kr::engine
