// The snapshot application on a windowless App: own state and its replay, the mirror tables and
// every event rule.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "engine/net/server.hpp"
#include "engine/net/server_test_util.hpp"
#include "net/wire.hpp"
#include "support/brush_world.hpp"

namespace kr::engine {
namespace {

using net::PlayerState;
namespace ev = net::server_event;

// The slot each snapshot built here names as the receiver's. A player entry with this slot drives
// the App's own state; one with another slot becomes a remote track.
constexpr std::uint8_t kOwn = 1;

// A living player on the ground with 100 health. Tests overwrite single fields, and assigning
// flags replaces kFlagOnGround rather than adding to it.
net::PlayerState player(std::uint8_t slot, glm::vec3 origin = {0.0f, 0.0f, 24.0f}) {
    net::PlayerState p;
    p.slot = slot;
    p.origin = {origin.x, origin.y, origin.z};
    p.health = 100;
    p.flags = PlayerState::kFlagOnGround;
    return p;
}

// The server time stays at 1000 unless a test sets it, so applying the same snapshot twice counts
// as one server tick, which matters to the prev and latest samples of remote tracks.
net::Snapshot snapshot(std::vector<net::PlayerState> players, std::uint32_t server_time = 1000) {
    net::Snapshot s;
    s.slot = kOwn;
    s.server_time = server_time;
    s.players = std::move(players);
    return s;
}

net::PlayerInfo info(std::uint8_t slot, std::string_view name) {
    net::PlayerInfo i;
    i.slot = slot;
    i.name = net::fixed_field<net::PlayerInfo::kNameSize>(name);
    return i;
}

ev::Chat chat(std::uint8_t sender, std::string_view text) {
    return {sender, net::fixed_field<ev::Chat::kTextSize>(text)};
}

// Yaw is given in degrees and packed by angle_to_wire, as a real command would carry it. Forward
// is a signed byte with 127 as the full push; the sideways axis, pitch and buttons keep their
// defaults until a test sets them.
net::UserCmd command(std::uint32_t seq, std::uint8_t msec, std::int8_t forward = 0, float yaw = 0.0f) {
    net::UserCmd c;
    c.seq = seq;
    c.msec = msec;
    c.forward = forward;
    c.yaw = net::angle_to_wire(yaw);
    c.weapon = 2;
    return c;
}

// A solo App with a collision world. Replaying commands needs that world, so tests that expect
// movement, or that prove its absence has another cause, start from here instead of from
// make_solo_app.
std::unique_ptr<App> arena_app() {
    auto app = testing_match::make_solo_app();
    app->world = game::World::from_bsp(testsupport::arena().build());
    return app;
}

// Every own field gets a value that differs from a plain start, negatives included, so a field
// that is not copied or not clamped shows up. The one command would push the player forward if it
// were replayed.
TEST(ApplySnapshot, OwnStateAndStatusComeFromTheServer) {
    auto app = testing_match::make_solo_app();
    app->player_move.angles = {10.0f, 20.0f, 0.0f};
    app->game_time = 50.0f;
    app->powerups[1] = 3.0f;
    net::PlayerState own = player(kOwn, {100.0f, -20.0f, 24.0f});
    own.velocity = {320.0f, 0.0f, 0.0f};
    own.angles = {0.0f, 90.0f, 0.0f};
    own.flags = PlayerState::kFlagCrouched;
    own.health = -20;
    own.armor = -5;
    own.frags = -1;
    own.deaths = 7;
    own.ammo[3] = -4;
    own.ammo[5] = 25;
    own.team = 2;
    own.powerups = net::powerup_bit(game::Powerup::QuadDamage) | net::powerup_bit(game::Powerup::Flight);
    // Without a collision world nothing is replayed: the origin is the server's.
    app->apply_snapshot(snapshot({own}), {command(1, 16, 127)});

    EXPECT_EQ(app->player_move.origin, glm::vec3(100.0f, -20.0f, 24.0f));
    EXPECT_EQ(app->player_move.velocity, glm::vec3(320.0f, 0.0f, 0.0f));
    // The view belongs to the local player: the server's yaw of 90 must not overwrite it, or each
    // snapshot would pull the camera back.
    EXPECT_EQ(app->player_move.angles, glm::vec3(10.0f, 20.0f, 0.0f));  // the local view stays
    // The flags above were assigned kFlagCrouched alone, so the ground bit is clear and both
    // fields must follow the snapshot.
    EXPECT_EQ(app->player_move.on_ground, 0);
    EXPECT_EQ(app->player_move.crouched, 1);
    // Health keeps its negative value, while armour, frags and ammunition below stop at 0. Frags
    // are held unsigned here, so -1 without the clamp would turn into a huge count.
    EXPECT_EQ(app->health.current, -20);
    EXPECT_EQ(app->armor, 0);
    EXPECT_EQ(app->frags, 0u);
    EXPECT_EQ(app->deaths, 7u);
    EXPECT_EQ(app->ammo[3], 0);
    EXPECT_EQ(app->ammo[5], 25);
    EXPECT_EQ(app->team, 2);
    EXPECT_FALSE(app->spectating);
    // The snapshot carries only one bit per power-up and no remaining time. A set bit therefore
    // gets an expiry 30 seconds ahead of the local clock: 50 + 30 = 80.
    EXPECT_EQ(app->powerups[game::value_of(game::Powerup::QuadDamage)], std::optional(80.0f));
    EXPECT_EQ(app->powerups[game::value_of(game::Powerup::Flight)], std::optional(80.0f));
    EXPECT_FALSE(app->powerups[game::value_of(game::Powerup::Haste)].has_value());
    // The own slot never gets a remote track, yet it does get a row in the score table.
    EXPECT_TRUE(app->remote_tracks.empty());
    EXPECT_EQ(app->scores.at(kOwn).deaths, 7);
}

// The snapshot lacks the receiver's slot although a world and a command are at hand. There is then
// no server state to start a replay from, so origin and health must stay as they were.
TEST(ApplySnapshot, WithoutTheOwnSlotOnlyTheTablesAndEventsChange) {
    auto app = arena_app();
    app->player_move.origin = {5.0f, 6.0f, 24.0f};
    app->health.current = 60;
    net::Snapshot s = snapshot({player(4, {200.0f, 0.0f, 24.0f})});
    s.players_info = {info(4, "Zed")};
    // The pair is an entity number and a state, where state 0 means taken. It has to match the
    // entity 3 given to the local pickup below.
    s.pickups = {{3, 0}};
    s.events = {chat(4, "hi")};
    app->pickups.resize(1);
    app->pickups[0].entity = 3;
    app->apply_snapshot(s, {command(1, 16, 127)});

    EXPECT_EQ(app->player_move.origin, glm::vec3(5.0f, 6.0f, 24.0f));
    EXPECT_EQ(app->health.current, 60);
    ASSERT_EQ(app->remote_tracks.count(4), 1u);
    EXPECT_EQ(app->remote_tracks.at(4).latest.origin, glm::vec3(200.0f, 0.0f, 24.0f));
    EXPECT_EQ(app->player_names.at(4), "Zed");
    EXPECT_FALSE(app->pickups[0].present());
    ASSERT_EQ(app->chat_feed.size(), 1u);
    // The name arrives in the same snapshot as the chat line, so the name table must be updated
    // before the events are run; the other order would show a bare slot.
    EXPECT_EQ(app->chat_feed[0].name, "Zed");
}

// Spectators fly freely: their velocity comes straight from the held input. The server's angles
// are left at their defaults and the commands look along yaw 90, so motion along +y proves that
// the command's view steers the replay.
TEST(ApplySnapshot, SpectatorReplayFliesAt640AlongTheCommandedView) {
    struct Case {
        const char* what;
        std::int8_t forward;
        std::uint16_t buttons;
        glm::vec3 velocity;
    };
    // Two held directions are normalised before scaling, so the speed stays at 640 and each axis
    // gets 640 / 1.414, about 452.5.
    const float s = 640.0f / std::sqrt(2.0f);
    const Case cases[] = {
        {"forward, yaw 90", 127, 0, {0.0f, 640.0f, 0.0f}},
        {"forward and jump", 127, net::UserCmd::kButtonJump, {0.0f, s, s}},
        {"crouch only", 0, net::UserCmd::kButtonCrouch, {0.0f, 0.0f, -640.0f}},
        {"nothing held", 0, 0, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto app = arena_app();
        net::PlayerState own = player(kOwn, {0.0f, 0.0f, 200.0f});
        own.flags = PlayerState::kFlagSpectator;
        net::UserCmd cmd = command(1, 20, c.forward, 90.0f);
        cmd.buttons = c.buttons;
        // The same command is passed twice, with the same sequence number, and both copies must be
        // replayed. Together they last 2 x 20 ms = 0.04 s.
        app->apply_snapshot(snapshot({own}), {cmd, cmd});
        EXPECT_TRUE(app->spectating);
        EXPECT_NEAR(app->player_move.velocity.x, c.velocity.x, 1e-3f);
        EXPECT_NEAR(app->player_move.velocity.y, c.velocity.y, 1e-3f);
        EXPECT_NEAR(app->player_move.velocity.z, c.velocity.z, 1e-3f);
        const glm::vec3 moved = app->player_move.origin - glm::vec3(0.0f, 0.0f, 200.0f);
        // Full speed covers 640 x 0.04 = 25.6 units, and the diagonal case about 18.1 on each
        // axis. A replay that ran one command only would give half of that.
        EXPECT_NEAR(moved.y, c.velocity.y * 0.04f, 1e-3f);
        EXPECT_NEAR(moved.z, c.velocity.z * 0.04f, 1e-3f);
    }
}

// Prediction works only if both sides compute the same movement. Any difference in step splitting,
// angle decoding or order of operations would show as a correction at each snapshot, so the
// results are compared without a tolerance.
TEST(ApplySnapshot, ReplayAgreesWithTheServerBitForBit) {
    // One command stream from one state through the server's command path and the client's replay.
    const game::World world = game::World::from_bsp(testsupport::arena().build());
    testing_server::ServerRig rig;
    const net::SocketAddress at = testing_server::address("10.0.0.5", 5000);
    rig.join(at, "\\name\\p", &world);
    ServerClient& entry = rig.server->clients.at(ClientKey{at, false});
    // The server's player gets a known start inside the arena. The client later begins from a copy
    // of this same state.
    entry.move_state.stand_at({-64.0f, -300.0f, 24.0f}, {0.0f, 10.0f, 0.0f});

    // The durations include both ends of the byte, 0 and 255, and neighbours such as 16 and 17, so
    // that empty, short and long commands are all covered.
    const std::uint8_t msecs[] = {0, 8, 16, 17, 50, 100, 255};
    std::vector<net::UserCmd> commands;
    float yaw = 10.0f;
    std::uint32_t seq = 1;
    for (int round = 0; round < 3; ++round) {
        for (const std::uint8_t msec : msecs) {
            // The yaw swings by +30 on even and -12.5 on odd sequence numbers: from 10 it goes to
            // -2.5, then 27.5. Every command thus has its own direction, and one skipped or
            // reordered would change the end point.
            yaw += seq % 2 == 0 ? 30.0f : -12.5f;
            net::UserCmd c = command(seq, msec, 127, yaw);
            c.right = seq % 3 == 0 ? -127 : 0;
            c.pitch = net::angle_to_wire(-15.0f);
            // A single jump, in the second round. Sequence 9 falls on the 8 ms command, since
            // sequence 8 restarts the list at 0 ms; it brings airborne movement into the
            // comparison.
            if (seq == 9) c.buttons = net::UserCmd::kButtonJump;
            commands.push_back(c);
            ++seq;
        }
    }

    auto app = testing_match::make_solo_app();
    app->world = game::World::from_bsp(testsupport::arena().build());
    // Copying the whole state also equalises the fields that a snapshot does not carry, so a
    // difference at the end can only come from the replay.
    app->player_move = entry.move_state;
    app->player_move.angles = {3.0f, 200.0f, 0.0f};  // the local view, which the replay ignores
    net::PlayerState own = player(kOwn);
    // This copy must be taken before the server runs the commands, because that moves
    // entry.move_state. It feeds the snapshot now and later proves that the player moved at all.
    const game::MoveState start = entry.move_state;
    own.origin = {start.origin.x, start.origin.y, start.origin.z};
    own.angles = {start.angles.x, start.angles.y, start.angles.z};
    own.flags = PlayerState::kFlagOnGround;
    app->apply_snapshot(snapshot({own}), commands);

    // The commands add up to 3 x 446 = 1338 ms. The budget is raised far above that so the server
    // does not hold any back, and the check on last_cmd_seq confirms that it reached the final
    // one.
    entry.cmd_budget_ms = 100000.0f;
    net::ClientPacket packet;
    packet.commands = commands;
    rig.server->apply_user_cmds(ClientKey{at, false}, packet, &world.collision);
    ASSERT_EQ(entry.last_cmd_seq, commands.back().seq);

    EXPECT_EQ(app->player_move.origin, entry.move_state.origin);
    EXPECT_EQ(app->player_move.velocity, entry.move_state.velocity);
    // Guards against a hollow pass: two sides that both stood still would also agree.
    EXPECT_NE(app->player_move.origin, start.origin);
    EXPECT_EQ(app->player_move.angles, glm::vec3(3.0f, 200.0f, 0.0f));
}

// One track is followed through its life: first sample, repeated server time, later server time,
// departure. The interpolation pair prev and latest may only shift when the server time advances.
TEST(ApplySnapshot, RemoteTracksScoresAndEntities) {
    auto app = testing_match::make_solo_app();
    net::PlayerState other = player(5, {10.0f, 0.0f, 24.0f});
    other.frags = 3;
    other.team = 1;
    other.flags = PlayerState::kFlagDead | PlayerState::kFlagFiring;
    net::Snapshot s = snapshot({player(kOwn), other}, 1000);
    net::EntityState rocket;
    rocket.id = 77;
    rocket.origin = {1.0f, 2.0f, 3.0f};
    rocket.velocity = {900.0f, 0.0f, 0.0f};
    s.entities = {rocket};
    app->apply_snapshot(s, {});
    const RemoteTrack& track = app->remote_tracks.at(5);
    EXPECT_EQ(track.latest.dead, 1);
    EXPECT_EQ(track.latest.firing, 1);
    EXPECT_EQ(track.latest.team, 1);
    // With a single sample there is nothing to interpolate from, so prev stays empty.
    EXPECT_FALSE(track.prev.present());
    EXPECT_EQ(app->remote_entities.at(77).velocity, glm::vec3(900.0f, 0.0f, 0.0f));

    // The same server time again only refreshes the latest sample.
    s.players[1].origin = {20.0f, 0.0f, 24.0f};
    app->apply_snapshot(s, {});
    EXPECT_FALSE(app->remote_tracks.at(5).prev.present());
    EXPECT_EQ(app->remote_tracks.at(5).latest.origin, glm::vec3(20.0f, 0.0f, 24.0f));
    // A later one moves it to prev.
    s.server_time = 1050;
    s.players[1].origin = {30.0f, 0.0f, 24.0f};
    app->apply_snapshot(s, {});
    EXPECT_EQ(app->remote_tracks.at(5).prev.origin, glm::vec3(20.0f, 0.0f, 24.0f));

    // A player that left loses its track at once; its score stays. The rocket is gone too.
    net::Snapshot alone = snapshot({player(kOwn)}, 1100);
    // The tables follow different rules: tracks and entities mirror the current snapshot exactly,
    // while scores accumulate and outlive the player's presence.
    app->apply_snapshot(alone, {});
    EXPECT_TRUE(app->remote_tracks.empty());
    EXPECT_TRUE(app->remote_entities.empty());
    EXPECT_EQ(app->scores.at(5).frags, 3);
    EXPECT_EQ(app->scores.at(5).team, 1);
}

// An empty name list means "not sent this time" and leaves the table alone. A list with entries
// replaces the table as a whole, so Anna and Bo vanish once Cy arrives alone.
TEST(ApplySnapshot, NamesOnlyFromSnapshotsThatCarryThem) {
    auto app = testing_match::make_solo_app();
    net::Snapshot s = snapshot({player(kOwn)});
    s.players_info = {info(2, "Anna"), info(3, "Bo\x01\x7F")};
    app->apply_snapshot(s, {});
    EXPECT_EQ(app->player_names.at(2), "Anna");
    EXPECT_EQ(app->player_names.at(3), "Bo??");  // controls reach the HUD and the logs as "?"

    s.players_info.clear();
    app->apply_snapshot(s, {});
    EXPECT_EQ(app->player_names.size(), 2u);

    s.players_info = {info(4, "Cy")};
    app->apply_snapshot(s, {});
    EXPECT_EQ(app->player_names, (std::map<std::uint8_t, std::string>{{4, "Cy"}}));
}

// Pickups are matched by a 16-bit id, while the map's entity numbers are 64-bit. The entities -1
// and 70000 would wrap to 65535 and 4464, and both of those ids are listed as taken, so a careless
// cast would hide the wrong pickups.
TEST(ApplySnapshot, PickupsFollowTheTakenList) {
    auto app = testing_match::make_solo_app();
    app->game_time = 10.0f;
    const std::int64_t entities[] = {0, 7, -1, 65535, 70000};
    for (const std::int64_t e : entities) {
        game::MapPickup p;
        p.entity = e;
        p.respawn_delay = 25.0f;
        app->pickups.push_back(p);
    }
    app->pickups[1].respawn_at = 12.0f;  // already taken: keeps its time

    net::Snapshot s = snapshot({player(kOwn)});
    // 7 and 65535 taken, 0 listed as present (state 1), 70000 - 65536 = 4464 taken too.
    s.pickups = {{0, 1}, {7, 0}, {65535, 0}, {4464, 0}};
    app->apply_snapshot(s, {});
    // The set keeps each id listed with state 0, even 4464, which belongs to no local pickup.
    // Entity 0 is listed with state 1 and stays out.
    EXPECT_EQ(app->taken_pickups, (std::set<std::uint16_t>{7, 4464, 65535}));
    EXPECT_TRUE(app->pickups[0].present());
    EXPECT_EQ(app->pickups[1].respawn_at, std::optional(12.0f));
    EXPECT_TRUE(app->pickups[2].present());  // -1 never matches 65535
    // Newly taken: the expected respawn is the local clock plus the pickup's delay, 10 + 25 = 35.
    EXPECT_EQ(app->pickups[3].respawn_at, std::optional(35.0f));
    EXPECT_TRUE(app->pickups[4].present());  // beyond a u16: no id

    s.pickups.clear();
    // Unlike the name list, an empty pickup list is meaningful: nothing is taken, so all pickups
    // return, whatever respawn time they held.
    app->apply_snapshot(s, {});
    for (const game::MapPickup& p : app->pickups) EXPECT_TRUE(p.present());
}

// Weapon codes 1 to 9 name a weapon, and the codes just outside, 0 and 10, fall back to "WORLD".
// Slot 9 never has a name here, so the victim shows the "slot N" fallback.
TEST(ApplySnapshot, KillFeedNamesAndCauses) {
    struct Case {
        const char* what;
        bool demo;
        std::uint8_t weapon;
        std::string killer;
        std::string victim;
        std::string cause;
    };
    const Case cases[] = {
        {"client, named", false, 7, "Anna", "slot 9", std::string(game::to_string(game::Weapon::Railgun))},
        {"weapon 1", false, 1, "Anna", "slot 9", std::string(game::to_string(game::Weapon::Gauntlet))},
        {"weapon 9", false, 9, "Anna", "slot 9", std::string(game::to_string(game::Weapon::Bfg))},
        {"code 0", false, 0, "Anna", "slot 9", "WORLD"},
        {"code 10", false, 10, "Anna", "slot 9", "WORLD"},
        {"demo", true, 7, "slot 2", "slot 9", std::string(game::to_string(game::Weapon::Railgun))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto app = testing_match::make_solo_app();
        // During demo playback the kill feed shows slots even though the snapshot names the
        // killer; the chat line in the same snapshot still uses the name.
        if (c.demo) app->net_mode = net_mode::DemoPlayback{};
        net::Snapshot s = snapshot({player(kOwn)});
        s.players_info = {info(2, "Anna")};
        // The event gives the victim first, then the killer, then the weapon code.
        s.events = {ev::PlayerKilled{9, 2, c.weapon}, chat(2, "gg")};
        app->apply_snapshot(s, {});
        ASSERT_EQ(app->kill_feed.size(), 1u);
        EXPECT_EQ(app->kill_feed[0].killer, Killer(killer::Bot{c.killer}));
        EXPECT_EQ(app->kill_feed[0].victim, Killer(killer::Bot{c.victim}));
        EXPECT_EQ(app->kill_feed[0].cause, c.cause);
        EXPECT_EQ(app->chat_feed.at(0).name, "Anna");  // chat keeps the recorded names
    }
}

// The winner byte is either a slot or a marker: 0xFF for a draw, 0xFE for red and 0xFD for blue.
// The result is told from the receiver's side, so a win by the own slot or the own team becomes
// killer::Player.
TEST(ApplySnapshot, MatchResultAndNewMatch) {
    struct Case {
        const char* what;
        std::uint8_t team;
        std::uint8_t winner;
        Killer result;
    };
    const Case cases[] = {
        {"draw", 1, 0xFF, killer::World{}},
        {"own slot", 0, kOwn, killer::Player{}},
        {"own red team", 1, 0xFE, killer::Player{}},
        {"own blue team", 2, 0xFD, killer::Player{}},
        {"red beat blue", 2, 0xFE, killer::Bot{"RED"}},
        {"blue, no team", 0, 0xFD, killer::Bot{"BLUE"}},
        {"named player", 0, 2, killer::Bot{"Anna"}},
        {"unnamed player", 0, 9, killer::Bot{"slot 9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto app = testing_match::make_solo_app();
        // One line is put into the feed beforehand, to show that the end of a match keeps it and
        // only a new match clears it.
        app->push_kill_feed(killer::Player{}, killer::Bot{"x"}, "WORLD");
        net::PlayerState own = player(kOwn);
        // The team comes with the same snapshot as the event, so the own state has to be applied
        // before MatchEnded is judged.
        own.team = c.team;
        net::Snapshot s = snapshot({own});
        s.players_info = {info(2, "Anna")};
        s.events = {ev::MatchEnded{c.winner}};
        app->apply_snapshot(s, {});
        EXPECT_EQ(app->match_result, std::optional(c.result));
        EXPECT_EQ(app->kill_feed.size(), 1u);

        s.events = {ev::NewMatch{}};
        app->apply_snapshot(s, {});
        EXPECT_FALSE(app->match_result.has_value());
        EXPECT_TRUE(app->kill_feed.empty());
    }
}

// Six messages arrive at once and the oldest two are dropped, leaving "3", "4", "5..." and the
// line from slot 4.
TEST(ApplySnapshot, ChatKeepsTheNewestFourForSixSeconds) {
    auto app = testing_match::make_solo_app();
    app->game_time = 2.0f;
    net::Snapshot s = snapshot({player(kOwn)});
    s.players_info = {info(3, "Cy")};
    for (const char* text : {"1", "2", "3", "4", "5\x1b[31m"}) s.events.push_back(chat(3, text));
    s.events.push_back(chat(4, std::string(96, 'x')));  // no terminating zero: all 96 bytes
    app->apply_snapshot(s, {});
    ASSERT_EQ(app->chat_feed.size(), 4u);
    EXPECT_EQ(app->chat_feed[0].text, "3");
    // Only the escape byte becomes "?"; the printable rest of the sequence stays as harmless text.
    EXPECT_EQ(app->chat_feed[2].text, "5?[31m");
    EXPECT_EQ(app->chat_feed[3].name, "slot 4");
    EXPECT_EQ(app->chat_feed[3].text, std::string(96, 'x'));
    // The line expires at the local clock plus its life, 2 + 6 = 8.
    EXPECT_FLOAT_EQ(app->chat_feed[3].expire_time, 8.0f);
    EXPECT_FLOAT_EQ(app->chat_feed[3].life, 6.0f);
}

TEST(ApplySnapshot, EffectsOfExplosionsAndBeams) {
    auto app = testing_match::make_solo_app();
    app->game_time = 4.0f;
    net::Snapshot s = snapshot({player(kOwn)});
    s.events = {ev::Explosion{{1.0f, 2.0f, 3.0f}, net::ExplosionKind::Grenade},
                ev::RailTrail{{0.0f, 0.0f, 0.0f}, {100.0f, 0.0f, 0.0f}, 2},
                ev::LightningBeam{{0.0f, 0.0f, 0.0f}, {0.0f, 50.0f, 0.0f}, 2}};
    app->apply_snapshot(s, {});
    ASSERT_EQ(app->recent_explosions.size(), 1u);
    EXPECT_EQ(app->recent_explosions[0].position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_FLOAT_EQ(app->recent_explosions[0].expires_at, 4.35f);
    EXPECT_FALSE(app->particles.empty());  // the sparks and the smoke
    ASSERT_EQ(app->flashes.size(), 2u);
    EXPECT_EQ(app->flashes[0].kind, game::FlashKind::Rail);
    EXPECT_EQ(app->flashes[0].colour, glm::vec4(0.95f, 0.25f, 0.55f, 0.85f));
    EXPECT_FLOAT_EQ(app->flashes[0].expires_at, 4.6f);
    EXPECT_EQ(app->flashes[1].kind, game::FlashKind::Lightning);
    EXPECT_EQ(app->flashes[1].end, glm::vec3(0.0f, 50.0f, 0.0f));
    EXPECT_FLOAT_EQ(app->flashes[1].life, 0.08f);
}

// Sound ids 1 to 5 are pickups, and the ids just outside, 0 and 6, must stay silent. The explosion
// case shows that its event starts a voice of its own.
TEST(ApplySnapshot, PickupSoundsPlayOnlyForTheirIds) {
    auto app = testing_match::make_solo_app();
    const sound::SoundHandle sine = testing_match::give_loopback_sound(*app);
    // All three effects share one handle, so the test counts voices and does not tell which effect
    // was chosen.
    app->sfx_weapon_pickup = sine;
    app->sfx_ammo_pickup = sine;
    app->sfx_explosion = sine;
    struct Case {
        const char* what;
        net::ServerEvent event;
        std::size_t voices;
    };
    const Case cases[] = {
        {"health", ev::Sound{1, {}}, 1},  {"ammunition", ev::Sound{3, {}}, 1},
        {"item 5", ev::Sound{5, {}}, 1},  {"sound 0", ev::Sound{0, {}}, 0},
        {"sound 6", ev::Sound{6, {}}, 0}, {"explosion", ev::Explosion{{}, net::ExplosionKind::Plasma}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        net::Snapshot s = snapshot({player(kOwn)});
        s.events = {c.event};
        app->apply_snapshot(s, {});
        EXPECT_EQ(app->sound->busy_channels(), c.voices);
        // One App serves all the cases, so the voice must play out and be released before the next
        // one. Otherwise a leftover voice would be added to the next count.
        app->sound->render(3 * 4800);
        app->update_audio();
    }
}

}  // namespace
}  // namespace kr::engine
