#pragma once
// Small vector helpers shared by the two movement steps.
#include <algorithm>
#include <cmath>

#include <glm/vec3.hpp>

namespace kr::game::move_detail {

inline constexpr float kDegToRad = 3.14159265358979323846f / 180.0f;

struct Flat {
    float x = 0.0f;
    float y = 0.0f;
};

inline float dot(Flat a, Flat b) { return a.x * b.x + a.y * b.y; }
inline float dot(const glm::vec3& a, const glm::vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A zero vector stays zero instead of becoming NaN.
inline Flat normalized(Flat v) {
    const float length = std::sqrt(dot(v, v));
    if (!(length > 0.0f)) return {};
    return {v.x / length, v.y / length};
}

// The horizontal parts of the view's forward and right vectors; forward is deliberately not
// renormalized, so looking up or down shortens it by the cosine of the pitch.
struct ViewAxes {
    Flat forward;
    Flat right;
};

inline ViewAxes view_axes(const glm::vec3& angles) {
    const float p = angles.x * kDegToRad;
    const float y = angles.y * kDegToRad;
    const float r = angles.z * kDegToRad;
    const float sp = std::sin(p), cp = std::cos(p);
    const float sy = std::sin(y), cy = std::cos(y);
    const float sr = std::sin(r), cr = std::cos(r);
    return {{cp * cy, cp * sy}, {sy * cr - sr * sp * cy, -sy * sp * sr - cr * cy}};
}

inline void count_down(float& timer, float dt) { timer = std::max(timer - dt, 0.0f); }

}  // namespace kr::game::move_detail
