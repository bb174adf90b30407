#pragma once
// Reads IDP3 version-15 MD3 models into plain records: frames, per-frame attachment tags and
// surfaces with shader names, triangles, texture coordinates and packed vertices. Nothing is
// converted; the renderer decodes the packed positions and normals.
#include <array>
#include <cstdint>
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
    const Md3Tag* find_tag(std::uint64_t frame, std::optional<std::uint64_t> slot, std::string_view name) const;
};

// Four tag matrices at once, component by component (lane l is pair l): the origin, then the
// three axes.
struct TagLanes {
    std::array<common::F4, 3> origin;
    std::array<std::array<common::F4, 3>, 3> axes;
};
// What lerp_tag gives for each pair (a[l], b[l]) at fraction[l], every lane to the bit. Every
// pointer must be valid.
TagLanes blend_tag_lanes(const std::array<const Md3Tag*, 4>& a, const std::array<const Md3Tag*, 4>& b,
                         common::F4 fraction);

// Every count and offset is checked before use; failures are Parse errors "MD3: ...".
Result<Md3Model> parse_md3(std::span<const std::uint8_t> bytes);

}  // namespace kr::model
