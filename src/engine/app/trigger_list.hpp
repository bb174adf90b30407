#pragma once
// A level's list of trigger records with a box index over them, so the player's per-frame test
// costs a few box tests however many triggers the player is far from. The index is rebuilt on
// the first query after any change; every way of changing a record goes through the list and
// marks it, except `edit_keeping_box`, whose caller promises to leave mins and maxs alone.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

namespace kr::engine {

struct Box {
    glm::vec3 lo{0.0f};
    glm::vec3 hi{0.0f};
};

// Closed boxes touch when they share a point; any NaN bound touches nothing.
inline bool overlaps(const Box& a, const Box& b) {
    return a.lo.x <= b.hi.x && a.hi.x >= b.lo.x && a.lo.y <= b.hi.y && a.hi.y >= b.lo.y && a.lo.z <= b.hi.z &&
           a.hi.z >= b.lo.z;
}

// Boxes grouped by position, eight to a group, each group and the whole set under a bounding box.
class BoxIndex {
public:
    void build(std::span<const Box> boxes);
    // The positions (in build order, ascending) of every box that `probe` overlaps. The span is
    // valid until the next call; nothing is allocated after build.
    std::span<const std::uint32_t> touching(const Box& probe);

private:
    struct Member {
        Box box;
        std::uint32_t index = 0;
    };
    std::vector<Member> members_;
    std::vector<Box> groups_;
    Box all_;
    std::vector<std::uint32_t> found_;
};

template <typename Record>
class TriggerList {
public:
    TriggerList() = default;
    TriggerList(std::initializer_list<Record> records) : records_(records) {}
    TriggerList(std::vector<Record> records) : records_(std::move(records)) {}

    TriggerList& operator=(std::initializer_list<Record> records) {
        records_ = records;
        stale_ = true;
        return *this;
    }
    TriggerList& operator=(std::vector<Record> records) {
        records_ = std::move(records);
        stale_ = true;
        return *this;
    }

    void push_back(Record record) {
        records_.push_back(std::move(record));
        stale_ = true;
    }
    void clear() {
        records_.clear();
        stale_ = true;
    }

    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    auto begin() const { return records_.begin(); }
    auto end() const { return records_.end(); }
    const Record& operator[](std::size_t i) const { return records_[i]; }
    Record& operator[](std::size_t i) {
        stale_ = true;
        return records_[i];
    }
    // For state that rides on a record (a zone's next hit time): the box must not change.
    Record& edit_keeping_box(std::size_t i) { return records_[i]; }

    // Positions of the records whose box `probe` overlaps, in list order.
    std::span<const std::uint32_t> touching(const Box& probe) {
        if (stale_) {
            std::vector<Box> boxes;
            boxes.reserve(records_.size());
            for (const Record& r : records_) boxes.push_back({r.mins, r.maxs});
            index_.build(boxes);
            stale_ = false;
        }
        return index_.touching(probe);
    }
    std::optional<std::size_t> first_touching(const Box& probe) {
        const std::span<const std::uint32_t> found = touching(probe);
        if (found.empty()) return std::nullopt;
        return found.front();
    }

private:
    std::vector<Record> records_;
    BoxIndex index_;
    bool stale_ = true;
};

}  // namespace kr::engine
