// GLB props: the asset roots, the search and pre-transform of one prop file, the table of the
// built-in props and their automatic scales, and the App's loaders over them.
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <span>
#include <system_error>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <glm/geometric.hpp>

#include "common/file.hpp"
#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/level/assets.hpp"

namespace kr::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kr::app";

constexpr LevelProp prop(std::string_view name, float target_size) {
    return {name, target_size, {}, false, true};
}

// Both loaders load them in this order, right after the view models.
constexpr LevelProp kLevelProps[] = {
    prop("ammo_crate", 25.0f),
    {"quad_pickup", 40.0f, {}, false, false},
    prop("health_pack", 22.0f),
    {"railgun_pickup", 45.0f, {}, true, true},
    prop("grenade_ammo", 25.0f),
    prop("rocket_ammo", 25.0f),
    prop("cell_ammo", 25.0f),
    prop("lg_ammo", 25.0f),
    prop("big_armor", 30.0f),
    prop("plasma_pickup", 30.0f),
    prop("railgun_ammo", 25.0f),
    prop("regen_pickup", 30.0f),
    prop("machinegun_pickup", 30.0f),
    prop("bfg_pickup", 32.0f),
    prop("lightninggun_pickup", 30.0f),
    prop("shotgun_pickup", 30.0f),
    prop("grenadelauncher_pickup", 30.0f),
    prop("gauntlet_pickup", 30.0f),
    prop("shotgun_ammo", 32.0f),
    prop("bfg_ammo", 25.0f),
    prop("rocketlauncher_pickup", 30.0f),
    prop("combat_armor", 28.0f),
    prop("medkit", 22.0f),
    prop("armor_shard", 18.0f),
    {"lightning_beam", 8.0f, "assets/models/lighting_pack_chain_lighting.glb", false, true},
};

// A folder's parent, none for the file-system root (its own parent) or a bare name.
std::optional<fs::path> parent_of(const fs::path& folder) {
    fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return std::nullopt;
    return parent;
}

// The inverse transpose of the upper 3x3 by cofactors: with columns c0, c1, c2 and
// d = c2 · (c0 × c1), n becomes (n.x (c1 × c2) + n.y (c2 × c0) + n.z (c0 × c1)) / d, normalised,
// or (0,0,0) when that has no direction (a singular matrix, a zero or non-finite normal). The
// cross products are the same for every vertex.
class NormalTransform {
public:
    explicit NormalTransform(const glm::mat4& m) {
        const glm::vec3 c0(m[0]);
        const glm::vec3 c1(m[1]);
        const glm::vec3 c2(m[2]);
        x_ = glm::cross(c1, c2);
        y_ = glm::cross(c2, c0);
        z_ = glm::cross(c0, c1);
        determinant_ = glm::dot(c2, z_);
    }

    glm::vec3 operator()(glm::vec3 n) const {
        const glm::vec3 r = (n.x * x_ + n.y * y_ + n.z * z_) / determinant_;
        const float inverse_length = 1.0f / glm::length(r);
        if (!(std::isfinite(inverse_length) && inverse_length > 0.0f)) return glm::vec3(0.0f);
        return r * inverse_length;
    }

    glm::vec3 x() const { return x_; }
    glm::vec3 y() const { return y_; }
    glm::vec3 z() const { return z_; }
    float determinant() const { return determinant_; }

private:
    glm::vec3 x_, y_, z_;
    float determinant_ = 0.0f;
};

#if defined(__SSE2__)
// Each vertex's position and its normal are read and written as four floats with their pads.
static_assert(offsetof(model::GlbVertex, pad0) == 3 * sizeof(float));
static_assert(offsetof(model::GlbVertex, normal) == 4 * sizeof(float));
static_assert(offsetof(model::GlbVertex, pad1) == 7 * sizeof(float));

