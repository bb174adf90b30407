#pragma once
// The full snapshot (tag 2): what one client sees of the world after a server step. Its
// records (players, projectiles, pickups, events, names) are shared with SnapshotDelta.
// Decoders refuse what a valid server never sends: non-finite reals and player slots past 63.
// Every failure names the record and the fault ("PlayerState: tronqué"), with no partial result.
//
//   KR_TRY(auto bytes, snapshot.encode());
//   KR_TRY(auto back, Snapshot::decode(bytes));
//
// Wire: tag u8, server_time u32, command ack u32, slot u8, u16 count + 69-byte players, u16
// count + 30-byte entities, u16 count + 3-byte pickups, the event block, then an optional u8
// count + 17-byte name entries.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "net/wire.hpp"

namespace kr::net {

using Vec3 = std::array<float, 3>;

inline constexpr std::size_t kMaxSlots = 64;  // player slots 0 to 63

// One player, human or server bot.
struct PlayerState {
    static constexpr std::size_t kWireSize = 69;
    static constexpr std::uint8_t kFlagOnGround = 1u << 0;
    static constexpr std::uint8_t kFlagCrouched = 1u << 1;
    static constexpr std::uint8_t kFlagDead = 1u << 2;
    static constexpr std::uint8_t kFlagBot = 1u << 3;
    static constexpr std::uint8_t kFlagFiring = 1u << 4;  // attack pressed within 0.25 s
    static constexpr std::uint8_t kFlagSpectator = 1u << 5;

    Vec3 origin{};
    Vec3 velocity{};
    Vec3 angles{};                        // pitch, yaw, roll in degrees
    std::array<std::int16_t, 10> ammo{};  // by weapon number; index 0 belongs to no weapon
    std::int16_t health = 0;
    std::int16_t armor = 0;
    std::int16_t frags = 0;
    std::int16_t deaths = 0;
    std::uint8_t slot = 0;
    std::uint8_t flags = 0;
    std::uint8_t weapon = 0;    // weapon number
    std::uint8_t powerups = 0;  // powerup_bit of each active powerup
    std::uint8_t team = 0;      // 0 none, 1 red, 2 blue

    void encode(std::vector<std::uint8_t>& out) const;
    // Reals compare as numbers: -0 equals 0, NaN equals nothing.
    bool operator==(const PlayerState&) const = default;
};

// One moving projectile.
struct EntityState {
    static constexpr std::size_t kWireSize = 30;
    static constexpr std::uint8_t kKindRocket = 1;
    static constexpr std::uint8_t kKindPlasma = 2;
    static constexpr std::uint8_t kKindGrenade = 3;
    static constexpr std::uint8_t kKindUnused = 4;  // read, never produced, drawn as nothing
    static constexpr std::uint8_t kKindBfg = 5;

    std::uint32_t id = 0;  // never 0
    Vec3 origin{};
    Vec3 velocity{};
    std::uint8_t owner = 0;  // slot of the shooter, as sent
    std::uint8_t kind = kKindRocket;

    void encode(std::vector<std::uint8_t>& out) const;
    bool operator==(const EntityState&) const = default;
};

// One pickup of the level: state 0 is taken, any other state present.
struct PickupState {
    static constexpr std::size_t kWireSize = 3;

    std::uint16_t id = 0;  // index of the map entity that placed it
    std::uint8_t state = 0;

    void encode(std::vector<std::uint8_t>& out) const;
    bool operator==(const PickupState&) const = default;
};

// One player's name: 16 bytes cut and zero-padded (fixed_name_to_string reads it).
struct PlayerInfo {
    static constexpr std::size_t kWireSize = 17;
    static constexpr std::size_t kNameSize = 16;

    std::array<std::uint8_t, kNameSize> name{};
    std::uint8_t slot = 0;

