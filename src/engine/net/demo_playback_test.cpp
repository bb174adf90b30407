/*
 * Plays demos built in memory and checks what each frame hands on. Entries are written out as demo
 * bytes and parsed back, then frame() is called with a manual clock and take_snapshot() collects
 * the result, in that order, since a snapshot not taken is merged into the next. Events carry
 * their own identity in their x position, so lost, repeated or reordered ones show up. The last
 * test runs the same playback through the App's network phase and looks at the state the player
 * would see.
 */
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "net/delta.hpp"
#include "support/demo_writer.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace kr::engine {
namespace {

using testsupport::DemoEntry;

// A full snapshot at `server_time` with `events` explosions whose x tells them apart:
// server_time + their index.
net::Snapshot full(std::uint32_t server_time, std::size_t events = 0) {
    net::Snapshot snapshot;
    snapshot.server_time = server_time;
    snapshot.slot = 1;
    net::PlayerState player;
    player.slot = 1;
    // Health depends on the time so that most deltas have a player change to carry: 100 gives 0
    // and 150 gives 50. Note that 100 and 200 both give 0.
    player.health = static_cast<std::int16_t>(server_time % 100);
    snapshot.players.push_back(player);
    for (std::size_t i = 0; i < events; ++i)
        snapshot.events.push_back(
            net::server_event::Explosion{{static_cast<float>(server_time + i), 0.0f, 0.0f}});
    return snapshot;
}

std::vector<std::uint8_t> message(const net::Snapshot& snapshot) { return snapshot.encode().value(); }
// The result carries the time of `from` as its baseline time and that of `to` as its server time,
// and playback applies it only while it holds a full snapshot with the time of `from`.
std::vector<std::uint8_t> delta(const net::Snapshot& from, const net::Snapshot& to) {
    return net::SnapshotDelta::diff(from, to).encode().value();
}

// Only the path and the parsed data are filled in. Cursor, baseline and start time keep their
// defaults, so playback begins at the first record on the first call to frame().
net_mode::DemoPlayback playback_of(const std::vector<DemoEntry>& entries) {
    auto loaded = net::parse_demo("t.krrdm", testsupport::demo_bytes(entries)).value();
    net_mode::DemoPlayback demo;
    demo.path = "t.krrdm";
    demo.records = std::move(loaded.records);
    demo.bytes = std::move(loaded.bytes);
    return demo;
}

// Only for snapshots made by full(): std::get throws on an event of another type.
std::vector<float> event_xs(const net::Snapshot& snapshot) {
    std::vector<float> xs;
    for (const auto& event : snapshot.events)
        xs.push_back(std::get<net::server_event::Explosion>(event).position[0]);
    return xs;
}

// The x values that full() gives its events, for example 150, 151 and 152 for a count of 3 at time
// 150.
std::vector<float> xs_of(std::uint32_t server_time, std::size_t count) {
    std::vector<float> xs;
    for (std::size_t i = 0; i < count; ++i) xs.push_back(static_cast<float>(server_time + i));
    return xs;
}

std::vector<float> concat(std::vector<std::vector<float>> parts) {
    std::vector<float> out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One step of a case. No `applied` time means that the frame must hand on nothing at all, not the
// previous state again; `events` is compared only when there is one.
struct Frame {
    Frame(int advance, std::optional<std::uint32_t> handed = std::nullopt, std::vector<float> xs = {})
        : advance_ms(advance), applied(handed), events(std::move(xs)) {}

    int advance_ms = 0;                    // on the clock before this frame
    std::optional<std::uint32_t> applied;  // the server time handed on, if any
    std::vector<float> events;             // its events, by x
};

TEST(DemoPlaybackFrame, PlaysDueRecordsOnceAndHandsOnTheNewestState) {
    const auto base = full(100, 1);
    const auto other_base = full(90);
    // Each starts with a real tag, 2 for a full snapshot and 3 for a delta, and then ends too
    // early. That gets them as far as the decoder, unlike the record with tag 7.
    const auto malformed_snapshot = std::vector<std::uint8_t>{2, 1};
    const auto malformed_delta = std::vector<std::uint8_t>{3, 1};
    // Five snapshots of 64 events in one frame: 320 events, the newest 256 handed on.
    std::vector<DemoEntry> burst;
    std::vector<std::vector<float>> burst_xs;
    // The times lie 1000 apart and each snapshot has 64 events, so no x value occurs twice in the
    // burst.
    for (std::uint32_t i = 0; i < 5; ++i) {
        burst.push_back({0, message(full(1000 * (i + 1), 64))});
        burst_xs.push_back(xs_of(1000 * (i + 1), 64));
    }
    // 320 less 256 leaves 64 to drop, which is exactly the oldest snapshot's share, so the kept
    // events start at x 2000.
    const auto burst_kept = [&] {
        auto all = concat(burst_xs);
        return std::vector<float>(all.end() - 256, all.end());
    }();

    struct Case {
        const char* what;
        std::vector<DemoEntry> entries;
        std::vector<Frame> frames;
        std::vector<std::string> logs;  // target kr::net::demo, in order; the end comes on the frame
                                        // after the last record
    };
    // In the clock case the first frame comes 5000 ms late and still counts as time 0. The next
    // reaches 49, one short of the record at 50, then 1 ms more makes it due. Another 60 gives
    // 110, which plays the record at 100, and the fifth frame finds no records left and reports
    // the end.
    const Case cases[] = {
        {"header only: the end on the first frame, once", {}, {{0}, {16}, {16}}, {"demo: lecture terminée"}},
        {"the clock starts on the first frame",
         {{0, message(full(100))}, {50, message(full(150))}, {100, message(full(200))}},
         {{5000, 100}, {49}, {1, 150}, {60, 200}, {10}},
         {"demo: lecture terminée"}},
        {"a first delta has no baseline",
         {{0, delta(base, full(150))}, {20, message(full(200))}},
         {{0}, {20, 200}},
         {"demo: delta sans baseline (server_time=150), drop"}},
        {"a delta of another baseline is dropped, one of ours applies",
         {{0, message(base)}, {50, delta(other_base, full(150))}, {100, delta(base, full(200, 2))}},
         {{0, 100, xs_of(100, 1)}, {50}, {50, 200, xs_of(200, 2)}},
         {"demo: delta baseline_time=90 ≠ notre full 100, drop"}},
        {"equal times fall due together: the newest state with every event, in order",
         {{30, message(base)}, {30, delta(base, full(150, 3))}, {30, message(full(200, 2))}},
         {{0}, {30, 200, concat({xs_of(100, 1), xs_of(150, 3), xs_of(200, 2)})}, {16}},
         {"demo: lecture terminée"}},
        {"a frame's events are capped at the newest 256",
         burst,
         {{0, 5000, burst_kept}, {16}},
         {"demo: lecture terminée"}},
        {"other tags, empty and malformed records are skipped",
         {{0, {7, 1, 2}}, {0, {}}, {0, malformed_snapshot}, {0, malformed_delta}, {10, message(full(300))}},
         {{0}, {10, 300}},
         {"demo: tag 0x7 ignoré (non-snapshot)",
          fmt::format("demo: snapshot malformé: {}", net::Snapshot::decode(malformed_snapshot).error()),
          fmt::format("demo: delta malformé: {}", net::SnapshotDelta::decode(malformed_delta).error())}},
    };
    for (const auto& c : cases) {
        auto demo = playback_of(c.entries);
        testsupport::ManualClock clock;
        testsupport::LogCapture capture;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            const auto& frame = c.frames[i];
            clock.advance(std::chrono::milliseconds(frame.advance_ms));
            demo.frame(clock.now());
            const auto handed = demo.take_snapshot();
            // Taking the snapshot has to empty the slot, or the next frame would merge these
            // events in once more.
            EXPECT_FALSE(demo.due) << c.what;
            // An ASSERT, because the lines below dereference both sides.
            ASSERT_EQ(handed.has_value(), frame.applied.has_value()) << c.what << ", frame " << i;
            if (!handed) continue;
            EXPECT_EQ(handed->server_time, *frame.applied) << c.what << ", frame " << i;
            EXPECT_EQ(event_xs(*handed), frame.events) << c.what << ", frame " << i;
        }
        // The whole list is compared, so an extra message fails as well, such as the end being
        // reported on two frames.
        EXPECT_EQ(capture.texts("kr::net::demo"), c.logs) << c.what;
    }
}

TEST(DemoPlaybackFrame, ARebuiltDeltaKeepsTheFullSnapshotAsBaseline) {
    const auto base = full(100);
    // The origin changes along with the health, which gives the delta more than one player field
    // to rebuild.
    auto moved = full(150);
    moved.players[0].origin = {10.0f, 20.0f, 30.0f};
    // Two deltas against the same full snapshot, as a server sends until the next full one.
    auto demo = playback_of({{0, message(base)}, {50, delta(base, moved)}, {100, delta(base, full(200))}});
    testsupport::ManualClock clock;
    demo.frame(clock.now());
    ASSERT_EQ(demo.take_snapshot()->server_time, 100u);
    clock.advance(std::chrono::milliseconds(50));
    demo.frame(clock.now());
    const auto rebuilt = demo.take_snapshot();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->players, moved.players);
    // The rebuilt state at 150 must not become the baseline. The last record was made against 100
    // and would then be dropped, and the final check would find no snapshot.
    EXPECT_EQ(demo.baseline->server_time, 100u);
    clock.advance(std::chrono::milliseconds(50));
    demo.frame(clock.now());
    EXPECT_EQ(demo.take_snapshot()->server_time, 200u);
}

