// The listen server's snapshot steps: every 0.05 s of frame time the world is written down once
// and every remote player gets it, as a full snapshot or as a delta against the last full one
// that player was sent, each within the largest message a client takes.
#include <algorithm>
#include <numeric>

#include <glm/geometric.hpp>

#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/net/server.hpp"
#include "net/delta.hpp"

namespace kr::engine {

namespace {

constexpr const char* kTarget = "kr::net::server";
// Longer than the 0.05 s between snapshots, so a single shot stays flagged for about five of them
// and does not fall between two.
constexpr auto kFiringFlagTime = std::chrono::milliseconds(250);

net::Vec3 to_wire(glm::vec3 v) { return {v.x, v.y, v.z}; }

bool is_chat(const net::ServerEvent& event) { return std::holds_alternative<net::server_event::Chat>(event); }

net::PlayerState player_state(const ServerClient& client, ServerTime now) {
    net::PlayerState p;
    p.origin = to_wire(client.move_state.origin);
    p.velocity = to_wire(client.move_state.velocity);
    p.angles = to_wire(client.move_state.angles);
    p.ammo = client.ammo;
    p.health = client.health;
    p.armor = client.armor;
    p.frags = client.frags;
    p.deaths = client.deaths;
    p.slot = client.slot;
    p.weapon = client.weapon;
    p.powerups = client.powerups;
    p.team = client.team;
    if (client.move_state.on_ground) p.flags |= net::PlayerState::kFlagOnGround;
    if (client.move_state.crouched) p.flags |= net::PlayerState::kFlagCrouched;
    if (client.health <= 0) p.flags |= net::PlayerState::kFlagDead;
    if (client.bot) p.flags |= net::PlayerState::kFlagBot;
    // A client that has not attacked yet has no last_attack and so never gets the flag.
    if (client.last_attack && now - *client.last_attack < kFiringFlagTime)
        p.flags |= net::PlayerState::kFlagFiring;
    if (client.spectator) p.flags |= net::PlayerState::kFlagSpectator;
    return p;
}

// Deltas cannot say that a player left: when a player of the baseline is missing, or another
// one holds its slot, only a full snapshot brings the receiver up to date.
bool baseline_player_gone(const net::Snapshot& baseline, const net::Snapshot& current) {
    // Both tables are indexed by slot; names points into current, which must outlive the call.
    std::array<const net::PlayerInfo*, net::kMaxSlots> names{};
    std::array<bool, net::kMaxSlots> present{};
    for (const auto& info : current.players_info) {
        if (info.slot < net::kMaxSlots) names[info.slot] = &info;
    }
    for (const auto& p : current.players) {
        if (p.slot < net::kMaxSlots) present[p.slot] = true;
    }
    for (const auto& p : baseline.players) {
        // An out-of-range slot in the baseline counts as gone, which costs a full snapshot instead
        // of a read past the arrays.
        if (p.slot >= net::kMaxSlots || !present[p.slot]) return true;
    }
    for (const auto& info : baseline.players_info) {
        // A changed name on the same slot counts as another player, so a rename forces a full
        // snapshot too. Players who are new in current do not.
        if (info.slot >= net::kMaxSlots || names[info.slot] == nullptr || names[info.slot]->name != info.name)
            return true;
    }
    return false;
}

// Keeps a snapshot within the entity cap, dropping the projectiles farthest from the receiver,
// and within the largest message: chat lines go first (the newest first), then more of the
// farthest projectiles, then taken pickups.
void fit_message(net::Snapshot& snapshot, glm::vec3 receiver, const net::SocketAddress& address) {
    // The size is measured once and then lowered by the wire size of whatever is dropped, so each
    // removal below must subtract exactly what it takes out.
    std::size_t size = snapshot.wire_size();
    auto& list = snapshot.entities;
    if (size <= ServerState::kMaxMessage && list.size() <= net::Snapshot::kMaxEntities) return;
    std::size_t chats = 0;
    std::size_t entities = 0;
    std::size_t pickups = 0;

    std::vector<float> distance(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        distance[i] =
            glm::distance(receiver, glm::vec3(list[i].origin[0], list[i].origin[1], list[i].origin[2]));
    }
    std::vector<std::size_t> farthest(list.size());
    std::iota(farthest.begin(), farthest.end(), std::size_t{0});
    // NaN distances sort as farthest.
    std::stable_sort(farthest.begin(), farthest.end(), [&distance](std::size_t a, std::size_t b) {
        return distance[a] > distance[b] || (std::isnan(distance[a]) && !std::isnan(distance[b]));
    });
    std::vector<bool> drop(list.size(), false);
    // Only marks the projectile; entities is both the count for the log and the cursor into
    // farthest. With distances 10, 500 and 90 the order is 1, 2, 0, so the first call marks index
    // 1.
    const auto drop_farthest = [&] {
        drop[farthest[entities++]] = true;
        size -= net::EntityState::kWireSize;
    };
    while (list.size() - entities > net::Snapshot::kMaxEntities) drop_farthest();

    auto& events = snapshot.events;
    // Walking backwards lets the erase shift only events already visited. Game events are passed
    // over and stay in the message.
    for (std::size_t i = events.size(); i-- > 0 && size > ServerState::kMaxMessage;) {
        if (!is_chat(events[i])) continue;
        size -= net::event_wire_size(events[i]);
        events.erase(events.begin() + static_cast<std::ptrdiff_t>(i));
        ++chats;
    }
    while (size > ServerState::kMaxMessage && entities < list.size()) drop_farthest();
    std::size_t kept = 0;
    // Closes the gaps in place, so the projectiles that stay keep their order in the list.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!drop[i]) list[kept++] = list[i];
    }
    list.resize(kept);

