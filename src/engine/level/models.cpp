// The MD3 models of a level: the weapon held in view, the three projectiles, and the player
// rig with its animation.cfg.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/app/app.hpp"
#include "engine/level/assets.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kTarget = "kr::app";
// Compared word for word by is_md3_unavailable, so it must stay equal to the text of the error
// raised when the renderer cannot take MD3 models yet.
constexpr std::string_view kNoMd3Part = "md3: matériaux non attachés";
// Used for a record whose rate cannot be read or is not finite.
constexpr float kDefaultFps = 15.0f;
constexpr std::size_t kReportedMd3Files = 20;

// Indexed by the numeric value of the weapon, so the order must follow the enum. A weapon added
// without a path here would get an empty one, and the compiler would not complain.
constexpr std::array<std::string_view, game::kWeaponCount> kViewModelPaths = {
    "models/weapons2/gauntlet/gauntlet.md3", "models/weapons2/machinegun/machinegun.md3",
    "models/weapons2/shotgun/shotgun.md3",   "models/weapons2/grenadel/grenadel.md3",
    "models/weapons2/rocketl/rocketl.md3",   "models/weapons2/lightning/lightning.md3",
    "models/weapons2/railgun/railgun.md3",   "models/weapons2/plasma/plasma.md3",
    "models/weapons2/bfg/bfg.md3",
};
constexpr std::string_view kRocketPaths[] = {"models/ammo/rocket/rocket.md3"};
// Alternatives in order of preference: the first that loads is used and the rest are not tried.
constexpr std::string_view kPlasmaPaths[] = {"models/weaphits/plasma.md3", "models/weaphits/plasmball.md3",
                                             "models/ammo/plasma/plasma.md3"};
constexpr std::string_view kGrenadePaths[] = {"models/ammo/grenade1.md3", "models/weaphits/grenade1.md3",
                                              "models/ammo/grenade/grenade.md3"};

// Gives a null model when no path loads, and logs nothing about it.
game::ModelHandle first_that_loads(const Md3Loader& load, std::span<const std::string_view> paths) {
    for (const std::string_view path : paths) {
        if (auto loaded = load(std::string(path))) return std::move(loaded).value().model;
    }
    return nullptr;
}

// The whitespace-separated words of a line, Unicode white space included.
std::vector<std::string_view> words_of(std::string_view line) {
    // The words are views into the line, so they are valid only as long as its text. A word starts
    // at the byte offset taken before its first character is decoded and ends before the next
    // white space: " 12  3" gives "12" and "3".
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::optional<std::size_t> start;
    while (pos < line.size()) {
        const std::size_t at = pos;
        const char32_t c = common::utf8_next(line, pos);
        if (common::is_unicode_whitespace(c)) {
            if (start) words.push_back(line.substr(*start, at - *start));
            start.reset();
        } else if (!start) {
            start = at;
        }
    }
    if (start) words.push_back(line.substr(*start));
    return words;
}

// The four leading numbers of a data line, in file order.
struct CfgRecord {
    std::int32_t first = 0;
    std::int32_t count = 0;
    std::int32_t looping = 0;
    float fps = kDefaultFps;
};

// Empty for any line that is not data. "0 30 0 20 // note" gives first 0, count 30, looping 0 and
// a rate of 20.
std::optional<CfgRecord> data_record(std::string_view line) {
    if (const std::size_t comment = line.find("//"); comment != std::string_view::npos) {
        line = line.substr(0, comment);
    }
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty()) return std::nullopt;
    // Header lines such as "sex m" begin with a letter, and this test drops them. words_of never
    // yields an empty word, so the first character exists.
    const char lead = words[0][0];
    if (lead != '-' && !(lead >= '0' && lead <= '9')) return std::nullopt;
    if (words.size() < 4) return std::nullopt;
    CfgRecord record;
    // A number that cannot be read counts as 0 instead of dropping the line. Records are known by
    // their position, so a dropped one would shift the names of all that follow.
    record.first = common::parse_i32(words[0]).value_or(0);
    record.count = common::parse_i32(words[1]).value_or(0);
    record.looping = common::parse_i32(words[2]).value_or(0);
    // An infinite rate would reach the poser's frame index; it reads as no rate at all.
    if (const auto fps = common::parse_f32(words[3]); fps && std::isfinite(*fps))
        record.fps = std::fmax(*fps, 1.0f);
    return record;
}

