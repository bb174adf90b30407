/*
 * Turns the bytes of an MD3 model into an owning Md3Model, and blends its named tags between two
 * frames afterwards. parse_md3 checks the header, copies frames and tags, then walks the chain of
 * surfaces, each one starting where the previous one's end offset points. A single SectionReader
 * serves the whole parse, so bounds, alignment and the shared byte budget are settled before each
 * bulk copy. The first failed check ends the parse with an error, not a partial model. Tags lie
 * frame after frame in one flat array, which lerp_tag and tag_slot index through tags_per_frame.
 */
#include "model/md3.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/bytes.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace kr::model {
namespace {

using common::EngineError;

constexpr std::size_t kHeaderSize = 108;
constexpr std::size_t kSurfaceHeaderSize = 108;
constexpr std::int32_t kVersion = 15;

EngineError md3_error(std::string text) { return EngineError::parse(std::move(text)); }

std::int32_t read_i32(std::span<const std::uint8_t> data, std::size_t at) {
    return common::read_le<std::int32_t>(data, at);
}

// Goes through memcpy because the buffer itself may start at an unaligned address. The bytes are
// taken in host order, and the caller must already have checked that four are there.
float read_f32(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

std::array<float, 3> read_vec3(const std::uint8_t* p) {
    return {read_f32(p), read_f32(p + 4), read_f32(p + 8)};
}

std::string ident_list(std::span<const std::uint8_t> four) {
    return fmt::format("[{}, {}, {}, {}]", four[0], four[1], four[2], four[3]);
}

bool is_idp3(std::span<const std::uint8_t> four) { return std::memcmp(four.data(), "IDP3", 4) == 0; }

// One section of records, checked before anything is copied. The budget bounds the bytes all
// sections may copy together: real files never share data, and hostile ones could otherwise
// aim every surface at one large block.
class SectionReader {
public:
    explicit SectionReader(std::span<const std::uint8_t> data) : data_(data), budget_(data.size()) {}

    Result<std::span<const std::uint8_t>> section(std::string_view name, std::uint64_t record_size,
                                                  std::uint64_t count, std::uint64_t position,
                                                  std::uint64_t alignment) {
        std::uint64_t size = 0;
        // Also the place where negative counts end: -1 widens to 2^64 - 1, and multiplying that by
        // 56 overflows.
        if (__builtin_mul_overflow(count, record_size, &size)) {
            return md3_error(fmt::format("MD3: débordement sur {} ({}*{})", name, count, record_size));
        }
        return bounded(name, size, position, [&]() -> std::optional<EngineError> {
            // Runs after the bounds test, so a section that is both outside the data and
            // misaligned gets the bounds message. Empty sections must pass both tests too.
            if (position % alignment != 0) {
                return md3_error(
                    fmt::format("MD3: {} mal aligné ({})", name,
                                fmt::format("offset {} pas multiple de {}", position, alignment)));
            }
            return std::nullopt;
        });
    }

    // The st section: wrapping size, and its own misalignment text.
    Result<std::span<const std::uint8_t>> st_section(std::uint64_t count, std::uint64_t position) {
        // A count of -1 wraps to 2^64 - 8 here; bounded then refuses it, either as an overflowing
        // offset or as a section past the end.
        const std::uint64_t size = count * 8;
        return bounded("st", size, position, [&]() -> std::optional<EngineError> {
            if (position % 4 != 0) return md3_error("MD3: st slice mal aligné");
            return std::nullopt;
        });
    }

private:
    template <class AlignCheck>
    Result<std::span<const std::uint8_t>> bounded(std::string_view name, std::uint64_t size,
                                                  std::uint64_t position, AlignCheck align_check) {
        std::uint64_t end = 0;
        // Without this test a wrapped sum could pass as a small end: position 2^64 - 4 with size 8
        // gives 4.
        if (__builtin_add_overflow(position, size, &end)) {
            return md3_error(fmt::format("MD3: offset débordé pour {}", name));
        }
        if (end > data_.size()) return md3_error(fmt::format("MD3: {} hors-borne", name));
        if (auto error = align_check()) return std::move(*error);
        // A section can fit the data and still fail here. In a 1000-byte buffer, two overlapping
        // 600-byte sections are both in bounds, but the second finds only 400 left in the budget.
        if (size > budget_) return md3_error(fmt::format("MD3: {} hors-borne", name));
        budget_ -= size;
        // The result is a view into the input, not a copy, so it must not outlive the caller's
        // buffer.
        return data_.subspan(static_cast<std::size_t>(position), static_cast<std::size_t>(size));
    }

    std::span<const std::uint8_t> data_;
    std::uint64_t budget_;
};

// Sign-extends, so a negative count becomes huge and fails the size checks, while a negative
// offset added to a base steps backwards modulo 2^64.
std::uint64_t widen(std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); }

std::string name_field(const std::uint8_t* p, std::size_t size) {
    return common::fixed_name_text(std::span(p, size));
}

// The caller must have checked that a full surface header fits at start, since the fields are read
// before any section check.
Result<Md3Surface> read_surface(std::span<const std::uint8_t> data, std::uint64_t start,
                                SectionReader& reader) {
    const auto at = [&](std::size_t field) {
        return read_i32(data, static_cast<std::size_t>(start) + field);
    };
    const auto ident = data.subspan(static_cast<std::size_t>(start), 4);
    if (!is_idp3(ident)) return md3_error(fmt::format("MD3: surface magic invalide {}", ident_list(ident)));

    const std::int32_t frame_count = at(72);
    const std::int32_t shader_count = at(76);
    const std::int32_t vertex_count = at(80);
    const std::int32_t triangle_count = at(84);
    // Offsets count from the surface's own start: start 1000 with offset -200 gives 800, which is
    // still accepted if the section fits.
    const auto position = [&](std::size_t field) { return start + widen(at(field)); };  // wrapping

    Md3Surface surface;
    KR_TRY(auto shaders, reader.section("shaders", 68, widen(shader_count), position(92), 4));
    // Only the 64 name bytes of each 68-byte record are kept; the last four are skipped.
    for (std::size_t i = 0; i + 68 <= shaders.size(); i += 68) {
        surface.shader_names.push_back(name_field(shaders.data() + i, 64));
    }

    KR_TRY(auto triangles, reader.section("triangles", 12, widen(triangle_count), position(88), 4));
    surface.triangles.resize(triangles.size() / 12);
    // The guard matters because an empty vector or span may hand memcpy a null pointer, which is
    // undefined even for zero bytes.
    if (!triangles.empty()) std::memcpy(surface.triangles.data(), triangles.data(), triangles.size());

    KR_TRY(auto st, reader.st_section(widen(vertex_count), position(96)));
    surface.st.resize(st.size() / 8);
    if (!st.empty()) std::memcpy(surface.st.data(), st.data(), st.size());

    // One record per vertex per frame: 3 vertices over 2 frames make 6 records, 48 bytes. Negative
    // vertex counts have already failed in st_section, and a negative frame count with vertices
    // overflows in section.
    const std::uint64_t xyz_count = widen(vertex_count) * widen(frame_count);
    KR_TRY(auto xyz, reader.section("xyz_normals", 8, xyz_count, position(100), 2));
    surface.xyz_normals.resize(xyz.size() / 8);
    if (!xyz.empty()) std::memcpy(surface.xyz_normals.data(), xyz.data(), xyz.size());

    surface.name = name_field(data.data() + start + 4, 64);
    // A negative count only gets this far with no vertices; keep it from reading as 2^64 - 1.
    surface.vertex_count = vertex_count < 0 ? 0 : widen(vertex_count);
    surface.frame_count = frame_count < 0 ? 0 : widen(frame_count);
    return surface;
}

}  // namespace

