// The App's own effects on the beam list: flash columns, lightning bolts (two jagged beams, two
// forks and optional GLB segments), rail trails (two spirals and a core) and particle streaks.
#include <cmath>

#include "common/numeric.hpp"
#include "engine/frame/scene.hpp"

namespace kr::engine {

namespace {

using renderer::BeamVertex;
using renderer::VertexList;

constexpr float kBoltJitter = 4.0f;
// The white core strays less than the coloured beam around it, so it stays near the middle of the
// bolt.
constexpr float kBoltCoreJitter = 1.5f;
constexpr float kForkJitter = 2.5f;
constexpr std::uint32_t kBoltSegments = 14;
constexpr std::uint32_t kForkSegments = 7;
// Below this length a bolt has no direction to fork across.
constexpr float kMinBoltLength = 1e-3f;
constexpr std::string_view kSegmentProp = kScenePropNames[kLightningBeamProp];
// Each segment multiplies the tick by its own factor, so the four turn at different speeds and
// never look like one rigid rod.
constexpr std::array<std::uint64_t, 4> kSegmentTurns = {17, 18, 19, 20};
// The middles of the bolt's four quarters.
constexpr std::array<float, 4> kSegmentAt = {0.125f, 0.375f, 0.625f, 0.875f};

constexpr float kStreakTime = 0.022f;

BeamVertex vertex(glm::vec3 p, glm::vec4 c) { return {{p.x, p.y, p.z}, {c.r, c.g, c.b, c.a}}; }

// The per-frame angles of a bolt's fork offset and of its four segments.
struct BoltAngles {
    float fork = 0.0f;
    std::array<float, 4> segments{};
};

// The segment angles are reduced modulo 628 as integers, about one full turn in hundredths of a
// radian, which keeps them exact before they become floats. At tick 60 the first is 1020 % 628 =
// 392, or 3.92.
BoltAngles bolt_angles(std::uint64_t tick) {
    BoltAngles out;
    // Unsigned products wrap, as the tick may be the largest count.
    out.fork = static_cast<float>(tick * 31u) * 0.001f;
    for (std::size_t i = 0; i < kSegmentTurns.size(); ++i)
        out.segments[i] = static_cast<float>((tick * kSegmentTurns[i]) % 628u) * 0.01f;
    return out;
}

// Draws the two main beams whatever the length, then the forks, then the segments if a list was
// given. Each beam gets a different offset to the tick, so they do not share one jagged shape.
void draw_bolt(VertexList<BeamVertex>& beams, const game::FlashEffect& flash, glm::vec3 c, float fade,
               std::uint64_t tick, const BoltAngles& angles, std::vector<renderer::DroneInstance>* segments,
               float segment_scale) {
    const glm::vec3 start = flash.start;
    const glm::vec3 end = flash.end;
    renderer::push_lightning_beam(beams, start, end, {c, fade}, kBoltJitter, kBoltSegments, tick);
    renderer::push_lightning_beam(beams, start, end, {1.0f, 1.0f, 1.0f, fade * 0.55f}, kBoltCoreJitter,
                                  kBoltSegments, tick + 7);
    const glm::vec3 d = end - start;
    const float d_length = glm::length(d);
    // Written as a negated comparison so that a NaN length leaves here too.
    if (!(d_length >= kMinBoltLength)) return;
    const float len = std::fmax(d_length, 1.0f);
    const glm::vec3 dir = d / len;
    // The reference axis is chosen on the unit direction: a bolt shorter than 1 unit keeps dir
    // shorter than 1, and a steep one would otherwise cross +Z with itself.
    const float steep = std::fabs(d.z / d_length);
    const glm::vec3 ref = steep < 0.9f ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f, 1.0f, 0.0f);
    // `a` and `b` are unit vectors at right angles to the bolt and to each other; normalizing also
    // undoes the shortened `dir` of a bolt under 1 unit.
    const glm::vec3 a = glm::normalize(glm::cross(dir, ref));
    const glm::vec3 b = glm::normalize(glm::cross(dir, a));
    // On a 100-unit bolt the forks start at 33 and 66, run 15 units forward and 20 to opposite
    // sides.
    const glm::vec3 offset = (std::cos(angles.fork) * a + std::sin(angles.fork) * b) * (len * 0.2f);
    const glm::vec3 along = dir * (len * 0.15f);
    const glm::vec3 p1 = start + d * 0.33f;
    const glm::vec3 p2 = start + d * 0.66f;
    const glm::vec4 fork{c, fade * 0.45f};
    renderer::push_lightning_beam(beams, p1, p1 + along + offset, fork, kForkJitter, kForkSegments,
                                  tick + 33);
    renderer::push_lightning_beam(beams, p2, p2 + along - offset, fork, kForkJitter, kForkSegments,
                                  tick + 66);

