/*
 * Plays one client against a server over a datagram port. pump() sorts what arrives: out-of-band
 * datagrams drive the handshake until it is connected and are collected after that, while the rest
 * pass through the channel, whose finished messages go to take_message(). A usable snapshot
 * replaces latest and trims unacked_, and send() reads both back to fill the next packet's ack and
 * commands.
 */
#include "support/scripted_client.hpp"

#include <algorithm>
#include <variant>

#include "net/delta.hpp"
#include "net/oob.hpp"

namespace kr::testsupport {

ScriptedClient::ScriptedClient(net::DatagramPort& port, net::SocketAddress server, std::string userinfo)
    : port_(port), server_(server), handshake_(std::move(userinfo)) {}

void ScriptedClient::connect() {
    auto action = handshake_.start();
    if (auto* send = std::get_if<net::handshake_action::Send>(&action)) port_.send(server_, send->datagram);
}

void ScriptedClient::pump() {
    for (auto& datagram : port_.drain()) {
        ++datagrams;
        bytes += datagram.bytes.size();
        if (net::is_oob(datagram.bytes)) {
            // After the handshake is done it sees no further out-of-band datagrams, so a late
            // reply ends up in oob.
            if (connected()) {
                oob.push_back(datagram.bytes);
                continue;
            }
            auto action = handshake_.handle_oob(datagram.bytes);
            if (auto* send = std::get_if<net::handshake_action::Send>(&action)) {
                port_.send(server_, send->datagram);
            } else if (!std::holds_alternative<net::handshake_action::Connected>(action)) {
                oob.push_back(datagram.bytes);  // a refusal, or a reply the handshake does not take
            }
            continue;
        }
        auto message = channel_.decode(datagram.bytes);
        if (!message) {
            ++malformed;
            continue;
        }
        // Decoding can succeed without yielding a message; that is not counted as malformed.
        if (message.value()) take_message(*message.value());
    }
}

void ScriptedClient::take_message(const std::vector<std::uint8_t>& message) {
    if (message.empty()) return;
    if (message.front() == net::Snapshot::kTag) {
        auto snapshot = net::Snapshot::decode(message);
        if (!snapshot) {
            ++malformed;
            return;
        }
        ++fulls;
        // Copied here because the next line moves the snapshot out.
        baseline = snapshot.value();
        latest = std::move(snapshot).value();
    } else if (message.front() == net::SnapshotDelta::kTag) {
        auto delta = net::SnapshotDelta::decode(message);
        if (!delta) {
            ++malformed;
            return;
        }
        // With a baseline at time 100, a delta naming 90 is dropped whole: latest stays, and its
        // events and command ack go unread.
        if (!baseline || delta.value().baseline_time != baseline->server_time) {
            ++deltas_dropped;
            return;
        }
        ++deltas_used;
        // Built on the full baseline rather than on latest, so a lost delta does not spoil the
        // ones after it.
        latest = net::SnapshotDelta::apply(*baseline, delta.value());
    } else {
        ++malformed;
        return;
    }
    events.insert(events.end(), latest->events.begin(), latest->events.end());
    const std::uint32_t acked = latest->command_ack;
    // The ack is cumulative: 7 removes commands 5, 6 and 7 and keeps 8.
    std::erase_if(unacked_, [acked](const net::UserCmd& cmd) { return cmd.seq <= acked; });
}

net::UserCmd ScriptedClient::command(net::UserCmd fields, std::uint8_t msec) {
    fields.seq = next_seq_++;
    fields.msec = msec;
    return fields;
}

void ScriptedClient::send(const std::vector<net::UserCmd>& commands) {
    // Queued before encoding, so commands stay for the next send() if this one returns early.
    unacked_.insert(unacked_.end(), commands.begin(), commands.end());
    net::ClientPacket packet;
    packet.ack = latest ? latest->server_time : 0;
    // With a limit of 16 and 20 waiting, first is 4: the oldest four are left out but remain
    // queued.
    const std::size_t first = unacked_.size() > net::ClientPacket::kMaxCommands
                                  ? unacked_.size() - net::ClientPacket::kMaxCommands
                                  : 0;
    packet.commands.assign(unacked_.begin() + static_cast<std::ptrdiff_t>(first), unacked_.end());
    auto message = packet.encode();
    if (!message) return;
    auto sent = channel_.encode(message.value());
    if (!sent) return;
    for (auto& datagram : sent.value()) port_.send(server_, std::move(datagram));
}

void ScriptedClient::send_oob(std::string_view text) {
    std::vector<std::uint8_t> datagram(4, 0xFF);
    datagram.insert(datagram.end(), text.begin(), text.end());
    port_.send(server_, std::move(datagram));
}

}  // namespace kr::testsupport
