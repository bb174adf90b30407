// The listen server's construction, its tick order, and the match bookkeeping every step shares:
// bot slots, new matches, damage, the end of an entry, the event queue.
#include "engine/net/server.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "common/log.hpp"
#include "common/numeric.hpp"
#include "game/bot_driver.hpp"
#include "net/endpoint.hpp"

namespace kr::engine {

namespace {

constexpr const char* kTarget = "kr::net::server";
constexpr glm::vec3 kRedFlagHome{-512.0f, 0.0f, 64.0f};
constexpr glm::vec3 kBlueFlagHome{512.0f, 0.0f, 64.0f};
constexpr auto kSpawnProtection = std::chrono::milliseconds(500);
constexpr std::size_t kMachinegun = 2;
constexpr std::int16_t kStartAmmo = 100;

// The fields not set here keep their defaults, neither carried nor dropped, so assigning the
// result also resets a flag in play.
CtfFlag flag_at(glm::vec3 home) {
    CtfFlag flag;
    flag.home = home;
    flag.position = home;
    return flag;
}

std::array<std::int16_t, 10> start_ammo() {
    std::array<std::int16_t, 10> ammo{};
    ammo[kMachinegun] = kStartAmmo;
    return ammo;
}

bool is_chat(const net::ServerEvent& event) { return std::holds_alternative<net::server_event::Chat>(event); }

// The sum is made in int and then clamped: 32767 plus 1 stays 32767 instead of wrapping to a
// negative score.
std::int16_t saturating_add(std::int16_t value, int delta) {
    return common::saturating_int_cast<std::int16_t>(static_cast<int>(value) + delta);
}

}  // namespace

// Both times start at now, so the silence of a new entry is counted from its creation. Address,
// generation and, for a bot, its state are left to the caller.
ServerClient fresh_server_client(std::string name, std::uint8_t slot, ServerTime now) {
    ServerClient client;
    client.name = std::move(name);
    client.move_state.stand_at(glm::vec3(0.0f), glm::vec3(0.0f));
    client.last_packet = now;
    client.ammo = start_ammo();
    client.slot = slot;
    client.next_chat = now;
    return client;
}

Result<std::unique_ptr<ServerState>> ServerState::create(const net::SocketAddress& bind,
                                                         std::uint8_t max_clients, GameType game_type,
                                                         bool friendly_fire, ServerOptions options) {
    auto io = net::NetIo::start(bind);
    if (!io) {
        KR_WARN("kr::net", "net: bind serveur {} a échoué ({}), fallback solo", bind, io.error());
        return io.error();
    }
    return std::make_unique<ServerState>(std::move(io).value(), max_clients, game_type, friendly_fire,
                                         std::move(options));
}

// Members are initialised in the order the class declares them: io has to precede local_addr,
// which asks it for the address, and options is moved from only at the end, after handshake,
// clients and clock_ have read it. The cap of 64 on max_clients matches the 64 bits of slot_mask;
// a request for 200 becomes 64.
ServerState::ServerState(std::unique_ptr<net::DatagramPort> port, std::uint8_t requested_max, GameType type,
                         bool ff, ServerOptions options)
    : io(std::move(port)),
      local_addr(io->local_addr()),
      handshake(options.clock, options.reply_limits, options.random),
      clients(0, ClientKeyHash{net::internal::AddressHash{net::internal::random_hash_key(options.random)}}),
      friendly_fire(ff),
      game_type(type),
      max_clients(std::min<std::uint8_t>(requested_max, kMaxSlots)),
      clock_(options.clock),
      options_(std::move(options)) {
    KR_INFO("kr::net", "net: serveur prêt, accepte jusqu'à {} clients sur {} ({}, ff={})", max_clients,
            local_addr, to_string(game_type), friendly_fire);
    started_at = clock_();
    match_started_at = started_at;
    red_flag = flag_at(kRedFlagHome);
    blue_flag = flag_at(kBlueFlagHome);
    clients.reserve(kMaxSlots);
}

std::uint32_t ServerState::server_time() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - started_at).count();
    // Clamped at the 32-bit maximum, reached after about 49.7 days, so the time never wraps back
    // to 0.
    return common::saturating_int_cast<std::uint32_t>(ms);
}

