#pragma once
// WindowOps over an SDL window: relative mouse mode, window grab, the cursor, desktop full
// screen and the window size in screen units.
#include <array>
#include <cstdint>
#include <memory>

#include "engine/app/window_ops.hpp"
#include "gpu/gpu.hpp"

namespace kr::engine {

class SdlWindowOps final : public WindowOps {
public:
    explicit SdlWindowOps(std::shared_ptr<gpu::Window> window) : window_(std::move(window)) {}

    bool lock_pointer(bool on) override;
    bool confine_pointer(bool on) override;
    void show_pointer(bool shown) override;
    void set_fullscreen(bool on) override;
    void request_inner_size(std::uint32_t width, std::uint32_t height) override;

private:
    std::shared_ptr<gpu::Window> window_;
};

// A physical size in the window's screen units: divided by the drawable / window ratio of each
// side (HiDPI), rounded, at least 1. Without a usable ratio the size stays.
std::array<int, 2> screen_units(std::uint32_t width, std::uint32_t height, std::array<int, 2> drawable,
                                std::array<int, 2> window);

}  // namespace kr::engine
