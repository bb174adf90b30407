/*
 * Runs `NetIo` over real loopback sockets, with its I/O thread live in each test. Datagrams cross
 * threads and the kernel, so the tests wait by polling `drain()` or the counters up to a deadline,
 * then check what arrived. Thread count, thread names and memory use are read from /proc, which
 * ties these tests to Linux. Log lines are part of what is checked, since dropped datagrams and
 * refused sends are reported there and not to the caller. The last test puts a lossy relay between
 * two endpoints and completes a whole handshake through it.
 */
#include "net/endpoint.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include "net/handshake.hpp"
#include "support/log_capture.hpp"
#include "support/net_links.hpp"

namespace kr::net {
namespace {

using namespace std::chrono_literals;
using common::LogLevel;

// Port 0 lets the system choose a free port, so endpoints never compete for a fixed one; the real
// port has to be read back from `local_addr()`.
const SocketAddress kLoopbackAny(asio::ip::make_address_v4("127.0.0.1"), 0);

// A failed start is recorded with its error text and gives null, so callers must assert on the
// pointer before using it.
std::unique_ptr<NetIo> start_loopback() {
    auto io = NetIo::start(kLoopbackAny);
    EXPECT_TRUE(io) << (io ? "" : io.error().text());
    return io ? std::move(io).value() : nullptr;
}

// Linux keeps one directory entry per live thread here, the calling thread included, so only
// differences between two counts mean anything.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

bool has_thread_named(std::string_view name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) return true;
    }
    return false;
}

// The second number in statm is the resident size in pages, hence the multiplication by the page
// size.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Drains every millisecond until `done` holds or two seconds have passed.
std::vector<Datagram> drain_until(NetIo& io, const std::function<bool(const std::vector<Datagram>&)>& done,
                                  std::chrono::milliseconds limit = 2000ms) {
    std::vector<Datagram> got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `done` sees everything gathered so far, not just the latest drain. Running out of time is no
    // error: the caller gets what arrived and has to check it. A predicate that is always false
    // turns this into a wait of exactly `limit`, give or take a pass.
    while (!done(got) && std::chrono::steady_clock::now() < deadline) {
        for (auto& datagram : io.drain()) got.push_back(std::move(datagram));
        std::this_thread::sleep_for(1ms);
    }
    return got;
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    // The size shifts the whole sequence, so datagrams of different lengths usually differ from
    // their first byte on: size 1 starts at 1, size 1396 at 1396 mod 256 = 116.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + size);
    return out;
}

TEST(NetIo, DeliversWholeDatagramsInOrderAndDropsTheOversized) {
    testsupport::LogCapture capture(LogLevel::Debug);
    auto a = start_loopback();
    auto b = start_loopback();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(has_thread_named("kr-net-io"));
    EXPECT_TRUE(capture.contains(LogLevel::Info, fmt::format("net: socket UDP bind {} OK", b->local_addr())));

    // 2048 is `kReceiveLimit`, the longest that is delivered, and 2049 the shortest that is not.
    // 65507 is the largest payload UDP over IPv4 can carry. Empty datagrams count as datagrams and
    // must arrive too.
    const std::size_t sizes[] = {0, 1, 1396, 2048, 2049, 65507, 0, 1396};
    for (std::size_t size : sizes) a->send(b->local_addr(), pattern(size));
    const auto warnings = [&] {
        std::size_t n = 0;
        for (const auto& text : capture.texts("kr::net")) n += text == "net: recv_from: Message too long";
        return n;
    };
    // Waiting for both conditions matters: the six deliveries and the two warnings are produced on
    // the I/O thread, and either alone would not show that all eight datagrams were dealt with.
    const auto got = drain_until(*b, [&](const auto& got) { return got.size() >= 6 && warnings() >= 2; });

    const std::size_t delivered[] = {0, 1, 1396, 2048, 0, 1396};
    ASSERT_EQ(got.size(), std::size(delivered));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].address, a->local_addr());
        EXPECT_EQ(got[i].bytes, pattern(delivered[i])) << "datagram " << i;
    }
    EXPECT_EQ(warnings(), 2u);
    EXPECT_TRUE(b->drain().empty()) << "a second drain without traffic is empty";
}