// The negated comparison below also catches NaN, which fails every ordering test: it becomes 0
// like a negative step, and can't spread into the budgets.
void ServerState::tick(float dt, const game::World* world) {
    // Frames last at most 0.1 s; a longer step counts as one second, so the steps stay bounded.
    if (!(dt >= 0.0f)) dt = 0.0f;
    dt = std::min(dt, 1.0f);
    // 1. Command budgets, and what each client may send this tick.
    for (auto& [key, client] : clients) {
        // A step of 0.016 s adds 17.6 ms, a tenth more than real time, which leaves room for
        // jitter; the cap limits what an idle client can save up.
        client.cmd_budget_ms = std::min(client.cmd_budget_ms + kBudgetPerSecond * dt, kBudgetCapMs);
        client.packets_this_tick = 0;
        client.commands_this_tick = 0;
    }
    // 2-3.
    intake(world);
    // After intake, so that a packet already waiting this tick is taken in before its sender is
    // judged silent.
    timeouts();
    // 4. With a world: server bots, projectiles and their explosions, then the one-time pickup
    // load. Without one, projectiles fly free.
    if (world != nullptr) {
        simulate(dt, *world);
        load_pickups(*world);
    } else {
        free_flight(dt);
    }
    // 5-8.
    respawns(world);
    pickup_step();
    if (game_type == GameType::CaptureTheFlag) ctf_step();
    match_flow();
    // 9.
    snapshot_steps(dt);
}

std::optional<std::uint8_t> ServerState::free_slot() const {
    for (std::uint8_t slot = 0; slot < max_clients; ++slot) {
        // Takes the lowest clear bit: with slots 0, 1 and 3 held, the answer is 2. The constant
        // must be 64 bits wide, as shifting an int by 32 or more is undefined.
        if ((slot_mask & (1ull << slot)) == 0) return slot;
    }
    return std::nullopt;
}

// The table is keyed by address, so this is a scan. The pointer survives insertions, but not the
// removal of its entry.
ServerClient* ServerState::find_slot(std::uint8_t slot) {
    for (auto& [key, client] : clients) {
        if (client.slot == slot) return &client;
    }
    return nullptr;
}

std::optional<std::uint8_t> ServerState::add_bot(std::string name, std::uint8_t tier) {
    const auto slot = free_slot();
    if (!slot) return std::nullopt;
    slot_mask |= 1ull << *slot;
    const net::SocketAddress address(asio::ip::address_v4::loopback(),
                                     static_cast<std::uint16_t>(kBotPortBase + *slot));
    auto state = std::make_unique<bot::BotState>();
    // A copy, because the log line and the table entry still need the name; it is moved from only
    // for the entry.
    state->name = name;
    state->skill = tier;
    KR_INFO(kTarget, "net/server: bot '{}' (slot {}, skill {}) ajouté", name, *slot, game::tier_of(tier));
    ServerClient client = fresh_server_client(std::move(name), *slot, clock_());
    client.address = address;
    client.bot = std::move(state);
    client.generation = next_generation++;
    clients.emplace(ClientKey{address, true}, std::move(client));
    return slot;
}

void ServerState::new_match() {
    KR_INFO(kTarget, "net/server: nouveau match");
    const auto now = clock_();
    match_started_at = now;
    match_over = false;
    next_match_at.reset();
    for (auto& [key, client] : clients) {
        client.health = 100;
        client.armor = 0;
        client.frags = 0;
        client.deaths = 0;
        client.protected_until = now + kSpawnProtection;
        // Cleared together with the health reset, so that no entry is both alive and marked as
        // dead.
        client.died_at.reset();
        client.powerup_until = {};
        client.powerups = 0;
        client.regen_acc = 0.0f;
        client.ammo = start_ammo();
    }
    for (ServerPickup& pickup : pickups) {
        pickup.available = true;
        pickup.respawn_at.reset();
    }
    // Rebuilt from the flag's own home rather than the constants, so a home changed since
    // construction is kept.
    red_flag = flag_at(red_flag.home);
    blue_flag = flag_at(blue_flag.home);
    red_captures = 0;
    blue_captures = 0;
    queue_event(net::server_event::NewMatch{});
}

