// A snapshot mirrored into the App, for the client and the demo playback alike. The server
// decides; the App keeps only what the scene, the HUD and the follow camera read, and replays
// the commands the server has not acknowledged yet so the own player does not lag a round trip
// behind the input.
#include <algorithm>
#include <bitset>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/net/server.hpp"
#include "net/command_rules.hpp"

namespace kr::engine {

namespace {

using net::PlayerState;

constexpr float kPowerupSeconds = 30.0f;  // the wire carries no time left
constexpr float kRecentExplosionLife = 0.35f;
constexpr float kExplosionLightLife = 0.5f;
constexpr std::uint8_t kExplosionPriority = 4;
constexpr std::uint8_t kPickupSoundPriority = 2;
constexpr float kRailLife = 0.6f;
// Longer than the 0.05 s between two lightning shots, so successive beams overlap while the
// trigger is held.
constexpr float kLightningLife = 0.08f;
constexpr glm::vec4 kRailColour{0.95f, 0.25f, 0.55f, 0.85f};
constexpr glm::vec4 kLightningColour{0.55f, 0.75f, 1.0f, 0.9f};
constexpr float kChatLife = 6.0f;
// Passed to clean_name as the length limit, so received text is cleaned but not shortened.
constexpr std::size_t kNoCut = std::numeric_limits<std::size_t>::max();

glm::vec3 vec(const net::Vec3& v) { return {v[0], v[1], v[2]}; }

bool flag(const PlayerState& state, std::uint8_t bit) { return (state.flags & bit) != 0; }

// The wire counts are signed, the HUD's are not: -2 frags show as 0 here, where a plain cast would
// give a huge number.
std::uint32_t non_negative(std::int16_t value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

struct ExplosionLight {
    glm::vec3 colour;
    float intensity;
    float radius;
};

ExplosionLight explosion_light(net::ExplosionKind kind) {
    switch (kind) {
        case net::ExplosionKind::Plasma:
            return {{0.4f, 0.6f, 1.0f}, 2.5f, 120.0f};
        case net::ExplosionKind::Grenade:
            return {{1.0f, 0.7f, 0.3f}, 3.5f, 280.0f};
        case net::ExplosionKind::Bfg:
            return {{0.4f, 1.0f, 0.5f}, 5.0f, 400.0f};
        // Rocket shares the final return with any received value outside the enum, so an unknown
        // kind still gets a light.
        case net::ExplosionKind::Rocket:
            break;
    }
    return {{1.0f, 0.7f, 0.3f}, 4.0f, 300.0f};
}

// Received text as the HUD and the logs may show it: controls as "?".
std::string received_text(std::span<const std::uint8_t> field) {
    return clean_name(net::fixed_name_to_string(field), kNoCut);
}

// Step 1: the server's own state, the unacknowledged commands replayed on it by the server's
// rules from the server's view, the local view kept; then the status.
void apply_own_player(App& app, const PlayerState& own, std::span<const net::UserCmd> commands) {
    game::MoveState& move = app.player_move;
    move.origin = vec(own.origin);
    move.velocity = vec(own.velocity);
    move.on_ground = flag(own, PlayerState::kFlagOnGround) ? 1 : 0;
    move.crouched = flag(own, PlayerState::kFlagCrouched) ? 1 : 0;
    const bool spectator = flag(own, PlayerState::kFlagSpectator);
    // Without a world there is nothing to collide with, so the position stays exactly as the
    // server sent it.
    if (app.world && !commands.empty()) {
        const glm::vec3 view = move.angles;
        // Replay has to start from the angles the server had, or the commands would not reproduce
        // its movement. The player's local view is put back afterwards so the camera does not
        // jump.
        move.angles = vec(own.angles);
        for (const net::UserCmd& cmd : commands) {
            // Milliseconds to seconds: a duration of 50 gives a dt of 0.05.
            const float dt = static_cast<float>(net::command_duration_ms(cmd.msec)) / 1000.0f;
            // Spectators fly without the level's collision, so they need a different step from
            // walking players.
            if (spectator) {
                spectator_flight(move, cmd, dt);
            } else {
                command_move(move, cmd, dt, app.world->collision);
            }
        }
        move.angles = view;
    }

    app.health.current = own.health;
    app.armor = static_cast<std::int32_t>(non_negative(own.armor));
    app.frags = non_negative(own.frags);
    app.deaths = non_negative(own.deaths);
    for (std::size_t i = 0; i < app.ammo.size(); ++i)
        app.ammo[i] = static_cast<std::int32_t>(non_negative(own.ammo[i]));
    app.spectating = spectator;
    // Following belongs to spectators, so it ends as soon as the server reports the player as
    // playing.
    if (!spectator) app.following = false;
    app.team = own.team;
    for (std::size_t p = 0; p < game::kPowerupCount; ++p) {
        if ((own.powerups & (1u << p)) != 0) {
            // The expiry is set anew by every snapshot that has the bit, so the remaining time
            // stays at 30 s until the server clears the bit, which removes the powerup at once.
            app.powerups[p] = app.game_time + kPowerupSeconds;
        } else {
            app.powerups[p].reset();
        }
    }
}

RemoteSample remote_sample(const PlayerState& state, std::uint32_t server_time,
                           std::chrono::steady_clock::time_point now) {
    RemoteSample sample;
    // Both clocks are kept: the local arrival time here and the server's own time below, because
    // snapshots do not arrive as evenly as they are made.
    sample.arrival = now;
    sample.origin = vec(state.origin);
    sample.velocity = vec(state.velocity);
    sample.angles = vec(state.angles);
    sample.server_time = server_time;
    sample.on_ground = flag(state, PlayerState::kFlagOnGround) ? 1 : 0;
    sample.dead = flag(state, PlayerState::kFlagDead) ? 1 : 0;
    sample.firing = flag(state, PlayerState::kFlagFiring) ? 1 : 0;
    sample.team = state.team;
    return sample;
}

// Step 5: the level's pickups follow the server's taken list; only map entities 0..65535 have
// a wire id (drops and terrain pickups carry -1 and are never listed).
void apply_pickups(App& app, std::span<const net::PickupState> states) {
    // The set is rebuilt from each snapshot, so a pickup the server no longer lists counts as
    // back.
    app.taken_pickups.clear();
    // State 0 means taken. Entries with any other state are ignored.
    for (const net::PickupState& state : states)
        if (state.state == 0) app.taken_pickups.insert(state.id);
    for (game::MapPickup& pickup : app.pickups) {
        if (!reported_taken(app.taken_pickups, pickup.entity)) {
            pickup.respawn_at.reset();
        } else if (pickup.present()) {
            // The timer starts only when a pickup changes from present to taken. Later snapshots
            // leave it alone, otherwise each one would push the respawn further away: taken at 10
            // s with a delay of 30 s stays at 40 s.
            pickup.respawn_at = app.game_time + pickup.respawn_delay;
        }
    }
}

// Step 6: one event.
class EventApplier {
public:
    // Keeps a reference to the App and is meant to live only for one apply_snapshot call.
    EventApplier(App& app, std::uint8_t own_slot) : app_(app), own_slot_(own_slot) {}

    void operator()(const net::server_event::Explosion& e) {
        const glm::vec3 at = vec(e.position);
        const float now = app_.game_time;
        app_.recent_explosions.push_back({at, now + kRecentExplosionLife});
        app_.explosion_sparks(at);
        // Plasma bursts get sparks, light and sound but no smoke.
        if (e.kind != net::ExplosionKind::Plasma) app_.smoke_puff(at);
        const ExplosionLight light = explosion_light(e.kind);
        app_.push_light({at, light.radius, light.colour, light.intensity, now, kExplosionLightLife});
        (void)app_.play_sound(app_.sfx_explosion, at, kExplosionPriority);
    }
    void operator()(const net::server_event::PlayerKilled& e) {
        // The wire counts weapons from 1 and the game from 0, so a 5 becomes value 4. Zero, or a
        // number the game does not know, leaves the weapon empty and the feed says "WORLD".
        const std::optional<game::Weapon> weapon =
            e.weapon >= 1 ? game::weapon_from_value(static_cast<std::uint8_t>(e.weapon - 1)) : std::nullopt;
        app_.push_kill_feed(killer::Bot{app_.slot_name(e.killer)}, killer::Bot{app_.slot_name(e.victim)},
                            weapon ? std::string(game::to_string(*weapon)) : std::string("WORLD"));
    }
    void operator()(const net::server_event::RailTrail& e) {
        beam(e.start, e.end, kRailColour, kRailLife, game::FlashKind::Rail);
    }
    void operator()(const net::server_event::LightningBeam& e) {
        beam(e.start, e.end, kLightningColour, kLightningLife, game::FlashKind::Lightning);
    }
    void operator()(const net::server_event::MatchEnded& e) { app_.match_result = winner(e.winner); }
    // Clears the result and the kill feed only. Scores and the player's state follow from the
    // snapshots themselves.
    void operator()(const net::server_event::NewMatch&) {
        app_.match_result.reset();
        app_.kill_feed.clear();
    }
    void operator()(const net::server_event::Sound& e) {
        // 1 health, 2 armour, 4 powerup and 5 share the item sound; 3 is ammunition.
        const glm::vec3 at = vec(e.position);
        if (e.sound == 3) {
            (void)app_.play_sound(app_.sfx_ammo_pickup, at, kPickupSoundPriority);
        } else if (e.sound >= 1 && e.sound <= 5) {
            (void)app_.play_sound(app_.sfx_weapon_pickup, at, kPickupSoundPriority);
        }
    }
    void operator()(const net::server_event::Chat& e) {
        app_.push_chat(table_name(e.sender), received_text(e.text), kChatLife);
    }

private:
    // Rail and lightning differ only in colour, lifetime and kind. The lifetime is stored beside
    // the expiry, so the age of the flash can be worked out from the two.
    void beam(const net::Vec3& start, const net::Vec3& end, glm::vec4 colour, float life,
              game::FlashKind kind) {
        game::FlashEffect flash;
        flash.start = vec(start);
        flash.end = vec(end);
        flash.colour = colour;
        flash.expires_at = app_.game_time + life;
        flash.life = life;
        flash.kind = kind;
        app_.flashes.push_back(flash);
    }

    // Looks in the name table in demo playback too, unlike App::slot_name. A sender without a name
    // appears as "slot 3", for example.
    std::string table_name(std::uint8_t slot) const {
        const auto found = app_.player_names.find(slot);
        return found != app_.player_names.end() ? found->second : fmt::format("slot {}", slot);
    }

    // A draw, the player's own win (its slot or its side), another side, or another player.
    Killer winner(std::uint8_t code) const {
        using net::server_event::MatchEnded;
        if (code == MatchEnded::kDraw) return killer::World{};
        // The team codes are tested before the slot comparison, so a team win is never read as a
        // player's slot. The side is compared with app_.team, which step 1 has already updated.
        if (code == MatchEnded::kRedTeam || code == MatchEnded::kBlueTeam) {
            const std::uint8_t side = code == MatchEnded::kRedTeam ? 1 : 2;
            if (app_.team == side) return killer::Player{};
            return killer::Bot{side == 1 ? "RED" : "BLUE"};
        }
        if (code == own_slot_) return killer::Player{};
        return killer::Bot{table_name(code)};
    }

    App& app_;
    std::uint8_t own_slot_;
};

}  // namespace

// During demo playback the table is passed over and each player is shown by slot number.
std::string App::slot_name(std::uint8_t slot) const {
    if (!std::holds_alternative<net_mode::DemoPlayback>(net_mode)) {
        const auto found = player_names.find(slot);
        if (found != player_names.end()) return found->second;
    }
    return fmt::format("slot {}", slot);
}

// The order matters: the own player's team and the name table have to be current before the events
// of step 6 read them. Both arguments are taken by value, so nothing here changes the caller's
// copies.
void App::apply_snapshot(net::Snapshot snapshot, std::vector<net::UserCmd> commands) {
    // 1. The own player.
    const auto own = std::ranges::find(snapshot.players, snapshot.slot, &PlayerState::slot);
    // When the snapshot does not list the own slot, the previous own state stays and no commands
    // are replayed.
    if (own != snapshot.players.end()) apply_own_player(*this, *own, commands);

    // 2. Scores of everyone; the tracks of the others, gone ones dropped; their rig.
    const auto now = std::chrono::steady_clock::now();
    // One bit for each value an 8-bit slot can take, so indexing needs no range check.
    std::bitset<256> present;
    for (const PlayerState& state : snapshot.players) {
        scores[state.slot] = ScoreEntry{state.frags, state.deaths, state.team};
        // The own player gets a score but no track, since its movement comes from the replay in
        // step 1.
        if (state.slot == snapshot.slot) continue;
        present.set(state.slot);
        remote_tracks[state.slot].push(remote_sample(state, snapshot.server_time, now));
    }
    // A player missing from this snapshot loses its track at once, so a later one in that slot
    // starts with an empty history.
    std::erase_if(remote_tracks, [&present](const auto& entry) { return !present.test(entry.first); });
    // The rig is loaded when the first other player appears. While it is missing, each further
    // snapshot tries again.
    if (!remote_tracks.empty() && !player_rig) (void)load_player_rig();

    // 3. The moving entities.
    std::map<std::uint32_t, RemoteEntity> entities;
    for (const net::EntityState& e : snapshot.entities)
        entities[e.id] = RemoteEntity{now, e.id, vec(e.origin), vec(e.velocity), e.kind};
    remote_entities = std::move(entities);

    // 4. Names, only from a snapshot that carries them.
    if (!snapshot.players_info.empty()) {
        player_names.clear();
        for (const net::PlayerInfo& info : snapshot.players_info)
            player_names[info.slot] = received_text(info.name);
    }

    // 5. Pickups.
    apply_pickups(*this, snapshot.pickups);

    // 6. Events, in order.
    EventApplier apply(*this, snapshot.slot);
    for (const net::ServerEvent& event : snapshot.events) std::visit(apply, event);
}

}  // namespace kr::engine
