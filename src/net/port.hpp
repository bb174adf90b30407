#pragma once
// DatagramPort: what the listen server and the client need of a UDP endpoint. NetIo is the real
// one; tests plug in-memory ports (tests/support/net_links.hpp) in its place.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "net/address.hpp"

namespace kr::net {

// One UDP payload with its peer: the sender when received, the destination when sent.
struct Datagram {
    SocketAddress address;
    std::vector<std::uint8_t> bytes;

    bool operator==(const Datagram&) const = default;
};

class DatagramPort {
public:
    static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

    virtual ~DatagramPort() = default;

    // Queues one datagram; never waits. A datagram that cannot be sent is logged and lost.
    virtual void send(const SocketAddress& destination, std::vector<std::uint8_t> bytes) = 0;
    // Takes at most `max` received datagrams, in arrival order; never waits for traffic.
    std::vector<Datagram> drain(std::size_t max = kAll) { return drain_up_to(max); }
    // The address actually bound (with the port the system chose for port 0).
    virtual SocketAddress local_addr() const = 0;

private:
    virtual std::vector<Datagram> drain_up_to(std::size_t max) = 0;
};

}  // namespace kr::net