Result<Md3Model> parse_md3(std::span<const std::uint8_t> data) {
    // read_surface copies whole blocks of 12-byte and 8-byte records, so padding in these arrays
    // would break the copy.
    static_assert(sizeof(std::array<std::uint32_t, 3>) == 12);
    static_assert(sizeof(std::array<float, 2>) == 8);
    static_assert(sizeof(std::array<std::int16_t, 4>) == 8);

    if (data.size() < kHeaderSize) return md3_error("MD3: header tronqué");
    if (!is_idp3(data.first(4)))
        return md3_error(fmt::format("MD3: magic invalide {}", ident_list(data.first(4))));
    const std::int32_t version = read_i32(data, 4);
    if (version != kVersion) {
        return md3_error(fmt::format("MD3: version {} non supportée (attendu {})", version, kVersion));
    }

    Md3Model model;
    model.name = name_field(data.data() + 8, 64);
    model.flags = static_cast<std::uint32_t>(read_i32(data, 72));
    const std::int32_t frame_count = read_i32(data, 76);
    const std::int32_t tag_count = read_i32(data, 80);
    const std::int32_t surface_count = read_i32(data, 84);
    // Kept signed because a negative count can get through when there are no frames, the total
    // then being 0. That is why lerp_tag and tag_slot test for it again.
    model.tags_per_frame = tag_count;

    SectionReader reader(data);
    KR_TRY(auto frames, reader.section("frames", 56, widen(frame_count), widen(read_i32(data, 92)), 4));
    for (std::size_t i = 0; i + 56 <= frames.size(); i += 56) {
        const std::uint8_t* p = frames.data() + i;
        model.frames.push_back(
            {name_field(p + 40, 16), read_vec3(p), read_vec3(p + 12), read_vec3(p + 24), read_f32(p + 36)});
    }

    const std::uint64_t tag_total = widen(tag_count) * widen(frame_count);
    KR_TRY(auto tags, reader.section("tags", 112, tag_total, widen(read_i32(data, 96)), 4));
    for (std::size_t i = 0; i + 112 <= tags.size(); i += 112) {
        const std::uint8_t* p = tags.data() + i;
        model.tags.push_back({name_field(p, 64),
                              read_vec3(p + 64),
                              {read_vec3(p + 76), read_vec3(p + 88), read_vec3(p + 100)}});
    }

    std::uint64_t start = widen(read_i32(data, 100));
    // A zero or negative count gives a model without surfaces, and the surface offset is then
    // never checked.
    for (std::int32_t i = 0; i < surface_count; ++i) {
        // Must come before the subtraction below, which would wrap if start lay past the end.
        if (start > data.size()) return md3_error("MD3: offset surface invalide");
        if (data.size() - start < kSurfaceHeaderSize || start % 4 != 0) {
            return md3_error("MD3: surface header tronqué");
        }
        KR_TRY(auto surface, read_surface(data, start, reader));
        // A surface shorter than its own header would make the next one repeat or reach back.
        const std::int32_t end_offset = read_i32(data, static_cast<std::size_t>(start) + 104);
        if (end_offset < static_cast<std::int32_t>(kSurfaceHeaderSize)) {
            return md3_error("MD3: offset surface invalide");
        }
        model.surfaces.push_back(std::move(surface));
        // Moves at least 108 bytes forward, so an inflated surface_count soon runs into the start
        // checks. The last surface's end offset may point past the data, as nothing reads there.
        start += widen(end_offset);
    }

    KR_DEBUG("kr_model", "MD3 '{}' : {} frames, {} tags, {} surfaces", model.name, frame_count, tag_count,
             surface_count);
    return model;
}