// One row of a 3x3 product over four vertices: (a x + b y) + c z, as glm sums it.
__m128 row_sum(__m128 a, __m128 x, __m128 b, __m128 y, __m128 c, __m128 z) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, x), _mm_mul_ps(b, y)), _mm_mul_ps(c, z));
}

void transform_blocks(std::span<model::GlbVertex> vertices, const glm::mat4& m,
                      const NormalTransform& normals) {
    const auto splat = [](float f) { return _mm_set1_ps(f); };
    const __m128 one = splat(1.0f);
    const __m128 infinity = splat(std::numeric_limits<float>::infinity());
    const __m128 determinant = splat(normals.determinant());
    const glm::vec3 nx = normals.x(), ny = normals.y(), nz = normals.z();
    for (std::size_t i = 0; i + 4 <= vertices.size(); i += 4) {
        model::GlbVertex* v = &vertices[i];
        // Rows become x, y, z and the pad across the four vertices.
        __m128 x = _mm_loadu_ps(v[0].position), y = _mm_loadu_ps(v[1].position);
        __m128 z = _mm_loadu_ps(v[2].position), pad = _mm_loadu_ps(v[3].position);
        _MM_TRANSPOSE4_PS(x, y, z, pad);
        __m128 px = _mm_add_ps(_mm_add_ps(_mm_mul_ps(splat(m[0][0]), x), _mm_mul_ps(splat(m[1][0]), y)),
                               _mm_add_ps(_mm_mul_ps(splat(m[2][0]), z), splat(m[3][0])));
        __m128 py = _mm_add_ps(_mm_add_ps(_mm_mul_ps(splat(m[0][1]), x), _mm_mul_ps(splat(m[1][1]), y)),
                               _mm_add_ps(_mm_mul_ps(splat(m[2][1]), z), splat(m[3][1])));
        __m128 pz = _mm_add_ps(_mm_add_ps(_mm_mul_ps(splat(m[0][2]), x), _mm_mul_ps(splat(m[1][2]), y)),
                               _mm_add_ps(_mm_mul_ps(splat(m[2][2]), z), splat(m[3][2])));
        _MM_TRANSPOSE4_PS(px, py, pz, pad);
        _mm_storeu_ps(v[0].position, px);
        _mm_storeu_ps(v[1].position, py);
        _mm_storeu_ps(v[2].position, pz);
        _mm_storeu_ps(v[3].position, pad);

        x = _mm_loadu_ps(v[0].normal), y = _mm_loadu_ps(v[1].normal);
        z = _mm_loadu_ps(v[2].normal), pad = _mm_loadu_ps(v[3].normal);
        _MM_TRANSPOSE4_PS(x, y, z, pad);
        const __m128 rx = _mm_div_ps(row_sum(x, splat(nx.x), y, splat(ny.x), z, splat(nz.x)), determinant);
        const __m128 ry = _mm_div_ps(row_sum(x, splat(nx.y), y, splat(ny.y), z, splat(nz.y)), determinant);
        const __m128 rz = _mm_div_ps(row_sum(x, splat(nx.z), y, splat(ny.z), z, splat(nz.z)), determinant);
        const __m128 inverse_length = _mm_div_ps(one, _mm_sqrt_ps(row_sum(rx, rx, ry, ry, rz, rz)));
        // Finite and positive, else (0,0,0).
        const __m128 keep = _mm_and_ps(_mm_cmpgt_ps(inverse_length, _mm_setzero_ps()),
                                       _mm_cmplt_ps(inverse_length, infinity));
        __m128 ox = _mm_and_ps(keep, _mm_mul_ps(rx, inverse_length));
        __m128 oy = _mm_and_ps(keep, _mm_mul_ps(ry, inverse_length));
        __m128 oz = _mm_and_ps(keep, _mm_mul_ps(rz, inverse_length));
        _MM_TRANSPOSE4_PS(ox, oy, oz, pad);
        _mm_storeu_ps(v[0].normal, ox);
        _mm_storeu_ps(v[1].normal, oy);
        _mm_storeu_ps(v[2].normal, oz);
        _mm_storeu_ps(v[3].normal, pad);
    }
}
#endif

}  // namespace