// An attacker slot without an entry still hurts the victim; only the frag is skipped. Attacker
// equal to victim is self-damage, which team protection lets through and which costs a frag when
// it kills.
void ServerState::apply_damage(std::uint8_t victim_slot, std::uint8_t attacker_slot, std::int32_t damage,
                               std::uint8_t cause) {
    ServerClient* victim = find_slot(victim_slot);
    if (victim == nullptr) return;
    ServerClient* attacker = find_slot(attacker_slot);
    // Read before the subtraction: the kill event is queued only when health crosses from above 0
    // to 0 or below, so hits on a corpse announce nothing.
    const bool alive_before = victim->health > 0;
    const auto now = clock_();
    // Team 0 means no team, so two players without one are not protected from each other.
    const bool team_protected = attacker_slot != victim_slot && game_type == GameType::TeamDeathmatch &&
                                !friendly_fire && attacker != nullptr && attacker->team != 0 &&
                                attacker->team == victim->team;
    const bool ignored = team_protected || damage < 1 || victim->health <= 0 || victim->spectator ||
                         (victim->protected_until && *victim->protected_until > now);
    if (!ignored) {
        // Computed in 64 bits and clamped to 16: 30 health less 50 gives -20, and a huge damage
        // stops at -32768 instead of wrapping to a positive health.
        victim->health =
            common::saturating_int_cast<std::int16_t>(static_cast<std::int64_t>(victim->health) - damage);
        if (victim->health <= 0) {
            victim->deaths = saturating_add(victim->deaths, 1);
            victim->died_at = now;
            KR_DEBUG(kTarget, "net/server: slot {} tué par {} (dmg={})", victim_slot, attacker_slot, damage);
            if (attacker_slot == victim_slot) {
                victim->frags = saturating_add(victim->frags, -1);
            } else if (attacker != nullptr) {
                attacker->frags = saturating_add(attacker->frags, 1);
            }
        }
    }
    if (alive_before && victim->health <= 0) {
        queue_event(net::server_event::PlayerKilled{victim_slot, attacker_slot, cause});
    }
}

bool ServerState::kick(std::uint8_t slot) {
    for (auto it = clients.begin(); it != clients.end(); ++it) {
        if (it->second.slot != slot) continue;
        KR_INFO(kTarget, "net/server: kick slot {} ({}) addr={}", slot, it->second.name, it->second.address);
        // Invalidates the iterator, so the loop must end here; the log line above reads the entry
        // while it still exists.
        remove_entry(it);
        return true;
    }
    return false;
}

void ServerState::remove_entry(ClientTable::iterator it) {
    // Copied out because the projectile filter needs it by value; the entry itself is erased last,
    // since the steps before still read its key.
    const std::uint8_t slot = it->second.slot;
    slot_mask &= ~(1ull << slot);
    // A bot's made-up address may be a real client's: its challenge is not the bot's to drop.
    if (!it->first.bot) handshake.forget(it->first.address);
    // A newcomer in the slot would inherit them.
    std::erase_if(projectiles, [slot](const ServerProjectile& p) { return p.owner == slot; });
    clients.erase(it);
}

void ServerState::queue_event(net::ServerEvent event) {
    if (pending_events.size() >= kMaxPendingEvents) {
        if (is_chat(event)) {
            KR_DEBUG_LIMITED(kTarget, "net/server: file d'événements pleine, chat ignoré");
            return;
        }
        // Events are appended at the back, so the first chat line found is the oldest. One removal
        // from a full queue leaves 255, and the push below brings it back to 256.
        const auto chat = std::find_if(pending_events.begin(), pending_events.end(), is_chat);
        if (chat != pending_events.end()) {
            pending_events.erase(chat);
        } else {
            KR_WARN_LIMITED(kTarget, "net/server: file d'événements pleine, le plus ancien est perdu");
            pending_events.pop_front();
        }
    }
    pending_events.push_back(std::move(event));
}

void ServerState::send(const net::SocketAddress& to, std::vector<std::uint8_t> bytes) {
    io->send(to, std::move(bytes));
    // Counts datagrams handed to the port, whether or not they arrive.
    ++datagrams_sent;
}

}  // namespace kr::engine