    void encode(std::vector<std::uint8_t>& out) const;
    bool operator==(const PlayerInfo&) const = default;
};

enum class ExplosionKind : std::uint8_t { Rocket = 1, Plasma = 2, Grenade = 3, Bfg = 4 };

// Game events of one step, in wire-tag order (tag = variant index + 1).
namespace server_event {
struct Explosion {
    Vec3 position{};
    ExplosionKind kind = ExplosionKind::Rocket;
    bool operator==(const Explosion&) const = default;
};
struct PlayerKilled {
    std::uint8_t victim = 0;
    std::uint8_t killer = 0;
    std::uint8_t weapon = 0;  // weapon number; anything else is the world
    bool operator==(const PlayerKilled&) const = default;
};
struct RailTrail {
    Vec3 start{};
    Vec3 end{};
    std::uint8_t shooter = 0;
    bool operator==(const RailTrail&) const = default;
};
struct MatchEnded {
    static constexpr std::uint8_t kDraw = 0xFF;
    static constexpr std::uint8_t kRedTeam = 0xFE;
    static constexpr std::uint8_t kBlueTeam = 0xFD;
    std::uint8_t winner = 0;  // a slot, or one of the above
    bool operator==(const MatchEnded&) const = default;
};
struct NewMatch {
    bool operator==(const NewMatch&) const = default;
};
struct LightningBeam {
    Vec3 start{};
    Vec3 end{};
    std::uint8_t shooter = 0;
    bool operator==(const LightningBeam&) const = default;
};
struct Sound {
    std::uint8_t sound = 0;  // 1 health, 2 armour, 3 ammunition, 4 powerup pickup
    Vec3 position{};
    bool operator==(const Sound&) const = default;
};
struct Chat {
    static constexpr std::size_t kTextSize = 96;
    std::uint8_t sender = 0;
    std::array<std::uint8_t, kTextSize> text{};  // cut and zero-padded; fixed_name_to_string reads it
    bool operator==(const Chat&) const = default;
};
}  // namespace server_event
using ServerEvent = std::variant<server_event::Explosion, server_event::PlayerKilled, server_event::RailTrail,
                                 server_event::MatchEnded, server_event::NewMatch,
                                 server_event::LightningBeam, server_event::Sound, server_event::Chat>;

inline constexpr std::size_t kMaxEvents = 64;

// Bytes of one event in an event block: its tag and payload.
std::size_t event_wire_size(const ServerEvent& event);

// Puts `earlier` before the snapshot's own events and keeps the newest `keep`: a frame that
// shows only the newest of several states still plays every event, in order.
void prepend_events(std::vector<ServerEvent> earlier, std::vector<ServerEvent>& events, std::size_t keep);

struct Snapshot {
    static constexpr std::uint8_t kTag = 2;
    static constexpr std::size_t kHeaderSize = 12;  // through the player count
    static constexpr std::size_t kMaxPlayers = 64;
    static constexpr std::size_t kMaxEntities = 256;
    static constexpr std::size_t kMaxPickups = 65535;
    static constexpr std::size_t kMaxPlayersInfo = 64;

    std::vector<PlayerState> players;
    std::vector<EntityState> entities;
    std::vector<PickupState> pickups;  // the taken ones
    std::vector<ServerEvent> events;
    std::vector<PlayerInfo> players_info;
    std::uint32_t server_time = 0;  // milliseconds of the server clock
    std::uint32_t command_ack = 0;  // seq of the receiver's last applied UserCmd
    std::uint8_t slot = 0;          // the receiver's own slot

    // Errors, in this order: "Snapshot: trop de joueurs ({} > {})", "Snapshot: trop d'entités
    // ({} > {})", "Snapshot: trop de pickups ({} > {})", "events: trop ({} > {})", "Snapshot:
    // trop de players_info".
    Result<std::vector<std::uint8_t>> encode() const;
    // Bytes after the last name entry are ignored; a message that ends after the event block
    // has no names.
    static Result<Snapshot> decode(std::span<const std::uint8_t> message);
    // The length encode gives when it succeeds.
    std::size_t wire_size() const;

    bool operator==(const Snapshot&) const = default;
};

// The record readers advance the cursor; each refuses a short record ("{record}: tronqué"),
// non-finite reals ("{record}: valeur non finie") and, for players and names, a slot past 63
// ("PlayerState: slot {} > 63").
Result<PlayerState> read_player_state(ByteCursor& in);
Result<EntityState> read_entity_state(ByteCursor& in);  // also "EntityState: kind {} inconnu"
Result<PickupState> read_pickup_state(ByteCursor& in);
Result<PlayerInfo> read_player_info(ByteCursor& in);

// The event block: a count byte (at most 64), then each event's tag and payload. Nothing is
// appended on failure.
Result<void> write_events(std::vector<std::uint8_t>& out, std::span<const ServerEvent> events);
Result<std::vector<ServerEvent>> read_events(ByteCursor& in);

// A fixed text field (names, chat) as text: the bytes up to the first zero byte, with each
// maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string fixed_name_to_string(std::span<const std::uint8_t> field);

// The other way: the text's first N bytes (a cut may split a character), zero-padded.
template <std::size_t N>
std::array<std::uint8_t, N> fixed_field(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(text.begin(), std::min(N, text.size()), out.begin());
    return out;
}

}  // namespace kr::net
