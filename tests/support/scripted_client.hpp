#pragma once
// A network client reduced to what tests and benchmarks of the listen server need: the
// challenge handshake, ClientPackets of chosen commands through its own channel (resending
// what the server has not acknowledged, like the game's client), and the snapshot intake with
// the client's baseline rule: a delta is used only on the full snapshot whose time it names,
// and only full snapshots become baselines.
//
//   testsupport::ScriptedClient client(link.add(address), server_address);
//   client.connect();                       // then pump() after each server tick
//   client.send(client.command({.forward = 127}));
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/channel.hpp"
#include "net/client_packet.hpp"
#include "net/handshake.hpp"
#include "net/port.hpp"
#include "net/snapshot.hpp"

namespace kr::testsupport {

class ScriptedClient {
public:
    // `port` must outlive the client.
    ScriptedClient(net::DatagramPort& port, net::SocketAddress server,
                   std::string userinfo = "\\name\\Player\\rate\\25000");

    // Sends "getchallenge"; pump() answers the replies until connected.
    void connect();
    bool connected() const { return handshake_.state() == net::ConnState::Connected; }
    net::SocketAddress address() const { return port_.local_addr(); }

    // Takes everything waiting on the port.
    void pump();

    // The next command: its seq and an msec of `msec`; the fields of `fields` otherwise.
    net::UserCmd command(net::UserCmd fields = {}, std::uint8_t msec = 16);
    // Queues the commands and sends one packet with the newest 16 unacknowledged ones.
    void send(const std::vector<net::UserCmd>& commands);
    void send(const net::UserCmd& command) { send(std::vector<net::UserCmd>{command}); }
    // An out-of-band datagram: the four 0xFF bytes, then `text`.
    void send_oob(std::string_view text);

    // Intake.
    std::optional<net::Snapshot> baseline;  // the last full snapshot
    std::optional<net::Snapshot> latest;    // the last usable snapshot, full or rebuilt
    std::size_t fulls = 0;
    std::size_t deltas_used = 0;
    std::size_t deltas_dropped = 0;  // no baseline, or not the one they name
    std::size_t malformed = 0;
    std::size_t datagrams = 0;
    std::size_t bytes = 0;  // UDP payload received
    std::vector<net::ServerEvent> events;
    std::vector<std::vector<std::uint8_t>> oob;  // out-of-band datagrams other than the handshake's

    std::size_t usable() const { return fulls + deltas_used; }

private:
    void take_message(const std::vector<std::uint8_t>& message);

    net::DatagramPort& port_;
    net::SocketAddress server_;
    net::ClientHandshake handshake_;
    net::NetChannel channel_;
    std::uint32_t next_seq_ = 1;
    std::vector<net::UserCmd> unacked_;
};

}  // namespace kr::testsupport