// The loader keeps a reference to the App and must not outlive it. The searches take it as a
// parameter and so do not depend on App or its renderer.
Md3Loader app_md3_loader(App& app) {
    return [&app](const std::string& path) -> Result<LoadedMd3> {
        KR_TRY(auto model, app.load_md3_cached(path));
        // Counted before the return moves the model away.
        const std::size_t frames = App::md3_frame_count(model);
        return LoadedMd3{std::move(model), frames};
    };
}

// What the file system holds under models/players/ when no folder was complete.
void report_player_md3_files(const filesystem::Vfs& vfs) {
    // Tells two cases apart: no player model at all, which points to a wrong base folder, or
    // models that never make a complete set of three.
    std::vector<std::string> files = vfs.list_with_prefix("models/players/");
    std::erase_if(files, [](const std::string& path) { return !path.ends_with(".md3"); });
    if (files.empty()) {
        KR_WARN(
            kTarget,
            "player rig: VFS ne contient AUCUN .md3 sous models/players/. Cause probable : --base pointe sur "
            "un dossier sans pak0.pk3 vanilla. Le fallback beam vertical sera utilisé pour les bots.");
        return;
    }
    // Sorted so that the files listed do not depend on the order of the file system. With 23
    // files, 20 are named and the last line counts the other 3.
    std::sort(files.begin(), files.end());
    KR_WARN(kTarget,
            "player rig: aucun ENSEMBLE COMPLET (lower+upper+head) trouvé. Cependant le VFS contient {} "
            "fichier(s) MD3 sous models/players/ :",
            files.size());
    for (std::size_t i = 0; i < files.size() && i < kReportedMd3Files; ++i)
        KR_WARN(kTarget, "  - {}", files[i]);
    if (files.size() > kReportedMd3Files)
        KR_WARN(kTarget, "  … et {} autres", files.size() - kReportedMd3Files);
}

}  // namespace

// Separates "no model can be loaded yet" from a missing or broken file. load_player_rig searches
// again later only after the first kind.
bool is_md3_unavailable(const common::EngineError& error) {
    return error.kind() == common::ErrorKind::Renderer && error.text() == kNoMd3Part;
}

// A weapon whose model fails is left out, so the list can be shorter than the weapons and must be
// searched by weapon, not indexed by it.
ViewModelSet load_view_model_set(const Md3Loader& load) {
    ViewModelSet set;
    for (const game::Weapon weapon : game::kAllWeapons) {
        const std::string_view path = kViewModelPaths[static_cast<std::size_t>(weapon)];
        const std::string_view log_name = game::weapon_short_name(weapon);
        auto loaded = load(std::string(path));
        if (!loaded) {
            KR_WARN(kTarget, "viewmodel {}: asset manquant", log_name);
            continue;
        }
        // Logged first, because the next line moves the model out of the result.
        KR_INFO(kTarget, "viewmodel {}: '{}' ({} frames)", log_name, path, loaded.value().frames);
        set.view_models.emplace_back(weapon, std::move(loaded).value().model);
    }
    set.rocket = first_that_loads(load, kRocketPaths);
    set.plasma = first_that_loads(load, kPlasmaPaths);
    set.grenade = first_that_loads(load, kGrenadePaths);
    return set;
}

AnimationCfg parse_animation_cfg(std::string_view text) {
    // Invalid bytes are replaced, so words_of walks valid UTF-8. The line views point into this
    // copy; only the parsed numbers outlive it.
    const std::string checked =
        common::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::vector<CfgRecord> records;
    std::string_view rest = checked;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (const auto record = data_record(line)) records.push_back(*record);
    }

    AnimationCfg cfg;
    cfg.data_lines = records.size();
    // Too few records leave the animations empty. data_lines is already set, and from it the
    // caller knows to warn.
    if (records.size() < kMinAnimationLines) return cfg;
    cfg.gesture_first = records[6].first;
    // The file numbers leg frames on after the torso-only ones, which the lower model does not
    // have. With the gesture at 90 and the first leg record at 153 the offset is 63, so frame 153
    // becomes 90. 64-bit arithmetic keeps extreme values from overflowing, and a negative offset
    // becomes 0.
    if (records.size() > kFirstLegAnimation) {
        cfg.leg_offset =
            std::max<std::int64_t>(std::int64_t{records[kFirstLegAnimation].first} - cfg.gesture_first, 0);
    }
    for (std::size_t i = 0; i < records.size() && i < kAnimationNames.size(); ++i) {
        const CfgRecord& record = records[i];
        const std::int64_t offset = i >= kFirstLegAnimation ? cfg.leg_offset : 0;
        const std::int64_t first = std::max<std::int64_t>(record.first - offset, 0);
        // At least one frame, so that no range is empty. The end is exclusive: first 90 with count
        // 8 gives 90 to 98.
        const std::int64_t count = record.count < 2 ? 1 : record.count;
        cfg.animations.insert_or_assign(
            std::string(kAnimationNames[i]),
            AnimRange{static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(first + count),
                      record.fps, record.looping > 0});
    }
    return cfg;
}

