#pragma once
// The listen server: the server variant of the App's network mode. It owns the UDP endpoint, the
// client table (remote players and server bots, one slot each) and everything the server
// simulates. The frame calls tick once a frame with the frame time and the loaded BSP world:
//   1 command budgets, 2 intake (handshake, admission, chat, getinfo, client packets applied),
//   3 timeouts, 4-8 the simulation (bots, projectiles, pickups, respawns, flags, the match),
//   9 snapshot steps every 0.05 s of frame time.
//
//   KR_TRY(auto server, ServerState::create(bind, max_clients, game_type, friendly_fire));
//   server->add_bot("bot01", 2);
//   server->tick(dt, world ? &*world : nullptr);
//
// Outside traffic is bounded everywhere: datagrams per tick, packets and commands per client and
// tick, chat lines per client, the event queue, entries per IP, the size of every snapshot.
// Server bots live in a key space of their own: no datagram reaches them.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "bot/bot.hpp"
#include "common/result.hpp"
#include "engine/app/start_options.hpp"
#include "game/items.hpp"
#include "game/movement.hpp"
#include "game/world.hpp"
#include "net/channel.hpp"
#include "net/client_packet.hpp"
#include "net/clock.hpp"
#include "net/handshake.hpp"
#include "net/internal/keyed_hash.hpp"
#include "net/port.hpp"
#include "net/random.hpp"
#include "net/reply_limiter.hpp"
#include "net/snapshot.hpp"

namespace kr::engine {

using ServerTime = std::chrono::steady_clock::time_point;

// One projectile in flight.
struct ServerProjectile {
    ServerTime expiry{};
    std::uint32_t id = 0;
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    float gravity = 0.0f;  // units/s², 0 for none
    std::uint8_t kind = net::EntityState::kKindRocket;
    std::uint8_t owner = 0;  // slot
};

// A living player as projectiles and bots see it: its slot and its centre, 24 above its origin.
struct ServerTarget {
    std::uint8_t slot = 0;
    glm::vec3 centre{0.0f};
};

// A health or armour pickup of the map.
struct ServerPickup {
    std::optional<ServerTime> respawn_at;  // while taken
    glm::vec3 origin{0.0f};
    std::uint16_t id = 0;  // index of the map entity that placed it
    bool available = true;
    game::ItemKind kind = game::ItemKind::HealthMed;
};

struct CtfFlag {
    std::optional<ServerTime> dropped_at;
    glm::vec3 home{0.0f};
    glm::vec3 position{0.0f};
    bool carried = false;
    std::uint8_t carrier = 0;  // slot, while carried
    // The carrier entry's generation: a newcomer in a departed carrier's slot does not hold it.
    std::uint64_t carrier_generation = 0;
};

// One instant-hit shot of an applied command, resolved once the packet's commands are done.
struct HitscanShot {
    static constexpr std::uint8_t kNoBeam = 0;
    static constexpr std::uint8_t kRailTrail = 1;
    static constexpr std::uint8_t kLightningBeam = 2;

    glm::vec3 origin{0.0f};
    glm::vec3 direction{0.0f};  // unit length, or zero
    std::uint32_t damage = 0;
    float range = 0.0f;
    std::uint32_t time = 0;  // the shooter's acknowledged snapshot time
    std::uint8_t shooter = 0;
    std::uint8_t weapon = 0;
    std::uint8_t beam = kNoBeam;
};

struct ViewAxes {
    glm::vec3 forward;
    glm::vec3 right;
    glm::vec3 up;
};

// Where an entry was at one snapshot step (for lag-compensated hits).
struct HistorySample {
    std::uint32_t server_time = 0;
    glm::vec3 position{0.0f};
    glm::vec3 velocity{0.0f};
    glm::vec3 angles{0.0f};
    std::uint8_t crouched = 0;
};

// A client table key. Remote players are keyed by their address; server bots by their made-up
// address with `bot` set, which no datagram lookup ever asks for.
struct ClientKey {
    net::SocketAddress address;
    bool bot = false;

