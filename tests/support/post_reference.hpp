#pragma once
// What the renderer's compose pass makes of a flat scene colour, computed on the CPU, for tests
// that read the window image: exposure 1.2, the colour grade and the fitted ACES curve, with no
// bloom, light shafts or occlusion (a flat scene below the bloom threshold, at depth 1).
#include <glm/vec3.hpp>

namespace kr::testsupport {

// The linear colour before grain; `vignette` (1 at the centre, 0.9 in the corners) scales the
// scene before the grade.
glm::vec3 composed_linear(glm::vec3 scene, float vignette = 1.0f);

// A linear value as an 8-bit sRGB target stores it.
int srgb_byte(float linear);

// The bytes a composed channel may take on an sRGB surface: linear values from `lo` to `hi`,
// ± the grain (0.004 before encoding), ± 2/255.
struct ByteRange {
    int lo;
    int hi;
    bool contains(int value) const { return value >= lo && value <= hi; }
};
ByteRange composed_bytes(float lo, float hi);

}  // namespace kr::testsupport