    while (size > ServerState::kMaxMessage && !snapshot.pickups.empty()) {
        snapshot.pickups.pop_back();
        size -= net::PickupState::kWireSize;
        ++pickups;
    }
    KR_WARN_LIMITED(
        kTarget,
        "net/server: snapshot pour {} réduit à {} octets ({} chats, {} entités, {} pickups en moins)",
        address, size, chats, entities, pickups);
}

}  // namespace

// Time left over carries to the next frame, and a long frame makes several steps: 0.12 s from an
// empty accumulator gives two and leaves 0.02. Time is used up without clients as well, so the
// first one to join does not set off a burst.
void ServerState::snapshot_steps(float dt) {
    snapshot_acc += dt;
    while (snapshot_acc >= kSnapshotStep) {
        snapshot_acc -= kSnapshotStep;
        // Without entries the events wait for the first one.
        if (!clients.empty()) snapshot_step();
    }
}

// Empties the queue into one step's list of at most kMaxEvents, in two passes so that game events
// get their places before chat, whatever order they were queued in. Game events that do not fit
// are kept for the next step in the same order. With two places left and five chat lines, the
// first two go out and three are lost.
std::vector<net::ServerEvent> ServerState::take_step_events() {
    std::vector<net::ServerEvent> out;
    std::deque<net::ServerEvent> waiting;
    for (auto& event : pending_events) {
        if (is_chat(event)) continue;
        if (out.size() < net::kMaxEvents) {
            out.push_back(std::move(event));
        } else {
            waiting.push_back(std::move(event));
        }
    }
    // Chat fills what game events left; the rest of it is dropped.
    for (auto& event : pending_events) {
        // Events moved out by the first pass can still be tested here, because a moved-from
        // variant keeps its alternative; they are not chat and are passed over.
        if (is_chat(event) && out.size() < net::kMaxEvents) out.push_back(std::move(event));
    }
    pending_events = std::move(waiting);
    return out;
}

