// The level's sound set: one sound file into the sound system's bank, the fixed roles with
// their fall-back paths, the footsteps, the taunts, and each weapon's fire sound.
#include <fmt/format.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/app/app.hpp"
#include "engine/level/assets.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kTarget = "kr::app";
// Limits how many file names the log shows; the rest are only counted.
constexpr std::size_t kListedWeaponSounds = 8;

using Slot = std::optional<sound::SoundHandle> App::*;

// A role: the first of its paths that loads; the label names it in the INFO line, when it has
// one.
struct SoundRole {
    // A pointer to a member of App, not to a handle. The tables can therefore be static and
    // shared, and load_sound_set applies each one to its own object.
    Slot slot;
    // Tried from left to right, so the order is the preference. The views point at string
    // literals, which live as long as the program.
    std::vector<std::string_view> paths;
    std::string_view label;
};

// The table is built on the first call and then returned by reference, so callers can keep its
// address and no copies are made.
const std::vector<SoundRole>& movement_roles() {
    static const std::vector<SoundRole> roles = {
        {&App::sfx_jump, {"sound/player/default/jump1.wav"}, {}},
        {&App::sfx_fall, {"sound/player/default/fall1.wav"}, {}},
        {&App::sfx_water_in, {"sound/player/watr_in.wav", "sound/player/waterin.wav"}, {}},
        {&App::sfx_water_out, {"sound/player/watr_out.wav", "sound/player/waterout.wav"}, {}},
        {&App::sfx_jumppad, {"sound/world/jumppad.wav"}, {}},
        {&App::sfx_telein, {"sound/world/telein.wav"}, {}},
        {&App::sfx_teleout, {"sound/world/teleout.wav"}, {}},
    };
    return roles;
}

// A file may serve several roles. w_pkup.wav is the pickup sound and also the last resort for a
// weapon change; when the second role reaches it, load_sound can return the handle already
// registered without reading the file again.
const std::vector<SoundRole>& feedback_roles() {
    static const std::vector<SoundRole> roles = {
        {&App::sfx_pain25,
         {"sound/player/brant/pain25_1.wav", "sound/player/ilex/pain25_1.wav",
          "sound/player/corvin/pain25_1.wav", "sound/player/talia/pain25_1.wav"},
         {}},
        {&App::sfx_pain50,
         {"sound/player/ilex/pain50_1.wav", "sound/player/corvin/pain50_1.wav",
          "sound/player/brant/pain50_1.wav", "sound/player/talia/pain50_1.wav"},
         {}},
        {&App::sfx_weapon_pickup, {"sound/misc/w_pkup.wav"}, {}},
        {&App::sfx_ammo_pickup, {"sound/misc/am_pkup.wav"}, {}},
        {&App::sfx_noammo,
         {"sound/weapons/noammo.wav", "sound/misc/noammo.wav", "sound/feedback/noammo.wav"},
         {}},
        {&App::sfx_weapon_change,
         {"sound/weapons/change.wav", "sound/weapons/weapon_switch.wav", "sound/misc/w_pkup.wav"},
         {}},
        {&App::sfx_explosion,
         {"sound/weapons/rocket/rocklx1a.wav", "sound/weapons/grenade/grenlx1a.wav",
          "sound/weapons/bfg/bfg_explode.wav"},
         {}},
        {&App::sfx_hit,
         {"sound/feedback/hit.wav", "sound/feedback/hit1.wav", "sound/misc/menu1.wav",
          "sound/weapons/machinegun/ric1.wav"},
         "hit"},
        {&App::sfx_kill_confirm,
         {"sound/items/respawn1.wav", "sound/misc/menu2.wav", "sound/feedback/excellent.wav"},
         "kill-confirm"},
    };
    return roles;
}

