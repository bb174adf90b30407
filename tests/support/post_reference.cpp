/*
 * Computes on the CPU the colour a flat scene should end up with, and the range of bytes to accept
 * for it. The scene is scaled, tinted by its luminance, blended a quarter of the way towards that
 * grade and tone mapped; the bytes are then encoded as sRGB.
 */
#include "support/post_reference.hpp"

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>

namespace kr::testsupport {

namespace {

const glm::vec3 kLuma(0.2126f, 0.7152f, 0.0722f);

float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float aces(float x) {
    return std::clamp(x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
}

}  // namespace

glm::vec3 composed_linear(glm::vec3 scene, float vignette) {
    const glm::vec3 hdr = scene * 1.2f * vignette;
    const float lum = glm::dot(hdr, kLuma);
    const glm::vec3 tint =
        glm::mix(glm::vec3(0.95f, 1.00f, 1.06f), glm::vec3(1.06f, 1.02f, 0.92f), smoothstep(0.0f, 0.7f, lum));
    const glm::vec3 g = hdr * tint;
    const glm::vec3 s = glm::mix(glm::vec3(glm::dot(g, kLuma)), g, 1.05f);
    const glm::vec3 graded = glm::mix(hdr, s, 0.25f);
    return {aces(graded.r), aces(graded.g), aces(graded.b)};
}

int srgb_byte(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float encoded = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return static_cast<int>(std::lround(encoded * 255.0f));
}

// The bounds may fall outside 0..255, which contains() tolerates: for lo = hi = 0 the range is -2
// to 15, since 0.004 already encodes to 13.
ByteRange composed_bytes(float lo, float hi) {
    return {srgb_byte(std::min(lo, hi) - 0.004f) - 2, srgb_byte(std::max(lo, hi) + 0.004f) + 2};
}

}  // namespace kr::testsupport
