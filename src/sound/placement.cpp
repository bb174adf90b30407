// The placement law: a linear distance fade, then two ears 0.2 voice units apart (one voice unit
// is 100 world units), each with a balance towards the nearer ear and an inverse-square falloff.
#include <cmath>

#include <glm/geometric.hpp>

#include "sound/sound.hpp"

namespace kr::sound {

namespace {

constexpr float kVoiceUnitsPerWorldUnit = 0.01f;
constexpr float kEarOffset = 0.1f;

// 0..1; NaN and infinities count as 0, so a broken position is refused, never played loud.
float unit(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// min(1, x) that keeps NaN (std::min would turn it into 1).
float at_most_one(float x) { return x > 1.0f ? 1.0f : x; }

}  // namespace

std::string to_string(SoundHandle handle) { return fmt::format("SoundHandle({})", handle.value); }

float distance_gain(const PlayParams& params, glm::vec3 listener_origin, float master_volume) {
    const float d = glm::length(params.pos - listener_origin);
    float fade;
    if (d <= params.min_dist) {
        fade = 1.0f;
    } else if (d >= params.max_dist) {
        fade = 0.0f;
    } else {
        fade = 1.0f - (d - params.min_dist) / (params.max_dist - params.min_dist);
    }
    return unit(fade * params.volume * master_volume);
}

EarGains ear_gains(glm::vec3 pos, glm::vec3 listener_origin, glm::vec3 listener_right) {
    const glm::vec3 emitter = (pos - listener_origin) * kVoiceUnitsPerWorldUnit;
    const glm::vec3 left_ear = listener_right * -kEarOffset;
    const glm::vec3 right_ear = listener_right * kEarOffset;
    const float d_left = glm::length(emitter - left_ear);
    const float d_right = glm::length(emitter - right_ear);
    const float s = glm::length(right_ear - left_ear);
    float balance_left = 1.0f;
    float balance_right = 1.0f;
    if (s != 0.0f) {
        balance_left = at_most_one(((d_right - d_left) / s + 1.0f) / 4.0f + 0.5f);
        balance_right = at_most_one(((d_left - d_right) / s + 1.0f) / 4.0f + 0.5f);
    }
    const float falloff_left = at_most_one(1.0f / (d_left * d_left));
    const float falloff_right = at_most_one(1.0f / (d_right * d_right));
    return {unit(balance_left * falloff_left), unit(balance_right * falloff_right)};
}

EarGains channel_gains(const PlayParams& params, glm::vec3 listener_origin, glm::vec3 listener_right,
                       float master_volume) {
    const float gain = distance_gain(params, listener_origin, master_volume);
    const EarGains ears = ear_gains(params.pos, listener_origin, listener_right);
    return {unit(gain * ears.left), unit(gain * ears.right)};
}

}  // namespace kr::sound
