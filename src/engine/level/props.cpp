// GLB props: the asset roots, the search and pre-transform of one prop file, the table of the
// built-in props and their automatic scales, and the App's loaders over them.
#include <cmath>
#include <numbers>
#include <span>
#include <system_error>

#include <glm/geometric.hpp>

#include "common/file.hpp"
#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/level/assets.hpp"

namespace kr::engine {

namespace fs = std::filesystem;

namespace {

// The log target shared by every message below.
constexpr std::string_view kTarget = "kr::app";

// The common case of a prop. Rows written out in full in the table differ from it in a flag or in
// having a second path.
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
    // Ends the climb: the parent of "/" is "/" itself, and that of "bin" is empty.
    if (parent.empty() || parent == folder) return std::nullopt;
    return parent;
}

}  // namespace

// A folder that cannot be determined is left out instead of failing the load. The error_code
// overloads do not throw, and each call resets the code, so one variable serves both.
std::vector<fs::path> asset_roots() {
    std::optional<fs::path> working;
    std::optional<fs::path> exe_folder;
    std::error_code error;
    if (fs::path cwd = fs::current_path(error); !error) working = std::move(cwd);
    // Linux exposes the path of the running program as this link.
    if (const fs::path exe = fs::read_symlink("/proc/self/exe", error); !error)
        exe_folder = exe.parent_path();
    return asset_roots(working, exe_folder);
}

// The order is the search priority: working folder, program folder, its parent, its grandparent. A
// program in /a/b/c adds /a/b/c, /a/b and /a. Duplicates are kept, so a working folder equal to
// the program folder is searched twice.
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

// Half the diagonal of the bounding box. A box from (0,0,0) to (2,4,4) has its centre at (1,2,2)
// and a radius of 3. It is measured from the box centre, not from the model's origin.
float glb_radius(const model::GlbModel& model) {
    const glm::vec3 centre = (model.bounds_min + model.bounds_max) * 0.5f;
    return glm::length(model.bounds_max - centre);
}

// For single lookups, with a buffer that lives only for this call.
std::optional<FoundGlb> find_glb_asset(std::span<const fs::path> roots, std::string_view name,
                                       std::span<const std::string> candidates,
                                       const std::optional<glm::mat4>& pre_transform) {
    std::vector<std::uint8_t> read_buffer;
    return find_glb_asset(roots, name, candidates, pre_transform, read_buffer);
}

// Tries every candidate in one root before going to the next, so a second candidate in an earlier
// root wins over a first candidate in a later one. The caller's buffer is overwritten by the
// reads, and its content means nothing afterwards.
std::optional<FoundGlb> find_glb_asset(std::span<const fs::path> roots, std::string_view name,
                                       std::span<const std::string> candidates,
                                       const std::optional<glm::mat4>& pre_transform,
                                       std::vector<std::uint8_t>& read_buffer) {
    // Collects each path tried, for the warning when nothing loads.
    std::string tried;
    for (const fs::path& root : roots) {
        for (const std::string& candidate : candidates) {
            // An absolute candidate replaces the root.
            const fs::path full = root / fs::path(candidate);
            std::string shown = full.string();
            tried += "\n  ";
            tried += shown;
            // A file that cannot be read is passed over quietly, as most roots will not have it;
            // one that is read but does not parse gets its own warning below.
            if (!common::read_regular_file_into(full, read_buffer)) continue;
            // The pre-transform rides the loader's baking, on vertices still in cache.
            auto parsed = model::load_glb(read_buffer, pre_transform);
            if (!parsed) {
                KR_WARN(kTarget, "prop GLB '{}' '{}': {}", name, shown, parsed.error().message());
                continue;
            }
            // Both values are moved from here, so the log line reads them through the result.
            FoundGlb found{std::move(parsed).value(), std::move(shown)};
            KR_INFO(kTarget, "prop GLB '{}' chargé : '{}' ({} verts, {} idx, radius {:.1f}, {} lights){}",
                    name, found.path, found.model.vertices.size(), found.model.indices.size(),
                    glb_radius(found.model), found.model.lights.size(), pre_transform ? " [pre-xform]" : "");
            return found;
        }
    }
    // Also reached when files were found but none of them parsed.
    KR_WARN(kTarget, "prop GLB '{}' : aucun asset trouvé. Cherché dans :{}", name, tried);
    return std::nullopt;
}

