// The listen server's game rules beyond movement and weapons, each a step of the tick: the map's
// health and armour pickups, respawns, the two flags of capture the flag and the match flow.
#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include <glm/geometric.hpp>

#include "common/log.hpp"
#include "engine/match/rules.hpp"
#include "engine/net/server.hpp"

namespace kr::engine {

namespace {

constexpr const char* kTarget = "kr::net::server";
// A squared distance, 30 units times 30, so that the check can compare a dot product without a
// square root.
constexpr float kPickupReachSq = 900.0f;
constexpr auto kRespawnDelay = std::chrono::milliseconds(1500);
constexpr auto kRespawnProtection = std::chrono::milliseconds(500);
// A plain distance, unlike the pickup reach above, and compared as such.
constexpr float kFlagReach = 48.0f;
constexpr float kCarriedFlagHeight = 32.0f;
constexpr float kFlagReturnSeconds = 30.0f;
constexpr std::int16_t kMatchFragLimit = 20;
constexpr float kTimeLimitSeconds = 300.0f;
constexpr std::uint32_t kCaptureLimit = 5;
constexpr auto kMatchPause = std::chrono::seconds(15);
constexpr std::size_t kMachinegun = 2;

// One row serves two lookups: load_pickups finds it by class name when the map is read, and
// pickup_step finds it by kind when an item is taken.
struct PickupRule {
    std::string_view class_name;
    game::ItemKind kind;
    std::chrono::seconds respawn;
    std::uint8_t sound;
};

// The position of "item_health" matters: rule_of falls back on row 1. A kind should appear in one
// row only, because the search stops at the first match.
constexpr std::array<PickupRule, 7> kPickupRules{{
    {"item_health_small", game::ItemKind::HealthSmall, std::chrono::seconds(30), 1},
    {"item_health", game::ItemKind::HealthMed, std::chrono::seconds(30), 1},
    {"item_health_large", game::ItemKind::HealthLarge, std::chrono::seconds(30), 1},
    {"item_health_mega", game::ItemKind::HealthMega, std::chrono::seconds(35), 1},
    {"item_armor_shard", game::ItemKind::ArmorShard, std::chrono::seconds(30), 2},
    {"item_armor_combat", game::ItemKind::ArmorCombat, std::chrono::seconds(30), 2},
    {"item_armor_body", game::ItemKind::ArmorBody, std::chrono::seconds(25), 2},
}};

// Pickups made by load_pickups take their kind from the table, so the search finds them a row; the
// fallback keeps the returned reference valid for any other kind.
const PickupRule& rule_of(game::ItemKind kind) {
    for (const PickupRule& rule : kPickupRules) {
        if (rule.kind == kind) return rule;
    }
    return kPickupRules[1];
}

// The sum is made in int and capped before it is narrowed back to 16 bits. For example, 90 raised
// by 25 with a cap of 100 gives 100.
std::int16_t raised(std::int16_t value, int amount, int cap) {
    return static_cast<std::int16_t>(std::min(static_cast<int>(value) + amount, cap));
}

// The cap depends on the item: medium and large health stop at 100, while small and mega health go
// up to 200, as does all armour. Other kinds change nothing.
void take_effect(ServerClient& client, game::ItemKind kind) {
    switch (kind) {
        case game::ItemKind::HealthSmall:
            client.health = raised(client.health, 5, 200);
            break;
        case game::ItemKind::HealthMed:
            client.health = raised(client.health, 25, 100);
            break;
        case game::ItemKind::HealthLarge:
            client.health = raised(client.health, 50, 100);
            break;
        case game::ItemKind::HealthMega:
            client.health = raised(client.health, 100, 200);
            break;
        case game::ItemKind::ArmorShard:
            client.armor = raised(client.armor, 5, 200);
            break;
        case game::ItemKind::ArmorCombat:
            client.armor = raised(client.armor, 50, 200);
            break;
        case game::ItemKind::ArmorBody:
            client.armor = raised(client.armor, 100, 200);
            break;
        default:
            break;
    }
}

float seconds_since(ServerTime then, ServerTime now) {
    return std::chrono::duration<float>(now - then).count();
}

std::string_view colour_name(int colour) { return colour == 1 ? "rouge" : "bleu"; }

// Leaves the carrier's slot and generation as they were, since the rules here read them only while
// the flag is marked as carried.
void send_home(CtfFlag& flag) {
    flag.position = flag.home;
    flag.carried = false;
    flag.dropped_at.reset();
}

bool alive(const ServerClient& client) { return client.health > 0; }

}  // namespace

// Picks a point from the slot and the death count alone, so the same pair gives the same point on
// the same map, and another death can lead elsewhere. The count must not be zero, as it is the
// divisor. The death count is widened with its sign before the unsigned multiplication, which
// wraps on overflow. Slot 0 with no deaths gives index 0.
std::size_t respawn_spawn_index(std::uint8_t slot, std::int16_t deaths, std::size_t spawns) {
    const std::uint64_t mixed =
        (static_cast<std::uint64_t>(slot) * 0x9E3779B97F4A7C15ull) ^
        (static_cast<std::uint64_t>(static_cast<std::int64_t>(deaths)) * 0xBF58476D1CE4E5B9ull);
    return static_cast<std::size_t>(mixed % spawns);
}

// Runs its scan once: after the first call the flag makes it return at once, whichever world is
// passed.
void ServerState::load_pickups(const game::World& world) {
    if (pickups_loaded) return;
    for (std::size_t i = 0; i < world.entities.size(); ++i) {
        const game::MapEntity& entity = world.entities[i];
        const auto kind = entity.entity_class.kind;
        if (kind != game::EntityClassKind::Health && kind != game::EntityClassKind::Armor) continue;
        const auto rule =
            std::find_if(kPickupRules.begin(), kPickupRules.end(),
                         [&entity](const PickupRule& r) { return r.class_name == entity.entity_class.name; });
        // Health and armour entities whose name has no row in the table are left out without a log
        // line.
        if (rule == kPickupRules.end()) continue;
        // Pickup ids travel as u16.
        if (i > std::numeric_limits<std::uint16_t>::max()) {
            KR_WARN(kTarget, "net/server: pickup à l'index {} ignoré (id au-delà de 65535)", i);
            continue;
        }
        ServerPickup pickup;
        pickup.origin = entity.origin;
        // The id is the entity's index in the map, not its place in the pickup list, so ids can
        // have gaps.
        pickup.id = static_cast<std::uint16_t>(i);
        pickup.kind = rule->kind;
        pickups.push_back(pickup);
    }
    KR_INFO(kTarget, "net/server: {} pickups (santé/armor) chargés depuis la map", pickups.size());
    // Set even when nothing was found, so that a map without pickups is not scanned again.
    pickups_loaded = true;
}

// Brings back each client whose death is at least 1.5 s old. The position comes from the spawn
// points, else the player start, else the place where the client died.
void ServerState::respawns(const game::World* world) {
    const auto now = clock_();
    for (auto& [key, client] : clients) {
        if (!client.died_at || now - *client.died_at < kRespawnDelay) continue;
        game::MoveState& move = client.move_state;
        game::SpawnPoint spawn{move.origin, move.angles};
        if (world != nullptr && !world->spawn_points.empty()) {
            spawn = world->spawn_points[respawn_spawn_index(client.slot, client.deaths,
                                                            world->spawn_points.size())];
        } else if (world != nullptr && world->player_start) {
            spawn = *world->player_start;
        }
        move.stand_at(spawn.origin, spawn.angles);
        // Set after stand_at, so that these values hold whatever that call left in the state.
        move.on_ground = 0;
        move.crouched = 0;
        client.health = 100;
        client.armor = 0;
        // Without this reset the client would count as due again on the next tick and be put back
        // at a spawn point each time.
        client.died_at.reset();
        client.protected_until = now + kRespawnProtection;
        client.powerups = 0;
        client.powerup_until = {};
        client.regen_acc = 0.0f;
        // Empties every weapon first, then fills the machine gun alone, so ammunition gathered
        // before the death is lost.
        client.ammo = {};
        client.ammo[kMachinegun] = 100;
        KR_DEBUG(kTarget, "net/server: respawn slot {} à {}", client.slot, point_text(move.origin));
    }
}

// Due items come back before the clients are checked, so an item can return and be taken in the
// same tick. Return times are absolute, so ticks skipped while nobody is connected do not delay
// them.
void ServerState::pickup_step() {
    if (clients.empty() || pickups.empty()) return;
    const auto now = clock_();
    for (ServerPickup& pickup : pickups) {
        if (!pickup.available && pickup.respawn_at && now >= *pickup.respawn_at) {
            pickup.available = true;
            pickup.respawn_at.reset();
        }
    }
    for (auto& [key, client] : clients) {
        if (!alive(client) || client.spectator) continue;
        for (ServerPickup& pickup : pickups) {
            if (!pickup.available) continue;
            const glm::vec3 d = pickup.origin - client.move_state.origin;
            // The limit itself is out of reach: an item exactly 30 units away gives 900 and is
            // skipped.
            if (glm::dot(d, d) >= kPickupReachSq) continue;
            const PickupRule& rule = rule_of(pickup.kind);
            take_effect(client, pickup.kind);
            // Marked at once, so that when two clients stand in reach, the first one in the map's
            // order gets the item and the second finds it gone.
            pickup.available = false;
            pickup.respawn_at = now + rule.respawn;
            queue_event(
                net::server_event::Sound{rule.sound, {pickup.origin.x, pickup.origin.y, pickup.origin.z}});
            KR_DEBUG(kTarget, "net/server: slot {} ramasse pickup #{} ({})", client.slot, pickup.id,
                     pickup.kind);
        }
    }
}

// The slot number alone is not enough, because slots are reused: if the carrier in slot 2 leaves
// and a newcomer gets slot 2, the generation differs and the newcomer does not inherit the flag.
bool ServerState::carrier_present(const CtfFlag& flag) {
    const ServerClient* carrier = find_slot(flag.carrier);
    return carrier != nullptr && carrier->generation == flag.carrier_generation && alive(*carrier);
}

// The order matters: old drops go home, lost carriers drop their flags, carried flags follow their
// carriers, and only then are touches checked, against positions that are up to date.
void ServerState::ctf_step() {
    const auto now = clock_();
    // Pairs each flag with its team number, 1 for red and 2 for blue, the same numbers that
    // client.team holds. The pointers let the loops change the flags themselves.
    const std::array<std::pair<CtfFlag*, int>, 2> flags{{{&red_flag, 1}, {&blue_flag, 2}}};
    for (auto [flag, colour] : flags) {
        if (flag->dropped_at && seconds_since(*flag->dropped_at, now) >= kFlagReturnSeconds) {
            send_home(*flag);
            if (colour == 1) {
                KR_INFO(kTarget, "ctf: drapeau ROUGE auto-return (timeout)");
            } else {
                KR_INFO(kTarget, "ctf: drapeau BLEU auto-return (timeout)");
            }
        }
    }
    // A carrier that died, left, or whose slot a newcomer took drops the flag where it was.
    for (auto [flag, colour] : flags) {
        if (flag->carried && !carrier_present(*flag)) {
            KR_INFO(kTarget, "ctf: porteur slot={} mort, drapeau {} lâché", flag->carrier,
                    colour_name(colour));
            flag->carried = false;
            // The 30 seconds start now, and the flag keeps the position it had on the last tick it
            // was carried.
            flag->dropped_at = now;
        }
    }
    for (auto [flag, colour] : flags) {
        if (!flag->carried) continue;
        // find_slot has an entry to return here, because the loop above has already cleared the
        // carried mark of any flag whose carrier is gone.
        flag->position =
            find_slot(flag->carrier)->move_state.origin + glm::vec3(0.0f, 0.0f, kCarriedFlagHeight);
    }
    for (auto& [key, client] : clients) {
        if (!alive(client) || client.spectator) continue;
        for (auto [flag, colour] : flags) {
            if (flag->carried || glm::distance(flag->position, client.move_state.origin) > kFlagReach)
                continue;
            CtfFlag& other = colour == 1 ? blue_flag : red_flag;
            // Touching one's own flag returns it if it was dropped. A capture needs it at home, so
            // a carrier who has just returned it scores on the next tick at the earliest.
            if (client.team == colour) {
                if (flag->dropped_at) {
                    flag->position = flag->home;
                    flag->dropped_at.reset();
                    KR_INFO(kTarget, "ctf: drapeau {} returned par slot={}", colour_name(colour),
                            client.slot);
                } else if (other.carried && other.carrier == client.slot &&
                           other.carrier_generation == client.generation) {
                    // For a red player the touched flag is red and the other one is blue: the red
                    // count goes up and the blue flag goes home.
                    ++(colour == 1 ? red_captures : blue_captures);
                    send_home(other);
                    KR_INFO(kTarget, "ctf: CAPTURE! équipe {} (red={} blue={})", colour, red_captures,
                            blue_captures);
                }
            } else {
                flag->carried = true;
                flag->carrier = client.slot;
                flag->carrier_generation = client.generation;
                // Stops the return timer; left set, it would send the flag home while it is being
                // carried.
                flag->dropped_at.reset();
                KR_INFO(kTarget, "ctf: drapeau {} pickup par slot={}", colour_name(colour), client.slot);
            }
        }
    }
}

// During the pause after a match the only thing done is to wait for the start of the next one;
// scores and limits are not looked at.
void ServerState::match_flow() {
    const auto now = clock_();
    if (next_match_at) {
        if (now >= *next_match_at) new_match();
        return;
    }
    const ServerClient* top = nullptr;
    bool tie = false;
    for (const auto& [key, client] : clients) {
        if (top == nullptr || client.frags > top->frags) {
            top = &client;
            // A new leader wipes out an earlier tie: with 12, 12 and 15 frags the tie is set by
            // the second client and cleared by the third.
            tie = false;
        } else if (client.frags == top->frags) {
            tie = true;
        }
    }
    const bool out_of_time = seconds_since(match_started_at, now) >= kTimeLimitSeconds;
    if (game_type == GameType::CaptureTheFlag) {
        if (red_captures < kCaptureLimit && blue_captures < kCaptureLimit && !out_of_time) return;
        // Compares the counts instead of asking which limit was hit, so the same lines decide a
        // match ended by captures and one ended by time, where equal counts give a draw.
        const std::uint8_t code = red_captures > blue_captures   ? net::server_event::MatchEnded::kRedTeam
                                  : blue_captures > red_captures ? net::server_event::MatchEnded::kBlueTeam
                                                                 : net::server_event::MatchEnded::kDraw;
        return server_end_match(code);
    }
    // With no clients there is no leader, and then only the time limit can end the match.
    const bool frag_limit = top != nullptr && top->frags >= kMatchFragLimit;
    if (!out_of_time && !frag_limit) return;
    // A shared first place is a draw even when the frag limit ended the match, as with two clients
    // on 20.
    server_end_match(top == nullptr || tie ? net::server_event::MatchEnded::kDraw : top->slot);
}

// The code is a slot in a free-for-all and a team code in capture the flag; a draw uses the same
// constant in both.
void ServerState::server_end_match(std::uint8_t code) {
    if (code == net::server_event::MatchEnded::kDraw) {
        KR_INFO(kTarget, "net/server: match terminé (winner = slot DRAW)");
    } else {
        KR_INFO(kTarget, "net/server: match terminé (winner = slot {})", code);
    }
    match_over = true;
    winner = code;
    // Setting this time is also what keeps match_flow from ending the same match again on the next
    // tick and queueing the event twice.
    next_match_at = clock_() + kMatchPause;
    queue_event(net::server_event::MatchEnded{code});
}

}  // namespace kr::engine