TEST(DemoPlaybackApp, TheNetworkPhaseMirrorsEachFramesStateWithAllItsEventsAndKeepsTheLast) {
    namespace ev = net::server_event;
    auto first = full(1000);
    first.players[0].health = 77;
    net::PlayerState other;
    other.slot = 3;
    other.health = 50;
    first.players.push_back(other);
    // A recorded name for slot 3, there so that the kill feed can be seen not to use it.
    net::PlayerInfo alice;
    alice.slot = 3;
    alice.name = net::fixed_field<net::PlayerInfo::kNameSize>("alice");
    first.players_info.push_back(alice);
    // Copies of the first snapshot, so both players stay present throughout and only the time, the
    // events and one health value differ.
    auto second = first;
    second.server_time = 1050;
    second.events = {ev::PlayerKilled{3, 1, 3}};
    auto third = first;
    third.server_time = 1100;
    third.players[0].health = 12;
    third.events = {ev::PlayerKilled{1, 3, 0}};

    auto app = testing_match::make_solo_app();
    // The delta is made against the second snapshot, which falls due in the same frame. It applies
    // only because records play in file order and the second has become the baseline just before
    // it.
    app->net_mode = playback_of({{0, message(first)}, {40, message(second)}, {40, delta(second, third)}});
    testsupport::LogCapture capture(common::LogLevel::Info);
    // A start far from zero shows that playback counts from its own first frame. Counted from the
    // clock's origin, all three records would be due at once and health would be 12 here, not 77.
    app->frame_clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(2);
    app->network_phase(0.016f);
    EXPECT_EQ(app->health.current, 77);
    EXPECT_EQ(app->remote_tracks.count(3), 1u);

    // Two records fall due in the next frame: the newest state, both kills, and in a demo the
    // names are always the slots'.
    app->frame_clock += std::chrono::milliseconds(50);
    app->network_phase(0.05f);
    EXPECT_EQ(app->health.current, 12);
    ASSERT_EQ(app->kill_feed.size(), 2u);
    EXPECT_EQ(app->kill_feed[0].killer, Killer(killer::Bot{"slot 1"}));
    EXPECT_EQ(app->kill_feed[0].victim, Killer(killer::Bot{"slot 3"}));
    EXPECT_EQ(app->kill_feed[1].killer, Killer(killer::Bot{"slot 3"}));
    EXPECT_EQ(app->kill_feed[1].victim, Killer(killer::Bot{"slot 1"}));

    // The records have run out. The first of these frames reports the end and the others stay
    // silent, while the state from the last snapshot has to remain in place with nothing new
    // arriving.
    for (int i = 0; i < 3; ++i) {
        app->frame_clock += std::chrono::milliseconds(50);
        app->network_phase(0.05f);
    }
    EXPECT_EQ(app->health.current, 12);
    EXPECT_EQ(app->remote_tracks.count(3), 1u);
    EXPECT_EQ(capture.texts("kr::net::demo"), std::vector<std::string>{"demo: lecture terminée"});
}

}  // namespace
}  // namespace kr::engine