TEST(NetIo, DrainTakesAtMostItsMaximumInArrivalOrder) {
    auto a = start_loopback();
    auto b = start_loopback();
    ASSERT_TRUE(a && b);
    for (std::uint8_t i = 0; i < 10; ++i) a->send(b->local_addr(), {i});
    // Wait until all ten have arrived, without taking any.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    std::vector<Datagram> first;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        // The loop ends at the first drain that returns anything, so that one must already yield
        // four; the sleep before it gives the burst time to land.
        first = b->drain(4);
        if (!first.empty()) break;
    }
    std::this_thread::sleep_for(50ms);
    auto rest = b->drain();
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(rest.size(), 6u);
    first.insert(first.end(), rest.begin(), rest.end());
    for (std::uint8_t i = 0; i < 10; ++i) EXPECT_EQ(first[i].bytes, std::vector<std::uint8_t>{i});
}

TEST(NetIo, BindFailureLeavesNoThreadAndShutdownJoins) {
    testsupport::LogCapture capture(LogLevel::Debug);
    const std::size_t threads_before = thread_count();
    {
        auto live = start_loopback();
        ASSERT_TRUE(live);
        EXPECT_EQ(thread_count(), threads_before + 1);
        const auto port = live->local_addr().port();
        // The address now carries the real port, so this bind collides with the live socket.
        // `start` fails before it gets to creating a thread, which is why the count below is
        // unchanged.
        auto second = NetIo::start(live->local_addr());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind(), common::ErrorKind::Network);
        EXPECT_EQ(second.error().text(), fmt::format("UDP bind 127.0.0.1:{}: Address already in use", port));
        EXPECT_EQ(thread_count(), threads_before + 1);
    }
    // Leaving the block destroyed `live`, whose destructor shuts down and joins the I/O thread.
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "net: tâche I/O reçoit shutdown, arrêt"));
}

TEST(NetIo, AfterShutdownSendsWarnAndDrainsAreEmpty) {
    auto a = start_loopback();
    auto b = start_loopback();
    ASSERT_TRUE(a && b);
    a->send(b->local_addr(), {1});
    // Nothing is ever sent to `a` here; draining it is only a way to pass 50 ms.
    drain_until(
        *a, [](const auto&) { return false; }, 50ms);  // let it land in b's queue
    b->shutdown();
    // The second call finds the thread already joined and returns at once.
    b->shutdown();

    // Capturing starts after the shutdown, so the log holds only what the refused sends write.
    testsupport::LogCapture capture(LogLevel::Debug);
    for (int i = 0; i < 30; ++i) b->send(a->local_addr(), {2});
    std::size_t warnings = 0;
    for (const auto& text : capture.texts("kr::net")) {
        warnings += text == "net: outbox.send failed (tâche I/O morte ?): channel closed";
    }
    EXPECT_EQ(warnings, 10u) << "one a call, at most ten a second";
    EXPECT_TRUE(b->drain().empty()) << "what was queued before the shutdown is gone";
    EXPECT_TRUE(drain_until(
                    *a, [](const auto&) { return false; }, 50ms)
                    .empty());
}

// One address of each family: the socket is opened for the protocol of the address it is given.
// Only the port is filled in by the system, while the address stays unspecified.
TEST(NetIo, UnspecifiedAddressGetsAPortFromTheSystem) {
    for (const char* text : {"0.0.0.0", "::"}) {
        auto io = NetIo::start(SocketAddress(asio::ip::make_address(text), 0));
        ASSERT_TRUE(io) << text;
        EXPECT_NE(io.value()->local_addr().port(), 0) << text;
        EXPECT_EQ(io.value()->local_addr().address(), asio::ip::make_address(text));
    }
}

