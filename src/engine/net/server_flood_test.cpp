// A listen server under a flood of hostile datagrams while two honest clients play: once over
// real loopback sockets, once over the in-memory link with many forged senders. The server must
// stay within its caps and keep serving the two clients every snapshot step.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "common/log.hpp"
#include "engine/net/server_test_util.hpp"
#include "net/endpoint.hpp"
#include "support/brush_world.hpp"
#include "support/net_fixtures.hpp"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a predefined macro, Clang through __has_feature. The
// __has_feature call has its own nested #if because a preprocessor without it could not parse the
// call, even behind a defined() test on the same line.
#define KR_FLOOD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KR_FLOOD_ASAN 1
#endif
#endif
#ifdef KR_FLOOD_ASAN
// The sanitizer runtime's count of live heap bytes (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using testing_server::address;
using testing_server::kServerAddress;
using testing_server::ServerRig;
using testsupport::ScriptedClient;

// Shared by both tests: the threads of the socket test divide this total between them, the
// in-memory test sends all of it from one loop.
constexpr std::size_t kFloodDatagrams = 1'000'000;
constexpr std::size_t kMiB = 1024 * 1024;

// Heap bytes in use. Under AddressSanitizer the resident size also counts its quarantine of
// freed blocks, so the allocator's own count is the measure there.
std::size_t live_heap_bytes() {
#ifdef KR_FLOOD_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    // uordblks covers blocks handed out from the heap arenas, hblkhd the large blocks that malloc
    // maps separately; without the second, growth in big buffers would not show.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The first two fields of statm are total and resident size, both in pages, so the first is read
// only to reach the second, which is then scaled by the page size.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// One hostile datagram: random bytes, a forged handshake step or query, a chat line without an
// entry, or a channel datagram or fragment.
std::vector<std::uint8_t> hostile_datagram(std::mt19937& random) {
    // The distribution is over int because the standard does not allow character types there; each
    // value is narrowed to a byte afterwards.
    std::uniform_int_distribution<int> byte(0, 255);
    const auto random_bytes = [&](std::size_t n) {
        std::vector<std::uint8_t> out(n);
        for (auto& b : out) b = static_cast<std::uint8_t>(byte(random));
        return out;
    };
    // Nine equally likely kinds: 0 to 7 have their own case and 8 falls to the default, an
    // out-of-band message of up to 1299 letters that form no known command.
    switch (random() % 9) {
        case 0:
            return random_bytes(1 + random() % 64);
        case 1:
            return testsupport::oob_datagram("getchallenge");
        case 2:
            // The number is random, so the connect has the right form but answers no challenge
            // that was issued to its sender.
            return testsupport::oob_datagram(fmt::format("connect {} \"\\name\\x\"", random()));
        case 3:
            return testsupport::oob_datagram("getinfo " + std::string(random() % 200, 'i'));
        case 4:
            return testsupport::oob_datagram("getstatus");
        case 5:
            return testsupport::oob_datagram("say spam");
        case 6: {
            // At least 4 bytes, so that out[3] below exists. At exactly 4 bytes the index 4 % 4
            // wraps to 0 and stays inside the buffer; from 5 bytes on it is byte 4, the first one
            // after the four-byte head.
            auto out = random_bytes(4 + random() % 32);
            out[3] &= 0x7F;  // a whole message
            out[4 % out.size()] = 1;
            return out;
        }
        case 7: {
            auto out = random_bytes(8 + random() % 64);
            out[3] |= 0x80;  // a fragment
            return out;
        }
        default:
            return testsupport::oob_datagram(std::string(random() % 1300, 'z'));
    }
}

// Takes its baseline when constructed, through the member initializers, so it has to be created
// after the set-up whose memory should not count and before the flood starts.
struct Growth {
    std::size_t heap_before = live_heap_bytes();
    std::size_t rss_before = resident_bytes();

    void expect_within(std::size_t limit) const {
        // Measured once into a local, so the value in the failure message is the one that was
        // compared.
        const std::size_t heap = live_heap_bytes();
        EXPECT_LE(heap, heap_before + limit) << "heap " << heap_before << " -> " << heap;
#ifndef KR_FLOOD_ASAN
        const std::size_t rss = resident_bytes();
        EXPECT_LE(rss, rss_before + limit) << "rss " << rss_before << " -> " << rss;
#endif
    }
};

// The slot mask must have exactly one bit set per client. A slot kept after its client left, or
// one shared by two clients, makes the two counts differ.
void expect_within_caps(ServerState& server) {
    EXPECT_LE(server.clients.size(), server.max_clients);
    EXPECT_EQ(static_cast<std::size_t>(std::popcount(server.slot_mask)), server.clients.size());
    EXPECT_LE(server.pending_events.size(), ServerState::kMaxPendingEvents);
    EXPECT_LE(server.handshake.size(), net::ServerHandshake::kMaxEntries);
}

// Sends one command and checks, once the step is in, that each client got every step so far.
void play(ScriptedClient& client, std::size_t steps_seen) {
    // A 16 ms command with full forward input, so the server has real movement to apply for this
    // client at every step.
    auto c = client.command({}, 16);
    c.forward = 127;
    client.send(c);
    EXPECT_EQ(client.usable(), steps_seen);
}

// The server and both honest clients run on this thread while four others send; the clients'
// sockets are read only inside wait_for, through pump.
TEST(ServerFlood, RealSocketsKeepServingTwoClientsThroughAMillionHostileDatagrams) {
    const game::World world = game::World::from_bsp(testsupport::arena().build());
    // Port 0 lets the system pick a free port; the address actually bound is read back from the
    // server below.
    auto io = net::NetIo::start({asio::ip::address_v4::loopback(), 0});
    ASSERT_TRUE(io);
    ServerState server(std::move(io).value(), 8, GameType::FreeForAll, true);
    const net::SocketAddress at = server.local_addr;
    // Each client is built on a reference to its port, so the ports sit behind unique_ptr and the
    // clients in a deque: neither moves when the second one is added.
    std::vector<std::unique_ptr<net::NetIo>> ports;
    std::deque<ScriptedClient> clients;
    for (int i = 0; i < 2; ++i) {
        auto port = net::NetIo::start({asio::ip::address_v4::loopback(), 0});
        ASSERT_TRUE(port);
        ports.push_back(std::move(port).value());
        clients.emplace_back(*ports.back(), at, "\\name\\honest" + std::to_string(i));
    }
    // Polls for at least two seconds of sleep at most, and tests the condition once more at the
    // end. The condition may therefore run many times, which the connect phase uses to tick the
    // server from inside it.
    const auto wait_for = [&](const auto& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            std::this_thread::sleep_for(1ms);
            for (auto& client : clients) client.pump();
        }
        return done();
    };
    for (auto& client : clients) client.connect();
    ASSERT_TRUE(wait_for([&] {
        // Ticks of zero length carry the handshake forward without a snapshot step, so the step
        // count below can start from 0.
        server.tick(0.0f, &world);
        return clients[0].connected() && clients[1].connected();
    }));
    ASSERT_EQ(server.clients.size(), 2u);

    // Taken once both clients are in, so their own entries and buffers are part of the baseline.
    const Growth growth;
    std::atomic<std::size_t> sent{0};
    std::vector<std::thread> attackers;
    for (unsigned t = 0; t < 4; ++t) {
        // The counter is captured by reference and must outlive the threads, which are joined
        // further down. Each thread has its own socket, and its own seed so that the streams
        // differ.
        attackers.emplace_back([&sent, at, t] {
            asio::io_context context;
            asio::ip::udp::socket socket(context,
                                         asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
            std::mt19937 random(t + 1);
            std::error_code error;
            // Each fetch_add claims one datagram, so the four threads together attempt exactly the
            // total, whatever their relative speed.
            while (sent.fetch_add(1) < kFloodDatagrams) {
                const auto datagram = hostile_datagram(random);
                // The error is received and ignored: a failed send must not throw out of the
                // thread, which would end the process.
                socket.send_to(asio::buffer(datagram), at, 0, error);
            }
        });
    }
    std::size_t steps = 0;
    std::uint32_t first_ack = 0;
    for (int tick = 0; tick < 200'000; ++tick) {
        // Read before the tick, so the loop ends only after a whole step that began with the flood
        // already sent.
        const bool flooding = sent.load() < kFloodDatagrams;
        server.tick(0.05f, &world);
        ++steps;
        // Each step must reach both clients before the next begins; a single lost or late snapshot
        // fails here with its step number.
        ASSERT_TRUE(wait_for([&] { return clients[0].usable() == steps && clients[1].usable() == steps; }))
            << "step " << steps;
        for (auto& client : clients) play(client, steps);
        if (steps == 1) first_ack = clients[0].latest->command_ack;
        // Runs at least 102 steps even when the flood ends sooner, so the acknowledgements have
        // room to advance.
        if (!flooding && tick > 100) break;
    }
    for (auto& attacker : attackers) attacker.join();
    // The clients' last commands reach the server once the flood is over.
    for (int i = 0; i < 5; ++i) {
        server.tick(0.05f, &world);
        ++steps;
        ASSERT_TRUE(wait_for([&] { return clients[0].usable() == steps && clients[1].usable() == steps; }));
        for (auto& client : clients) play(client, steps);
    }
    for (auto& client : clients) {
        EXPECT_EQ(client.malformed, 0u);
        EXPECT_EQ(client.deltas_dropped, 0u);
        // The acknowledged command must have moved well past the first step's, which shows that
        // the clients' commands were applied and not only that snapshots went out.
        EXPECT_GT(client.latest->command_ack, first_ack + 20);
    }
    EXPECT_EQ(server.clients.size(), 2u);
    // Far below the number sent, because the kernel may drop UDP datagrams when the socket buffer
    // is full; this only shows that a real flood arrived.
    EXPECT_GT(server.datagrams_received, 10'000u);
    expect_within_caps(server);
    growth.expect_within(64 * kMiB);
}

// The in-memory link lets one thread choose any source address, so limits kept per sender and per
// address are loaded by up to 100,000 different ones.
TEST(ServerFlood, AMillionDatagramsFromAHundredThousandForgedSenders) {
    const game::World world = game::World::from_bsp(testsupport::arena().build());
    ServerRig rig(8, GameType::FreeForAll, true);
    auto& first = rig.join(address("10.200.0.1", 1), "\\name\\first", &world);
    auto& second = rig.join(address("10.200.0.2", 1), "\\name\\second", &world);
    ASSERT_TRUE(first.connected() && second.connected());
    const Growth growth;
    // A fixed seed makes the datagrams and their senders the same on every run.
    std::mt19937 random(7);
    constexpr std::size_t kSenders = 100'000;
    constexpr std::size_t kPerTick = 5000;  // beyond the server's 4096: the rest waits
    std::size_t sent = 0;
    std::size_t steps = 0;
    // Joining may already have delivered snapshots, so later counts are relative to this one.
    const std::size_t before = first.usable();
    std::uint32_t first_ack = 0;
    while (sent < kFloodDatagrams) {
        for (std::size_t i = 0; i < kPerTick && sent < kFloodDatagrams; ++i, ++sent) {
            const net::SocketAddress from =
                testsupport::spoofed_address(static_cast<std::uint32_t>(random() % kSenders));
            rig.link.a().send_from(from, kServerAddress, hostile_datagram(random));
        }
        rig.tick(0.05f, &world);
        ++steps;
        (void)rig.link.take_unrouted();  // replies to the forged senders
        for (auto* client : {&first, &second}) play(*client, before + steps);
        if (steps == 1) first_ack = first.latest->command_ack;
        // Checked after every tick, so a cap exceeded for a moment in the middle of the flood is
        // caught too.
        expect_within_caps(*rig.server);
    }
    // Works off the backlog. 200 ticks of 5000 sent against 4096 read leave about 180,800
    // datagrams, some 45 more ticks, so 300 is ample.
    for (int i = 0; i < 300 && rig.server->datagrams_received < kFloodDatagrams; ++i) {
        rig.tick(0.05f, &world);
        ++steps;
        (void)rig.link.take_unrouted();
        for (auto* client : {&first, &second}) play(*client, before + steps);
    }
    // The counter includes the honest clients' datagrams as well, hence at least and not exactly.
    EXPECT_GE(rig.server->datagrams_received, kFloodDatagrams);
    for (auto* client : {&first, &second}) {
        EXPECT_EQ(client->malformed, 0u);
        EXPECT_EQ(client->deltas_dropped, 0u);
        EXPECT_GT(client->latest->command_ack, first_ack + 100);
    }
    EXPECT_EQ(rig.server->clients.size(), 2u);
    growth.expect_within(64 * kMiB);
}

}  // namespace
}  // namespace kr::engine