    if (!segments) return;
    const float s = segment_scale * 1.2f;
    for (std::size_t i = 0; i < kSegmentAt.size(); ++i) {
        const float ca = std::cos(angles.segments[i]);
        const float sa = std::sin(angles.segments[i]);
        // Turns the cross axes about the bolt by the segment's angle, so they stay perpendicular.
        // Only the long axis is scaled with the bolt: 320 units give a factor of 10.
        const glm::mat4 m = basis_transform((ca * a + sa * b) * s, (ca * b - sa * a) * s, dir * (len / 32.0f),
                                            start + d * kSegmentAt[i]);
        segments->push_back({std::string(kSegmentProp), m, {0.7f, 0.85f, 1.0f, fade * 0.8f}});
    }
}

}  // namespace

// Sixty ticks per second of game time. The cast saturates because converting a float outside the
// integer's range is undefined in C++.
std::uint64_t flash_tick(float now) { return common::saturating_cast<std::uint64_t>(now * 60.0f); }

float flash_fade(const game::FlashEffect& flash, float now) {
    const float left = std::fmax(flash.expires_at - now, 0.0f) / std::fmax(flash.life, 0.001f);
    return std::fmin(1.0f, std::fmax(0.0f, left)) * flash.colour.a;
}

bool push_beam_line(VertexList<BeamVertex>& beams, glm::vec3 start, glm::vec3 end, glm::vec4 colour) {
    // Checked before growing, so a full list drops the whole line and is never left with half of
    // one.
    if (beams.size() > kLastLineStart) return false;
    BeamVertex* out = renderer::grow(beams, 2);
    out[0] = vertex(start, colour);
    out[1] = vertex(end, colour);
    return true;
}

void draw_flashes(VertexList<BeamVertex>& beams, std::span<const game::FlashEffect> flashes, float now,
                  std::vector<renderer::DroneInstance>* segments, float segment_scale) {
    const std::uint64_t tick = flash_tick(now);
    // Worked out once per call, so all bolts of a frame turn together.
    const BoltAngles angles = bolt_angles(tick);
    for (const game::FlashEffect& flash : flashes) {
        const float fade = flash_fade(flash, now);
        const glm::vec3 c{flash.colour};
        switch (flash.kind) {
            case game::FlashKind::Lightning:
                draw_bolt(beams, flash, c, fade, tick, angles, segments, segment_scale);
                break;
            case game::FlashKind::Rail:
                renderer::push_helix_beam(beams, flash.start, flash.end, {c, fade}, {c, fade * 0.15f}, 4.0f,
                                          2.5f, 96);
                renderer::push_helix_beam(beams, flash.start, flash.end, {1.0f, 1.0f, 1.0f, fade},
                                          {1.0f, 1.0f, 1.0f, fade * 0.25f}, 1.0f, 2.5f, 64);
                // The result is ignored: when the list is full, the rail only loses its core line.
                push_beam_line(beams, flash.start, flash.end, {c, fade * 0.5f});
                break;
            case game::FlashKind::Flash:
                push_beam_line(beams, flash.start, flash.end, {c, fade});
                break;
        }
    }
}

void draw_particles(VertexList<BeamVertex>& beams, std::span<const Particle> particles, float now) {
    for (const Particle& p : particles) {
        // Returns instead of skipping, as the list cannot shrink in this loop and no later
        // particle would fit either.
        if (beams.size() > kLastLineStart) return;
        const float alpha = std::fmin(1.0f, std::fmax(p.die_time - now, 0.0f) / std::fmax(p.life, 0.001f));
        const glm::vec3 c{p.colour};
        BeamVertex* out = renderer::grow(beams, 2);
        out[0] = vertex(p.position, {c, alpha});
        // The tail lies behind the particle against its velocity and has zero alpha, so the streak
        // fades out along its length.
        out[1] = vertex(p.position - p.velocity * kStreakTime, {c, 0.0f});
    }
}

}  // namespace kr::engine