void ServerState::snapshot_step() {
    const auto now = clock_();
    const std::uint32_t time = server_time();
    // Runs for bots as well, and stamps each entry with the same time as the snapshot below, so a
    // position in the history can be matched to what was sent. The oldest entry makes room for the
    // new one.
    for (auto& [key, client] : clients) {
        if (client.history.size() >= ServerClient::kHistorySize) client.history.pop_front();
        client.history.push_back({time, client.move_state.origin, client.move_state.velocity,
                                  client.move_state.angles, client.move_state.crouched});
    }

    net::Snapshot step;
    step.server_time = time;
    step.players.reserve(clients.size());
    step.players_info.reserve(clients.size());
    for (const auto& [key, client] : clients) {
        step.players.push_back(player_state(client, now));
        net::PlayerInfo info;
        info.name = net::fixed_field<net::PlayerInfo::kNameSize>(
            common::utf8_prefix(client.name, net::PlayerInfo::kNameSize));
        info.slot = client.slot;
        step.players_info.push_back(info);
    }
    step.entities.reserve(projectiles.size());
    for (const ServerProjectile& p : projectiles) {
        step.entities.push_back({p.id, to_wire(p.position), to_wire(p.velocity), p.owner, p.kind});
    }
    for (const ServerPickup& pickup : pickups) {
        // Only taken pickups are listed; one missing from the list is available.
        if (!pickup.available) step.pickups.push_back({pickup.id, 0});
    }
    // Taken once for all receivers, since a second call would find the queue already emptied. This
    // happens even when only bots are in the table.
    const std::vector<net::ServerEvent> events = take_step_events();
    for (auto& [key, client] : clients) {
        if (!client.bot) send_snapshot(client, step, events);
    }
}

void ServerState::send_snapshot(ServerClient& client, const net::Snapshot& step,
                                const std::vector<net::ServerEvent>& events) {
    // Works on a copy, because the acknowledgement, slot and trimming differ for each receiver
    // while step is shared.
    net::Snapshot snapshot = step;
    snapshot.events = events;
    snapshot.command_ack = client.last_cmd_seq;
    snapshot.slot = client.slot;
    // Must come before the comparison and the diff, so that both see what this receiver will
    // really be sent.
    fit_message(snapshot, client.move_state.origin, client.address);

    // Deltas build on the last full snapshot and not on each other, so a lost delta does not spoil
    // the next. The order matters: the baseline is read only once it is known to exist.
    bool full = !client.baseline || client.deltas_since_full >= kDeltasPerFull ||
                baseline_player_gone(*client.baseline, snapshot);
    std::optional<net::SnapshotDelta> delta;
    if (!full) {
        delta = net::SnapshotDelta::diff(*client.baseline, snapshot);
        // Pickups that changed since the baseline can outgrow the full snapshot, which always fits.
        if (delta->wire_size() > kMaxMessage) full = true;
    }
    // When full is false, delta has been set above, so reading it is valid.
    auto encoded = full ? snapshot.encode() : delta->encode();
    if (!encoded) {
        KR_WARN_LIMITED(kTarget, "net/server: snapshot encode pour {} : {}", client.address, encoded.error());
        // Leaves the baseline, the counter and sent_times as they were, so the next step builds on
        // the last message that did go out.
        return;
    }
    auto datagrams = client.channel.encode(encoded.value());
    if (!datagrams) {
        KR_WARN_LIMITED(kTarget, "net/server: snapshot encode pour {} : {}", client.address,
                        datagrams.error());
        return;
    }
    for (auto& datagram : datagrams.value()) send(client.address, std::move(datagram));
    if (client.sent_times.size() >= ServerClient::kSentTimes) client.sent_times.pop_front();
    // Reads the time before the snapshot is moved into the baseline below.
    client.sent_times.push_back(snapshot.server_time);
    if (full) {
        client.deltas_since_full = 0;
        // Events belong to one message and are not lasting state, so the baseline is stored
        // without them.
        snapshot.events.clear();
        // The trimmed copy is stored, not step, so later deltas start from what the receiver was
        // given.
        client.baseline = std::move(snapshot);
    } else if (client.deltas_since_full != 0xFFFFFFFF) {
        // The counter stops at its largest value, since wrapping to 0 would look like a full
        // snapshot just sent.
        ++client.deltas_since_full;
    }
}

}  // namespace kr::engine