namespace {

// Columns 0 to 2 receive the blended axes and column 3 the origin. Each axis is normalised on its
// own; they are not made perpendicular again.
glm::mat4 lerp_tags(const Md3Tag& a, const Md3Tag& b, float fraction) {
    // NaN must survive the clamp.
    float f = fraction;
    if (f < 0.0f) f = 0.0f;
    if (f > 1.0f) f = 1.0f;

    glm::mat4 m(1.0f);
    for (int c = 0; c < 3; ++c) {
        m[3][c] = a.origin[c] + (b.origin[c] - a.origin[c]) * f;
    }
    for (int axis = 0; axis < 3; ++axis) {
        glm::vec3 v;
        for (int c = 0; c < 3; ++c) v[c] = a.axes[axis][c] + (b.axes[axis][c] - a.axes[axis][c]) * f;
        const float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
        // Halfway between (1,0,0) and (0,1,0) the blend is (0.5,0.5,0), len2 is 0.5, and the
        // result is about (0.707,0.707,0). Opposite axes cancel to zero there and fall back to the
        // unit axis. A NaN also fails this comparison, so it shows up in the origin only.
        if (len2 > 1e-12f) {
            v /= std::sqrt(len2);
        } else {
            v = glm::vec3(0.0f);
            v[axis] = 1.0f;
        }
        m[axis] = glm::vec4(v, 0.0f);
    }
    return m;
}

}  // namespace

std::optional<glm::mat4> Md3Model::lerp_tag(std::uint64_t frame_a, std::uint64_t frame_b, float fraction,
                                            std::string_view name) const {
    if (tags_per_frame <= 0) return std::nullopt;
    const auto per_frame = static_cast<std::uint64_t>(tags_per_frame);
    // Searches each frame by name, so a tag may sit in different slots in the two frames. The
    // first match wins.
    const auto find = [&](std::uint64_t frame) -> const Md3Tag* {
        // Dividing avoids the overflow that frame * per_frame could hit with a huge frame. With 30
        // tags at 3 per frame, frames 0 to 9 pass.
        if (frame >= tags.size() / per_frame) return nullptr;
        for (std::uint64_t k = 0; k < per_frame; ++k) {
            // With 3 tags per frame, slot 1 of frame 2 is index 7.
            const Md3Tag& tag = tags[frame * per_frame + k];
            if (tag.name == name) return &tag;
        }
        return nullptr;
    };
    const Md3Tag* a = find(frame_a);
    const Md3Tag* b = find(frame_b);
    if (!a || !b) return std::nullopt;
    return lerp_tags(*a, *b, fraction);
}

// Looks at the first frame only and returns the first slot with that name.
std::optional<std::uint64_t> Md3Model::tag_slot(std::string_view name) const {
    if (tags_per_frame <= 0) return std::nullopt;
    // The minimum keeps the loop inside the array when the header announces tags but the model has
    // no frames.
    const auto per_frame =
        std::min(static_cast<std::uint64_t>(tags_per_frame), static_cast<std::uint64_t>(tags.size()));
    for (std::uint64_t k = 0; k < per_frame; ++k)
        if (tags[k].name == name) return k;
    return std::nullopt;
}

}  // namespace kr::model