std::vector<fs::path> asset_roots() {
    std::optional<fs::path> working;
    std::optional<fs::path> exe_folder;
    std::error_code error;
    if (fs::path cwd = fs::current_path(error); !error) working = std::move(cwd);
    if (const fs::path exe = fs::read_symlink("/proc/self/exe", error); !error)
        exe_folder = exe.parent_path();
    return asset_roots(working, exe_folder);
}

std::vector<fs::path> asset_roots(const std::optional<fs::path>& working,
                                  const std::optional<fs::path>& exe_folder) {
    std::vector<fs::path> roots;
    if (working && !working->empty()) roots.push_back(*working);
    if (exe_folder && !exe_folder->empty()) {
        roots.push_back(*exe_folder);
        if (const auto parent = parent_of(*exe_folder)) {
            roots.push_back(*parent);
            if (const auto grandparent = parent_of(*parent)) roots.push_back(*grandparent);
        }
    }
    return roots;
}

float glb_radius(const model::GlbModel& model) {
    const glm::vec3 centre = (model.bounds_min + model.bounds_max) * 0.5f;
    return glm::length(model.bounds_max - centre);
}

glm::vec3 pre_transform_normal(const glm::mat4& m, glm::vec3 normal) { return NormalTransform(m)(normal); }

void pre_transform_glb(model::GlbModel& model, const glm::mat4& m) {
    pre_transform_vertices(model.vertices, m);
}

void pre_transform_vertices(std::span<model::GlbVertex> vertices, const glm::mat4& m) {
    const NormalTransform transform_normal(m);
    const glm::vec3 c0(m[0]), c1(m[1]), c2(m[2]), translation(m[3]);
#if defined(__SSE2__)
    // Four vertices at a time, each lane doing the scalar path's operations in its order, so the
    // results are the same floats; the pads ride through the transposes untouched.
    const std::size_t blocks = vertices.size() / 4 * 4;
    transform_blocks(vertices.first(blocks), m, transform_normal);
    vertices = vertices.subspan(blocks);
#endif
    for (model::GlbVertex& v : vertices) {
        // M × (p, 1), summed as glm sums it, without the fourth row.
        const glm::vec3 p = (c0 * v.position[0] + c1 * v.position[1]) + (c2 * v.position[2] + translation);
        const glm::vec3 n = transform_normal(glm::vec3(v.normal[0], v.normal[1], v.normal[2]));
        for (int i = 0; i < 3; ++i) {
            v.position[i] = p[i];
            v.normal[i] = n[i];
        }
    }
}

std::optional<FoundGlb> find_glb_asset(std::span<const fs::path> roots, std::string_view name,
                                       std::span<const std::string> candidates,
                                       const std::optional<glm::mat4>& pre_transform) {
    std::vector<std::uint8_t> read_buffer;
    return find_glb_asset(roots, name, candidates, pre_transform, read_buffer);
}

std::optional<FoundGlb> find_glb_asset(std::span<const fs::path> roots, std::string_view name,
                                       std::span<const std::string> candidates,
                                       const std::optional<glm::mat4>& pre_transform,
                                       std::vector<std::uint8_t>& read_buffer) {
    std::string tried;
    for (const fs::path& root : roots) {
        for (const std::string& candidate : candidates) {
            // An absolute candidate replaces the root.
            const fs::path full = root / fs::path(candidate);
            std::string shown = full.string();
            tried += "\n  ";
            tried += shown;
            if (!common::read_regular_file_into(full, read_buffer)) continue;
            // The pre-transform rides the loader's baking, on vertices still in cache.
            model::VertexFinish finish;
            if (pre_transform) {
                finish = [&m = *pre_transform](std::span<model::GlbVertex> vertices) {
                    pre_transform_vertices(vertices, m);
                };
            }
            auto parsed = model::load_glb(read_buffer, finish);
            if (!parsed) {
                KR_WARN(kTarget, "prop GLB '{}' '{}': {}", name, shown, parsed.error().message());
                continue;
            }
            FoundGlb found{std::move(parsed).value(), std::move(shown)};
            KR_INFO(kTarget, "prop GLB '{}' chargé : '{}' ({} verts, {} idx, radius {:.1f}, {} lights){}",
                    name, found.path, found.model.vertices.size(), found.model.indices.size(),
                    glb_radius(found.model), found.model.lights.size(), pre_transform ? " [pre-xform]" : "");
            return found;
        }
    }
    KR_WARN(kTarget, "prop GLB '{}' : aucun asset trouvé. Cherché dans :{}", name, tried);
    return std::nullopt;
}