    bool operator==(const ClientKey&) const = default;
};

struct ClientKeyHash {
    net::internal::AddressHash address;
    std::size_t operator()(const ClientKey& key) const {
        return address(key.address) ^ (key.bot ? 0x9E37u : 0u);
    }
};

// One remote player or server bot.
struct ServerClient {
    static constexpr std::size_t kHistorySize = 30;

    std::string name;
    std::deque<HistorySample> history;  // oldest first, at most kHistorySize
    game::MoveState move_state;
    ServerTime last_packet{};  // of the last valid client packet; creation until one arrives
    std::optional<ServerTime> last_attack;
    std::optional<ServerTime> next_projectile_fire;
    std::optional<ServerTime> next_hitscan_fire;
    std::optional<ServerTime> died_at;
    std::optional<ServerTime> protected_until;
    std::array<std::optional<ServerTime>, 8> powerup_until{};
    net::SocketAddress address;  // for a bot its made-up 127.0.0.1:5000+slot, shown in logs
    net::NetChannel channel{net::NetChannel::Fragments::Refuse};
    std::unique_ptr<bot::BotState> bot;  // server bots only
    std::uint32_t last_cmd_seq = 0;
    std::uint32_t snapshot_ack = 0;
    std::uint32_t deltas_since_full = 0xFFFFFFFF;
    float cmd_budget_ms = 1100.0f;
    float regen_acc = 0.0f;
    std::array<std::int16_t, 10> ammo{};  // by weapon number
    std::uint32_t bot_cmd_seq = 1;
    float bot_ms_remainder = 0.0f;  // the fraction of a millisecond a bot's last command left out
    std::int16_t health = 100;
    std::int16_t armor = 0;
    std::int16_t frags = 0;
    std::int16_t deaths = 0;
    bool spectator = false;
    std::uint8_t slot = 0;
    std::uint8_t weapon = 2;
    std::uint8_t powerups = 0;
    std::uint8_t team = 0;  // 0 none, 1 red, 2 blue
    // Given at creation from the server's counter: tells apart entries that held one slot.
    std::uint64_t generation = 0;

    // The full snapshot this client was last sent, without its events: what its deltas are
    // told against.
    std::optional<net::Snapshot> baseline;
    // Chat token bucket, kept as the time its next line is due.
    ServerTime next_chat{};
    // Server times of the last kSentTimes snapshots sent to this client, oldest first: the only
    // times its shots may rewind to, never back past the last one used.
    static constexpr std::size_t kSentTimes = 32;
    std::deque<std::uint32_t> sent_times;
    std::uint32_t last_rewind_time = 0;
    // What this tick has taken of the client so far.
    std::uint32_t packets_this_tick = 0;
    std::uint32_t commands_this_tick = 0;
};

using ClientTable = std::unordered_map<ClientKey, ServerClient, ClientKeyHash>;

// What tests and tools change; the defaults are the game's.
struct ServerOptions {
    net::Clock clock = net::monotonic_now;
    net::ReplyLimits reply_limits = {};
    net::RandomSource random = net::system_random;
    // Entries one IP may hold at a time; loopback addresses are exempt.
    std::size_t max_entries_per_ip = 4;
};

class ServerState {
public:
    static constexpr std::size_t kMaxSlots = 64;
    static constexpr std::size_t kMaxDatagramsPerTick = 4096;
    static constexpr std::uint32_t kMaxPacketsPerTick = 8;    // per client
    static constexpr std::uint32_t kMaxCommandsPerTick = 32;  // per client
    static constexpr float kBudgetCapMs = 1100.0f;
    static constexpr float kBudgetPerSecond = 1100.0f;
    static constexpr float kTimeoutSeconds = 30.0f;
    static constexpr float kSnapshotStep = 0.05f;
    static constexpr std::uint32_t kDeltasPerFull = 20;
    static constexpr std::size_t kMaxPendingEvents = 256;
    static constexpr std::size_t kMaxMessage = 16384;
    static constexpr std::size_t kNameBytes = 32;
    static constexpr std::size_t kEchoBytes = 64;
    static constexpr std::size_t kChatBurst = 4;
    static constexpr std::chrono::seconds kChatInterval{1};
    static constexpr std::uint16_t kBotPortBase = 5000;

