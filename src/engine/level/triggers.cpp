// The level's trigger records from the trigger entities of a world: jump pads, teleporters,
// hurt zones, and the speakers that loop.
#include <cmath>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/level/level.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kTarget = "kr::app";
constexpr std::int32_t kDefaultHurtDamage = 5;
constexpr std::int32_t kVoidDamage = 100;
constexpr std::uint8_t kHurtSilent = 4;  // also makes the zone lava
constexpr std::uint8_t kHurtSlow = 16;   // one hit a second
constexpr std::int32_t kSpeakerLoopedOn = 1;

// The first entity of each targetname; built once per walk.
using TargetIndex = std::unordered_map<std::string_view, const game::MapEntity*>;

// Keeps the first entity when several share a targetname, since try_emplace leaves an existing
// entry alone. The map holds pointers into world.entities and no copy of the entities, so it is
// valid only while that container stays unchanged.
TargetIndex index_targets(const game::World& world) {
    TargetIndex index;
    for (const game::MapEntity& entity : world.entities) {
        if (entity.targetname) index.try_emplace(*entity.targetname, &entity);
    }
    return index;
}

// Scans the extra pairs in order, so the first of two equal keys wins. The view returned does not
// own its text.
std::optional<std::string_view> extra_value(const game::MapEntity& entity, std::string_view key) {
    for (const auto& [k, v] : entity.extra) {
        if (k == key) return v;
    }
    return std::nullopt;
}

// None stands both for a missing key and for text that parse_i32 gives no number for, so one
// value_or in the caller covers the two cases.
std::optional<std::int32_t> extra_int(const game::MapEntity& entity, std::string_view key) {
    const auto text = extra_value(entity, key);
    return text ? common::parse_i32(*text) : std::nullopt;
}

glm::vec3 centre_of(const game::MapEntity& entity) {
    return (entity.bounds_mins + entity.bounds_maxs) * 0.5f;
}

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The target of a trigger that needs one, or none after its warning.
const game::MapEntity* find_target(const game::MapEntity& entity, const TargetIndex& targets,
                                   std::string_view classname) {
    if (!entity.target) {
        KR_WARN(kTarget, "{} #{} sans `target` — ignoré", classname, entity.index);
        return nullptr;
    }
    const auto found = targets.find(*entity.target);
    if (found == targets.end()) {
        KR_WARN(kTarget, "{} #{}: cible '{}' introuvable", classname, entity.index, *entity.target);
        return nullptr;
    }
    return found->second;
}

// A launch that peaks at the target: t = sqrt(h / (g / 2)) to climb h, covering the horizontal
// offset in that time.
std::optional<JumpPad> jump_pad(const game::MapEntity& entity, const TargetIndex& targets, float g) {
    const game::MapEntity* target = find_target(entity, targets, "trigger_push");
    if (!target) return std::nullopt;
    const glm::vec3 centre = centre_of(entity);
    const float h = target->origin.z - centre.z;
    // A NaN height compares false here and passes without a warning; the finite test on t below is
    // what stops it.
    if (h <= 0.0f) {
        KR_WARN(kTarget, "trigger_push #{}: cible non au-dessus (h={:.1f}), ignoré", entity.index, h);
        return std::nullopt;
    }
    // A trigger without a model has an empty box, whose centre is NaN: it ends here, silently.
    const float climb = h / (g / 2.0f);
    // With g = 800 and h = 100, climb is 0.25 and t is 0.5, so the upward speed g * t is 400. That
    // speed peaks at 400 * 400 / (2 * 800) = 100, the height wanted.
    const float t = std::sqrt(climb);
    // A tiny positive h can underflow to a climb of zero, and t is a divisor below.
    if (!std::isfinite(t) || climb == 0.0f) return std::nullopt;
    const glm::vec2 d(target->origin.x - centre.x, target->origin.y - centre.y);
    glm::vec3 velocity(0.0f, 0.0f, g * t);
    // Closer than this, the target counts as straight overhead and the launch stays vertical.
    // Otherwise an offset of 200 with t = 0.5 gives 400 units a second.
    if (glm::length(d) > 0.001f) {
        velocity.x = d.x / t;
        velocity.y = d.y / t;
    }
    // Bounds of a broken model can be infinite along one axis only; such a launch would carry
    // the player off to infinity.
    if (!finite(velocity)) return std::nullopt;
    return JumpPad{entity.bounds_mins, entity.bounds_maxs, centre, velocity};
}

