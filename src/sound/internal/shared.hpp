#pragma once
// Small helpers the sound system's files share.
#include <algorithm>
#include <cmath>
#include <string>

#include <AL/al.h>
#include <fmt/format.h>

namespace kr::sound::internal {

// OpenAL's text for an error code.
inline std::string al_error_text(ALenum error) {
    const ALchar* text = alGetString(error);
    return text ? text : fmt::format("0x{:x}", error);
}

// A volume in 0..1; not a number counts as 0.
inline float unit_volume(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace kr::sound::internal