    // Binds the endpoint; on failure warns "net: bind serveur {} a échoué ({}), fallback solo"
    // and returns the endpoint's error.
    static Result<std::unique_ptr<ServerState>> create(const net::SocketAddress& bind,
                                                       std::uint8_t max_clients, GameType game_type,
                                                       bool friendly_fire, ServerOptions options = {});
    // A server on a port already bound (a NetIo, or a test's fake port). Logs that it is ready.
    ServerState(std::unique_ptr<net::DatagramPort> port, std::uint8_t max_clients, GameType game_type,
                bool friendly_fire, ServerOptions options = {});
    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;

    // One frame of the server; `dt` is the frame's clamped duration in seconds.
    void tick(float dt, const game::World* world);

    // One client packet of the entry under `key`: the acknowledgement stored, then every new
    // command applied in order within the entry's command time, the view turned at a limited
    // rate, the move checked for plausibility. Nothing moves without a collision world.
    void apply_user_cmds(const ClientKey& key, net::ClientPacket packet,
                         const collision::CollisionWorld* world);

    // A server bot in the lowest free slot; none when every slot is taken. `tier` is the Tier's
    // value (0..4).
    std::optional<std::uint8_t> add_bot(std::string name, std::uint8_t tier);
    // Scores, health, ammunition, pickups and flags back to a match's start; positions stay.
    void new_match();
    // `cause` is the weapon number. Team and spawn protection, death, frags, the kill event.
    void apply_damage(std::uint8_t victim, std::uint8_t attacker, std::int32_t damage, std::uint8_t cause);
    // Removes the entry of that slot, with its slot bit, challenge and projectiles; false when
    // no entry has it.
    bool kick(std::uint8_t slot);

    // Queues an event for the next snapshot step. At most kMaxPendingEvents wait: a chat line
    // finding the queue full is dropped; a game event makes room by dropping the oldest chat
    // line, else the oldest event.
    void queue_event(net::ServerEvent event);

    // Ends the running match with a winner code (a slot, or MatchEnded's draw and team codes):
    // the log line, the 15 s pause and the event.
    void server_end_match(std::uint8_t winner);

    // Milliseconds since the server was built.
    std::uint32_t server_time() const;
    ServerClient* find_slot(std::uint8_t slot);

    std::unique_ptr<net::DatagramPort> io;
    std::vector<ServerProjectile> projectiles;
    std::deque<net::ServerEvent> pending_events;
    std::vector<ServerPickup> pickups;
    ServerTime started_at;
    ServerTime match_started_at;
    CtfFlag red_flag;
    CtfFlag blue_flag;
    std::optional<ServerTime> next_match_at;
    net::SocketAddress local_addr;
    net::ServerHandshake handshake;
    ClientTable clients;
    std::uint64_t slot_mask = 0;
    std::uint64_t datagrams_received = 0;
    std::uint64_t datagrams_sent = 0;
    float snapshot_acc = 0.0f;
    std::uint32_t red_captures = 0;
    std::uint32_t blue_captures = 0;
    std::uint32_t next_projectile_id = 1;
    std::uint64_t next_generation = 1;
    bool match_over = false;
    std::uint8_t winner = 0;
    bool friendly_fire = true;
    bool pickups_loaded = false;
    GameType game_type = GameType::FreeForAll;
    std::uint8_t max_clients = 8;

private:
    // Intake.
    void intake(const game::World* world);
    void handle_oob(const net::Datagram& datagram, const game::World* world);
    void handle_channel(const net::Datagram& datagram, const game::World* world);
    bool admit(const net::SocketAddress& sender, std::span<const std::uint8_t> payload,
               const game::World* world);
    void handle_say(const net::SocketAddress& sender, std::span<const std::uint8_t> payload);
    void answer_getinfo(const net::SocketAddress& sender, std::span<const std::uint8_t> payload);
    std::optional<std::uint8_t> free_slot() const;
    std::size_t entries_of_ip(const asio::ip::address& ip) const;
    void timeouts();
    void remove_entry(ClientTable::iterator it);
    void send(const net::SocketAddress& to, std::vector<std::uint8_t> bytes);

