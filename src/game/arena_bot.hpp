#pragma once
// The records of the solo game that the App keeps in lists: its own bots (ArenaBot), the
// projectiles in flight, the level's pickups and the flash and beam effects. Plain data with
// their start values; the rules that move them live in bot_driver.hpp and in the App.
// Models are opaque shared handles: kr-game holds and copies them, only the renderer knows
// what they point at.
//
//   kr::game::ArenaBot bot;
//   bot.id = next_bot_id++;  // never reused while the App lives
//   bot.state.name = "bot01";
//   bot.move.origin = bot.state.position = kr::game::spawn_origin(world.collision, spawn.origin);
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "bot/bot.hpp"
#include "game/health.hpp"
#include "game/items.hpp"
#include "game/movement.hpp"

namespace kr::game {

// A loaded model as the renderer shares it; kr-game never looks inside.
using ModelHandle = std::shared_ptr<const void>;

inline constexpr float kNever = -std::numeric_limits<float>::infinity();

// One bot that the App simulates itself. Other records name a bot by `id`, never by its
// position in the list: positions move when bots are removed.
struct ArenaBot {
    std::uint32_t id = 0;  // unique for the App's lifetime
    bot::BotState state;   // steering; holds the name
    MoveState move;
    std::optional<glm::vec3> pending_target;
    glm::vec4 tint{1.0f};  // RGBA

    Health health;
    std::uint32_t frags = 0;
    std::uint32_t deaths = 0;

    // Fighting and goals.
    std::uint64_t route_index = 0;  // where the spawn-point patrol starts
    std::uint32_t engaged = 0;      // has an enemy it saw recently
    std::uint32_t spotted = 0;      // saw the player since it last lost him
    std::optional<float> last_seen;
    std::optional<float> first_seen;  // start of the reaction delay
    float last_chatter = kNever;
    float next_shot = 0.0f;
    float next_rocket = 0.0f;
    float last_fire = kNever;
    float spawn_protection_until = 0.0f;
    // The item goal reached last; not chosen again until another goal is reached, the item
    // goes away or the bot respawns (respawning clears it with the other per-life fields).
    std::optional<glm::vec3> reached_goal;
    // The fraction of a hit point of zone damage carried to the next frame.
    float zone_damage_remainder = 0.0f;

    // What the player's shots left behind.
    float last_hit_time = kNever;
    float last_pain_sound_time = kNever;
    float pain_time = 0.0f;
    std::uint32_t heard_noise = 0;  // the player fired nearby
    glm::vec3 noise_position{0.0f};
    float noise_time = 0.0f;

    // Per life: cleared or drawn again at each respawn.
    std::optional<float> gesture_start;  // taunt gesture
    std::optional<float> life_mark;
    std::uint8_t death_variant = 0;  // 0..2
    std::uint8_t personality = 0;    // 0 rush, 1 snipe, 2 camp, 3 bal

    // Motion seen by the rig: turns and ground transitions of the last move step.
    float previous_yaw = 0.0f;
    float turn_time = kNever;  // last frame with a turn above 8 degrees
    std::uint32_t airborne = 0;
    float left_ground_at = kNever;
    float landed_at = kNever;

    // Rig posing and body motion.
    std::optional<std::uint32_t> legs_anim;  // first frame of the range shown
    std::optional<std::uint32_t> torso_anim;
    std::optional<std::uint32_t> previous_legs_anim;
    std::optional<std::uint32_t> previous_torso_anim;
    float legs_anim_start = 0.0f;
    float torso_anim_start = 0.0f;
    float legs_yaw = 0.0f;
    float head_look_yaw = 0.0f;
    float head_look_pitch = 0.0f;
    float flinch_twist = 0.0f;  // yaw spring angle, degrees
    float flinch_twist_velocity = 0.0f;
    float flinch_lean = 0.0f;  // pitch spring angle, degrees
    float flinch_lean_velocity = 0.0f;

    // The dead body, thrown by a killing shot.
    std::uint32_t dead = 0;
    std::optional<float> death_time;
    std::uint8_t corpse_active = 0;  // flung
    glm::vec3 corpse_position{0.0f};
    glm::quat corpse_orientation = glm::identity<glm::quat>();
    glm::vec3 corpse_velocity{0.0f};
    glm::vec3 corpse_spin{0.0f};  // radians per second
    float corpse_rest_time = 0.0f;

