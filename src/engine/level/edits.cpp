// The App's side of the edits file and the GLB import: save, load, a prop mesh from a GLB file
// and the import dialog polled each frame.
#include <string>
#include <system_error>

#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/app/app.hpp"
#include "engine/level/assets.hpp"
#include "engine/level/edits.hpp"
#include "engine/level/file_dialog.hpp"

namespace kr::engine {
namespace fs = std::filesystem;

namespace {

// Connects the editor's live state to files on disk: placed props go out to an edits file and come
// back from one, and GLB files become prop models. Saving writes below the first asset root only,
// while loading tries the roots in order and stops at the first readable file. Loading skips props
// whose model reports no radius, so models have to be registered before the edits that use them. A
// GLB import spans several frames: import_glb_dialog starts the dialog, poll_import_dialog
// collects its outcome and hands a chosen file to load_prop_glb.
constexpr const char* kTarget = "kr::app";
// Radius that a freshly loaded GLB is scaled to, whatever units it was modelled in.
constexpr float kPropTargetSize = 30.0f;

}  // namespace

std::string App::edits_default_name() const { return default_edits_name(level_stem); }

void App::save_edits(std::string_view name) { save_edits(name, asset_roots()); }

// With no roots the file goes below the current directory. Failures are only logged, and
// placed_props is left as it was.
void App::save_edits(std::string_view name, std::span<const fs::path> roots) {
    // 1.
    const std::string text = format_edits(placed_props);
    // 2.
    const fs::path folder = (roots.empty() ? fs::path(".") : roots.front()) / "assets" / "edits";
    // The error_code overload reports instead of throwing, and a folder that already exists is not
    // an error.
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        KR_WARN(kTarget, "editor: impossible de créer {}: {}", folder.string(), error.message());
        return;
    }
    // 3. A temporary renamed over the file: a failed save keeps the previous one.
    const fs::path path = folder / (std::string(name) + ".txt");
    // Without edits_fail_after the limit is SIZE_MAX, which no text reaches.
    if (const auto failed = replace_file(path, text, edits_fail_after.value_or(SIZE_MAX))) {
        KR_WARN(kTarget, "editor: échec sauvegarde {}: {}", path.string(), *failed);
        return;
    }
    KR_INFO(kTarget, "editor: {} props sauvés → {}", edited_prop_count(placed_props), path.string());
}

void App::load_edits(std::string_view name) { load_edits(name, asset_roots()); }

// Loaded props are appended and placed_props is not cleared first, so loading the same file twice
// places each prop twice.
void App::load_edits(std::string_view name, std::span<const fs::path> roots) {
    for (const fs::path& root : roots) {
        // 1.
        const fs::path path = root / "assets" / "edits" / (std::string(name) + ".txt");
        const std::optional<std::string> text = read_edits_file(path);
        // A file that is too large or not valid UTF-8 is passed over like a missing one. An empty
        // file still counts as found and ends the search with 0 props.
        if (!text) continue;
        // 2.
        KR_INFO(kTarget, "editor: chargement {}", path.string());
        std::size_t added = 0;
        std::size_t skipped = 0;
        for (EditsLine& line : parse_edits_text(*text)) {
            if (!prop_model_radius(line.name)) {
                ++skipped;
                continue;
            }
            PlacedProp prop;
            prop.name = std::move(line.name);
            prop.position = line.position;
            prop.yaw = line.yaw;
            prop.scale = line.scale;
            // The file stores only the align flag, so the normal is taken again from the current
            // terrain. Any nonzero value, such as 2 or -1, becomes 1.
            if (line.align != 0 && terrain) {
                prop.align = 1;
                prop.normal = terrain->normal_at(line.position.x, line.position.y);
            }
            placed_props.push_back(std::move(prop));
            ++added;
        }
        KR_INFO(kTarget, "editor: {} props chargés, {} skippés (mesh manquant)", added, skipped);
        return;
    }
    // 3.
    KR_WARN(kTarget, "editor: fichier '{}.txt' introuvable dans assets/edits/", name);
}

void App::load_prop_glb(std::string_view requested, std::string_view path) {
    // Names typed at the console follow the import's rule, so they stay one field of the file.
    const std::string name = prop_name_of(requested);
    // 1.
    const std::vector<std::string> candidates{std::string(path)};
    // The radius read below belongs to the registered model, so this has to come first.
    load_glb_asset(name, candidates, std::nullopt);
    // 2.
    const std::optional<float> radius = prop_model_radius(name);
    // Written as a negated comparison so that a NaN radius is refused too; the division below
    // needs a radius clear of zero.
    if (!radius || !(*radius > 0.001f)) return;
    // 3.
    const float scale = kPropTargetSize / *radius;
    // A radius of 60 gives 30 / 60 = 0.5. Loading the same name again replaces its scale.
    prop_scales[std::string(name)] = scale;
    KR_INFO(kTarget, "editor: '{}' chargé, radius={:.2f}, scale auto={:.3f}", name, *radius, scale);
}

void App::import_glb_dialog() {
    if (import_dialog) return;  // one dialog at a time
    int error = 0;
    const std::string home = env("HOME").value_or("");
    const std::vector<DialogProgram> programs = import_dialog_programs(home);
    import_dialog = FileDialog::start(programs, error);
    if (import_dialog) return;
    // ENOENT gets its own message because it means no dialog program was found, and the console
    // command still works then.
    if (error == ENOENT) {
        KR_WARN(kTarget, "editor: aucun sélecteur de fichiers (zenity/kdialog) — utilise ed_load_glb");
    } else {
        KR_WARN(kTarget, "editor: sélecteur de fichiers en échec ({})",
                std::system_category().message(error));
    }
}

void App::poll_import_dialog() {
    if (!import_dialog) return;
    std::optional<DialogOutcome> outcome = import_dialog->poll();
    if (!outcome) return;
    // Released before the outcome is examined, so every branch below leaves the editor ready for
    // another import. The outcome is a local and outlives the dialog.
    import_dialog.reset();
    if (std::holds_alternative<dialog_outcome::Cancelled>(*outcome)) {
        KR_INFO(kTarget, "editor: import annulé");
        return;
    }
    if (const auto* failed = std::get_if<dialog_outcome::Failed>(&*outcome)) {
        KR_WARN(kTarget, "editor: sélecteur de fichiers en échec (code {})", failed->code);
        return;
    }
    const std::string& path = std::get<dialog_outcome::Chosen>(*outcome).path;
    std::error_code error;
    // With the error_code overload a path that cannot be examined counts as not a file instead of
    // throwing.
    if (path.empty() || !fs::is_regular_file(fs::path(path), error)) {
        KR_WARN(kTarget, "editor: import — '{}' n'est pas un fichier", common::escape_controls(path));
        return;
    }
    const std::string name = imported_prop_name(fs::path(path));
    load_prop_glb(name, path);
    // load_prop_glb runs prop_name_of on the name again, which leaves an already converted name
    // unchanged, so active_prop matches the name the model was registered under.
    active_prop = name;
}

}  // namespace kr::engine
