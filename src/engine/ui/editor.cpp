// The prop editor on the App: picking with the crosshair, clicks on the panel and in the world,
// the panel's actions and ed_spawn. Every failure is one log line and changes nothing.
#include "engine/ui/editor.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include <glm/geometric.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/level/edits.hpp"

namespace kr::engine {

namespace {

// Turns crosshair picks, console spawns and clicks into changes of the App's placed props, its
// selection and its active prop. A click is first resolved against the panel layout into an
// EditorAction value, without touching the App, and ActionRunner then carries that value out.
// Crosshair and mouse placement both start at the same eye point and trace the level through
// editor_trace. The selection is an index into placed_props, so code that removes props must also
// reset or correct it.
constexpr const char* kTarget = "kr::app";
constexpr float kEyeHeight = 40.0f;
constexpr float kCrosshairRange = 4096.0f;
constexpr float kMouseRange = 8192.0f;
// Compared strictly with a squared distance: a prop exactly 256 units away gives 65536 and is not
// picked.
constexpr float kPickRadiusSq = 65536.0f;  // 256 units
constexpr std::uint32_t kEditorMask = 0x6000001;

// The meaning of row.index depends on the button: for LoadedProp it indexes layout.loaded, for
// PlacedProp it is the prop's index in placed_props and goes out unchanged. The name is copied
// into the action, which therefore doesn't depend on the layout's lifetime.
EditorAction row_action(const EditorRow& row, const EditorLayout& layout) {
    namespace ea = editor_action;
    switch (row.button) {
        case EditorButton::Import:
            return ea::ImportGlb{};
        case EditorButton::LoadedProp:
            return ea::SetActive{std::string(layout.loaded.at(row.index))};
        case EditorButton::ScaleUp:
            return ea::Scale{1.1f};
        case EditorButton::ScaleDown:
            // About 1 / 1.1, so one step down undoes one step up apart from rounding.
            return ea::Scale{0.9090909f};
        case EditorButton::YawUp:
            return ea::Rotate{15.0f};
        case EditorButton::YawDown:
            return ea::Rotate{-15.0f};
        case EditorButton::ToggleAlign:
            return ea::ToggleAlign{};
        case EditorButton::Delete:
            return ea::Delete{};
        case EditorButton::Save:
            return ea::Save{};
        case EditorButton::Load:
            return ea::Load{};
        case EditorButton::Close:
            return ea::Close{};
        case EditorButton::PlacedProp:
            return ea::Select{row.index};
    }
    return ea::None{};
}

}  // namespace

EditorAction editor_click_action(const EditorLayout& layout, const EditorPanel& panel, float x, float y) {
    if (x < layout.x0) return editor_action::SpawnAtCursor{};
    if (x > layout.x0 + panel.panel_width) return editor_action::None{};
    for (const EditorRow& row : layout.rows) {
        // Both edges count, so the row order decides a tie: with tops at 100 and 122 and a height
        // of 22, y = 122 fits both rows and the first one wins.
        if (row.y <= y && y <= row.y + panel.row_height) return row_action(row, layout);
    }
    return editor_action::None{};
}

std::optional<glm::vec3> mouse_ray(const glm::mat4& inverse_view_proj, float x, float y, float width,
                                   float height, glm::vec3 eye) {
    // Window y grows downwards and clip y upwards, hence the flip; z = 1 selects the far plane. In
    // a 640 x 480 window pixel (320, 240) becomes (0, 0) and pixel (0, 0) becomes (-1, 1).
    const glm::vec4 clip(2.0f * x / width - 1.0f, 1.0f - 2.0f * y / height, 1.0f, 1.0f);
    glm::vec4 far = inverse_view_proj * clip;
    // The perspective divide brings the point back to world space; it is skipped when w is too
    // close to zero to divide by.
    if (std::fabs(far.w) > 1e-6f) far /= far.w;
    const glm::vec3 d = glm::vec3(far) - eye;
    const float length = glm::length(d);
    // The negated comparison also refuses NaN, which a plain length <= 0 test would let through.
    if (!(length > 0.0f) || !std::isfinite(length)) return std::nullopt;
    const glm::vec3 n = d / length;
    if (!(glm::dot(n, n) >= 1e-6f)) return std::nullopt;
    return n;
}

// Generated props are skipped but still counted, so the returned index is valid in the whole span
// and can be stored as the selection.
std::optional<NearestProp> nearest_prop(std::span<const PlacedProp> props, glm::vec3 point) {
    std::optional<NearestProp> best;
    for (std::size_t i = 0; i < props.size(); ++i) {
        if (props[i].generated) continue;
        const glm::vec3 d = props[i].position - point;
        const float distance_sq = glm::dot(d, d);
        if (!best || distance_sq < best->distance_sq) best = NearestProp{i, distance_sq};
    }
    return best;
}

// When a renderer exists its answer is final; the headless table is read only without one. The
// callers here only ask whether there is a value.
std::optional<float> App::prop_model_radius(std::string_view name) const {
    if (renderer) return renderer->has_model(name);
    if (headless_prop_radii) {
        const auto it = headless_prop_radii->find(name);
        if (it != headless_prop_radii->end()) return it->second;
    }
    return std::nullopt;
}

namespace {

// Terrain first, else the BSP world (a tree-less one is never hit).
std::optional<glm::vec3> editor_trace(const App& app, glm::vec3 from, glm::vec3 to) {
    if (!app.terrain && !(app.world && app.world->collision.has_nodes)) return std::nullopt;
    const LevelHit hit = app.trace_level(from, to, kEditorMask);
    // A fraction of 1 means the whole segment was free. Otherwise the hit lies at that share of
    // it: 0.25 of a 4096-unit trace is 1024 units from the start.
    if (!(hit.fraction < 1.0f)) return std::nullopt;
    return from + hit.fraction * (to - from);
}

glm::vec3 eye_of(const App& app) { return app.player_move.origin + glm::vec3(0.0f, 0.0f, kEyeHeight); }

}  // namespace

// Positive pitch looks down, hence the minus on the sine. With the origin at zero, pitch 45 and
// yaw 0, the ray drops 40 units from the eye while going 40 forward, meeting a floor at z = 0 near
// (40, 0, 0).
std::optional<glm::vec3> App::crosshair_hit() const {
    const float p = player_move.angles.x * kPropRadiansPerDegree;
    const float y = player_move.angles.y * kPropRadiansPerDegree;
    const glm::vec3 d(std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), -std::sin(p));
    const glm::vec3 e = eye_of(*this);
    return editor_trace(*this, e, e + kCrosshairRange * d);
}

