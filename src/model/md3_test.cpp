/*
 * Tests the MD3 parser and the tag lookups and blends on models held in memory. The parser tests
 * write a valid file from a spec, overwrite single 32-bit fields or bytes, and compare the whole
 * error text, so they also fix which check reports first. The tag tests take lerp_tag as the
 * reference: its results are first checked against worked numbers, then find_tag and
 * blend_tag_lanes must agree with it. Tags are frame-major throughout, so tag k of frame f is
 * entry f * tags_per_frame + k.
 */
#include "model/md3.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "support/md3_writer.hpp"

namespace kr::model {
namespace {

namespace off = testsupport::md3_offsets;
using testsupport::md3_get_i32;
using testsupport::md3_put_i32;
using testsupport::Md3Spec;
using testsupport::Md3SurfaceSpec;
using testsupport::Md3TagSpec;

// Between the frames the torso turns a quarter about z and moves to (10, 20, 30), while the head's
// axis 0 flips to its opposite. The lerp test relies on both: one blend has to be normalised
// again, the other has no direction left half way.
Md3Spec two_frame_model() {
    Md3Spec spec;
    spec.frames = {{"f0"}, {"f1"}};
    spec.tags_per_frame = 2;
    Md3TagSpec torso_a{"tag_torso", {0, 0, 0}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
    Md3TagSpec head_a{"tag_head", {0, 0, 10}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
    Md3TagSpec torso_b{"tag_torso", {10, 20, 30}, {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}}};
    Md3TagSpec head_b{"tag_head", {0, 0, 12}, {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
    spec.tags = {torso_a, head_a, torso_b, head_b};
    Md3SurfaceSpec s;
    s.frames = 2;
    // Six positions are three vertices for each of two frames, frame 0 first.
    s.xyz = {{64, 0, 0, 0x1020}, {0, 64, 0, 0}, {0, 0, 64, 0}, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    // Two surfaces make the parser step from one to the next; the new name shows that the second
    // was really reached.
    spec.surfaces = {s, s};
    spec.surfaces[1].name = "second";
    return spec;
}

// Success gives "ok", so accepted and refused inputs can share one table of expected strings.
std::string parse_error(const std::vector<std::uint8_t>& bytes) {
    const auto result = parse_md3(bytes);
    if (result) return "ok";
    return to_string(result.error());
}

TEST(ParseMd3, ReadsAValidModelAsStored) {
    const auto result = parse_md3(testsupport::write_md3(two_frame_model()));
    ASSERT_TRUE(result) << to_string(result.error());
    const Md3Model& m = result.value();
    EXPECT_EQ(m.name, "models/test/model.md3");
    ASSERT_EQ(m.frames.size(), 2u);
    EXPECT_EQ(m.frames[1].name, "f1");
    EXPECT_FLOAT_EQ(m.frames[0].radius, 1.7f);
    ASSERT_EQ(m.tags.size(), 4u);
    // Entry 2 is the torso of frame 1: 1 * 2 tags per frame + 0.
    EXPECT_EQ(m.tags[2].origin, (std::array<float, 3>{10, 20, 30}));
    EXPECT_EQ(m.tags_per_frame, 2);
    ASSERT_EQ(m.surfaces.size(), 2u);
    const Md3Surface& s = m.surfaces[1];
    EXPECT_EQ(s.name, "second");
    EXPECT_EQ(s.shader_names, std::vector<std::string>{"models/test/skin.tga"});
    EXPECT_EQ(s.triangles, (std::vector<std::array<std::uint32_t, 3>>{{0, 1, 2}}));
    EXPECT_EQ(s.st.size(), 3u);
    ASSERT_EQ(s.xyz_normals.size(), 6u);
    EXPECT_EQ(s.xyz_normals[0], (std::array<std::int16_t, 4>{64, 0, 0, 0x1020}));
    EXPECT_EQ(s.vertex_count, 3u);
    EXPECT_EQ(s.frame_count, 2u);
}

TEST(ParseMd3, HeaderErrors) {
    const auto valid = testsupport::write_md3(Md3Spec{});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string want;
    };
    // One byte less than the 108-byte header; header_only below has exactly 108 and is accepted,
    // with its counts and offsets all zero.
    std::vector<std::uint8_t> short_file(valid.begin(), valid.begin() + 107);
    std::vector<std::uint8_t> idp2 = valid;
    idp2[3] = '2';
    std::vector<std::uint8_t> v16 = valid;
    md3_put_i32(v16, off::kVersion, 16);
    std::vector<std::uint8_t> header_only(108, 0);
    std::memcpy(header_only.data(), "IDP3", 4);
    md3_put_i32(header_only, off::kVersion, 15);
    // The count is widened to unsigned 64 bits, so -1 becomes 18446744073709551615 and its product
    // with the 56-byte frame size overflows. The message prints both factors.
    std::vector<std::uint8_t> negative_frames = valid;
    md3_put_i32(negative_frames, off::kFrameCount, -1);
    std::vector<std::uint8_t> frames_110 = valid;
    // The added bytes leave room for frames that start at 110, so alignment is what fails and not
    // the range.
    frames_110.resize(valid.size() + 8, 0);
    md3_put_i32(frames_110, off::kFramesOffset, 110);
    std::vector<std::uint8_t> tags_past_end = valid;
    md3_put_i32(tags_past_end, off::kTagCount, 1);
    // A tag takes 112 bytes (a 64-byte name and twelve floats), so starting 111 bytes before the
    // end it runs one byte over.
    md3_put_i32(tags_past_end, off::kTagsOffset, static_cast<std::int32_t>(valid.size()) - 111);
    const Case cases[] = {
        {"107 bytes", short_file, "parse: MD3: header tronqué"},
        {"IDP2", idp2, "parse: MD3: magic invalide [73, 68, 80, 50]"},
        {"version 16", v16, "parse: MD3: version 16 non supportée (attendu 15)"},
        {"header only", header_only, "ok"},
        {"frame count -1", negative_frames, "parse: MD3: débordement sur frames (18446744073709551615*56)"},
        {"frames at 110", frames_110, "parse: MD3: frames mal aligné (offset 110 pas multiple de 4)"},
        {"tags one byte past", tags_past_end, "parse: MD3: tags hors-borne"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.bytes), c.want) << c.what;
}

TEST(ParseMd3, SurfaceErrors) {
    Md3Spec spec;
    spec.surfaces = {Md3SurfaceSpec{}};
    const auto valid = testsupport::write_md3(spec);
    // Offsets inside a surface count from the surface's own start, so the cases add surf to reach
    // its fields.
    const std::size_t surf = static_cast<std::size_t>(md3_get_i32(valid, off::kSurfacesOffset));
    // Each case patches its own copy, so one broken field can't hide another.
    const auto patched = [&](std::size_t at, std::int32_t v) {
        auto bytes = valid;
        md3_put_i32(bytes, at, v);
        return bytes;
    };
    auto bad_magic = valid;
    bad_magic[surf] = 'X';
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string want;
    };
    // Texture coordinates are floats and need an offset that is a multiple of 4, while the 16-bit
    // positions are accepted at 2 mod 4; that case moves back by 6 so the block stays inside the
    // file. The shader offset of -surf - 4 adds up to 4 bytes before the file's start, which must
    // be reported as an overflow and not wrap to a huge position. A thousand triangles would need
    // 12000 bytes.
    const Case cases[] = {
        {"surface past end", patched(off::kSurfacesOffset, static_cast<std::int32_t>(valid.size()) + 4),
         "parse: MD3: offset surface invalide"},
        {"surface unaligned", patched(off::kSurfacesOffset, static_cast<std::int32_t>(surf) + 2),
         "parse: MD3: surface header tronqué"},
        {"surface header cut", patched(off::kSurfacesOffset, static_cast<std::int32_t>(valid.size()) - 100),
         "parse: MD3: surface header tronqué"},
        {"surface magic", bad_magic, "parse: MD3: surface magic invalide [88, 68, 80, 51]"},
        {"st offset 2 mod 4",
         patched(surf + off::kSurfStOffset, md3_get_i32(valid, surf + off::kSurfStOffset) + 2),
         "parse: MD3: st slice mal aligné"},
        {"xyz offset 2 mod 4",
         patched(surf + off::kSurfXyzOffset, md3_get_i32(valid, surf + off::kSurfXyzOffset) - 6), "ok"},
        {"triangles hors-borne", patched(surf + off::kSurfTriangleCount, 1000),
         "parse: MD3: triangles hors-borne"},
        {"negative offset overflows",
         patched(surf + off::kSurfShadersOffset, -static_cast<std::int32_t>(surf) - 4),
         "parse: MD3: offset débordé pour shaders"},
        {"end offset below a header", patched(surf + off::kSurfEndOffset, 0),
         "parse: MD3: offset surface invalide"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.bytes), c.want) << c.what;
}

TEST(ParseMd3, RepeatingSurfacesFailFastWithBoundedMemory) {
    Md3Spec spec;
    spec.surfaces = {Md3SurfaceSpec{}};
    auto bytes = testsupport::write_md3(spec);
    const std::size_t surf = static_cast<std::size_t>(md3_get_i32(bytes, off::kSurfacesOffset));
    // With an end offset of 0 the parser would stand on the same surface two thousand million
    // times; it has to refuse the first one instead.
    md3_put_i32(bytes, off::kSurfaceCount, 0x7FFFFFFF);
    md3_put_i32(bytes, surf + off::kSurfEndOffset, 0);
    EXPECT_EQ(parse_error(bytes), "parse: MD3: offset surface invalide");

    // Surfaces that advance but all point back at one big block run out of budget.
    Md3SurfaceSpec big;
    // 2000 coordinate pairs take 16000 bytes. Forty surfaces that each claim them ask for 640000
    // bytes, far more than the file holds, though each range alone lies within it.
    big.st.assign(2000, {0, 0});
    big.triangles.clear();
    Md3Spec many;
    many.surfaces.assign(40, Md3SurfaceSpec{});
    many.surfaces[0] = big;
    auto shared = testsupport::write_md3(many);
    const std::size_t first = static_cast<std::size_t>(md3_get_i32(shared, off::kSurfacesOffset));
    const std::int32_t big_st =
        static_cast<std::int32_t>(first) + md3_get_i32(shared, first + off::kSurfStOffset);
    std::size_t at = first;
    for (int i = 0; i < 40; ++i) {
        md3_put_i32(shared, at + off::kSurfVertexCount, 2000);
        // Without frames the 2000 vertices need no positions, so the texture coordinates are what
        // uses up the budget.
        md3_put_i32(shared, at + off::kSurfFrameCount, 0);
        // The offset is relative to the surface being patched, so it turns negative for surfaces
        // behind the shared block.
        md3_put_i32(shared, at + off::kSurfStOffset, big_st - static_cast<std::int32_t>(at));
        // The end offsets stay as written, so this walk visits the forty surfaces in file order.
        at += static_cast<std::size_t>(md3_get_i32(shared, at + off::kSurfEndOffset));
    }
    EXPECT_EQ(parse_error(shared), "parse: MD3: st hors-borne");
}

// No vertices means no positions whatever the frame count, so -1 is accepted here. It must be
// stored as 0, since frame_count is unsigned and -1 would read as a huge count.
TEST(ParseMd3, ANegativeFrameCountWithoutVerticesIsKeptAsZero) {
    Md3Spec spec;
    Md3SurfaceSpec empty;
    empty.st.clear();
    empty.triangles.clear();
    empty.frames = -1;
    spec.surfaces = {empty};
    const auto m = parse_md3(testsupport::write_md3(spec));
    ASSERT_TRUE(m);
    EXPECT_EQ(m.value().surfaces[0].frame_count, 0u);
    EXPECT_EQ(m.value().surfaces[0].vertex_count, 0u);
}

TEST(ParseMd3, NamesFromFixedFields) {
    Md3Spec spec;
    // The name fills its 64-byte field with no terminating zero, so the reader has to stop at the
    // field's end.
    spec.name = std::string(64, 'n');
    auto bytes = testsupport::write_md3(spec);
    EXPECT_EQ(parse_md3(bytes).value().name.size(), 64u);
    // 0xFF can't occur in UTF-8. The whole name becomes empty, and the model still parses.
    bytes[off::kName] = '\xff';
    EXPECT_EQ(parse_md3(bytes).value().name, "");
}

TEST(Md3LerpTag, InterpolatesClampsAndFallsBack) {
    const Md3Model m = parse_md3(testsupport::write_md3(two_frame_model())).value();
    struct Case {
        float fraction;
        glm::vec3 origin;
    };
    // Fractions outside 0 to 1 clamp: 1.5 gives frame b's origin and -0.5 gives frame a's, with no
    // extrapolation.
    const Case cases[] = {
        {0.0f, {0, 0, 0}},    {0.5f, {5, 10, 15}}, {1.0f, {10, 20, 30}},
        {1.5f, {10, 20, 30}}, {-0.5f, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto tag = m.lerp_tag(0, 1, c.fraction, "tag_torso");
        ASSERT_TRUE(tag) << c.fraction;
        // Column 3 of the matrix is the tag's origin; columns 0 to 2 are its axes.
        EXPECT_EQ(glm::vec3((*tag)[3]), c.origin) << c.fraction;
        EXPECT_EQ((*tag)[3][3], 1.0f);
    }
    const auto half = m.lerp_tag(0, 1, 0.5f, "tag_torso");
    // Half way, axis 0 is (0.5, 0.5, 0) with length sqrt(0.5). Dividing by that length gives 0.5 /
    // 0.7071 = 0.7071, which is sqrt(0.5) again.
    const float r = std::sqrt(0.5f);
    EXPECT_NEAR((*half)[0][0], r, 1e-6);
    EXPECT_NEAR((*half)[0][1], r, 1e-6);
    EXPECT_EQ((*half)[0][3], 0.0f);
    // The head's axis 0 goes through zero half way: it falls back to (1, 0, 0).
    const auto head = m.lerp_tag(0, 1, 0.5f, "tag_head");
    EXPECT_EQ(glm::vec3((*head)[0]), glm::vec3(1, 0, 0));
    // Both comparisons of the clamp are false for NaN, so it passes through to the origin.
    EXPECT_TRUE(std::isnan(m.lerp_tag(0, 1, NAN, "tag_torso").value()[3][0]));
    EXPECT_FALSE(m.lerp_tag(0, 2, 0.5f, "tag_torso"));
    // For the largest index, frame + 1 wraps to 0, and a bound computed from that alone would let
    // it pass.
    EXPECT_FALSE(m.lerp_tag(0, ~std::uint64_t{0}, 0.5f, "tag_torso"));
    EXPECT_FALSE(m.lerp_tag(0, 1, 0.5f, "tag_flash"));
}

// A tag looked up by its first frame's slot gives what the search by name gives, also where a
// later frame holds its tags in another order or holds a name twice.
TEST(Md3LerpTag, BySlotIsTheSearchByName) {
    Md3Model m;
    m.frames.resize(3);
    m.tags_per_frame = 3;
    const auto tag = [](std::string name, float z) {
        return Md3Tag{std::move(name), {0.0f, 0.0f, z}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
    };
    // The head's slot is 2, but frame 1 holds the torso there, so the lookup falls back to the
    // search and finds entry 3. The torso's slot is 1, and frame 2 does hold a torso there, yet
    // entry 6 comes earlier in that row and must win over entry 7.
    m.tags = {tag("tag_weapon", 1), tag("tag_torso", 2),  tag("tag_head", 3),   // as stored
              tag("tag_head", 4),   tag("tag_weapon", 5), tag("tag_torso", 6),  // reordered
              tag("tag_torso", 7),  tag("tag_torso", 8),  tag("tag_head", 9)};  // the first match counts
    for (const std::string_view name : {"tag_weapon", "tag_torso", "tag_head", "tag_flash"}) {
        const std::optional<std::uint64_t> slot = m.tag_slot(name);
        EXPECT_EQ(slot.has_value(), name != "tag_flash") << name;
        // Frame 3 doesn't exist, so the loops also cover a missing frame on either side or both.
        for (std::uint64_t a = 0; a < 4; ++a) {
            for (std::uint64_t b = 0; b < 4; ++b) {
                const auto want = m.lerp_tag(a, b, 0.25f, name);
                const Md3Tag* ta = m.find_tag(a, slot, name);
                const Md3Tag* tb = m.find_tag(b, slot, name);
                ASSERT_EQ(ta && tb, want.has_value()) << name << " " << a << " " << b;
                // The blend reads through its pointers unchecked, so it runs only where both tags
                // were found.
                if (want) {
                    const TagLanes got =
                        blend_tag_lanes<common::F4>({ta, ta, ta, ta}, {tb, tb, tb, tb}, common::splat(0.25f));
                    for (int l = 0; l < 4; ++l) {
                        for (int c = 0; c < 3; ++c) {
                            EXPECT_EQ(got.origin[c][l], (*want)[3][c]) << name << " " << a << " " << b;
                            for (int axis = 0; axis < 3; ++axis)
                                EXPECT_EQ(got.axes[axis][c][l], (*want)[axis][c])
                                    << name << " " << a << " " << b;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(m.tag_slot("tag_head"), 2u);
    // A slot past the frame's tags, or none, still finds the name.
    EXPECT_EQ(m.find_tag(1, 7, "tag_head"), &m.tags[3]);
    // Frame 2 starts at entry 2 * 3 = 6, the first of its two torsos.
    EXPECT_EQ(m.find_tag(2, std::nullopt, "tag_torso"), &m.tags[6]);
}

// Names that differ in one byte only, at the start, the middle or the end, of every length the
// comparison treats apart (short, 8 to 16, longer).
TEST(Md3LerpTag, FindTagTellsNamesApartByEveryByte) {
    // Lengths 8 to 16 are compared as two words: at 9 they cover bytes 0 to 7 and 1 to 8, at 16
    // they just meet. Lengths 7 and 17 are the nearest that go to memcmp.
    for (const std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u}) {
        for (std::size_t at = 0; at < length; ++at) {
            const std::string name(length, 'a');
            std::string other = name;
            other[at] = 'b';
            Md3Model m;
            m.frames.resize(1);
            m.tags_per_frame = 2;
            // The near miss stands first, so a comparison that skipped the differing byte would
            // return entry 0.
            m.tags = {Md3Tag{other, {}, {}}, Md3Tag{name, {}, {}}};
            EXPECT_EQ(m.find_tag(0, 0, name), &m.tags[1]) << length << " " << at;
            // The slot holds the right name here, but the scan for an earlier match still compares
            // entry 0.
            EXPECT_EQ(m.find_tag(0, 1, name), &m.tags[1]) << length << " " << at;
            EXPECT_EQ(m.find_tag(0, std::nullopt, other), &m.tags[0]) << length << " " << at;
            // One byte shorter, this name has to fail on size alone; at length 1 it is empty.
            EXPECT_EQ(m.find_tag(0, std::nullopt, name.substr(1)), nullptr) << length << " " << at;
        }
    }
}

// Four pairs blended at once give what lerp_tag gives for each, to the bit: fractions out of
// range and NaN, and an axis that goes through zero.
TEST(Md3LerpTag, FourPairsAtOnceAreLerpTagsBlends) {
    Md3Model m;
    m.frames.resize(4);
    m.tags_per_frame = 1;
    // Axis 0 of the first and third tags cancels at 0.5. The last tag's axis 0 has squared length
    // 1e-14, below the 1e-12 limit, and falls back to a unit axis; its axis 2, at 1e-6, is still
    // normalised.
    m.tags = {Md3Tag{"t", {1.0f, -2.0f, 3.5f}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
              Md3Tag{"t", {-4.0f, 0.25f, 7.0f}, {{{0.6f, 0.8f, 0}, {-0.8f, 0.6f, 0}, {0, 0.3f, 0.9f}}}},
              Md3Tag{"t", {0.1f, 0.2f, 0.3f}, {{{-1, 0, 0}, {0.5f, 0.5f, 0.7f}, {0, 0, -2}}}},
              Md3Tag{"t", {3.0f, 3.0f, 3.0f}, {{{1e-7f, 0, 0}, {0, 3, 0}, {0, 0, 1e-3f}}}}};
    const float fractions[] = {0.0f, 0.3f, 0.5f, 0.77f, 1.0f, -0.5f, 1.5f, NAN, INFINITY};
    for (const float f : fractions) {
        for (std::uint64_t a = 0; a < 4; ++a) {
            // The lanes hold different pairs; for a = 0 they are (0, 2), (1, 0), (0, 0) and (3,
            // 0). A mix-up between lanes would therefore show.
            const std::array<const Md3Tag*, 4> from = {&m.tags[a], &m.tags[(a + 1) % 4], &m.tags[a],
                                                       &m.tags[3]};
            const std::array<const Md3Tag*, 4> to = {&m.tags[(a + 2) % 4], &m.tags[a], &m.tags[a],
                                                     &m.tags[0]};
            // Lane 2 keeps 0.5 while its neighbours clamp or carry NaN, which shows that each lane
            // uses its own fraction.
            const TagLanes got = blend_tag_lanes(from, to, common::F4{f, f, 0.5f, f});
            for (int l = 0; l < 4; ++l) {
                const float fl = l == 2 ? 0.5f : f;
                // With one tag per frame, a tag's index is also its frame number.
                const glm::mat4 want =
                    *m.lerp_tag(static_cast<std::uint64_t>(from[l] - m.tags.data()),
                                static_cast<std::uint64_t>(to[l] - m.tags.data()), fl, "t");
                for (int c = 0; c < 3; ++c) {
                    // Comparing bits lets a NaN origin equal itself and tells -0 from 0; == would
                    // do neither.
                    const auto same = [](float x, float y) {
                        return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
                    };
                    EXPECT_TRUE(same(got.origin[c][l], want[3][c])) << f << " " << a << " " << l << " " << c;
                    for (int axis = 0; axis < 3; ++axis)
                        EXPECT_TRUE(same(got.axes[axis][c][l], want[axis][c]))
                            << f << " " << a << " " << l << " " << axis << " " << c;
                }
            }
        }
    }
}

// Without frames, a tag count of -1 still amounts to no tags, so the file parses. The lookup must
// then refuse the count before it is used as an unsigned row length.
TEST(Md3LerpTag, NoTagsWithNegativeTagCount) {
    Md3Spec spec;
    spec.frames.clear();
    auto bytes = testsupport::write_md3(spec);
    md3_put_i32(bytes, off::kTagCount, -1);
    const auto m = parse_md3(bytes);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m.value().tags.empty());
    EXPECT_FALSE(m.value().lerp_tag(0, 0, 0, "tag_torso"));
}

}  // namespace
}  // namespace kr::model
