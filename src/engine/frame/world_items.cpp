// The scene's world items: what lights and which model each pickup, projectile, snapshot
// entity and placed prop gets.
#include <cmath>

#include "engine/frame/scene.hpp"

namespace kr::engine {

namespace {

using game::PickupKind;
using game::Weapon;

// Used where a yaw arrives in degrees, in pickup_md3_transform. The yaw of prop_transform and of
// placed props is in radians already.
constexpr float kDegToRad = 0.017453292f;
// Below this speed a velocity has no usable direction, and velocity_transform returns nothing
// rather than divide by a length near zero.
constexpr float kMinSpeed = 0.001f;

constexpr std::uint8_t sub(Weapon w) { return game::value_of(w); }
// An ammunition pickup's sub-kind is its weapon's value plus one. The sum is an int, hence the
// cast back to a byte.
constexpr std::uint8_t ammo(Weapon w) { return static_cast<std::uint8_t>(game::value_of(w) + 1); }

// One way a pickup matches a table row; a negative sub-kind or amount matches any.
struct PickupMatch {
    PickupKind kind = PickupKind::None;
    // Wider than the byte a pickup's sub-kind is built from, so -1 cannot collide with a real one.
    int sub_kind = -1;
    int amount = -1;

    // The kind has no wildcard. A default match has kind None and would therefore accept a pickup
    // of kind None, which is why pickup_prop tests second.kind before it uses the second way.
    bool matches(const game::MapPickup& p) const {
        return p.kind == kind && (sub_kind < 0 || p.sub_kind == sub_kind) &&
               (amount < 0 || p.amount == amount);
    }
};

// The order of the rows is their priority: pickup_prop takes the first that fits, so a weapon's
// own prop must stand before the ammunition row that serves as its fallback.
struct PropRow {
    std::size_t prop;  // index in kScenePropNames
    PickupMatch first;
    PickupMatch second;  // kind None: no second way
};

// Runs at compile time, so kPropRows holds finished indices and a lookup compares no strings. A
// misspelt name reaches the throw, which is not allowed in a constant expression.
consteval std::size_t prop_index(std::string_view name) {
    for (std::size_t i = 0; i < kScenePropNames.size(); ++i) {
        if (kScenePropNames[i] == name) return i;
    }
    throw "not a scene prop";  // fails the table's build
}

constexpr PickupMatch weapon(Weapon w) { return {PickupKind::Weapon, sub(w), -1}; }
constexpr PickupMatch ammo_of(Weapon w) { return {PickupKind::Ammo, ammo(w), -1}; }
constexpr PickupMatch powerup(game::Powerup p) { return {PickupKind::Powerup, game::value_of(p), -1}; }
// Armour is told apart by its exact amount and not by sub-kind: 100, 50 and 5 have rows, while 25
// would match none.
constexpr PickupMatch armour(int amount) { return {PickupKind::Armor, -1, amount}; }

// A weapon whose own prop is missing falls back to its ammunition's (rows 4, 9, 11 and 20).
constexpr std::array<PropRow, 24> kPropRows{{
    {prop_index("quad_pickup"), powerup(game::Powerup::QuadDamage), {}},
    {prop_index("regen_pickup"), powerup(game::Powerup::Regeneration), {}},
    {prop_index("machinegun_pickup"), weapon(Weapon::Machinegun), {}},
    {prop_index("ammo_crate"), ammo_of(Weapon::Machinegun), weapon(Weapon::Machinegun)},
    {prop_index("health_pack"), {PickupKind::Health, -1, -1}, {}},
    {prop_index("railgun_pickup"), weapon(Weapon::Railgun), {}},
    {prop_index("railgun_ammo"), ammo_of(Weapon::Railgun), {}},
    {prop_index("grenadelauncher_pickup"), weapon(Weapon::Grenadelauncher), {}},
    {prop_index("grenade_ammo"), ammo_of(Weapon::Grenadelauncher), weapon(Weapon::Grenadelauncher)},
    {prop_index("rocketlauncher_pickup"), weapon(Weapon::Rocketlauncher), {}},
    {prop_index("rocket_ammo"), ammo_of(Weapon::Rocketlauncher), weapon(Weapon::Rocketlauncher)},
    {prop_index("plasma_pickup"), weapon(Weapon::Plasmagun), {}},
    {prop_index("shotgun_pickup"), weapon(Weapon::Shotgun), {}},
    {prop_index("shotgun_ammo"), ammo_of(Weapon::Shotgun), {}},
    {prop_index("bfg_ammo"), ammo_of(Weapon::Bfg), {}},
    {prop_index("gauntlet_pickup"), weapon(Weapon::Gauntlet), {}},
    {prop_index("bfg_pickup"), weapon(Weapon::Bfg), {}},
    {prop_index("cell_ammo"), ammo_of(Weapon::Plasmagun), {}},
    {prop_index("lightninggun_pickup"), weapon(Weapon::Lightninggun), {}},
    {prop_index("lg_ammo"), ammo_of(Weapon::Lightninggun), weapon(Weapon::Lightninggun)},
    {prop_index("big_armor"), armour(100), {}},
    {prop_index("combat_armor"), armour(50), {}},
    {prop_index("armor_shard"), armour(5), {}},
    {prop_index("medkit"), {PickupKind::Holdable, game::value_of(game::Holdable::Medkit), -1}, {}},
}};

// Checks the components rather than the length, which can overflow to infinity although the
// components are finite.
bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// GLM matrices are stored by column: x, y and z are where the model's axes end up and p is the
// translation. Nothing is normalised, so callers put the scale into the axes they pass.
glm::mat4 basis_transform(glm::vec3 x, glm::vec3 y, glm::vec3 z, glm::vec3 p) {
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(x, 0.0f);
    m[1] = glm::vec4(y, 0.0f);
    m[2] = glm::vec4(z, 0.0f);
    m[3] = glm::vec4(p, 1.0f);
    return m;
}

std::optional<SceneLight> pickup_beacon(const game::MapPickup& pickup) {
    switch (pickup.kind) {
        case PickupKind::Health:
            // The cap decides, not the amount: a pickup that gives 100 health with a cap of 100
            // gets no beacon.
            if (pickup.cap == 200) return SceneLight{{0.4f, 1.0f, 0.55f}, 3.0f, 260.0f};
            return std::nullopt;
        case PickupKind::Armor:
            if (pickup.amount == 100) return SceneLight{{1.0f, 0.3f, 0.3f}, 3.0f, 260.0f};
            return std::nullopt;
        case PickupKind::Powerup:
            if (pickup.sub_kind == game::value_of(game::Powerup::QuadDamage))
                return SceneLight{{0.45f, 0.55f, 1.0f}, 4.0f, 260.0f};
            // Powerups other than Quad Damage share this light, including a sub-kind that names no
            // known powerup.
            return SceneLight{{1.0f, 0.85f, 0.4f}, 3.5f, 260.0f};
        default:
            return std::nullopt;
    }
}

// Unlike pickup_beacon this yields a colour for any pickup; kinds without a case of their own are
// a light grey.
glm::vec3 pickup_light_colour(const game::MapPickup& pickup) {
    switch (pickup.kind) {
        case PickupKind::Health:
            return {0.3f, 1.0f, 0.4f};
        case PickupKind::Armor:
            return {0.4f, 0.85f, 1.0f};
        case PickupKind::Weapon:
            return {1.0f, 0.85f, 0.3f};
        case PickupKind::Ammo:
            return {1.0f, 0.65f, 0.2f};
        case PickupKind::Powerup:
            // The sub-kind is a plain number and may match no enumerator, so the inner switch can
            // fall through to the grey return after it.
            switch (static_cast<game::Powerup>(pickup.sub_kind)) {
                case game::Powerup::QuadDamage:
                    return {0.3f, 0.4f, 1.0f};
                case game::Powerup::Haste:
                    return {1.0f, 0.75f, 0.2f};
                case game::Powerup::Regeneration:
                    return {0.35f, 1.0f, 0.3f};
                case game::Powerup::BattleSuit:
                    return {1.0f, 0.95f, 0.25f};
                case game::Powerup::Invisibility:
                    return {0.8f, 0.8f, 1.0f};
                case game::Powerup::Flight:
                    return {0.85f, 0.4f, 1.0f};
            }
            return {0.9f, 0.9f, 0.9f};
        default:
            return {0.9f, 0.9f, 0.9f};
    }
}

// Returns an index into kScenePropNames, or nothing if no loaded prop fits. A machinegun whose own
// prop is absent skips that row and then matches the second way of the ammo_crate row.
std::optional<std::size_t> pickup_prop(const game::MapPickup& pickup, const ScenePropScales& props) {
    for (const PropRow& row : kPropRows) {
        // Tests whether a scale is present, not its value. Skipping unloaded props here is what
        // lets a later fallback row win.
        if (!props[row.prop]) continue;
        if (row.first.matches(pickup) || (row.second.kind != PickupKind::None && row.second.matches(pickup)))
            return row.prop;
    }
    return std::nullopt;
}

// Stands a Y-up model in the Z-up world, with yaw in radians. At yaw 0 and scale 1, model X goes
// to +x, Y to +z and Z to -y; that minus sign keeps the basis right-handed.
glm::mat4 prop_transform(float scale, float yaw, glm::vec3 position) {
    const float c = std::cos(yaw) * scale;
    const float s = std::sin(yaw) * scale;
    return basis_transform({c, s, 0.0f}, {0.0f, 0.0f, scale}, {s, -c, 0.0f}, position);
}

// For align 1 the model's Y follows the surface normal and its X follows the yaw as closely as the
// surface allows. Other values of align ignore the normal.
glm::mat4 placed_prop_transform(const PlacedProp& prop) {
    if (prop.align != 1) return prop_transform(prop.scale, prop.yaw, prop.position);
    // Edits files carry the normal, so it may be anything: a zero or broken one stands up.
    glm::vec3 n{0.0f, 0.0f, 1.0f};
    const float n_length = glm::length(prop.normal);
    // The length is tested as well as the components: with a component of 1e30 its square
    // overflows a float, and dividing by an infinite length would leave a zero normal.
    if (finite(prop.normal) && n_length > 1e-6f && std::isfinite(n_length)) n = prop.normal / n_length;
    const glm::vec3 f{std::cos(prop.yaw), std::sin(prop.yaw), 0.0f};
    // Takes away the part of the heading that points along the normal, leaving the part that lies
    // in the surface. With yaw 0 and a normal tilted 45 degrees toward +x, {1, 0, 0} becomes {0.5,
    // 0, -0.5}.
    const glm::vec3 laid = f - n * glm::dot(f, n);
    const float t_length = glm::length(laid);
    // A heading parallel to the normal, as on a wall that faces along the yaw, leaves nothing to
    // normalise, so the prop stands upright instead. The negated test also catches a NaN length.
    if (!(t_length > 1e-4f)) return prop_transform(prop.scale, prop.yaw, prop.position);
    const glm::vec3 t = laid / t_length;
    const float s = prop.scale;
    // t, n, t x n is right-handed, and with n up it is the plain transform's basis.
    return basis_transform(t * s, n * s, glm::cross(t, n) * s, prop.position);
}

// Points the model's X along the velocity without roll, so its Y stays horizontal. The basis is
// unscaled.
std::optional<glm::mat4> velocity_transform(glm::vec3 position, glm::vec3 velocity) {
    const float speed = glm::length(velocity);
    // The negated comparison turns away NaN as well as slow speeds; an infinite speed passes it
    // and needs the second test.
    if (!(speed >= kMinSpeed) || !std::isfinite(speed)) return std::nullopt;
    // For straight up or down, atan2(0, 0) is 0, so the yaw is still defined. Positive pitch
    // points down: a velocity of {0, 0, 700} gives a pitch of -90 degrees, and the first column
    // becomes {0, 0, 1}.
    const float yaw = std::atan2(velocity.y, velocity.x);
    // Rounding can push the ratio a hair past 1, where asin gives NaN.
    const float pitch = std::asin(std::fmin(1.0f, std::fmax(-1.0f, -velocity.z / speed)));
    // T * Rz(yaw) * Ry(pitch), written out.
    const float cy = std::cos(yaw);
    const float sy = std::sin(yaw);
    const float cp = std::cos(pitch);
    const float sp = std::sin(pitch);
    return basis_transform({cy * cp, sy * cp, -sp}, {-sy, cy, 0.0f}, {cy * sp, sy * sp, cp}, position);
}

SceneLight projectile_light(Weapon weapon) {
    constexpr glm::vec3 kFire{1.0f, 0.75f, 0.3f};
    switch (weapon) {
        case Weapon::Grenadelauncher:
            return {kFire, 0.6f, 60.0f};
        case Weapon::Plasmagun:
            return {{0.4f, 0.6f, 1.0f}, 1.2f, 90.0f};
        case Weapon::Bfg:
            return {{0.4f, 1.0f, 0.5f}, 2.5f, 180.0f};
        // The rocket has no case of its own and takes this light, as does a weapon that fires no
        // listed projectile.
        default:
            return {kFire, 1.4f, 140.0f};
    }
}

// The lights come from projectile_light, so a change there alters the snapshot entities too. Kinds
// without a case here have neither a light nor a model.
std::optional<EntityStyle> entity_style(std::uint8_t kind) {
    switch (kind) {
        case 1:
            return EntityStyle{
                projectile_light(Weapon::Rocketlauncher), EntityModel::Rocket, {1.0f, 0.7f, 0.4f, 1.0f}};
        case 2:
            return EntityStyle{
                projectile_light(Weapon::Plasmagun), EntityModel::Plasma, {0.6f, 0.8f, 1.0f, 1.0f}};
        case 3:
            return EntityStyle{
                projectile_light(Weapon::Grenadelauncher), EntityModel::Grenade, {0.9f, 0.7f, 0.3f, 1.0f}};
        // Has no model of its own: it borrows the rocket's and is set apart by the green colour
        // and the larger light.
        case 5:
            return EntityStyle{projectile_light(Weapon::Bfg), EntityModel::Rocket, {0.5f, 1.0f, 0.6f, 1.0f}};
        default:
            return std::nullopt;
    }
}

std::optional<SceneLight> quad_damage_light(bool alive, bool quad, float now) {
    if (!alive || !quad) return std::nullopt;
    // The intensity swings between 1.4 and 2.0. At 6 radians a second one pulse takes about 1.05
    // s.
    return SceneLight{{0.55f, 0.3f, 1.0f}, (0.85f + 0.15f * std::sin(6.0f * now)) * 2.0f, 220.0f};
}

// Takes degrees and keeps the model's Z up at its own size, whereas prop_transform takes radians,
// a scale and a Y-up model.
glm::mat4 pickup_md3_transform(glm::vec3 position, float yaw_degrees) {
    // T * Rz(yaw), written out.
    const float yaw = yaw_degrees * kDegToRad;
    const float c = std::cos(yaw);
    const float s = std::sin(yaw);
    return basis_transform({c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}, position);
}

}  // namespace kr::engine