// Distance is measured from the point under the crosshair, not from the player. When nothing is
// picked, the previous selection stays.
void App::ed_pick() {
    const std::optional<glm::vec3> hit = crosshair_hit();
    if (!hit) return;
    const std::optional<NearestProp> nearest = nearest_prop(placed_props, *hit);
    if (!nearest) return;
    const float distance = std::sqrt(nearest->distance_sq);
    if (nearest->distance_sq < kPickRadiusSq) {
        selected_prop = nearest->index;
        KR_INFO(kTarget, "editor: ed_pick → #{} '{}' à {:.0f}u", nearest->index,
                placed_props[nearest->index].name, distance);
    } else {
        KR_INFO(kTarget, "editor: ed_pick — aucun prop assez proche du crosshair ({:.0f}u)", distance);
    }
}

// The layout is rebuilt from the current props for each click, so the row indices match
// placed_props when the action runs.
void App::editor_click(float x, float y) {
    const glm::vec2 size = inner_size();
    const EditorLayout layout = editor_layout(editor_panel, size.x, size.y, prop_scales, placed_props);
    apply_editor_action(editor_click_action(layout, editor_panel, x, y), {x, y});
}

// The mesh is checked before the trace, so an unknown prop is reported even when the crosshair
// meets nothing. Nothing is added until both checks pass.
void App::ed_spawn(std::string_view requested, std::optional<float> scale) {
    const std::string name = prop_name_of(requested);
    if (!prop_model_radius(name)) {
        KR_WARN(kTarget, "editor: prop '{}' non chargé. Utilise `ed_load_glb {} <chemin.glb>` d'abord.", name,
                name);
        return;
    }
    const std::optional<glm::vec3> hit = crosshair_hit();
    if (!hit) {
        KR_WARN(kTarget, "editor: rien sous le crosshair (max 4096u)");
        return;
    }
    PlacedProp prop;
    prop.name = name;
    prop.position = *hit;
    prop.yaw = player_move.angles.y * kPropRadiansPerDegree;
    if (scale) {
        // An explicit scale wins over the stored one. The floor also catches zero and negatives,
        // so -3 becomes kMinPropScale, and fmax drops a NaN in favour of that minimum.
        prop.scale = std::fmax(*scale, kMinPropScale);
    } else if (const auto known = prop_scales.find(name); known != prop_scales.end()) {
        prop.scale = known->second;
    }
    placed_props.push_back(prop);
    selected_prop = placed_props.size() - 1;
    KR_INFO(kTarget, "editor: spawn '{}' #{} pos=({:.0f},{:.0f},{:.0f}) scale={:.3f}", name, *selected_prop,
            prop.position.x, prop.position.y, prop.position.z, prop.scale);
}

namespace {

// The visitor for EditorAction, with one overload per action so that std::visit compiles. It holds
// a reference to the App and lives only for the visit; the click position matters to SpawnAtCursor
// alone.
class ActionRunner {
public:
    ActionRunner(App& app, glm::vec2 click) : app_(app), click_(click) {}

