// Loopback datagrams per second NetIo -> NetIo against a pair of plain blocking sockets, the
// send-to-drain latency of one datagram, and spoofed getchallenge requests against a full
// challenge table against one std::unordered_map insert plus erase per request.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "net/endpoint.hpp"
#include "net/handshake.hpp"
#include "support/manual_clock.hpp"
#include "support/net_fixtures.hpp"

namespace {

using kr::net::NetIo;
using kr::net::SocketAddress;

constexpr std::size_t kWindow = 64;  // datagrams in flight per round: below the kernel's buffer
constexpr std::size_t kPayload = 64;

const SocketAddress kLoopbackAny(asio::ip::make_address_v4("127.0.0.1"), 0);

void BM_PlainSocketsLoopback(benchmark::State& state) {
    const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    SocketAddress rx_address = kLoopbackAny;
    ::bind(rx, rx_address.data(), static_cast<socklen_t>(rx_address.size()));
    socklen_t length = static_cast<socklen_t>(rx_address.capacity());
    ::getsockname(rx, rx_address.data(), &length);
    std::vector<std::uint8_t> payload(kPayload, 0x5A);
    std::vector<std::uint8_t> buffer(2048);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kWindow; ++i) {
            ::sendto(tx, payload.data(), payload.size(), 0, rx_address.data(),
                     static_cast<socklen_t>(rx_address.size()));
        }
        for (std::size_t i = 0; i < kWindow; ++i) {
            // Each received datagram is copied out, as NetIo does.
            SocketAddress from;
            socklen_t from_length = static_cast<socklen_t>(from.capacity());
            const auto n = ::recvfrom(rx, buffer.data(), buffer.size(), 0, from.data(), &from_length);
            std::vector<std::uint8_t> copy(buffer.begin(), buffer.begin() + n);
            benchmark::DoNotOptimize(copy);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWindow));
    ::close(tx);
    ::close(rx);
}
BENCHMARK(BM_PlainSocketsLoopback)->UseRealTime();

void BM_NetIoLoopback(benchmark::State& state) {
    auto a = NetIo::start(kLoopbackAny).value();
    auto b = NetIo::start(kLoopbackAny).value();
    const auto to = b->local_addr();
    const std::vector<std::uint8_t> payload(kPayload, 0x5A);
    std::size_t lost = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kWindow; ++i) a->send(to, payload);
        std::size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (got < kWindow && std::chrono::steady_clock::now() < deadline) got += b->drain().size();
        lost += kWindow - got;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWindow));
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_NetIoLoopback)->UseRealTime();

// From send() on one endpoint until drain() on the other returns the datagram.
void BM_NetIoSendToDrainLatency(benchmark::State& state) {
    auto a = NetIo::start(kLoopbackAny).value();
    auto b = NetIo::start(kLoopbackAny).value();
    const auto to = b->local_addr();
    const std::vector<std::uint8_t> payload(kPayload, 0x5A);
    for (auto _ : state) {
        a->send(to, payload);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (b->drain().empty() && std::chrono::steady_clock::now() < deadline) {
        }
    }
}
BENCHMARK(BM_NetIoSendToDrainLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

constexpr std::uint32_t kSpoofed = 1'000'000;
constexpr auto spoofed = kr::testsupport::spoofed_address;

// Every request comes from a new source while the table is full of unconnected entries, so
// each one evicts the oldest. The limiter is lifted: this measures the table.
void BM_SpoofedGetChallengeAtCap(benchmark::State& state) {
    kr::testsupport::ManualClock clock;
    kr::net::ServerHandshake server(clock, kr::net::ReplyLimits::unlimited());
    const auto request = kr::testsupport::oob_datagram("getchallenge");
    std::uint32_t next = 0;
    while (server.size() < kr::net::ServerHandshake::kMaxEntries)
        (void)server.handle_oob(spoofed(next++), request);
    for (auto _ : state) {
        benchmark::DoNotOptimize(server.handle_oob(spoofed(next), request));
        if (++next == kSpoofed) next = 0;
    }
}
BENCHMARK(BM_SpoofedGetChallengeAtCap)->Iterations(kSpoofed);

// The same flood with the default limits: all but the first 256 are refused.
void BM_SpoofedGetChallengeLimited(benchmark::State& state) {
    kr::testsupport::ManualClock clock;
    kr::net::ServerHandshake server(clock);
    const auto request = kr::testsupport::oob_datagram("getchallenge");
    std::uint32_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(server.handle_oob(spoofed(next), request));
        if (++next == kSpoofed) next = 0;
    }
}
BENCHMARK(BM_SpoofedGetChallengeLimited)->Iterations(kSpoofed);

struct PlainEntry {
    std::uint32_t challenge;
    bool connected;
};

void BM_UnorderedMapInsertErase(benchmark::State& state) {
    std::unordered_map<SocketAddress, PlainEntry> table;
    std::deque<SocketAddress> order;
    std::uint32_t next = 0;
    while (table.size() < kr::net::ServerHandshake::kMaxEntries) {
        table.emplace(spoofed(next), PlainEntry{next, false});
        order.push_back(spoofed(next++));
    }
    for (auto _ : state) {
        table.erase(order.front());
        order.pop_front();
        table.emplace(spoofed(next), PlainEntry{next, false});
        order.push_back(spoofed(next));
        if (++next == kSpoofed) next = 0;
    }
    benchmark::DoNotOptimize(table.size());
}
BENCHMARK(BM_UnorderedMapInsertErase)->Iterations(kSpoofed);

}  // namespace
