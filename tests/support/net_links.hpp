#pragma once
// Stand-ins for the network between endpoints, for tests of the protocol code:
//   FakeLink    in-memory ports with chosen addresses; what one sends the other drains at once
//   LossyLink   the same, through seeded loss, reordering, duplicates and a delay in ticks
//   LossyRelay  a real socket on 127.0.0.1:0 applying those rules between two real endpoints
// A port may also send as any source address (spoofed senders, many clients from one port);
// datagrams for an address no port holds are kept for the test to read (take_unrouted).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "net/endpoint.hpp"
#include "net/port.hpp"

namespace kr::testsupport {

struct LossyRules {
    double drop = 0.0;               // chance a datagram is lost
    std::size_t reorder_window = 0;  // how many queued datagrams one may overtake
    double duplicate = 0.0;          // chance it arrives twice
    std::uint32_t delay_ticks = 0;   // extra ticks before it arrives
    std::uint64_t seed = 1;
};

// One direction of lossy delivery. A datagram pushed before tick k arrives at tick
// k + delay_ticks at the earliest (reordering can hold it back behind one that overtook it).
class LossyPipe {
public:
    explicit LossyPipe(LossyRules rules);

    void push(net::Datagram datagram);
    // One tick: what arrives now, in arrival order.
    std::vector<net::Datagram> tick();

    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t duplicated() const { return duplicated_; }

private:
    struct Pending {
        std::uint64_t due;
        net::Datagram datagram;
    };
    std::uint64_t next_random();
    bool chance(double probability);

    LossyRules rules_;
    std::uint64_t random_state_;
    std::uint64_t now_ = 0;
    std::deque<Pending> pending_;
    std::uint64_t dropped_ = 0;
    std::uint64_t duplicated_ = 0;
};

struct SentDatagram {
    net::SocketAddress from;
    net::SocketAddress to;
    std::vector<std::uint8_t> bytes;
};

class FakePort final : public net::DatagramPort {
public:
    struct Network;
    FakePort(std::shared_ptr<Network> network, net::SocketAddress address);

    void send(const net::SocketAddress& destination, std::vector<std::uint8_t> bytes) override;
    // As if `source` had sent it.
    void send_from(const net::SocketAddress& source, const net::SocketAddress& destination,
                   std::vector<std::uint8_t> bytes);
    net::SocketAddress local_addr() const override { return address_; }

private:
    std::vector<net::Datagram> drain_up_to(std::size_t max) override;

    std::shared_ptr<Network> network_;
    net::SocketAddress address_;
};

// Ports stay valid for the link's life; a copy of a port (for code that wants to own one, e.g.
// std::make_unique<FakePort>(link.a())) shares its inbox.
class FakeLink {
public:
    FakeLink(net::SocketAddress a, net::SocketAddress b);

    FakePort& a() { return ports_[0]; }
    FakePort& b() { return ports_[1]; }
    // Another port on the same link.
    FakePort& add(net::SocketAddress address);
    // Datagrams sent to addresses without a port, oldest first; the list is emptied.
    std::vector<SentDatagram> take_unrouted();

protected:
    FakeLink(net::SocketAddress a, net::SocketAddress b, std::optional<LossyRules> rules);

    std::shared_ptr<FakePort::Network> network_;
    std::deque<FakePort> ports_;
};

// Each destination gets its own LossyPipe; nothing arrives until tick().
class LossyLink : public FakeLink {
public:
    LossyLink(net::SocketAddress a, net::SocketAddress b, LossyRules rules);
    void tick();
};

// What `server` sends goes to the last other address that sent to the relay; what any other
// address sends goes to `server`. Each pump() is one tick of both directions.
class LossyRelay {
public:
    static Result<std::unique_ptr<LossyRelay>> start(net::SocketAddress server, LossyRules rules);

    net::SocketAddress address() const { return io_->local_addr(); }
    void pump();

private:
    LossyRelay(std::unique_ptr<net::NetIo> io, net::SocketAddress server, LossyRules rules);

    std::unique_ptr<net::NetIo> io_;
    net::SocketAddress server_;
    std::optional<net::SocketAddress> client_;
    LossyPipe to_server_;
    LossyPipe to_client_;
};

}  // namespace kr::testsupport