std::span<const LevelProp> level_props() { return kLevelProps; }

// The pointer refers to the constant table and never needs freeing; null means that the name is
// not built in.
const LevelProp* find_level_prop(std::string_view name) {
    for (const LevelProp& prop : kLevelProps) {
        if (prop.name == name) return &prop;
    }
    return nullptr;
}

// The path built from the name comes first and wins within a root. For medkit that is
// assets/models/medkit.glb and nothing else; lightning_beam has a second path to fall back on.
std::vector<std::string> prop_candidates(const LevelProp& prop) {
    std::vector<std::string> candidates{"assets/models/" + std::string(prop.name) + ".glb"};
    if (!prop.second_candidate.empty()) candidates.emplace_back(prop.second_candidate);
    return candidates;
}

// GLM stores columns, so m[0] and m[2] are the images of the x and z axes. With a cosine of -1 and
// a sine near 0, a point (x, y, z) goes to about (-x, y, -z).
glm::mat4 half_turn_about_y() {
    const float s = std::sin(std::numbers::pi_v<float>);
    const float c = std::cos(std::numbers::pi_v<float>);
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(c, 0.0f, -s, 0.0f);
    m[2] = glm::vec4(s, 0.0f, c, 0.0f);
    return m;
}

// Gives nullopt instead of an identity matrix, so the loader gets no transform and the log omits
// its mark.
std::optional<glm::mat4> prop_pre_transform(const LevelProp& prop) {
    if (!prop.half_turn) return std::nullopt;
    return half_turn_about_y();
}

// Scales the radius, not the width, to the target size: a target of 25 and a radius of 50 give
// 0.5.
std::optional<float> prop_auto_scale(const LevelProp& prop, std::optional<float> radius) {
    // Written as a negated comparison so that NaN is refused along with zero and tiny radii, which
    // would give a useless or infinite scale.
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

// If nothing is found, lights, mesh and radius from an earlier load of the same name are left as
// they were.
void App::load_glb_asset(std::string_view name, std::span<const std::string> candidates,
                         std::optional<glm::mat4> pre_transform, std::span<const fs::path> roots) {
    // The buffer is a member, shared by successive loads.
    std::optional<FoundGlb> found = find_glb_asset(roots, name, candidates, pre_transform, glb_read_buffer);
    if (!found) return;
    // Stored with or without a renderer, and replaces the lights of an earlier load of that name.
    prop_lights[std::string(name)] = found->model.lights;
    // The renderer's prop part takes the mesh, replacing one of the same name.
    if (renderer) {
        renderer->load_drone_model(name, found->model);
    } else if (headless_prop_radii) {
        (*headless_prop_radii)[std::string(name)] = glb_radius(found->model);
    }
}

// Loads the mesh first and computes the scale second, because the radius comes from what the
// renderer registered.
void App::load_pickup_prop(std::string_view name) {
    const LevelProp* prop = find_level_prop(name);
    if (prop == nullptr) return;  // not a built-in prop
    const std::vector<std::string> candidates = prop_candidates(*prop);
    load_glb_asset(prop->name, candidates, prop_pre_transform(*prop));
    // Scales are only set when there is a renderer; without one the load above may still record
    // the radius.
    if (!renderer) return;
    // The radius the renderer's prop part registered.
    const std::optional<float> radius = renderer->has_model(prop->name);
    // With no registered radius, or one too small, the entry in prop_scales is left untouched.
    if (const auto scale = prop_auto_scale(*prop, radius)) prop_scales[std::string(prop->name)] = *scale;
}

// One failed prop does not stop the rest, since each load reports its own failure and returns.
void App::load_level_props() {
    for (const LevelProp& prop : kLevelProps) load_pickup_prop(prop.name);
    glb_read_buffer = {};  // the largest prop file's size, not worth keeping past the level load
}

}  // namespace kr::engine