// These roles all have labels, so each one that loads leaves an INFO line. Those that find no file
// stay empty without a warning.
const std::vector<SoundRole>& announcer_roles() {
    static const std::vector<SoundRole> roles = {
        {&App::sfx_humiliation, {"sound/feedback/humiliation.wav"}, "humiliation"},
        {&App::sfx_one_frag, {"sound/feedback/1_frag.wav", "sound/feedback/one_frag.wav"}, "one_frag"},
        {&App::sfx_two_frags, {"sound/feedback/2_frags.wav", "sound/feedback/two_frags.wav"}, "two_frags"},
        {&App::sfx_three_frags,
         {"sound/feedback/3_frags.wav", "sound/feedback/three_frags.wav"},
         "three_frags"},
        {&App::sfx_excellent, {"sound/feedback/excellent.wav", "sound/feedback/excellent1.wav"}, "excellent"},
        {&App::sfx_impressive,
         {"sound/feedback/impressive.wav", "sound/feedback/impressive1.wav"},
         "impressive"},
        {&App::sfx_powerup_warn,
         {"sound/items/poweruprespawn.wav", "sound/items/respawn1.wav", "sound/misc/menu1.wav"},
         "powerup-warn"},
        {&App::sfx_powerup_end,
         {"sound/items/wearoff.wav", "sound/items/suitenergy.wav", "sound/misc/menu2.wav"},
         "powerup-end"},
    };
    return roles;
}

// Folder names below sound/player, each expected to hold a taunt.wav. Voices without a file are
// skipped, so a position in this table is not an index into sfx_taunts.
constexpr std::string_view kTauntVoices[] = {
    "brant",  "talia",   "ilex",   "dara",  "bram",    "marrow", "rook", "dunmore", "oren", "vrask",
    "mira",   "kaia",    "ovo",    "aldis", "kestrel", "grell",  "torr", "seren",   "varn", "quill",
    "zephyr", "celeste", "corvin", "sable", "nadia",   "pell",   "lyra", "tiber",
};
constexpr std::string_view kFeedbackTaunts[] = {
    "sound/feedback/excellent.wav", "sound/feedback/impressive.wav", "sound/feedback/perfect.wav"};

// The three lists feed three passes of fire_sound_of, from the strictest to the loosest. Keywords
// are compared with lowered paths, so they have to be written in lower case.
struct FireSoundRow {
    std::vector<std::string_view> canonical;
    // Count only together with a word that suggests firing, which is why short fragments such as
    // "gl_" or "rl_" are acceptable here.
    std::vector<std::string_view> keywords;
    // Used without a fire word, so this list leaves out the short prefixes that could match
    // unrelated files.
    std::vector<std::string_view> loose_keywords;
};