    bool alive() const { return health.current > 0; }
};

// How a bot likes to fight, by its ordinal (list length + 1 when it joins) mod 4.
struct BotPersonality {
    std::string_view name;
    float preferred_distance;
};
inline constexpr std::array<BotPersonality, 4> kBotPersonalities = {{
    {"rush", 220.0f},
    {"snipe", 900.0f},
    {"camp", 500.0f},
    {"bal", 400.0f},
}};

// Bot colours by ordinal mod 12; remote players outside teams use the same list.
inline constexpr std::array<glm::vec4, 12> kBotTints = {{
    {1.0f, 0.55f, 0.55f, 1.0f},
    {0.55f, 0.78f, 1.0f, 1.0f},
    {0.7f, 1.0f, 0.65f, 1.0f},
    {1.0f, 0.85f, 0.4f, 1.0f},
    {1.0f, 0.65f, 1.0f, 1.0f},
    {0.55f, 1.0f, 0.95f, 1.0f},
    {1.0f, 0.5f, 0.2f, 1.0f},
    {0.65f, 0.55f, 1.0f, 1.0f},
    {0.9f, 0.95f, 0.55f, 1.0f},
    {0.55f, 0.95f, 0.55f, 1.0f},
    {1.0f, 0.75f, 0.85f, 1.0f},
    {0.85f, 0.55f, 0.3f, 1.0f},
}};

// The tier index of a requested skill: 1..5 give 0..4, anything else the middle tier 2.
std::uint8_t bot_tier_for_skill(std::int32_t skill);

// A bot as it enters the level, standing at `position` (already 40 units above its spawn
// point) with the spawn's angles: every field at its start value for the `ordinal`-th bot.
// The caller adds the patrol waypoints.
ArenaBot make_arena_bot(std::uint32_t id, std::string name, std::uint64_t ordinal, std::uint8_t tier,
                        glm::vec3 position, glm::vec3 angles, float now);

enum class ProjectileOwner : std::uint8_t { Player = 0, Bot = 1 };

// A grenade, rocket, plasma or BFG ball in flight.
struct Projectile {
    ProjectileOwner owner_kind = ProjectileOwner::Player;
    std::uint32_t owner_id = 0;                  // the firing bot's id; unused for the player
    std::optional<std::uint32_t> homing_target;  // bot id; cleared for good once that bot is gone
    ModelHandle model;                           // may be empty
    glm::vec4 colour{1.0f};
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    std::int32_t damage = 0;  // Quad Damage already applied
    float splash_radius = 0.0f;
    std::int32_t splash_damage = 0;
    float expire_time = 0.0f;  // detonates in the air then
    float gravity = 0.0f;
    float next_trail_time = 0.0f;
    std::uint8_t bounce = 0;
    Weapon weapon = Weapon::Rocketlauncher;
};

enum class PickupKind : std::uint8_t {
    Health = 0,
    Armor = 1,
    Weapon = 2,
    Ammo = 3,
    Powerup = 4,
    Holdable = 5,
    None = 6
};

// An item lying in the level: from a map entity or dropped by a killed bot.
struct MapPickup {
    std::optional<float> respawn_at;  // set while taken: when it comes back
    ModelHandle model;
    PickupKind kind = PickupKind::None;
    std::uint8_t sub_kind = 0;  // Weapon, ammunition slot (weapon + 1), Powerup or Holdable
    std::int32_t amount = 0;    // for powerups the seconds as the bits of an f32
    std::int32_t cap = 0;       // health pickups: the health it may raise to
    glm::vec3 position{0.0f};
    glm::vec3 angles{0.0f};
    float respawn_delay = 0.0f;
    std::int64_t entity = -1;  // index in the World's entity list; -1 for drops and terrain pickups
    // Left by a killed bot: a restart of the match removes it, the level's own items stay.
    bool dropped = false;

    bool present() const { return !respawn_at.has_value(); }
    float powerup_seconds() const;
    void set_powerup_seconds(float seconds);
};

enum class FlashKind : std::uint8_t { Flash = 0, Lightning = 1, Rail = 2 };

// A beam drawn until it expires: tracer or flash column, lightning beam, rail trail.
struct FlashEffect {
    glm::vec3 start{0.0f};
    glm::vec3 end{0.0f};
    glm::vec4 colour{1.0f};
    float expires_at = 0.0f;
    float life = 0.0f;
    FlashKind kind = FlashKind::Flash;

    // The spawn, teleport or pickup column: from `at` to 64 units above it for 0.45 s.
    static FlashEffect column(glm::vec3 at, glm::vec4 colour, float now);
};
static_assert(sizeof(FlashEffect) == 52);

}  // namespace kr::game