std::span<const LevelProp> level_props() { return kLevelProps; }

const LevelProp* find_level_prop(std::string_view name) {
    for (const LevelProp& prop : kLevelProps) {
        if (prop.name == name) return &prop;
    }
    return nullptr;
}

std::vector<std::string> prop_candidates(const LevelProp& prop) {
    std::vector<std::string> candidates{"assets/models/" + std::string(prop.name) + ".glb"};
    if (!prop.second_candidate.empty()) candidates.emplace_back(prop.second_candidate);
    return candidates;
}

glm::mat4 half_turn_about_y() {
    const float s = std::sin(std::numbers::pi_v<float>);
    const float c = std::cos(std::numbers::pi_v<float>);
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(c, 0.0f, -s, 0.0f);
    m[2] = glm::vec4(s, 0.0f, c, 0.0f);
    return m;
}

std::optional<glm::mat4> prop_pre_transform(const LevelProp& prop) {
    if (!prop.half_turn) return std::nullopt;
    return half_turn_about_y();
}

std::optional<float> prop_auto_scale(const LevelProp& prop, std::optional<float> radius) {
    if (!radius || !(*radius > 0.001f)) return std::nullopt;
    const float scale = prop.target_size / *radius;
    if (prop.log_scale)
        KR_INFO(kTarget, "{}: native radius={:.2f}, scale auto={:.3f}", prop.name, *radius, scale);
    return scale;
}

void App::load_glb_asset(std::string_view name, std::span<const std::string> candidates,
                         std::optional<glm::mat4> pre_transform) {
    const std::vector<fs::path> roots = asset_roots();
    load_glb_asset(name, candidates, pre_transform, roots);
}

void App::load_glb_asset(std::string_view name, std::span<const std::string> candidates,
                         std::optional<glm::mat4> pre_transform, std::span<const fs::path> roots) {
    std::optional<FoundGlb> found = find_glb_asset(roots, name, candidates, pre_transform, glb_read_buffer);
    if (!found) return;
    prop_lights[std::string(name)] = found->model.lights;
    // The renderer's prop part takes the mesh, replacing one of the same name.
    if (renderer) {
        renderer->load_drone_model(name, found->model);
    } else if (headless_prop_radii) {
        (*headless_prop_radii)[std::string(name)] = glb_radius(found->model);
    }
}

void App::load_pickup_prop(std::string_view name) {
    const LevelProp* prop = find_level_prop(name);
    if (prop == nullptr) return;  // not a built-in prop
    const std::vector<std::string> candidates = prop_candidates(*prop);
    load_glb_asset(prop->name, candidates, prop_pre_transform(*prop));
    if (!renderer) return;
    // The radius the renderer's prop part registered.
    const std::optional<float> radius = renderer->has_model(prop->name);
    if (const auto scale = prop_auto_scale(*prop, radius)) prop_scales[std::string(prop->name)] = *scale;
}

void App::load_level_props() {
    for (const LevelProp& prop : kLevelProps) load_pickup_prop(prop.name);
    glb_read_buffer = {};  // the largest prop file's size, not worth keeping past the level load
}

}  // namespace kr::engine