    void operator()(const editor_action::None&) {}
    void operator()(const editor_action::ImportGlb&) { app_.import_glb_dialog(); }
    // Stores the name without looking for its mesh; SpawnAtCursor checks that when the prop is
    // placed.
    void operator()(const editor_action::SetActive& set) {
        app_.active_prop = set.name;
        KR_INFO(kTarget, "editor: prop actif → '{}' (clic en monde pour spawn)", set.name);
    }
    void operator()(const editor_action::Select& select) {
        if (select.index >= app_.placed_props.size()) return;
        app_.selected_prop = select.index;
        const glm::vec3 p = app_.placed_props[select.index].position;
        KR_INFO(kTarget, "editor: sélectionné #{} '{}' pos=({:.0f},{:.0f},{:.0f})", select.index,
                app_.placed_props[select.index].name, p.x, p.y, p.z);
    }
    // Unlike ed_spawn, this needs a renderer, because the ray comes from its camera matrix. Each
    // check returns before placed_props is touched, and the renderer check must stay ahead of the
    // camera access.
    void operator()(const editor_action::SpawnAtCursor&) {
        // 1.
        if (!app_.active_prop) {
            KR_WARN(kTarget, "editor: pas de prop actif (clique sur un nom dans la liste)");
            return;
        }
        const std::string name = *app_.active_prop;
        // 2.
        if (!app_.renderer || !app_.prop_model_radius(name)) {
            KR_WARN(kTarget, "editor: prop '{}' non chargé", name);
            return;
        }
        // 3.
        const glm::vec2 size = app_.inner_size();
        const glm::vec3 e = eye_of(app_);
        const std::optional<glm::vec3> d =
            mouse_ray(glm::inverse(app_.renderer->camera.view_proj()), click_.x, click_.y, size.x, size.y, e);
        if (!d) {
            KR_WARN(kTarget, "editor: rayon dégénéré");
            return;
        }
        // 4.
        const std::optional<glm::vec3> hit = editor_trace(app_, e, e + kMouseRange * *d);
        if (!hit) {
            KR_INFO(kTarget, "editor: clic hors-monde");
            return;
        }
        // 5.
        PlacedProp prop;
        prop.name = name;
        prop.position = *hit;
        prop.yaw = app_.player_move.angles.y * kPropRadiansPerDegree;
        if (const auto known = app_.prop_scales.find(name); known != app_.prop_scales.end())
            prop.scale = known->second;
        app_.placed_props.push_back(prop);
        app_.selected_prop = app_.placed_props.size() - 1;
        KR_INFO(kTarget, "editor: clic-spawn '{}' #{} ({:.0f},{:.0f},{:.0f})", name, *app_.selected_prop,
                prop.position.x, prop.position.y, prop.position.z);
    }
    // The product is clamped first and stored only if finite, so an overflowing scale leaves the
    // old value in place.
    void operator()(const editor_action::Scale& scale) {
        if (PlacedProp* prop = selected()) {
            const float scaled = std::fmax(prop->scale * scale.factor, kMinPropScale);
            if (std::isfinite(scaled)) prop->scale = scaled;
        }
    }
    void operator()(const editor_action::Rotate& rotate) {
        if (PlacedProp* prop = selected()) {
            // The action carries degrees while the prop keeps radians. The sum isn't wrapped to
            // one turn.
            const float yaw = prop->yaw + rotate.degrees * kPropRadiansPerDegree;
            if (std::isfinite(yaw)) prop->yaw = yaw;
        }
    }
    void operator()(const editor_action::ToggleAlign&) {
        PlacedProp* prop = selected();
        if (!prop || !app_.terrain) return;
        // The normal is sampled again at the prop's current position on each toggle, including the
        // one that turns alignment off.
        prop->normal = app_.terrain->normal_at(prop->position.x, prop->position.y);
        prop->align = prop->align == 1 ? 0 : 1;
    }
    void operator()(const editor_action::Delete&) {
        if (!selected()) return;
        app_.placed_props.erase(app_.placed_props.begin() + static_cast<std::ptrdiff_t>(*app_.selected_prop));
        // Erasing moves later props down by one, so the old index would now name the next prop or
        // lie past the end.
        app_.selected_prop.reset();
    }
    // Save and Load ask for the same default name, so Load reads the edits that Save writes under
    // it.
    void operator()(const editor_action::Save&) { app_.save_edits(app_.edits_default_name()); }
    void operator()(const editor_action::Load&) { app_.load_edits(app_.edits_default_name()); }
    void operator()(const editor_action::Close&) {
        app_.editor_on = false;
        app_.set_mouse_grab(true);
    }

private:
    // Checks the index against the current size, since the list can shrink after a selection. The
    // pointer goes stale once placed_props grows or erases, so use it at once and don't keep it.
    PlacedProp* selected() {
        if (!app_.selected_prop || *app_.selected_prop >= app_.placed_props.size()) return nullptr;
        return &app_.placed_props[*app_.selected_prop];
    }

    App& app_;
    glm::vec2 click_;
};

}  // namespace

void App::apply_editor_action(const EditorAction& action, glm::vec2 click) {
    std::visit(ActionRunner(*this, click), action);
}

}  // namespace kr::engine
