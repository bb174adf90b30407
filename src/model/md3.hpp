#pragma once
// Reads IDP3 version-15 MD3 models into plain records: frames, per-frame attachment tags and
// surfaces with shader names, triangles, texture coordinates and packed vertices. Nothing is
// converted; the renderer decodes the packed positions and normals.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>

#include "common/lanes.hpp"
#include "common/result.hpp"

namespace kr::model {

struct Md3Frame {
    std::string name;
    std::array<float, 3> mins, maxs, local_origin;
    float radius;
};

struct Md3Tag {
    std::string name;
    std::array<float, 3> origin;
    std::array<std::array<float, 3>, 3> axes;
};

struct Md3Surface {
    std::string name;
    std::vector<std::string> shader_names;
    std::vector<std::array<std::uint32_t, 3>> triangles;   // as stored, not checked
    std::vector<std::array<float, 2>> st;                  // one per vertex
    std::vector<std::array<std::int16_t, 4>> xyz_normals;  // x, y, z, packed normal; frame-major
    std::uint64_t vertex_count = 0;
    std::uint64_t frame_count = 0;
};

struct Md3Model {
    std::string name;
    std::vector<Md3Frame> frames;
    std::vector<Md3Tag> tags;  // frame-major: tags_per_frame entries per frame
    std::vector<Md3Surface> surfaces;
    std::int64_t tags_per_frame = 0;
    std::uint32_t flags = 0;

    // Tag `name` interpolated between frames a and b as a column-major matrix that maps the
    // tag's own frame into model coordinates; none when either frame lacks it.
    std::optional<glm::mat4> lerp_tag(std::uint64_t frame_a, std::uint64_t frame_b, float fraction,
                                      std::string_view name) const;
    // Where tag `name` sits among the first frame's tags, found once for a caller that asks for
    // it in many frames; none when the first frame lacks it.
    std::optional<std::uint64_t> tag_slot(std::string_view name) const;
    // The first tag `name` of one frame, as lerp_tag finds it: looked at in `slot` first (no
    // search where the frame holds its tags in the first frame's order); null when the frame
    // lacks it.
    const Md3Tag* find_tag(std::uint64_t frame, std::optional<std::uint64_t> slot,
                           std::string_view name) const;
};

// find_tag is inline: the posing looks tags up per bot, part and frame. Tag names are a few
// bytes: those of 8 to 16 are compared as two words that may overlap, not by a library call.
inline bool same_tag_name(const std::string& a, std::string_view b) {
    const std::size_t n = b.size();
    if (a.size() != n) return false;
    if (n >= 8 && n <= 16) {
        const auto word = [](const char* p) {
            std::uint64_t w;
            std::memcpy(&w, p, sizeof w);
            return w;
        };
        return word(a.data()) == word(b.data()) && word(a.data() + n - 8) == word(b.data() + n - 8);
    }
    return std::memcmp(a.data(), b.data(), n) == 0;
}

inline const Md3Tag* Md3Model::find_tag(std::uint64_t frame, std::optional<std::uint64_t> slot,
                                        std::string_view name) const {
    if (tags_per_frame <= 0) return nullptr;
    const auto per_frame = static_cast<std::uint64_t>(tags_per_frame);
    // The frame's row must end within the tags (a product, not a slow division by the count).
    std::uint64_t row_end = 0;
    if (frame >= tags.size() || __builtin_mul_overflow(frame + 1, per_frame, &row_end) ||
        row_end > tags.size())
        return nullptr;
    const Md3Tag* row = &tags[frame * per_frame];
    // Only the first match counts, and a file may order its tags differently in other frames:
    // the slot serves where it holds the name with no earlier tag of the same name.
    if (slot && *slot < per_frame && same_tag_name(row[*slot].name, name)) {
        std::uint64_t k = 0;
        while (k < *slot && !same_tag_name(row[k].name, name)) ++k;
        return &row[k];
    }
    for (std::uint64_t k = 0; k < per_frame; ++k)
        if (same_tag_name(row[k].name, name)) return &row[k];
    return nullptr;
}

// Tag matrices of four or eight tag pairs at once, component by component (lane l is pair l):
// the origin, then the three axes.
template <class F>
struct TagLanes {
    std::array<F, 3> origin;
    std::array<std::array<F, 3>, 3> axes;
};
// What lerp_tag gives for each pair (a[l], b[l]) at fraction[l], every lane to the bit. Every
// pointer must be valid. Inline, so that code built for wide lanes gets it built for them.
template <class F>
KR_LANES_INLINE TagLanes<F> blend_tag_lanes(const std::array<const Md3Tag*, common::lane_count<F>>& a,
                                            const std::array<const Md3Tag*, common::lane_count<F>>& b,
                                            F fraction) {
    constexpr int kLanes = common::lane_count<F>;
    static_assert(sizeof(Md3Tag::origin) + sizeof(Md3Tag::axes) == 12 * sizeof(float));
    // NaN must survive the clamp, as in lerp_tag.
    const F f = common::select(fraction > 1.0f, common::splat<F>(1.0f),
                               common::select(fraction < 0.0f, common::splat<F>(0.0f), fraction));
    // A tag's twelve floats lie in a row (its origin, then its axes): three loads of four per
    // tag, turned into lanes four tags at a time.
    F v[12];
    for (int part = 0; part < 3; ++part) {
        F from[4]{};
        F to[4]{};
        for (int q = 0; q < kLanes; q += 4) {
            common::F4 rows_a[4];
            common::F4 rows_b[4];
            for (int l = 0; l < 4; ++l) {
                std::memcpy(&rows_a[l], reinterpret_cast<const char*>(&a[q + l]->origin) + 16 * part, 16);
                std::memcpy(&rows_b[l], reinterpret_cast<const char*>(&b[q + l]->origin) + 16 * part, 16);
            }
            common::F4 lanes_a[4];
            common::F4 lanes_b[4];
            common::transpose(rows_a, lanes_a);
            common::transpose(rows_b, lanes_b);
            for (int k = 0; k < 4; ++k) {
                common::set_quarter(from[k], q, lanes_a[k]);
                common::set_quarter(to[k], q, lanes_b[k]);
            }
        }
        for (int k = 0; k < 4; ++k) v[4 * part + k] = from[k] + (to[k] - from[k]) * f;
    }
    TagLanes<F> out;
    out.origin = {v[0], v[1], v[2]};
    const F zero = common::splat<F>(0.0f);
    const F one = common::splat<F>(1.0f);
    for (int axis = 0; axis < 3; ++axis) {
        const F x = v[3 + 3 * axis];
        const F y = v[4 + 3 * axis];
        const F z = v[5 + 3 * axis];
        const F len2 = x * x + y * y + z * z;
        const auto usable = len2 > 1e-12f;
        const F length = common::sqrt(len2);
        out.axes[axis] = {common::select(usable, x / length, axis == 0 ? one : zero),
                          common::select(usable, y / length, axis == 1 ? one : zero),
                          common::select(usable, z / length, axis == 2 ? one : zero)};
    }
    return out;
}

// Every count and offset is checked before use; failures are Parse errors "MD3: ...".
Result<Md3Model> parse_md3(std::span<const std::uint8_t> bytes);

}  // namespace kr::model
