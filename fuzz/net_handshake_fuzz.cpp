// Both sides of the challenge handshake on arbitrary traffic. The input is a list of records
//   control u8 (bits 0-2 sender 0..7, bit 3 restart the client, bits 4-7 seconds to wait first),
//   length u16 LE, datagram
// each handed to ServerHandshake::handle_oob from that sender. Sender 0 is the one
// ClientHandshake: the server's replies to it reach it and its answers go back to the server;
// every other sender's datagram also reaches the client, as if spoofed. The table stays within its cap; a
// connected client stays connected; every reply is a well-formed out-of-band packet.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <variant>

#include "net/handshake.hpp"
#include "net/oob.hpp"

namespace {

using namespace kr::net;

SocketAddress sender(unsigned index) {
    // Two loopback senders (exempt from the per-IP budget), the others from one outside range.
    if (index < 2)
        return {asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(27000 + index)};
    return {asio::ip::address_v4(0xC6336400u + index), 27960};
}

void check_reply(const kr::Result<std::optional<std::vector<std::uint8_t>>>& reply) {
    if (reply && reply.value() && !OobMessage::parse(*reply.value())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::uint64_t random_state = 1;
    ServerHandshake server([&] { return now; }, {},
                           [&](std::span<std::uint8_t> out) {
                               for (auto& b : out)
                                   b = static_cast<std::uint8_t>(
                                       (random_state = random_state * 6364136223846793005ULL + 1) >> 56);
                               return true;
                           });
    ClientHandshake client("\\name\\fuzz");

    // Hands a client action to the server and the reply back, a few hops at most.
    const auto exchange = [&](HandshakeAction action) {
        for (int hop = 0; hop < 4; ++hop) {
            const auto* send = std::get_if<handshake_action::Send>(&action);
            if (send == nullptr) return;
            const auto reply = server.handle_oob(sender(0), send->datagram);
            check_reply(reply);
            if (!reply || !reply.value()) return;
            action = client.handle_oob(*reply.value());
        }
    };

    std::span<const std::uint8_t> in(data, size);
    client.start();  // its request is lost: records from sender 0 carry the traffic
    while (in.size() >= 3) {
        const std::uint8_t control = in[0];
        const std::size_t length = std::min<std::size_t>(in[1] | (in[2] << 8), in.size() - 3);
        const auto datagram = in.subspan(3, length);
        in = in.subspan(3 + length);

        now += std::chrono::seconds(control >> 4);
        if (control & 0x08) {
            client = ClientHandshake("\\name\\fuzz");
            client.start();
        }
        const unsigned from = control & 0x07;
        const auto reply = server.handle_oob(sender(from), datagram);
        check_reply(reply);
        if (server.size() > ServerHandshake::kMaxEntries) std::abort();

        const bool was_connected = client.state() == ConnState::Connected;
        if (from == 0) {
            // Sender 0 is the client: the server's reply reaches it and its answer travels on.
            if (reply && reply.value()) exchange(client.handle_oob(*reply.value()));
        } else {
            // Anyone else's datagram reaches the client as if spoofed from its server.
            (void)client.handle_oob(datagram);
        }
        if (was_connected && client.state() != ConnState::Connected) std::abort();
    }
    return 0;
}
