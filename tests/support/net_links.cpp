/*
 * Carries datagrams between in-memory ports, or across a real loopback socket, with seeded loss,
 * duplication, reordering and delay. Ports on one link share a Network: a send looks up the
 * destination's inbox and either appends to it at once, queues in that destination's pipe when
 * rules are set, or records the datagram as unrouted. Piped datagrams reach an inbox only in
 * LossyLink::tick(), so a test must tick before it drains. The relay uses one such pipe for each
 * direction, and pump() does both the receiving and the ticking.
 */
#include "support/net_links.hpp"

#include <algorithm>
#include <map>

namespace kr::testsupport {

LossyPipe::LossyPipe(LossyRules rules) : rules_(rules), random_state_(rules.seed) {}

std::uint64_t LossyPipe::next_random() {
    // splitmix64: the same sequence on every platform for one seed.
    std::uint64_t z = (random_state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The top 53 bits scaled by 2^-53 give a value in [0, 1), so a probability of 0 never hits and 1
// always does.
bool LossyPipe::chance(double probability) {
    return static_cast<double>(next_random() >> 11) * 0x1.0p-53 < probability;
}

void LossyPipe::push(net::Datagram datagram) {
    // The order of the random draws (drop, duplicate, then positions) is part of what a seed
    // means: adding or moving one changes every later outcome.
    if (chance(rules_.drop)) {
        ++dropped_;
        return;
    }
    const bool twice = chance(rules_.duplicate);
    if (twice) ++duplicated_;
    for (int copy = 0; copy < (twice ? 2 : 1); ++copy) {
        const std::size_t reach = std::min(rules_.reorder_window, pending_.size());
        // With a window of 2 and five pending, the remainder is 0 to 2, so the datagram overtakes
        // at most the last two. A second copy counts the first as pending and may overtake it.
        const std::size_t back = reach == 0 ? 0 : static_cast<std::size_t>(next_random() % (reach + 1));
        const auto at = pending_.end() - static_cast<std::ptrdiff_t>(back);
        // tick() advances now_ before it compares, so the extra 1 makes a delay of 0 due at the
        // very next tick.
        pending_.insert(at, Pending{now_ + 1 + rules_.delay_ticks, datagram});
    }
}

std::vector<net::Datagram> LossyPipe::tick() {
    ++now_;
    std::vector<net::Datagram> out;
    // Only the front is tested, so a due datagram waits behind an earlier one that is not due yet
    // and queue order is kept.
    while (!pending_.empty() && pending_.front().due <= now_) {
        out.push_back(std::move(pending_.front().datagram));
        pending_.pop_front();
    }
    return out;
}

struct FakePort::Network {
    std::optional<LossyRules> rules;
    std::map<net::SocketAddress, std::deque<net::Datagram>> inboxes;
    std::map<net::SocketAddress, LossyPipe> pipes;  // by destination
    std::vector<SentDatagram> unrouted;

    void route(const net::SocketAddress& from, const net::SocketAddress& to,
               std::vector<std::uint8_t> bytes) {
        const auto inbox = inboxes.find(to);
        if (inbox == inboxes.end()) {
            unrouted.push_back({from, to, std::move(bytes)});
        } else if (rules) {
            LossyRules seeded = *rules;
            // Pipes get seeds in order of creation: the first destination uses the seed itself,
            // the second seed + 1. For a destination that already has a pipe, try_emplace ignores
            // this value.
            seeded.seed += pipes.size();
            pipes.try_emplace(to, seeded).first->second.push({from, std::move(bytes)});
        } else {
            inbox->second.push_back({from, std::move(bytes)});
        }
    }
};

FakePort::FakePort(std::shared_ptr<Network> network, net::SocketAddress address)
    : network_(std::move(network)), address_(address) {
    // Registering the inbox is what makes the address routable; until then datagrams for it count
    // as unrouted.
    network_->inboxes.try_emplace(address_);
}

void FakePort::send(const net::SocketAddress& destination, std::vector<std::uint8_t> bytes) {
    network_->route(address_, destination, std::move(bytes));
}

void FakePort::send_from(const net::SocketAddress& source, const net::SocketAddress& destination,
                         std::vector<std::uint8_t> bytes) {
    network_->route(source, destination, std::move(bytes));
}

std::vector<net::Datagram> FakePort::drain_up_to(std::size_t max) {
    auto& inbox = network_->inboxes[address_];
    const std::size_t count = std::min(max, inbox.size());
    std::vector<net::Datagram> out(
        std::make_move_iterator(inbox.begin()),
        std::make_move_iterator(inbox.begin() + static_cast<std::ptrdiff_t>(count)));
    inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

FakeLink::FakeLink(net::SocketAddress a, net::SocketAddress b) : FakeLink(a, b, std::nullopt) {}

FakeLink::FakeLink(net::SocketAddress a, net::SocketAddress b, std::optional<LossyRules> rules)
    : network_(std::make_shared<FakePort::Network>()) {
    network_->rules = rules;
    // A deque keeps references to its elements valid across emplace_back, so a port handed out
    // earlier survives add().
    ports_.emplace_back(network_, a);
    ports_.emplace_back(network_, b);
}

FakePort& FakeLink::add(net::SocketAddress address) { return ports_.emplace_back(network_, address); }

std::vector<SentDatagram> FakeLink::take_unrouted() { return std::exchange(network_->unrouted, {}); }

LossyLink::LossyLink(net::SocketAddress a, net::SocketAddress b, LossyRules rules) : FakeLink(a, b, rules) {}

void LossyLink::tick() {
    for (auto& [to, pipe] : network_->pipes) {
        auto& inbox = network_->inboxes[to];
        for (auto& datagram : pipe.tick()) inbox.push_back(std::move(datagram));
    }
}

Result<std::unique_ptr<LossyRelay>> LossyRelay::start(net::SocketAddress server, LossyRules rules) {
    KR_TRY(auto io, net::NetIo::start(net::SocketAddress(asio::ip::make_address_v4("127.0.0.1"), 0)));
    return std::unique_ptr<LossyRelay>(new LossyRelay(std::move(io), server, rules));
}

// The two directions get different seeds so that they do not lose and reorder in step.
LossyRelay::LossyRelay(std::unique_ptr<net::NetIo> io, net::SocketAddress server, LossyRules rules)
    : io_(std::move(io)), server_(server), to_server_(rules), to_client_([&] {
          LossyRules other = rules;
          other.seed += 1;
          return other;
      }()) {}

// Receiving comes before ticking, so with no delay a datagram can be forwarded in the same pump
// that received it.
void LossyRelay::pump() {
    for (auto& datagram : io_->drain()) {
        if (datagram.address == server_) {
            to_client_.push(std::move(datagram));
        } else {
            client_ = datagram.address;
            to_server_.push(std::move(datagram));
        }
    }
    for (auto& datagram : to_server_.tick()) io_->send(server_, std::move(datagram.bytes));
    for (auto& datagram : to_client_.tick()) {
        // The client is looked up at delivery, not on arrival, so delayed replies go to the latest
        // sender; before there is one they are discarded.
        if (client_) io_->send(*client_, std::move(datagram.bytes));
    }
}

}  // namespace kr::testsupport