// Needs only a target that exists: its height does not matter here, and the exit takes both its
// origin and its angles.
std::optional<TeleportTrigger> teleport(const game::MapEntity& entity, const TargetIndex& targets) {
    const game::MapEntity* target = find_target(entity, targets, "trigger_teleport");
    if (!target) return std::nullopt;
    return TeleportTrigger{entity.bounds_mins, entity.bounds_maxs, centre_of(entity), target->origin,
                           target->angles};
}

HurtZone hurt_zone(const game::MapEntity& entity) {
    // A missing dmg gives 5, while zero or a negative value is raised to 1, so a zone takes at
    // least one point per hit.
    const std::int32_t damage = std::max(extra_int(entity, "dmg").value_or(kDefaultHurtDamage), 1);
    // The cast keeps the low eight bits, which hold both flags tested here: spawnflags 20 sets
    // silent and slow together.
    const auto flags = static_cast<std::uint8_t>(extra_int(entity, "spawnflags").value_or(0));
    HurtZone zone;
    // Damage is tested before the flag: a zone of 100 with flag 4 is labelled VOID, yet its silent
    // field is still 1.
    zone.label = damage >= kVoidDamage ? "VOID" : (flags & kHurtSilent) ? "LAVA" : "HURT";
    zone.mins = entity.bounds_mins;
    zone.maxs = entity.bounds_maxs;
    zone.damage = damage;
    zone.interval = (flags & kHurtSlow) ? 1.0f : 0.1f;
    zone.next_hit_time = 0.0f;
    zone.silent = (flags & kHurtSilent) ? 1 : 0;
    return zone;
}

// Accepts a speaker only with a noise and the looped bit set; the sound name is copied into the
// record, which then no longer depends on the entity's text.
std::optional<SpeakerSite> looped_speaker(const game::MapEntity& entity) {
    const auto noise = extra_value(entity, "noise");
    if (!noise) {
        KR_DEBUG(kTarget, "target_speaker #{} sans `noise` — ignoré", entity.index);
        return std::nullopt;
    }
    const auto flags = extra_int(entity, "spawnflags");
    // Missing flags count as not looped. Flags of 3 pass because bit 1 is set, flags of 2 do not.
    if (!flags || (*flags & kSpeakerLoopedOn) == 0) {
        KR_DEBUG(kTarget, "target_speaker #{} (noise='{}') non-LOOPED_ON — non supporté, ignoré",
                 entity.index, *noise);
        return std::nullopt;
    }
    return SpeakerSite{entity.index, std::string(*noise), entity.origin};
}

}  // namespace

LevelTriggers build_triggers(const game::World& world, float gravity) {
    // The floor keeps jump_pad from dividing by zero or taking the root of a negative number; fmax
    // also turns a NaN gravity into 1.
    const float g = std::fmax(gravity, 1.0f);
    // Indexed before the walk because a trigger may name an entity that comes later in the list.
    const TargetIndex targets = index_targets(world);
    LevelTriggers out;
    for (const game::MapEntity& entity : world.entities) {
        switch (entity.entity_class.kind) {
            case game::EntityClassKind::TriggerPush:
                if (auto pad = jump_pad(entity, targets, g)) out.jump_pads.push_back(*pad);
                break;
            case game::EntityClassKind::TriggerTeleport:
                if (auto tele = teleport(entity, targets)) out.teleports.push_back(*tele);
                break;
            case game::EntityClassKind::TriggerHurt:
                out.hurt_zones.push_back(hurt_zone(entity));
                break;
            case game::EntityClassKind::FuncPlat:
                KR_DEBUG(kTarget, "func_plat #{} détecté — non implémenté, traité comme non-bloquant",
                         entity.index);
                break;
            case game::EntityClassKind::Other:
                // Speakers have no kind of their own, so they are told apart by class name.
                if (entity.entity_class.name == "target_speaker") {
                    if (auto speaker = looped_speaker(entity)) out.speakers.push_back(std::move(*speaker));
                }
                break;
            default:
                break;
        }
    }
    return out;
}

}  // namespace kr::engine
