#pragma once
// Dynamic point lights on the BSP world: the DlightSet keeps three lists and packs at most 16 of
// their lights each frame into "dlight-ubuf", which the world-material shader (group 3) adds to
// every lit fragment.
//   - Timed: explosions, muzzle flashes. Up to 64, the oldest dropped first; a light lives
//     `life` seconds from `spawn_time` and fades over the second half of its life.
//   - Frame: the scene's lights, queued again every frame. Up to 64 at full intensity; the
//     renderer empties them at the end of every frame, drawn or skipped, so one light is never
//     summed several times however short the frame.
//   - Level: prop lights and beacons. Up to 1024 at full intensity, never expiring; emptied by a
//     map upload and at the start of every level load.
// The upload takes the live timed lights newest first, then the frame lights last queued first,
// then the level lights nearest the eye, until 16 are packed.
//
//   renderer.add_dlight({pos, 300, {1, 0.7f, 0.3f}, 2, now, 0.5f}, DlightClass::Timed);
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include <glm/vec3.hpp>

#include "gpu/gpu.hpp"

namespace kr::renderer {

struct TimedDlight {
    glm::vec3 position{0.0f};
    float radius = 0.0f;
    glm::vec3 colour{1.0f};  // linear RGB
    float intensity = 0.0f;
    float spawn_time = 0.0f;  // the clock Renderer::render is given
    float life = 0.0f;        // seconds

    bool operator==(const TimedDlight&) const = default;
};

enum class DlightClass : std::uint8_t { Frame, Timed, Level };

inline constexpr std::size_t kMaxTimedDlights = 64;
inline constexpr std::size_t kMaxFrameDlights = 64;
inline constexpr std::size_t kMaxLevelDlights = 1024;
inline constexpr std::uint32_t kMaxUploadedDlights = 16;

// One slot of "dlight-ubuf" (std140).
struct GpuDlight {
    float pos_radius[4];
    float color_intensity[4];  // colour and the faded intensity
};
struct DlightBuffer {
    std::uint32_t count_pad[4];  // x: slots in use
    GpuDlight lights[kMaxUploadedDlights];
};
static_assert(sizeof(DlightBuffer) == 528);
static_assert(offsetof(DlightBuffer, lights) == 16);

// The share of a timed light's intensity at `age`: 1 over the first half of its life, then down
// to 0 in a straight line.
float dlight_fade(float age, float life);

class DlightSet {
public:
    // "dlight-ubuf" (528 zero bytes) and "dlight-bg" over the renderer's "dlight-bgl".
    static DlightSet create(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
                            std::shared_ptr<gpu::BindGroupLayout> dlight_bgl);

    // Appends to the class's list, dropping its oldest entry when full. A light with a
    // non-finite field is dropped (false): one NaN position would turn every lit fragment NaN.
    bool add(const TimedDlight& light, DlightClass cls);
    // Removes every timed light with t - spawn_time >= life, keeping the others' order.
    void expire(float t);
    // The upload for a frame at time `t` seen from `eye`.
    DlightBuffer pack(float t, const glm::vec3& eye) const;
    // Writes pack(t, eye) into "dlight-ubuf".
    void flush(float t, const glm::vec3& eye);
    void clear(DlightClass cls) { list(cls).clear(); }
    void clear_all();
    std::deque<TimedDlight>& list(DlightClass cls);

    std::deque<TimedDlight> timed, frame, level;
    std::shared_ptr<gpu::Queue> queue;
    std::shared_ptr<gpu::BindGroupLayout> bgl;   // "dlight-bgl"
    std::shared_ptr<gpu::Buffer> buffer;         // "dlight-ubuf"
    std::shared_ptr<gpu::BindGroup> bind_group;  // "dlight-bg"
};

}  // namespace kr::renderer
