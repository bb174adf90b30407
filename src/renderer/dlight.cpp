/*
 * Collects dynamic lights in three lists and packs a limited choice of them into one uniform
 * buffer. add() files a light by class, expire() drops timed lights that are over, and flush()
 * packs and uploads. When there are more lights than slots, timed lights go first, then frame
 * lights, then the level lights nearest the eye. Packing leaves the lists as they are.
 */
#include "renderer/dlight.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/bytes.hpp"
#include "common/log.hpp"

namespace kr::renderer {

namespace {

constexpr std::string_view kTarget = "kr_renderer::dlight";

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool is_finite(const TimedDlight& light) {
    return finite(light.position) && finite(light.colour) && std::isfinite(light.radius) &&
           std::isfinite(light.intensity) && std::isfinite(light.spawn_time) && std::isfinite(light.life);
}

// Intensity is passed separately so that a timed light can be faded without altering the stored
// one.
GpuDlight slot(const TimedDlight& light, float intensity) {
    return {{light.position.x, light.position.y, light.position.z, light.radius},
            {light.colour.r, light.colour.g, light.colour.b, intensity}};
}

// By DlightClass.
constexpr std::size_t kCapacity[] = {kMaxFrameDlights, kMaxTimedDlights, kMaxLevelDlights};

}  // namespace

// For a life of 10 the factor is 1 up to age 5, then 0.5 at 7.5. Life must be above 0 or the
// division has no meaning; pack() ensures this by skipping lights unless 0 <= age < life.
float dlight_fade(float age, float life) {
    const float half = 0.5f * life;
    const float f = age < half ? 1.0f : 1.0f - (age - half) / half;
    return std::clamp(f, 0.0f, 1.0f);
}

DlightSet DlightSet::create(std::shared_ptr<gpu::Device> device, std::shared_ptr<gpu::Queue> queue,
                            std::shared_ptr<gpu::BindGroupLayout> dlight_bgl) {
    DlightSet set;
    set.queue = std::move(queue);
    set.bgl = std::move(dlight_bgl);
    // Starts with a count of 0, so the buffer holds no lights before the first flush. The bind
    // group refers to this buffer, which is why later flushes rewrite its contents and do not
    // replace it.
    const DlightBuffer zero{};
    set.buffer = device->create_buffer_init({.label = "dlight-ubuf",
                                             .size = sizeof(DlightBuffer),
                                             .usage = gpu::kBufferUniform | gpu::kBufferCopyDst},
                                            common::bytes_of(zero));
    set.bind_group = device->create_bind_group("dlight-bg", set.bgl, {{0, set.buffer}});
    return set;
}

bool DlightSet::add(const TimedDlight& light, DlightClass cls) {
    // Applies to every class, even though spawn_time and life play no part in packing frame and
    // level lights.
    if (!is_finite(light)) {
        KR_DEBUG(kTarget, "dlight: lumière non finie ignorée");
        return false;
    }
    std::deque<TimedDlight>& queued = list(cls);
    // The class value is the index into kCapacity, so the table must keep the order of the enum. A
    // full list gives up its oldest light.
    if (queued.size() >= kCapacity[static_cast<std::size_t>(cls)]) queued.pop_front();
    queued.push_back(light);
    return true;
}

void DlightSet::expire(float t) {
    std::erase_if(timed, [t](const TimedDlight& light) { return t - light.spawn_time >= light.life; });
}

DlightBuffer DlightSet::pack(float t, const glm::vec3& eye) const {
    DlightBuffer out{};
    std::uint32_t n = 0;
    // Runs from the back so that the newest lights win the slots. Ended lights are tested again
    // here, so the result does not depend on expire() having run for this t.
    for (auto it = timed.rbegin(); it != timed.rend() && n < kMaxUploadedDlights; ++it) {
        const float age = t - it->spawn_time;
        if (age < 0.0f || age >= it->life) continue;
        out.lights[n++] = slot(*it, it->intensity * dlight_fade(age, it->life));
    }
    for (auto it = frame.rbegin(); it != frame.rend() && n < kMaxUploadedDlights; ++it)
        out.lights[n++] = slot(*it, it->intensity);
    if (n < kMaxUploadedDlights && !level.empty()) {
        std::vector<std::pair<float, const TimedDlight*>> nearest;
        nearest.reserve(level.size());
        for (const TimedDlight& light : level) {
            const glm::vec3 d = light.position - eye;
            // Squared distance gives the same order as distance without a square root. The
            // pointers stay valid because level does not change during the call. add() turns away
            // non-finite positions, since a NaN distance would break the ordering the sort relies
            // on.
            nearest.emplace_back(d.x * d.x + d.y * d.y + d.z * d.z, &light);
        }
        const std::size_t take = std::min<std::size_t>(kMaxUploadedDlights - n, nearest.size());
        // Only the first `take` entries need to be in order; the rest are not uploaded.
        std::partial_sort(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(take), nearest.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < take; ++i)
            out.lights[n++] = slot(*nearest[i].second, nearest[i].second->intensity);
    }
    out.count_pad[0] = n;
    return out;
}

void DlightSet::flush(float t, const glm::vec3& eye) {
    const DlightBuffer packed = pack(t, eye);
    // Written even when no light is active, as otherwise the last frame's lights would stay in the
    // buffer. Without a queue or buffer the upload is skipped.
    if (queue && buffer) queue->write_buffer(*buffer, 0, common::bytes_of(packed));
    if (packed.count_pad[0] > 0) KR_DEBUG(kTarget, "dlight: flush {} actives", packed.count_pad[0]);
}

std::deque<TimedDlight>& DlightSet::list(DlightClass cls) {
    switch (cls) {
        case DlightClass::Frame:
            return frame;
        case DlightClass::Timed:
            return timed;
        case DlightClass::Level:
            return level;
    }
    return timed;
}

void DlightSet::clear_all() {
    timed.clear();
    frame.clear();
    level.clear();
}

}  // namespace kr::renderer