// One row per weapon, in weapon order.
const std::array<FireSoundRow, game::kWeaponCount>& fire_sound_rows() {
    // choose_fire_sounds indexes this array with the weapon's numeric value, so a new weapon needs
    // its row at the same position. A row left out at the end would be empty and match nothing.
    static const std::array<FireSoundRow, game::kWeaponCount> rows = {{
        {{"sound/weapons/melee/fstatck.wav", "sound/weapons/melee/fstratck.wav"},
         {"melee", "gaunt", "fstatck"},
         {"melee", "gaunt"}},
        {{"sound/weapons/machinegun/machgf1b.wav", "sound/weapons/machinegun/machgf2b.wav",
          "sound/weapons/machinegun/machgf3b.wav"},
         {"machgun", "machinegun", "machgf", "mg_"},
         {"machgun", "machinegun", "machgf"}},
        {{"sound/weapons/shotgun/sshotf1b.wav"}, {"shotgun", "sshot"}, {"shotgun", "sshot"}},
        {{"sound/weapons/grenade/grenlf1a.wav", "sound/weapons/grenade/grenlf1.wav",
          "sound/weapons/grenade/glaunch1.wav", "sound/weapons/grenade/gl_fire.wav",
          "sound/weapons/grenade/grenadef1.wav", "sound/weapons/grenadef1a.wav",
          "sound/weapons/rocket/rocklf1a.wav", "sound/weapons/rocket/rocklf1.wav",
          "sound/weapons/shotgun/sshotf1b.wav", "sound/weapons/shotgun/sshotf1.wav"},
         {"grenade", "grenlf", "gl_"},
         {"grenade", "grenlf"}},
        {{"sound/weapons/rocket/rocklf1a.wav", "sound/weapons/rocket/rocklf1.wav",
          "sound/weapons/rocket/rocketf1.wav", "sound/weapons/rocket/rocketf1a.wav",
          "sound/weapons/rocket/rl_fire.wav", "sound/weapons/rocket/rocket_fire.wav",
          "sound/weapons/rocket/rocket.wav", "sound/weapons/rocket/rl1.wav",
          "sound/weapons/rocket/rocket1.wav", "sound/weapons/rocketlf1a.wav", "sound/weapons/rocketlf1.wav",
          "sound/weapons/shotgun/sshotf1b.wav", "sound/weapons/shotgun/sshotf1.wav"},
         {"rocket", "rocklf", "rl_"},
         {"rocket", "rocklf"}},
        {{"sound/weapons/lightning/lg_fire.wav", "sound/weapons/lightning/lightning_fire.wav"},
         {"lightning", "lg_"},
         {"lightning"}},
        {{"sound/weapons/railgun/railgf1a.wav"},
         {"railgun", "railgf", "rail"},
         {"railgun", "railgf", "rail"}},
        {{"sound/weapons/plasma/hyprbf1a.wav", "sound/weapons/plasma/plasmaf1.wav",
          "sound/weapons/plasma/plasx1.wav", "sound/weapons/plasma/plasma_fire.wav",
          "sound/weapons/plasma/lasfly.wav"},
         {"plasma", "hyprbf", "plasx"},
         {"plasma", "hyprbf"}},
        {{"sound/weapons/bfg/bfg_fire.wav", "sound/weapons/bfg/bfgf1a.wav"}, {"bfg"}, {"bfg"}},
    }};
    return rows;
}

// Plain substring search over the whole path, so a folder name counts as much as the file name. An
// empty word list matches nothing.
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
    for (const std::string_view word : words) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

// Unicode lowering needs valid UTF-8. A path with other bytes falls back to lowering its ASCII
// letters alone.
std::string lower_copy(std::string_view path) {
    return common::is_valid_utf8(path) ? common::unicode_lower(path) : common::ascii_lower(path);
}

// Tries the fixed paths, then files matching a keyword and a fire word, then files matching a
// loose keyword. A match that fails to load does not end a pass; the next path is tried. Matching
// uses a lowered copy, but the loader receives the path as listed.
std::optional<sound::SoundHandle> fire_sound_of(const FireSoundRow& row, std::string_view weapon,
                                                std::span<const std::string> wavs, const SoundLoader& load) {
    // These paths go to the loader whether or not they appear in the listing, so a weapon can get
    // its sound even when the list is empty.
    for (const std::string_view path : row.canonical) {
        if (const auto handle = load(std::string(path))) {
            KR_INFO(kTarget, "sfx: {} ← `{}` (canonique)", weapon, path);
            return handle;
        }
    }
    constexpr std::string_view kFireWords[] = {"fire", "f1", "launch"};
    for (const std::string& path : wavs) {
        const std::string lower = lower_copy(path);
        // For example, "sound/weapons/rocket/rocklf1x.wav" has "rocket" and "f1" and is accepted,
        // while "sound/weapons/rocket/rockfly.wav" has no fire word and is left for the loose pass
        // below.
        if (!contains_any(lower, row.keywords) || !contains_any(lower, kFireWords)) continue;
        if (const auto handle = load(path)) {
            KR_INFO(kTarget, "sfx: {} ← `{}` (keyword match)", weapon, path);
            return handle;
        }
    }
    for (const std::string& path : wavs) {
        if (!contains_any(lower_copy(path), row.loose_keywords)) continue;
        if (const auto handle = load(path)) {
            KR_INFO(kTarget, "sfx: {} ← `{}` (keyword loose match)", weapon, path);
            return handle;
        }
    }
    KR_WARN(kTarget, "sfx: arme {} SANS son de tir (canonique + keyword échec)", weapon);
    return std::nullopt;
}

}  // namespace

