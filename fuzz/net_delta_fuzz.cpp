// SnapshotDelta decoding on arbitrary bytes, then applied to a fixed baseline: the encoding
// repeats the bytes read, and the rebuilt players are one per slot in slot order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/delta.hpp"

namespace {

kr::net::Snapshot baseline() {
    kr::net::Snapshot s;
    s.server_time = 1000;
    for (std::uint8_t slot : {0, 2, 5, 63}) {
        kr::net::PlayerState p;
        p.slot = slot;
        p.health = 100;
        p.origin = {static_cast<float>(slot), 1, 2};
        s.players.push_back(p);
        s.players_info.push_back({kr::net::fixed_field<16>("bot"), slot});
    }
    for (std::uint16_t id : {3, 9, 12}) s.pickups.push_back({id, 0});
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kr::net::Snapshot base = baseline();
    const auto delta = kr::net::SnapshotDelta::decode(std::span(data, size));
    if (!delta) return 0;
    const auto bytes = delta.value().encode();
    if (!bytes) std::abort();
    const auto& out = bytes.value();
    if (out.size() > size || std::memcmp(out.data(), data, out.size()) != 0) std::abort();

    const auto rebuilt = kr::net::SnapshotDelta::apply(base, delta.value());
    for (std::size_t i = 1; i < rebuilt.players.size(); ++i) {
        if (rebuilt.players[i - 1].slot >= rebuilt.players[i].slot) std::abort();
    }
    for (std::size_t i = 1; i < rebuilt.pickups.size(); ++i) {
        if (rebuilt.pickups[i - 1].id >= rebuilt.pickups[i].id) std::abort();
    }
    return 0;
}
