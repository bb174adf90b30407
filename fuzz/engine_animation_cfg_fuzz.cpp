// animation.cfg text as the player rig reads it. Nothing may crash; every range the poser gets
// is at least one frame long and plays at a finite rate of at least one frame a second.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/level/assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const kr::engine::AnimationCfg cfg =
        kr::engine::parse_animation_cfg(std::string_view(reinterpret_cast<const char*>(data), size));
    if (cfg.animations.size() > kr::engine::kAnimationNames.size()) std::abort();
    if (!cfg.animations.empty() && cfg.data_lines < kr::engine::kMinAnimationLines) std::abort();
    if (cfg.leg_offset < 0) std::abort();
    for (const auto& [name, range] : cfg.animations) {
        if (range.end <= range.first) std::abort();
        if (!std::isfinite(range.fps) || range.fps < 1.0f) std::abort();
    }
    return 0;
}