// Takes the first folder, in list order, whose three parts all load. animation.cfg is optional:
// when it is absent or too short the rig is still returned, with no animations.
RigSearch find_player_rig(const Md3Loader& load, const filesystem::Vfs& vfs) {
    RigSearch search;
    for (const std::string_view folder : kCharacterFolders) {
        // All three are tried, even after a miss.
        auto lower = load(fmt::format("{}/lower.md3", folder));
        auto upper = load(fmt::format("{}/upper.md3", folder));
        auto head = load(fmt::format("{}/head.md3", folder));
        if (!lower || !upper || !head) {
            // Only the first folder's lower part decides this flag, the same file that
            // load_player_rig probes before it searches again.
            if (folder == kCharacterFolders.front() && !lower)
                search.md3_unavailable = is_md3_unavailable(lower.error());
            continue;
        }
        KR_INFO(kTarget, "player rig: '{}' (lower={} upper={} head={} frames)", folder, lower.value().frames,
                upper.value().frames, head.value().frames);
        PlayerRig rig{lower.value().model, upper.value().model, head.value().model, {}};
        const std::string cfg_path = fmt::format("{}/animation.cfg", folder);
        if (auto bytes = vfs.read(cfg_path); !bytes) {
            KR_WARN(kTarget, "animation.cfg absent pour '{}' ({}) — fallback offsets canoniques", folder,
                    bytes.error());
        } else {
            const std::vector<std::uint8_t>& raw = bytes.value();
            AnimationCfg cfg =
                parse_animation_cfg(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
            if (cfg.data_lines < kMinAnimationLines) {
                KR_WARN(kTarget, "animation.cfg: seulement {} lignes data trouvées (besoin ≥ 13)",
                        cfg.data_lines);
            } else {
                KR_INFO(kTarget, "animation.cfg: {} anims parsées (TORSO_GESTURE.first = {})",
                        cfg.animations.size(), cfg.gesture_first);
                rig.animations = std::move(cfg.animations);
            }
        }
        search.rig = std::move(rig);
        // The first folder may have set the flag before a later one proved complete.
        search.md3_unavailable = false;
        return search;
    }
    report_player_md3_files(vfs);
    return search;
}

void App::load_view_models() {
    if (!renderer) return;
    // The previous models go first: a model still in use elsewhere lives on there.
    view_models.clear();
    ViewModelSet set = load_view_model_set(app_md3_loader(*this));
    // The three projectile models are replaced too, and become null when none of their paths
    // loads, so no model of the previous level remains.
    view_models = std::move(set.view_models);
    rocket_model = std::move(set.rocket);
    plasma_model = std::move(set.plasma);
    grenade_model = std::move(set.grenade);
}

// Asked for by the level and again for each bot, so it has to be cheap when repeated: a rig
// already found is kept, and a miss is remembered in rig_miss.
bool App::load_player_rig() {
    if (player_rig) return true;
    if (!renderer) return false;
    const Md3Loader load = app_md3_loader(*this);
    if (rig_miss) {
        // Said once per level; only a miss for want of MD3 loading is worth a search before.
        if (!rig_miss->md3_unavailable) return false;
        // One load instead of a full search. If it still fails for want of MD3 loading, the answer
        // stays no, without a log line; any other outcome, even a different error, is worth the
        // whole search.
        auto probe = load(fmt::format("{}/lower.md3", kCharacterFolders.front()));
        if (!probe && is_md3_unavailable(probe.error())) return false;
    }
    RigSearch search = find_player_rig(load, *vfs);
    if (!search.rig) {
        // Keeps the reason for the miss, which decides whether a later call may search again.
        rig_miss = RigMiss{search.md3_unavailable};
        return false;
    }
    player_rig = std::move(search.rig);
    rig_miss.reset();
    return true;
}

}  // namespace kr::engine
