/*
 * Records the snapshots a network client receives into a demo file and checks what comes back out
 * of it. A Session drives a listen server and a client in step on one manual clock; the file it
 * leaves is loaded with read_demo_file and handed to a DemoPlayback that runs on a clock of its
 * own. Received and played snapshots are then compared pair by pair, in content and in time. The
 * remaining tests cover opening the file, a disk that fills up, and which network modes use the
 * record path at all.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/net/client.hpp"
#include "engine/net/server_test_util.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using testing_server::address;
using testing_server::kServerAddress;

constexpr float kFrame = 1.0f / 60.0f;

// A listen server with two bots and a real client on the same in-memory link and clock.
struct Session {
    // Declared before the client, which is built on the rig's link and clock: members are
    // destroyed in reverse order, so the client goes first.
    testing_server::ServerRig rig;
    std::unique_ptr<ClientConn> client;

    Session() {
        rig.server->add_bot("bot01", 2);
        rig.server->add_bot("bot02", 2);
        client = std::make_unique<ClientConn>(
            std::make_unique<testsupport::FakePort>(rig.link.add(address("10.0.0.2", 40000))), kServerAddress,
            net::userinfo(false, std::nullopt), rig.clock);
    }

    // One server tick, then one client frame at the same moment; the snapshot the client would
    // apply, if any.
    std::optional<net::Snapshot> frame() {
        rig.tick(kFrame);
        client->frame_network(kFrame, {});
        return client->take_current();
    }
};

// A snapshot with the time it turned up, in ms since the recording or the playback started.
struct Shown {
    net::Snapshot snapshot;
    std::uint32_t at_ms = 0;
};

TEST(DemoRecording, PlaybackHandsOnTheSnapshotsTheClientReceivedAtTheirTimes) {
    testsupport::TempTree tree;
    const auto path = tree.path("round.krrdm");
    Session session;
    session.client->start_recording(path);
    // The clock stands still between start_recording and this line, so at_ms counts from the
    // moment the recording began.
    const auto recording_start = session.rig.clock.now();
    std::vector<Shown> received;
    // 240 frames of 1/60 s make about 4 s of play.
    for (int i = 0; i < 240; ++i) {
        // Chat comes back as an event of a later snapshot.
        if (i == 100 || i == 160) session.client->say("gg");
        if (auto snapshot = session.frame())
            received.push_back(
                {std::move(*snapshot), net::millis_u32(session.rig.clock.now() - recording_start)});
    }
    // Ends the file before it is read back below; records still held by the recorder would
    // otherwise be absent from it.
    ASSERT_TRUE(session.client->recorder->finish());

    auto loaded = net::read_demo_file(path);
    ASSERT_TRUE(loaded);
    EXPECT_GE(loaded.value().records.size(), 50u);
    net_mode::DemoPlayback demo;
    demo.records = std::move(loaded.value().records);
    demo.bytes = std::move(loaded.value().bytes);

    // Played at another frame rate than recorded, from a later start.
    testsupport::ManualClock clock;
    // Playback has to count from its own first frame. If it took the clock's reading as demo time,
    // the records of the first 3 s would all be due at once.
    clock.advance(3s);
    const auto playback_start = clock.now();
    std::vector<Shown> played;
    // 400 steps of 13 ms give 5.2 s, more than the 4 s recorded, so the limit matters only if the
    // end is never reported.
    for (int i = 0; i < 400 && !demo.end_reported; ++i) {
        demo.frame(clock.now());
        // One snapshot is taken per step. The recording got at most one per 1/60 s frame, which is
        // longer than 13 ms, so two records do not fall due in the same step.
        if (auto snapshot = demo.take_snapshot())
            played.push_back({std::move(*snapshot), net::millis_u32(clock.now() - playback_start)});
        clock.advance(13ms);
    }
    EXPECT_TRUE(demo.end_reported);

    // Without a lower bound, two empty lists would pass all the comparisons below.
    ASSERT_GE(received.size(), 50u);
    ASSERT_EQ(played.size(), received.size());
    std::size_t events = 0;
    for (std::size_t i = 0; i < received.size(); ++i) {
        const auto& want = received[i];
        const auto& got = played[i];
        EXPECT_EQ(got.snapshot.server_time, want.snapshot.server_time) << i;
        EXPECT_EQ(got.snapshot.players, want.snapshot.players) << i;
        EXPECT_EQ(got.snapshot.events, want.snapshot.events) << i;
        EXPECT_EQ(got.snapshot, want.snapshot) << i;
        // A record comes out on the first step at or after its time, so it is 0 to 12 ms late. One
        // due at 50 ms misses the step at 39 and appears at 52, inside the range from 50 up to but
        // not including 63.
        EXPECT_GE(got.at_ms, want.at_ms) << i;
        EXPECT_LT(got.at_ms, want.at_ms + 13) << i;
        events += want.snapshot.events.size();
    }
    // The two bots and the client itself make three players; the two chat lines account for at
    // least two events.
    EXPECT_GE(received.back().snapshot.players.size(), 3u);
    EXPECT_GE(events, 2u);
}

TEST(DemoRecording, OpeningLogsWhereItRecordsOrWhyItCannot) {
    testsupport::TempTree tree;
    struct Case {
        std::filesystem::path path;
        std::string log;
        bool recording;
    };
    const Case cases[] = {
        {tree.path("a.krrdm"), "net/client: enregistrement demo → " + tree.path("a.krrdm").string(), true},
        {tree.path("no/such/dir/a.krrdm"),
         "net/client: impossible d'ouvrir demo `" + tree.path("no/such/dir/a.krrdm").string() +
             "` : No such file or directory (os error 2)",
         false},
    };
    for (const auto& c : cases) {
        Session session;
        // Created after the Session, so the lines logged while connecting stay out and the
        // comparison can demand exactly one line.
        testsupport::LogCapture capture(common::LogLevel::Info);
        session.client->start_recording(c.path);
        EXPECT_EQ(capture.texts("kr::net::client"), std::vector<std::string>{c.log});
        // The recorder and its start time go together: both are set when the file opens, and
        // neither is when it does not.
        EXPECT_EQ(session.client->recorder != nullptr, c.recording) << c.path;
        EXPECT_EQ(session.client->record_start.has_value(), c.recording) << c.path;
    }
}

TEST(DemoRecording, AFullDiskEndsTheRecordingOnceAndTheClientGoesOn) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Session session;
    // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error appears during
    // the recording and not in start_recording.
    session.client->start_recording("/dev/full");
    ASSERT_TRUE(session.client->recorder);
    testsupport::LogCapture capture(common::LogLevel::Warn);
    std::size_t after_stop = 0;
    for (int i = 0; i < 600; ++i) {
        // Read before the frame runs, so the frame in which the recording stops is not counted;
        // after_stop holds just the snapshots that arrived with the recorder already gone.
        const bool stopped = session.client->recorder == nullptr;
        if (session.frame() && stopped) ++after_stop;
    }
    EXPECT_FALSE(session.client->recorder);
    std::size_t warnings = 0;
    for (const auto& text : capture.texts())
        if (text == "net/client: I/O demo, arrêt de l'enregistrement : No space left on device (os error 28)")
            ++warnings;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(session.client->connected());
    EXPECT_GT(after_stop, 20u);
}

TEST(DemoRecording, TheRecordPathIsForAClientOnly) {
    struct Case {
        NetModeRequest request;
        bool records;
    };
    // Port 0 lets the system choose one for the server. The client's address needs nobody
    // listening, since the file is opened without waiting for an answer.
    const Case cases[] = {
        {net_request::Solo{}, false},
        {net_request::Server{parse_socket_address("127.0.0.1:0").value(), 8, GameType::FreeForAll, true},
         false},
        {net_request::Client{parse_socket_address("127.0.0.1:9").value()}, true},
    };
    for (const auto& c : cases) {
        testsupport::TempTree tree;
        const auto path = tree.path("rec.krrdm");
        testsupport::LogCapture capture(common::LogLevel::Trace);
        {
            // The inner scope destroys the App before the file is examined; until then the header
            // may not have been written out.
            App app(std::make_shared<filesystem::Vfs>(), 640, 480, std::nullopt, c.request, false, 0, false,
                    std::nullopt, path, [](const char*) { return std::optional<std::string>(); });
            EXPECT_EQ(app.client() != nullptr, c.records);
        }
        const auto index = c.request.index();
        if (!c.records) {
            EXPECT_FALSE(std::filesystem::exists(path)) << index;
            // The path is ignored without a word: neither mode mentions a demo, even at Trace
            // level.
            for (const auto& text : capture.texts()) EXPECT_EQ(text.find("demo"), std::string::npos) << text;
            continue;
        }
        EXPECT_EQ(capture.texts("kr::net::client"),
                  std::vector<std::string>{"net/client: enregistrement demo → " + path.string()});
        // The connection wrote out the header when the App ended, with no snapshot received.
        ASSERT_TRUE(std::filesystem::exists(path));
        // The header alone takes 8 bytes, and a file with nothing after it still loads, as a demo
        // with zero records.
        EXPECT_EQ(std::filesystem::file_size(path), 8u);
        EXPECT_EQ(net::read_demo_file(path).value().records.size(), 0u);
    }
}

}  // namespace
}  // namespace kr::engine
