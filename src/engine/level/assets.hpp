#pragma once
// The level's optional assets, each rule apart from the App so it can be checked alone:
//   - GLB props, looked up on disk under the asset roots (not in the file system), with the
//     table of the 25 built-in props and the automatic scale that fits each to its size;
//   - the MD3 view, projectile and player-rig models, found through the file system, and the
//     animation.cfg reader;
//   - the choice of each weapon's fire sound among the weapon sounds present.
// A missing asset never fails a level load: what was taken is logged at INFO and what is
// missing at WARN, under kr::app. App::load_glb_asset, load_pickup_prop, load_level_props
// (level/props.cpp), load_view_models, load_player_rig (level/models.cpp) and load_sound_set
// (level/sound.cpp) are built on them.
//
//   for (const LevelProp& prop : level_props()) app.load_pickup_prop(prop.name);
//   AnimationCfg cfg = parse_animation_cfg(text);  // cfg.animations.at("LEGS_RUN")
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "common/result.hpp"
#include "engine/app/asset_records.hpp"
#include "filesystem/vfs.hpp"
#include "game/items.hpp"
#include "model/glb.hpp"
#include "sound/sound.hpp"

namespace kr::engine {

// --- GLB props ------------------------------------------------------------------------------

// The folders GLB props are looked up under, in order: the working folder, the executable's
// folder, its parent and grandparent. Not de-duplicated; a folder that is its own parent (the
// file-system root) has none, and folders that cannot be found are left out.
std::vector<std::filesystem::path> asset_roots();
std::vector<std::filesystem::path> asset_roots(const std::optional<std::filesystem::path>& working,
                                               const std::optional<std::filesystem::path>& exe_folder);

// Half the bounds' diagonal, as the model was read.
float glb_radius(const model::GlbModel& model);

struct FoundGlb {
    model::GlbModel model;  // pre-transformed when asked, the bounds as read
    std::string path;       // as displayed
};
// Each candidate under each root in turn (an absolute candidate stands for itself, once per
// root); the first regular file that parses wins and is logged. A file that cannot be read is
// passed over silently, one that does not parse with a warning; when nothing loads, one
// warning lists every path tried.
std::optional<FoundGlb> find_glb_asset(std::span<const std::filesystem::path> roots, std::string_view name,
                                       std::span<const std::string> candidates,
                                       const std::optional<glm::mat4>& pre_transform);
// The same, reading the files into `read_buffer` (kept for the next search).
std::optional<FoundGlb> find_glb_asset(std::span<const std::filesystem::path> roots, std::string_view name,
                                       std::span<const std::string> candidates,
                                       const std::optional<glm::mat4>& pre_transform,
                                       std::vector<std::uint8_t>& read_buffer);

// One built-in prop: the size in world units the frame draws it at, and its files.
struct LevelProp {
    std::string_view name;
    float target_size = 0.0f;
    std::string_view second_candidate;  // empty for most
    bool half_turn = false;             // turned about the model's Y axis at load
    bool log_scale = true;              // quad_pickup's scale is set without a line
};
// The 25 in the order both level loaders load them: ammo_crate, quad_pickup, then the rest.
std::span<const LevelProp> level_props();
const LevelProp* find_level_prop(std::string_view name);
// "assets/models/<name>.glb", then the second candidate when there is one.
std::vector<std::string> prop_candidates(const LevelProp& prop);
// The half turn about Y computed in single precision: sin π is -8.742278e-8, not 0.
glm::mat4 half_turn_about_y();
std::optional<glm::mat4> prop_pre_transform(const LevelProp& prop);
// target / radius when the radius is above 0.001 (logged unless the prop says not), else none.
std::optional<float> prop_auto_scale(const LevelProp& prop, std::optional<float> radius);

// --- MD3 models -----------------------------------------------------------------------------

struct LoadedMd3 {
    game::ModelHandle model;
    std::size_t frames = 0;
};
// Loads one MD3 model by its file-system path (the renderer's MD3 part, in the App).
using Md3Loader = std::function<Result<LoadedMd3>(const std::string& path)>;
// The renderer's answer while it cannot load MD3 models yet.
bool is_md3_unavailable(const common::EngineError& error);

struct ViewModelSet {
    std::vector<std::pair<game::Weapon, game::ModelHandle>> view_models;  // in Weapon order
    game::ModelHandle rocket;
    game::ModelHandle plasma;
    game::ModelHandle grenade;
};
// The nine weapon models, each logged or warned about, and the first projectile model of each
// list that loads (silently).
ViewModelSet load_view_model_set(const Md3Loader& load);

inline constexpr std::array<std::string_view, 22> kCharacterFolders = {
    "models/players/brant",   "models/players/ilex",  "models/players/corvin", "models/players/talia",
    "models/players/holt",    "models/players/rook",  "models/players/zephyr", "models/players/dara",
    "models/players/bram",    "models/players/sable", "models/players/oren",   "models/players/vrask",
    "models/players/mira",    "models/players/kaia",  "models/players/ovo",    "models/players/aldis",
    "models/players/kestrel", "models/players/lyra",  "models/players/grell",  "models/players/torr",
    "models/players/seren",   "models/players/quill",
};
// The animation names by data line; lines 13 and on are the legs'.
inline constexpr std::array<std::string_view, 25> kAnimationNames = {
    "BOTH_DEATH1", "BOTH_DEAD1",    "BOTH_DEATH2",  "BOTH_DEAD2",    "BOTH_DEATH3",
    "BOTH_DEAD3",  "TORSO_GESTURE", "TORSO_ATTACK", "TORSO_ATTACK2", "TORSO_DROP",
    "TORSO_RAISE", "TORSO_STAND",   "TORSO_STAND2", "LEGS_WALKCR",   "LEGS_WALK",
    "LEGS_RUN",    "LEGS_BACK",     "LEGS_SWIM",    "LEGS_JUMP",     "LEGS_LAND",
    "LEGS_JUMPB",  "LEGS_LANDB",    "LEGS_IDLE",    "LEGS_IDLECR",   "LEGS_TURN",
};
inline constexpr std::size_t kFirstLegAnimation = 13;
inline constexpr std::size_t kMinAnimationLines = 13;

// animation.cfg read as text (bad UTF-8 replaced): data lines are those whose first word
// starts with '-' or a digit, "//" starts a comment. Each gives first frame, count, looping
// count (0 when not a 32-bit integer) and fps (15 when not a finite number, else at least 1).
struct AnimationCfg {
    std::size_t data_lines = 0;
    std::int64_t gesture_first = 0;  // TORSO_GESTURE's first frame as written
    // What the leg ranges lose: lower.md3 holds the BOTH frames and then the LEGS frames, while
    // the file numbers the TORSO frames in between.
    std::int64_t leg_offset = 0;
    // The first 25 lines by name; empty with fewer than 13 data lines.
    std::map<std::string, AnimRange, std::less<>> animations;
};
AnimationCfg parse_animation_cfg(std::string_view text);

struct RigSearch {
    std::optional<PlayerRig> rig;
    bool md3_unavailable = false;  // the renderer could not load MD3 models at all
};
// The first character folder whose three parts all load, with its animation.cfg; without one,
// a report of the MD3 files the file system holds under models/players/.
RigSearch find_player_rig(const Md3Loader& load, const filesystem::Vfs& vfs);

// --- Fire sounds ----------------------------------------------------------------------------

// Registers one sound by its file-system path; none when it does not load.
using SoundLoader = std::function<std::optional<sound::SoundHandle>(const std::string& path)>;
// From the sorted paths under sound/weapons/: the .wav list, then for each weapon in order its
// canonical files, a keyword match ("fire", "f1" or "launch" with the weapon's word), a loose
// match, and finally the first weapon's sound for the silent ones; every step logged.
std::vector<std::pair<game::Weapon, sound::SoundHandle>> choose_fire_sounds(
    std::span<const std::string> weapon_paths, const SoundLoader& load);

}  // namespace kr::engine
