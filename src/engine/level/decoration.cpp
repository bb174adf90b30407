// Terrain decoration: the procedural grass tuft and rock, and the hashed scatters over a
// height field.
#include "engine/level/decoration.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

#include <glm/geometric.hpp>

#include "common/numeric.hpp"
#include "common/text.hpp"

namespace kr::engine {

namespace {

constexpr float kTau = 2.0f * std::numbers::pi_v<float>;

// The low 16 or 8 bits of a wrapped 32-bit product, xor a salt, as a share of their range.
float hash16(std::uint32_t product, std::uint32_t salt) {
    // The salt is applied after the mask, so it must fit in 16 bits for the result to stay within
    // 0 to 1. Attempt 0 has a zero product and gives the salt's own share: 0xBABE is 47806, about
    // 0.73.
    return static_cast<float>((product & 0xFFFFu) ^ salt) / 65535.0f;
}
// The salt must fit in 8 bits here, and the result takes at most 256 different values.
float hash8(std::uint32_t product, std::uint32_t salt) {
    return static_cast<float>((product & 0xFFu) ^ salt) / 255.0f;
}

model::GlbVertex vertex(glm::vec3 position, glm::vec3 normal, float u, float v,
                        std::array<std::uint8_t, 4> rgba) {
    // Zero-filled first, so a field not set here does not hold garbage.
    model::GlbVertex out{};
    for (int k = 0; k < 3; ++k) {
        out.position[k] = position[k];
        out.normal[k] = normal[k];
    }
    out.uv[0] = u;
    out.uv[1] = v;
    for (int k = 0; k < 4; ++k) out.color[k] = rgba[static_cast<std::size_t>(k)];
    return out;
}

// The grid cell two hashes pick, and its world position.
struct Cell {
    std::uint64_t ix;
    std::uint64_t iy;
    float x;
    float y;
};
// The grid must not be empty, since the hashes are reduced modulo its width and height. The
// position falls exactly on a sample, and the indices are kept for callers that read that sample's
// texel directly. They are 64-bit so that row times width does not wrap.
Cell cell_at(const terrain::Heightmap& terrain, std::uint32_t hx, std::uint32_t hy) {
    const std::uint64_t ix = hx % terrain.width;
    const std::uint64_t iy = hy % terrain.height;
    const float c = terrain.meta.units_per_sample;
    return {ix, iy, static_cast<float>(ix) * c + terrain.meta.origin_x,
            static_cast<float>(iy) * c + terrain.meta.origin_y};
}

// Tint, alignment and normal keep PlacedProp's defaults unless the caller sets them afterwards.
PlacedProp generated_prop(std::string_view name, glm::vec3 position, float yaw, float scale) {
    PlacedProp prop;
    prop.name = std::string(name);
    prop.position = position;
    prop.yaw = yaw;
    prop.scale = scale;
    prop.generated = true;
    return prop;
}

// Without a model radius both the reported radius and the base scale are 1.
Scatter sized(float target, std::optional<float> radius) {
    Scatter scatter;
    scatter.radius = radius.value_or(1.0f);
    scatter.base_scale = decoration_base_scale(target, radius);
    return scatter;
}

// Attempts 0, 1, ... below `attempts`, stopping once `cap` props are placed; each attempt
// gives a prop or none from its number and the base scale.
template <class Attempt>
Scatter hashed_scatter(float target, std::optional<float> radius, std::uint32_t attempts, std::size_t cap,
                       Attempt&& attempt) {
    Scatter scatter = sized(target, radius);
    // A rejected attempt still uses up its number. The attempts draw on no running random state,
    // only on i, so the same terrain and radius give the same props in the same order, and
    // reaching the cap drops the later attempts.
    for (std::uint32_t i = 0; i < attempts && scatter.props.size() < cap; ++i) {
        if (std::optional<PlacedProp> prop = attempt(i, scatter.base_scale))
            scatter.props.push_back(std::move(*prop));
    }
    return scatter;
}

// The irregular icosahedron's corners and faces.
constexpr std::array<glm::vec3, 12> kRockCorners = {{
    {-13.300996f, 16.979404f, -1.7349126f},
    {12.239638f, 18.625872f, -0.98651904f},
    {-11.967495f, -17.142691f, -0.23812525f},
    {10.089707f, -18.966049f, 0.52387565f},
    {0.9320904f, -10.17135f, 19.986586f},
    {-0.14287515f, 11.137459f, 17.265156f},
    {-1.2178407f, -10.334636f, -19.415085f},
    {1.1906264f, 10.960566f, -18.653086f},
    {18.829977f, 1.0545548f, -10.756458f},
    {17.755013f, -0.76880437f, 13.137711f},
    {-17.265156f, 0.8776618f, -12.729495f},
    {-18.34012f, -0.94569755f, 11.164673f},
}};
// Each triple indexes kRockCorners. Its order decides which way rock_proc_mesh's cross product
// points, so swapping two corners turns that face's normal round.
constexpr std::array<std::array<std::uint8_t, 3>, 20> kRockFaces = {{
    {0, 11, 5},  {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
    {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
    {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1},
}};

std::uint8_t channel(float unit) { return common::saturating_cast<std::uint8_t>(unit * 255.0f); }

// Big boulders up high, mid-sized ones on rock, small stones elsewhere; t from the attempt.
float proc_rock_size(std::uint32_t i, float altitude, float rock) {
    // 13 is odd, so 256 attempts in a row take each of the 256 values of t once. Attempt 0 has t =
    // 95/255, about 0.37: up high that gives 0.37 * 0.6 + 1.4 = 1.62, and on low ground without
    // rock 0.37 * 0.4 + 0.25 = 0.40.
    const float t = static_cast<float>((i * 13u + 95u) & 0xFFu) / 255.0f;
    float m = 0.4f;
    float k = 0.25f;
    if (altitude > 0.6f) {
        // The bands run downwards: the low half of t gives 1.4 to 1.7, the next 1.1 to 1.24, and
        // the last about 0.65 to 0.7.
        if (t < 0.5f) {
            m = 0.6f, k = 1.4f;
        } else if (t < 0.85f) {
            m = 0.4f, k = 0.9f;
        } else {
            m = 0.3f, k = 0.4f;
        }
    } else if (rock > 0.5f) {
        if (t < 0.3f) {
            m = 0.6f, k = 1.1f;
        } else if (t < 0.7f) {
            m = 0.5f, k = 0.6f;
        } else {
            m = 0.2f, k = 0.3f;
        }
    }
    return t * m + k;
}

// Pale stone up high, warmer browns lower down.
glm::vec4 proc_rock_tint(std::uint32_t i, float altitude) {
    // The altitude is scatter_proc_rocks' height over 800, so the limits of 0.7 and 0.3 below lie
    // at 560 and 240 units. The share w varies the brightness from stone to stone within a band.
    const float w = static_cast<float>((i * 53u + 1u) & 0xFFu) / 255.0f;
    if (altitude > 0.7f) {
        const float g = 0.78f + 0.2f * w;
        return {g, g, 0.96f * g, 1.0f};
    }
    if (altitude > 0.3f) {
        const float g = 0.55f + 0.25f * w;
        return {g, 0.95f * g, 0.88f * g, 1.0f};
    }
    const float g = 0.45f + 0.2f * w;
    return {g, 0.85f * g, 0.72f * g, 1.0f};
}

}  // namespace

model::GlbModel grass_proc_mesh() {
    model::GlbModel mesh;
    constexpr std::array<std::uint8_t, 4> kFoot = {40, 70, 25, 255};
    constexpr std::array<std::uint8_t, 4> kTip = {130, 200, 80, 255};
    // Three upright quads crossing on the Y axis, a third of a turn apart, so the tuft shows some
    // width from any side. Y is up in the model: the foot is at 0 and the tips at 40.
    for (std::uint32_t q = 0; q < 3; ++q) {
        const float a = static_cast<float>(q) * kTau / 3.0f;
        const float c = std::cos(a);
        const float s = std::sin(a);
        const glm::vec3 normal(-s, 0.0f, c);
        mesh.vertices.push_back(vertex({-15.0f * c, 0.0f, -15.0f * s}, normal, 0.0f, 1.0f, kFoot));
        mesh.vertices.push_back(vertex({15.0f * c, 0.0f, 15.0f * s}, normal, 1.0f, 1.0f, kFoot));
        mesh.vertices.push_back(vertex({15.0f * c, 40.0f, 15.0f * s}, normal, 1.0f, 0.0f, kTip));
        mesh.vertices.push_back(vertex({-15.0f * c, 40.0f, -15.0f * s}, normal, 0.0f, 0.0f, kTip));
        // Each quad adds four vertices, so its first is 0, 4 or 8, and its two triangles share the
        // diagonal from b to b + 2.
        const std::uint32_t b = 4 * q;
        mesh.indices.insert(mesh.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    mesh.metallic_factor = 0.0f;
    mesh.roughness_factor = 0.95f;
    // The box must follow the sizes used above, as the model's radius comes from it: half the
    // diagonal of 30 x 40 x 30 is about 29.2.
    mesh.bounds_min = {-15.0f, 0.0f, -15.0f};
    mesh.bounds_max = {15.0f, 40.0f, 15.0f};
    return mesh;
}

model::GlbModel rock_proc_mesh() {
    model::GlbModel mesh;
    // Faces do not share vertices: each of the 20 adds its own three, so that it can have one flat
    // normal and one colour.
    for (std::uint32_t f = 0; f < kRockFaces.size(); ++f) {
        const glm::vec3 a = kRockCorners[kRockFaces[f][0]];
        const glm::vec3 b = kRockCorners[kRockFaces[f][1]];
        const glm::vec3 c = kRockCorners[kRockFaces[f][2]];
        const glm::vec3 n = glm::cross(b - a, c - a);
        // The floor on the length keeps a face with no area from dividing by zero.
        const glm::vec3 normal = n / std::fmax(glm::length(n), 0.000001f);
        // One colour per face, from the face number's hash.
        const std::uint32_t k = f * 0x9E3779B9u;
        // The base runs from 0.55 to 0.8 and v from 0 to 0.1. Red gains half of v and blue loses
        // all of it, which warms the grey; face 0 hashes to 0 and stays a plain 0.55.
        const float base = static_cast<float>(k & 0xFFu) / 255.0f * 0.25f + 0.55f;
        const float v = static_cast<float>((k >> 8) & 0xFFu) / 255.0f * 0.1f;
        const std::array<std::uint8_t, 4> rgba = {channel(std::fmin(base + 0.5f * v, 1.0f)),
                                                  channel(std::fmin(base, 1.0f)),
                                                  channel(std::fmax(base - v, 0.2f)), 255};
        for (const glm::vec3& corner : {a, b, c})
            mesh.vertices.push_back(vertex(corner, normal, 0.0f, 0.0f, rgba));
        mesh.indices.insert(mesh.indices.end(), {3 * f, 3 * f + 1, 3 * f + 2});
    }
    mesh.metallic_factor = 0.0f;
    mesh.roughness_factor = 0.85f;
    // A fixed cube, wider than the corners, whose coordinates stay within 20. Its half diagonal,
    // about 45.7, is the radius a scale would be worked out from.
    mesh.bounds_min = glm::vec3(-26.4f);
    mesh.bounds_max = glm::vec3(26.4f);
    return mesh;
}

// Scales a model of the given radius to the target: a radius of 2 and a target of 80 give 40. A
// missing or tiny radius gives 1, so callers can multiply by the result without a check.
float decoration_base_scale(float target, std::optional<float> radius) {
    // Written so that NaN takes the 1 as well.
    if (radius && *radius > 0.001f) return target / *radius;
    return 1.0f;
}

Scatter scatter_rocks(const terrain::Heightmap& terrain, std::optional<float> radius) {
    const float water = terrain.meta.water_level;
    return hashed_scatter(
        kRockSize, radius, 1500, 400, [&](std::uint32_t i, float b) -> std::optional<PlacedProp> {
            // Different multipliers and salts for the two axes keep column and row from moving in
            // step. Attempt 0 leaves the salts alone: on an 8 x 8 grid they pick column 7, row 0.
            const Cell cell = cell_at(terrain, (i * 0x9E3779B1u) ^ 0xDEADBEEFu, (i * 40503u) ^ 0x12345678u);
            const float z = terrain.height_at(cell.x, cell.y);
            // Written as a negated comparison so that a NaN height is rejected too.
            if (!(z > water + 5.0f)) return std::nullopt;
            // Reads the texel of the chosen sample itself, so the splat map must hold width times
            // height texels, row by row.
            const terrain::SplatTexel& texel = terrain.splat[cell.iy * terrain.width + cell.ix];
            if (static_cast<float>(texel[3]) / 255.0f > 0.4f) return std::nullopt;  // towns
            // The chance of a rock is up to 0.7 from the first splat channel plus this share for
            // height. A full channel at z 300 gives 0.85, which attempt 0's hash of about 0.73
            // passes; at z 100 with an empty channel it is just 0.045.
            const float altitude = z > 800.0f ? 0.27f : z > 200.0f ? 0.15f : 0.045f;
            const float p = static_cast<float>(texel[0]) / 255.0f * 0.7f + altitude;
            if (!(hash16(i * 62557u, 0xBABE) <= std::fmin(p, 1.0f))) return std::nullopt;
            // The yaw covers a full turn and the scale runs from 0.5 to 1.5 times the base.
            return generated_prop("rock", {cell.x, cell.y, z}, hash16(i * 65463u, 0xC0DE) * kTau,
                                  (hash8(i * 119u, 0x1E) + 0.5f) * b);
        });
}

Scatter scatter_grass_tufts(const terrain::Heightmap& terrain, std::optional<float> radius) {
    const float water = terrain.meta.water_level;
    return hashed_scatter(
        kGrassTuftSize, radius, 12000, 1800, [&](std::uint32_t i, float b) -> std::optional<PlacedProp> {
            const Cell cell = cell_at(terrain, (i * 0x9E3779B1u) ^ 0x517CC1B7u, (i * 40503u) ^ 0x9E3779B9u);
            const float z = terrain.height_at(cell.x, cell.y);
            // Tufts keep to a band from just over 4 units above the water up to 600.
            if (z > 600.0f || !(z > water + 4.0f)) return std::nullopt;
            const float vegetation = terrain.splat_weight(cell.x, cell.y, 2);
            if (vegetation < 0.3f) return std::nullopt;
            if (terrain.splat_weight(cell.x, cell.y, 0) > 0.65f) return std::nullopt;
            // Above the 0.3 floor the weight also acts as the chance: at 0.5, about half of the
            // hashes pass. The tests can stop at any point without shifting later attempts, since
            // each hash depends on i alone.
            if (hash8(i * 93u, 0xFE) > vegetation) return std::nullopt;
            PlacedProp tuft =
                generated_prop("grass_proc", {cell.x, cell.y, z}, hash16(i * 65463u, 0xF00D) * kTau,
                               (hash8(i * 119u, 0xDE) * 0.7f + 0.7f) * b);
            tuft.align = 1;
            tuft.normal = terrain.normal_at(cell.x, cell.y);
            // The remainder runs from 0 to 127, so green lies between 0.85 and 1 while red and
            // blue stay fixed.
            const float green = static_cast<float>((i * 53u + 1u) % 128u) / 127.0f * 0.15f + 0.85f;
            tuft.tint = {0.85f, green, 0.75f, 1.0f};
            return tuft;
        });
}

Scatter scatter_proc_rocks(const terrain::Heightmap& terrain, std::optional<float> radius) {
    const float water = terrain.meta.water_level;
    return hashed_scatter(
        kProcRockSize, radius, 8000, 1200, [&](std::uint32_t i, float b) -> std::optional<PlacedProp> {
            const Cell cell = cell_at(terrain, (i * 0x9E3779B1u) ^ 0xA5A5C3C3u, (i * 40503u) ^ 0x55AAF00Du);
            const float z = terrain.height_at(cell.x, cell.y);
            if (!(z > water + 2.0f)) return std::nullopt;
            const float rock = terrain.splat_weight(cell.x, cell.y, 0);
            const float vegetation = terrain.splat_weight(cell.x, cell.y, 2);
            // Ground below 0 counts as 0, and the value stops growing at 1200 units, where it
            // reaches 1.5.
            const float a = std::fmin(std::fmax(z / 800.0f, 0.0f), 1.5f);
            // Not clamped, and it need not be: below 0 each hash fails and from 1 up each passes.
            // At z 400 with rock 0.5 and vegetation 0.2 it is 0.25 + 0.3 - 0.06 = 0.49.
            const float p = 0.5f * a + 0.6f * rock - 0.3f * vegetation;
            if (hash8(i * 93u, 0xBE) > p) return std::nullopt;
            PlacedProp stone =
                generated_prop("rock_proc", {cell.x, cell.y, z}, hash16(i * 65463u, 0x55AA) * kTau,
                               proc_rock_size(i, a, rock) * b);
            stone.tint = proc_rock_tint(i, a);
            return stone;
        });
}

Scatter place_statues(const terrain::Heightmap& terrain, std::optional<float> radius) {
    Scatter scatter = sized(kStatueSize, radius);
    const float water = terrain.meta.water_level;
    const auto& places = terrain.meta.pois;
    // k counts the skipped places too, so a statue's offset and yaw depend on its place's position
    // in the list and not on how many statues came before. There is no cap here beyond the number
    // of places.
    for (std::uint32_t k = 0; k < places.size(); ++k) {
        if (places[k].tier < 3) continue;
        const float angle = 13.0f * static_cast<float>(k);
        // Puts the statue 60 units from the place's centre, in a direction set by k: place 0 has
        // it straight along +y. The water test then uses the height at that shifted point.
        const float x = places[k].x + std::sin(angle) * 60.0f;
        const float y = places[k].y + std::cos(angle) * 60.0f;
        const float z = terrain.height_at(x, y);
        if (!(z > water + 5.0f)) continue;
        scatter.props.push_back(
            generated_prop("statue", {x, y, z}, hash16(k * 31153u, 0xC0DE) * kTau, scatter.base_scale));
    }
    return scatter;
}

Scatter place_beach_statues(const terrain::Heightmap& terrain, std::optional<float> radius) {
    Scatter scatter = sized(kBeachStatueSize, radius);
    const float water = terrain.meta.water_level;
    const auto& places = terrain.meta.pois;
    for (std::uint32_t k = 0; k < places.size(); ++k) {
        // These stand on the place itself, without an offset, and tier 2 is enough where
        // place_statues asks for 3.
        if (places[k].kind != terrain::PoiKind::Beach || places[k].tier < 2) continue;
        const float z = terrain.height_at(places[k].x, places[k].y);
        if (!(z > water + 5.0f)) continue;
        scatter.props.push_back(generated_prop("statue_femme", {places[k].x, places[k].y, z},
                                               hash16(k * 31153u, 0xC0FE) * kTau, scatter.base_scale));
    }
    return scatter;
}

bool is_reunion_level(std::string_view level_name) {
    // One prefix is removed, before the case is folded, so "br_Reunion" matches but "BR_reunion"
    // does not. The view is a local copy, and the caller's name is untouched.
    if (level_name.starts_with("br_")) level_name.remove_prefix(3);
    return common::ascii_lower(level_name) == "reunion";
}

}  // namespace kr::engine
