#pragma once
// A WindowOps for tests: it records every request, in order ("lock true", "confine false",
// "show true", "fullscreen true", "size 800x600"), and lock and confine answer as told.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/app/window_ops.hpp"

namespace kr::engine::testing_app {

class FakeWindowOps final : public WindowOps {
public:
    FakeWindowOps(std::vector<std::string>& calls, bool lock_ok = true, bool confine_ok = true)
        : calls_(calls), lock_ok_(lock_ok), confine_ok_(confine_ok) {}
    bool lock_pointer(bool on) override {
        calls_.push_back(fmt::format("lock {}", on));
        return lock_ok_;
    }
    bool confine_pointer(bool on) override {
        calls_.push_back(fmt::format("confine {}", on));
        return confine_ok_;
    }
    void show_pointer(bool shown) override { calls_.push_back(fmt::format("show {}", shown)); }
    void set_fullscreen(bool on) override { calls_.push_back(fmt::format("fullscreen {}", on)); }
    void request_inner_size(std::uint32_t w, std::uint32_t h) override {
        calls_.push_back(fmt::format("size {}x{}", w, h));
    }

private:
    std::vector<std::string>& calls_;
    bool lock_ok_;
    bool confine_ok_;
};

}  // namespace kr::engine::testing_app