// Returns at most one pair per weapon. Weapons with a sound of their own come first in weapon
// order, followed by those that borrow one. The result is empty only if no weapon found a sound.
std::vector<std::pair<game::Weapon, sound::SoundHandle>> choose_fire_sounds(
    std::span<const std::string> weapon_paths, const SoundLoader& load) {
    std::vector<std::string> wavs;
    for (const std::string& path : weapon_paths) {
        if (path.ends_with(".wav")) wavs.push_back(path);
    }
    KR_INFO(kTarget, "sfx: {} fichiers .wav trouvés sous sound/weapons/", wavs.size());
    // Only a warning: the fixed paths are still tried afterwards.
    if (wavs.empty()) {
        KR_WARN(
            kTarget,
            "sfx: AUCUN .wav trouvé sous sound/weapons/ — vérifie le path de basekr et la présence des paks "
            "(pak0.pk3 etc.)");
    }
    for (std::size_t i = 0; i < wavs.size() && i < kListedWeaponSounds; ++i)
        KR_INFO(kTarget, "sfx: dispo `{}`", wavs[i]);
    // With 11 files, 8 names are logged and this line reports the other 3.
    if (wavs.size() > kListedWeaponSounds)
        KR_INFO(kTarget, "sfx: ...et {} autres", wavs.size() - kListedWeaponSounds);

    std::vector<std::pair<game::Weapon, sound::SoundHandle>> pairs;
    for (const game::Weapon weapon : game::kAllWeapons) {
        const FireSoundRow& row = fire_sound_rows()[static_cast<std::size_t>(weapon)];
        if (const auto handle = fire_sound_of(row, game::to_string(weapon), wavs, load)) {
            pairs.emplace_back(weapon, *handle);
        }
    }

    // The silent weapons borrow the first weapon's sound.
    if (!pairs.empty() && pairs.size() < game::kWeaponCount) {
        // The pair is copied, not referenced, because emplace_back below may move the vector's
        // storage and would leave a reference dangling.
        const auto [source, handle] = pairs.front();
        for (const game::Weapon weapon : game::kAllWeapons) {
            // Looks through the whole list, including pairs added by this loop. If only the third
            // and sixth weapons had sounds, the other weapons would be appended after them, each
            // with the third weapon's handle.
            const bool has =
                std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == weapon; });
            if (has) continue;
            KR_WARN(kTarget, "sfx: arme {} muette → fallback sur le sample de {}", game::to_string(weapon),
                    game::to_string(source));
            pairs.emplace_back(weapon, handle);
        }
    }
    // Counted after the borrowing, so the first number includes weapons that have no sound of
    // their own.
    KR_INFO(kTarget, "sfx: {}/{} arme(s) avec son de tir", pairs.size(), game::kWeaponCount);
    return pairs;
}

// Returns the handle for a path, reading and registering the file only when the sound system does
// not know it yet. Without a sound system it fails before vfs is touched.
Result<sound::SoundHandle> App::load_sound(const std::string& path) {
    if (!sound) return common::EngineError::io_message("audio: pas de système son");
    // Registered by an earlier level: no read, no decode.
    if (const auto known = sound->registered(path)) return *known;
    // A missing file is no news: most roles list several candidates.
    KR_TRY(auto bytes, vfs->read(path));
    auto handle = sound->register_sound(path, bytes);
    // Here the file exists but could not be registered, which is worth a warning. The error is
    // still returned, so callers move on to their next candidate.
    if (!handle) KR_WARN(kTarget, "sfx '{}' KO: {}", path, handle.error());
    return handle;
}