    // Command application and weapons.
    void fire_server_weapon(ServerClient& client, std::uint8_t weapon, std::uint32_t seq,
                            std::vector<HitscanShot>& shots, std::vector<ServerProjectile>& fired);
    void hand_off_projectiles(std::vector<ServerProjectile>& fired);
    bool honour_rewind(ServerClient& shooter, std::uint32_t time);
    void resolve_hitscan_shots(std::uint8_t shooter, const std::vector<HitscanShot>& shots,
                               const collision::CollisionWorld* world);
    void move_player(ServerClient& client, const net::UserCmd& cmd, float dt, std::uint32_t dt_ms,
                     const collision::CollisionWorld& world);

    // The simulation with a world: bots, then projectiles against the players alive before them,
    // with their explosions. Without one, projectiles fly free.
    void simulate(float dt, const game::World& world);
    void drive_bots(float dt, const game::World& world);
    void fly_projectiles(float dt, const collision::CollisionWorld& world,
                         const std::vector<ServerTarget>& players);
    void explode(const ServerProjectile& blast);
    void free_flight(float dt);

    // Match rules.
    void load_pickups(const game::World& world);
    void respawns(const game::World* world);
    void pickup_step();
    bool carrier_present(const CtfFlag& flag);
    void ctf_step();
    void match_flow();

    // Snapshot steps.
    void snapshot_steps(float dt);
    void snapshot_step();
    std::vector<net::ServerEvent> take_step_events();
    void send_snapshot(ServerClient& client, const net::Snapshot& step,
                       const std::vector<net::ServerEvent>& events);

    net::Clock clock_;
    ServerOptions options_;
};

// A new entry's values: full health, the machine gun with 100 rounds, a fresh channel.
ServerClient fresh_server_client(std::string name, std::uint8_t slot, ServerTime now);

// The spawn point a dead entry returns to among `spawns` (> 0) points: (slot × 0x9E3779B97F4A7C15
// XOR deaths × 0xBF58476D1CE4E5B9) mod spawns, in wrapping 64-bit arithmetic.
std::size_t respawn_spawn_index(std::uint8_t slot, std::int16_t deaths, std::size_t spawns);

// What a "connect" payload says of the player: the text after its first space, trimmed and
// unquoted, read for "\name\", "\spectator\" and "\team\". The name is cut to 32 bytes (on a
// character boundary) with its controls replaced by "?"; an empty name is "Player{slot}".
struct UserInfo {
    std::string name;
    bool spectator = false;
    std::uint8_t team = 0;
};
UserInfo read_userinfo(std::span<const std::uint8_t> connect_payload, std::uint8_t slot);

// The splash damage of an explosion of projectile `kind` on a centre `distance` away: the kind's
// damage falling to 0 at its radius, rounded, plus its direct-hit bonus within 24 units; 0 beyond.
float splash_damage(std::uint8_t kind, float distance);

// Forward, right and up of a view (pitch, yaw, roll in degrees); the muzzle of a body, 18 ahead of
// its eye (24 above its origin), 4 to the right and 6 down; the direction of shotgun pellet
// `pellet` of the command `seq` from `slot`, the same every time.
ViewAxes server_view_axes(glm::vec3 angles);
glm::vec3 muzzle_of(const game::MoveState& state);
glm::vec3 pellet_direction(const ViewAxes& axes, std::uint32_t seq, int pellet, std::uint8_t slot);

// Controls (C0, DEL, C1) as "?", cut to `max` bytes on a character boundary: received names and
// chat reach logs, scoreboards and the HUD.
std::string clean_name(std::string_view text, std::size_t max);

// One spectator command: the view taken as commanded, a flight at 640 u/s along the view and
// the jump and crouch keys, no collision.
void spectator_flight(game::MoveState& state, const net::UserCmd& cmd, float dt);
// One player command on an arena map: the view turned toward the commanded one at the server's
// rate, then one movement step with the default parameters. The client's replay of its
// unacknowledged commands runs the same, so both land on the same bits.
void command_move(game::MoveState& state, const net::UserCmd& cmd, float dt,
                  const collision::CollisionWorld& world);

}  // namespace kr::engine