TEST(NetIo, FloodWithoutDrainingStaysAtTheCap) {
    auto sink = start_loopback();
    ASSERT_TRUE(sink);
    const std::size_t rss_before = resident_bytes();

    // A plain socket, so the sender has no outbox of its own to fill.
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    const auto to = sink->local_addr();
    // At 900 bytes the count limit is reached before the byte limit: 8192 * 900 = 7372800, under
    // the 8388608 allowed. That is why exactly `kInboundMaxDatagrams` are expected below.
    const std::vector<std::uint8_t> payload(900, 0xAB);
    constexpr int kFlood = 100'000;
    for (int i = 0; i < kFlood; ++i) {
        ::sendto(sender, payload.data(), payload.size(), 0, to.data(), static_cast<socklen_t>(to.size()));
        // Pace the flood a little so the kernel's own buffer does not swallow most of it.
        if (i % 256 == 255) std::this_thread::sleep_for(100us);
    }
    ::close(sender);

    // Wait until the I/O thread has taken in what the kernel kept.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // A value no real count will have, so the first reading cannot pass for a stable one. The wait
    // ends when two readings 50 ms apart agree.
    std::uint64_t last = ~0ull;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        if (sink->dropped() == last) break;
        last = sink->dropped();
    }
    // Taken before the drain, while the queue is still full, so it shows what a full queue costs.
    const std::size_t rss_growth = resident_bytes() - std::min(resident_bytes(), rss_before);
    const auto queued = sink->drain();
    EXPECT_EQ(queued.size(), NetIo::kInboundMaxDatagrams);
    EXPECT_GT(sink->dropped(), 0u);
    // At most, not equal: the kernel may discard datagrams before the endpoint sees them, and
    // those appear in neither number.
    EXPECT_LE(queued.size() + sink->dropped(), static_cast<std::size_t>(kFlood));
#ifndef __SANITIZE_THREAD__  // ThreadSanitizer's shadow memory grows with every allocation
    EXPECT_LT(rss_growth, 16u * 1024 * 1024);
#endif

    // Draining makes room again.
    const int again = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::sendto(again, payload.data(), 10, 0, to.data(), static_cast<socklen_t>(to.size()));
    ::close(again);
    // The drain above lowered the endpoint's count and byte totals, so this datagram is accepted
    // where it would have been dropped a moment before.
    const auto got = drain_until(*sink, [](const auto& got) { return !got.empty(); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes.size(), 10u);
}

// Real endpoints, a real relay dropping, reordering and duplicating, the client retrying every
// two seconds as the client connection does. With this seed the first attempt loses a datagram.
TEST(NetIo, HandshakeThroughALossyRelay) {
    auto server_io = start_loopback();
    auto client_io = start_loopback();
    ASSERT_TRUE(server_io && client_io);
    auto relay = testsupport::LossyRelay::start(
        server_io->local_addr(), {.drop = 0.10, .reorder_window = 3, .duplicate = 0.02, .seed = 5});
    ASSERT_TRUE(relay);
    ServerHandshake server;
    std::optional<ClientHandshake> client;
    std::optional<std::uint32_t> connected;
    std::chrono::steady_clock::time_point last_send{};
    // Carries out whatever the client handshake asks for. Each send restarts the two-second timer,
    // so an attempt that is still making progress is not cut off.
    const auto send_action = [&](const HandshakeAction& action) {
        if (const auto* send = std::get_if<handshake_action::Send>(&action)) {
            client_io->send(relay.value()->address(), send->datagram);
            last_send = std::chrono::steady_clock::now();
        }
        if (const auto* done = std::get_if<handshake_action::Connected>(&action)) connected = done->challenge;
        if (const auto* failed = std::get_if<handshake_action::Failed>(&action))
            ADD_FAILURE() << failed->text;
    };

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!connected && std::chrono::steady_clock::now() < deadline) {
        // With no client yet, the first pass starts at once. A retry replaces the client with a
        // new one and loses its state, while the server object lives on through all attempts.
        if (!client || std::chrono::steady_clock::now() - last_send >= 2s) {
            client.emplace("\\name\\relayed");
            send_action(client->start());
        }
        relay.value()->pump();
        for (const auto& [from, bytes] : server_io->drain()) {
            auto reply = server.handle_oob(from, bytes);
            ASSERT_TRUE(reply);
            // An empty reply means the server has nothing to answer. `from` is the relay's
            // address, so the answer goes back through the relay as well.
            if (reply.value()) server_io->send(from, *reply.value());
        }
        // The first pass has always created the client by now, so the dereference is valid.
        for (const auto& datagram : client_io->drain()) send_action(client->handle_oob(datagram.bytes));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(connected) << "no handshake within 10 s";
    EXPECT_EQ(client->state(), ConnState::Connected);
    EXPECT_EQ(client->challenge(), connected);
    // The server only ever saw the relay, so the connection is registered under the relay's
    // address and not the client's.
    EXPECT_TRUE(server.is_connected(relay.value()->address()));
}

}  // namespace
}  // namespace kr::net
