/*
 * Serialises a model description into MD3 bytes, and offers helpers that build a simple cube and
 * patch or read single integers. Every offset is computed before anything is written, and the
 * blocks are then appended in the same order, so the offset sums and the append sequence must be
 * changed together. Surfaces are serialised first because the file's end offset depends on their
 * sizes.
 */
#include "support/md3_writer.hpp"

#include <cmath>
#include <cstring>

namespace kr::testsupport {
namespace {

void append(std::vector<std::uint8_t>& out, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// Copies the value in the machine's own byte order, which is the little-endian order of the file
// only on a little-endian host.
void append_i32(std::vector<std::uint8_t>& out, std::int32_t v) { append(out, &v, 4); }
void append_f32(std::vector<std::uint8_t>& out, float v) { append(out, &v, 4); }

void append_name(std::vector<std::uint8_t>& out, const std::string& name, std::size_t field) {
    // The field is zero-padded to its fixed width. A name that fills it or is longer is cut there
    // and has no terminating zero.
    std::vector<std::uint8_t> bytes(field, 0);
    std::memcpy(bytes.data(), name.data(), std::min(name.size(), field));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> surface_bytes(const Md3SurfaceSpec& s) {
    const auto vertices = static_cast<std::int32_t>(s.st.size());
    std::vector<std::array<std::int16_t, 4>> xyz = s.xyz;
    // Without given positions, every vertex of every frame sits at zero. Given ones are stored as
    // they are, so the caller must supply one per st entry and frame.
    if (xyz.empty())
        xyz.assign(static_cast<std::size_t>(vertices) * static_cast<std::size_t>(s.frames), {0, 0, 0, 0});

    // Offsets count from the start of the surface. The header is 108 bytes: 4 of magic, 64 of name
    // and ten integers. The default surface, with one shader, one triangle and three vertices,
    // gets offsets 108, 176, 188 and 212, and ends at 236.
    const std::int32_t shaders_at = 108;
    const std::int32_t triangles_at = shaders_at + 68 * static_cast<std::int32_t>(s.shaders.size());
    const std::int32_t st_at = triangles_at + 12 * static_cast<std::int32_t>(s.triangles.size());
    const std::int32_t xyz_at = st_at + 8 * vertices;
    const std::int32_t end = xyz_at + 8 * static_cast<std::int32_t>(xyz.size());

    std::vector<std::uint8_t> out;
    append(out, "IDP3", 4);
    append_name(out, s.name, 64);
    append_i32(out, 0);
    append_i32(out, s.frames);
    append_i32(out, static_cast<std::int32_t>(s.shaders.size()));
    append_i32(out, vertices);
    append_i32(out, static_cast<std::int32_t>(s.triangles.size()));
    // The header names the triangles offset before the shaders offset, although the shaders come
    // first in the data.
    append_i32(out, triangles_at);
    append_i32(out, shaders_at);
    append_i32(out, st_at);
    append_i32(out, xyz_at);
    append_i32(out, end);
    for (std::size_t i = 0; i < s.shaders.size(); ++i) {
        append_name(out, s.shaders[i], 64);
        append_i32(out, static_cast<std::int32_t>(i));
    }
    for (const auto& t : s.triangles) append(out, t.data(), 12);
    for (const auto& st : s.st) append(out, st.data(), 8);
    for (const auto& v : xyz) append(out, v.data(), 8);
    return out;
}

}  // namespace

std::vector<std::uint8_t> write_md3(const Md3Spec& spec) {
    std::vector<std::vector<std::uint8_t>> surfaces;
    for (const auto& s : spec.surfaces) surfaces.push_back(surface_bytes(s));

    const auto frame_count = static_cast<std::int32_t>(spec.frames.size());
    const std::int32_t frames_at = 108;
    // A frame takes 56 bytes (nine floats, the radius and a 16-byte name) and a tag 112 (a 64-byte
    // name and twelve floats). One frame, no tags and one default surface give a surfaces offset
    // of 164 and an end of 400.
    const std::int32_t tags_at = frames_at + 56 * frame_count;
    const std::int32_t surfaces_at = tags_at + 112 * static_cast<std::int32_t>(spec.tags.size());
    std::int32_t end = surfaces_at;
    for (const auto& s : surfaces) end += static_cast<std::int32_t>(s.size());

    std::vector<std::uint8_t> out;
    append(out, "IDP3", 4);
    append_i32(out, 15);
    append_name(out, spec.name, 64);
    append_i32(out, spec.flags);
    append_i32(out, frame_count);
    // Written as given, while the offsets use the real length of the tag list. For a consistent
    // file that list must hold this many tags for each frame.
    append_i32(out, spec.tags_per_frame);
    append_i32(out, static_cast<std::int32_t>(spec.surfaces.size()));
    append_i32(out, 0);
    append_i32(out, frames_at);
    append_i32(out, tags_at);
    append_i32(out, surfaces_at);
    append_i32(out, end);
    for (const auto& f : spec.frames) {
        for (float v : f.mins) append_f32(out, v);
        for (float v : f.maxs) append_f32(out, v);
        for (float v : f.origin) append_f32(out, v);
        append_f32(out, f.radius);
        append_name(out, f.name, 16);
    }
    for (const auto& t : spec.tags) {
        append_name(out, t.name, 64);
        for (float v : t.origin) append_f32(out, v);
        for (const auto& axis : t.axes) {
            for (float v : axis) append_f32(out, v);
        }
    }
    for (const auto& s : surfaces) out.insert(out.end(), s.begin(), s.end());
    return out;
}

std::array<std::int16_t, 4> md3_vertex(std::array<float, 3> position, std::array<float, 3> normal) {
    constexpr float kStep = 6.2831853f / 255.0f;
    const auto angle_byte = [&](float radians) {
        return static_cast<std::uint16_t>(static_cast<long>(std::lround(radians / kStep)) & 0xff);
    };
    const float around = std::atan2(normal[1], normal[0]);
    // atan2 returns negative angles for the lower half circle, so a full turn is added first: -y
    // becomes three quarters of a turn and is stored as 191.
    const std::uint16_t low = angle_byte(around < 0 ? around + 6.2831853f : around);
    // Rounding can leave a unit normal's z just outside -1 to 1, where acos would return NaN,
    // hence the clamp. A normal along +x gives low byte 0 and high byte 64.
    const std::uint16_t high = angle_byte(std::acos(std::fmax(-1.0f, std::fmin(1.0f, normal[2]))));
    std::array<std::int16_t, 4> out{};
    // 1.5 is stored as 96. Coordinates must stay below 512 in size to fit 16 bits.
    for (int i = 0; i < 3; ++i) out[i] = static_cast<std::int16_t>(std::lround(position[i] * 64.0f));
    out[3] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    return out;
}

void md3_put_i32(std::vector<std::uint8_t>& bytes, std::size_t at, std::int32_t value) {
    // Writing past the end grows the buffer and fills any gap with zeros.
    if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
    std::memcpy(bytes.data() + at, &value, 4);
}

std::int32_t md3_get_i32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::int32_t v = 0;
    // A value that does not fit wholly inside the buffer reads as 0, the same as a stored zero.
    if (bytes.size() >= at + 4) std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

Md3Spec md3_box(float half, std::string shader) {
    Md3SurfaceSpec surface;
    surface.shaders = {std::move(shader)};
    // A fresh Md3SurfaceSpec already holds one triangle and three st entries, which would shift
    // the vertex count away from the positions added below.
    surface.triangles.clear();
    surface.st.clear();
    surface.xyz.clear();
    // Six faces of four corners, each with the face's normal.
    constexpr std::array<std::array<float, 2>, 4> kCorners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
    constexpr std::array<std::array<std::uint32_t, 3>, 2> kHalves{{{0, 1, 2}, {0, 2, 3}}};
    for (int axis = 0; axis < 3; ++axis) {
        for (const float side : {-1.0f, 1.0f}) {
            std::array<float, 3> normal{0, 0, 0};
            normal[static_cast<std::size_t>(axis)] = side;
            // Corners are not shared between faces, since each needs its face's normal, so indices
            // start anew at 0, 4, 8 and so on up to 20.
            const auto first = static_cast<std::uint32_t>(surface.xyz.size());
            for (const auto& [u, v] : kCorners) {
                std::array<float, 3> p{};
                p[static_cast<std::size_t>(axis)] = side * half;
                // The two axes that span the face follow the normal's axis cyclically: for y they
                // are z and x.
                p[static_cast<std::size_t>((axis + 1) % 3)] = u * half;
                p[static_cast<std::size_t>((axis + 2) % 3)] = v * half;
                surface.xyz.push_back(md3_vertex(p, normal));
                surface.st.push_back({(u + 1.0f) * 0.5f, (v + 1.0f) * 0.5f});
            }
            for (const auto& [a, b, c] : kHalves) {
                surface.triangles.push_back({first + a, first + b, first + c});
                // The same triangle with two corners swapped has the opposite winding, so the face
                // also shows from behind under back-face culling. The cube has 24 vertices and 24
                // triangles in all.
                surface.triangles.push_back({first + a, first + c, first + b});
            }
        }
    }
    Md3Spec spec;
    spec.frames[0].mins = {-half, -half, -half};
    spec.frames[0].maxs = {half, half, half};
    // The factor is the square root of 3, making the radius the distance from the centre to a
    // corner.
    spec.frames[0].radius = half * 1.7320508f;
    spec.surfaces.push_back(std::move(surface));
    return spec;
}

}  // namespace kr::testsupport
