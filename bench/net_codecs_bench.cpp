// Snapshot encode and decode at 8 and 64 players, a 64-player delta (diff + encode) against the
// full encode, and a 16384-byte message through a channel in shuffled fragment order against a
// memcpy of twice its bytes.
#include <algorithm>
#include <cstring>
#include <random>

#include <benchmark/benchmark.h>

#include "net/channel.hpp"
#include "net/delta.hpp"
#include "net/snapshot.hpp"
#include "support/net_fixtures.hpp"

namespace {

using kr::net::Snapshot;

// A playing snapshot: every player, 32 projectiles, 16 taken pickups, 16 events.
Snapshot playing(std::size_t players) { return kr::testsupport::make_snapshot(players, 32, 16, 16); }

// Builds the snapshot before the loop, so only encode is timed. The bytes counter is the size of
// one encoded snapshot, not a rate.
void BM_SnapshotEncode(benchmark::State& state) {
    const Snapshot s = playing(static_cast<std::size_t>(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = s.encode();
        size = bytes.value().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SnapshotEncode)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_SnapshotDecode(benchmark::State& state) {
    // Encoded once up front; the loop decodes the same bytes each time.
    const auto bytes = playing(static_cast<std::size_t>(state.range(0))).encode().value();
    for (auto _ : state) benchmark::DoNotOptimize(Snapshot::decode(bytes));
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_SnapshotDecode)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

// Every player moved since the baseline, as during play.
void BM_DeltaDiffEncode(benchmark::State& state) {
    const Snapshot baseline = playing(static_cast<std::size_t>(state.range(0)));
    // Starting from a copy leaves only the server time and each player's first origin coordinate
    // different, so projectiles, pickups and events match the baseline.
    Snapshot current = baseline;
    current.server_time += 50;
    for (auto& p : current.players) p.origin[0] += 4.0f;
    std::size_t size = 0;
    for (auto _ : state) {
        // Diff and encode are timed together, since a sender has to do both where a full snapshot
        // needs only the encode.
        auto bytes = kr::net::SnapshotDelta::diff(baseline, current).encode();
        size = bytes.value().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_DeltaDiffEncode)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_ChannelShuffledFragments(benchmark::State& state) {
    const std::vector<std::uint8_t> message(kr::net::NetChannel::kMaxMessage, 0xA5);
    // Both channels live across iterations, so any state they keep carries over from one message
    // to the next.
    kr::net::NetChannel sender, receiver;
    // The fixed seed and the single shuffle before the loop give each iteration the same fragment
    // order.
    std::mt19937 rng(41);
    // Must equal the number of datagrams a message of kMaxMessage bytes encodes to: a larger value
    // would index past the end of datagrams, a smaller one would leave fragments undelivered.
    std::vector<std::size_t> order(12);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::size_t delivered = 0;
    for (auto _ : state) {
        const auto datagrams = sender.encode(message).value();
        for (std::size_t i : order) {
            auto got = receiver.decode(datagrams[i]);
            // A datagram that does not yield a message gives an empty value, so only finished
            // messages add to the count.
            if (got.value()) delivered += got.value()->size();
        }
    }
    // Holds when each iteration delivers its whole message: 100 iterations of 16,384 bytes must
    // add up to 1,638,400.
    if (delivered != state.iterations() * message.size()) state.SkipWithError("message lost");
    state.counters["bytes"] = static_cast<double>(message.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_ChannelShuffledFragments)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfTwiceTheMessage(benchmark::State& state) {
    const std::vector<std::uint8_t> message(2 * kr::net::NetChannel::kMaxMessage, 0xA5);
    std::vector<std::uint8_t> copy(message.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), message.data(), message.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler assume the copied memory is read, so the memcpy cannot be dropped as
        // a dead store.
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(message.size());
}
BENCHMARK(BM_MemcpyOfTwiceTheMessage)->Unit(benchmark::kMicrosecond);

}  // namespace