// Empties every role and list before filling them again, so a role whose file is absent now does
// not keep a handle from a previous load. The reset comes before the test for a sound system,
// which means that without one everything ends up empty.
void App::load_sound_set() {
    // Iterates over pointers to the three tables, so the vectors are not copied. A role added to
    // one of them is reset here without further changes.
    for (const auto* roles : {&movement_roles(), &feedback_roles(), &announcer_roles()}) {
        for (const SoundRole& role : *roles) (this->*role.slot).reset();
    }
    sfx_footsteps.clear();
    sfx_fire.clear();
    sfx_taunts.clear();
    footstep_last.reset();
    step_phase = 0.0f;
    if (!sound) return;

    // Turns the Result into an optional and drops the error: a missing file is normal while
    // candidates are tried, and load_sound has already logged a failed registration.
    const SoundLoader load = [this](const std::string& path) -> std::optional<sound::SoundHandle> {
        auto handle = load_sound(path);
        if (!handle) return std::nullopt;
        return handle.value();
    };
    // One handle per role: the first path that loads wins and the break skips the rest. If none
    // loads, the slot stays empty as reset above.
    const auto fill = [&](const std::vector<SoundRole>& roles) {
        for (const SoundRole& role : roles) {
            for (const std::string_view path : role.paths) {
                const auto handle = load(std::string(path));
                if (!handle) continue;
                this->*role.slot = *handle;
                if (!role.label.empty()) KR_INFO(kTarget, "sfx: {} '{}' chargé", role.label, path);
                break;
            }
        }
    };
    // Unlike fill, this keeps every path that loads, in the order given. The paths may be strings
    // or views, hence the generic parameter and the conversion.
    const auto append_each = [&](std::vector<sound::SoundHandle>& list, auto&& paths) {
        for (const auto& path : paths) {
            if (const auto handle = load(std::string(path))) list.push_back(*handle);
        }
    };

    fill(movement_roles());

    const auto footsteps = [](std::string_view kind) {
        std::vector<std::string> paths;
        for (int n = 1; n <= 4; ++n) paths.push_back(fmt::format("sound/player/footsteps/{}{}.wav", kind, n));
        return paths;
    };
    append_each(sfx_footsteps, footsteps("step"));
    // The boot files are tried only if not one step file loaded, so the two kinds never mix. A
    // single step file is enough to keep the boots out.
    if (sfx_footsteps.empty()) append_each(sfx_footsteps, footsteps("boot"));
    if (!sfx_footsteps.empty()) {
        KR_INFO(kTarget, "sfx: {} variante(s) de footstep chargée(s)", sfx_footsteps.size());
    } else {
        KR_WARN(kTarget,
                "sfx: AUCUNE footstep chargée (cherché sound/player/footsteps/step1-4.wav et boot1-4.wav)");
    }

    // The listing covers everything below the folder; choose_fire_sounds keeps the .wav files. The
    // loader is used only during this call.
    sfx_fire = choose_fire_sounds(vfs->list_with_prefix("sound/weapons/"), load);

    fill(feedback_roles());

    std::vector<std::string> taunts;
    for (const std::string_view voice : kTauntVoices)
        taunts.push_back(fmt::format("sound/player/{}/taunt.wav", voice));
    // The three feedback sounds follow the voices, so they can fill the list even when no voice
    // has a taunt file.
    taunts.insert(taunts.end(), std::begin(kFeedbackTaunts), std::end(kFeedbackTaunts));
    append_each(sfx_taunts, taunts);
    if (!sfx_taunts.empty()) {
        KR_INFO(kTarget, "sfx: {} taunts vocaux chargés", sfx_taunts.size());
    } else {
        KR_WARN(kTarget,
                "sfx: aucun taunt vocal trouvé dans pak0 — F3 retombera sur le kill-confirm sfx (placez "
                "basekr/pak0.pk3 dans le VFS)");
    }

    fill(announcer_roles());
}

}  // namespace kr::engine
