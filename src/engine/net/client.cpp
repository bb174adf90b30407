/*
 * Runs one client link to a server from a single call per frame. Received datagrams are handled
 * first: out-of-band ones feed the handshake, the others pass through the channel and become
 * snapshots, which leave the newest state in `current` for the caller to take. Next the handshake
 * is started or retried, and once the link is connected the frame's time is turned into commands.
 * Snapshots and commands meet in the acknowledgement: command_ack trims pending_cmds and
 * send_times and yields the ping, while last_server_time goes back to the server in the packets.
 * Time is read from the injected clock, apart from the dt that the caller passes.
 */
#include "engine/net/client.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "common/log.hpp"
#include "common/numeric.hpp"
#include "common/text.hpp"
#include "net/endpoint.hpp"
#include "net/oob.hpp"

namespace kr::engine {

namespace {

constexpr const char* kTarget = "kr::net";

using TimePoint = std::chrono::steady_clock::time_point;

// Opposite keys held together cancel to 0, just as when neither is held.
std::int8_t axis(bool plus, bool minus) {
    if (plus == minus) return 0;
    return plus ? 127 : -127;
}

// The local socket must be of the server's address family to reach it; port 0 lets the system
// choose a free one.
net::SocketAddress any_address_for(const net::SocketAddress& server) {
    if (server.address().is_v6()) return {asio::ip::address_v6::any(), 0};
    return {asio::ip::address_v4::any(), 0};
}

}  // namespace

net::UserCmd command_from_input(const CommandInput& input) {
    net::UserCmd cmd;
    cmd.forward = axis(input.held.forward, input.held.back);
    cmd.right = axis(input.held.right, input.held.left);
    if (input.held.attack) cmd.buttons |= net::UserCmd::kButtonAttack;
    if (input.held.jump) cmd.buttons |= net::UserCmd::kButtonJump;
    if (input.held.crouch) cmd.buttons |= net::UserCmd::kButtonCrouch;
    if (input.held.walk) cmd.buttons |= net::UserCmd::kButtonWalk;
    cmd.pitch = net::angle_to_wire(input.pitch);
    cmd.yaw = net::angle_to_wire(input.yaw);
    cmd.roll = net::angle_to_wire(input.roll);
    cmd.weapon = input.weapon;
    return cmd;
}

Result<std::unique_ptr<ClientConn>> ClientConn::create(const net::SocketAddress& server, std::string userinfo,
                                                       net::Clock clock) {
    KR_TRY(auto io, net::NetIo::start(any_address_for(server)));
    return std::make_unique<ClientConn>(std::move(io), server, std::move(userinfo), std::move(clock));
}

// The parameter is named `info` so that handshake(userinfo) reads the member. That member is
// declared before `handshake` in the class and is therefore already filled, while `info` has been
// moved from by then; keep that declaration order.
ClientConn::ClientConn(std::unique_ptr<net::DatagramPort> port, const net::SocketAddress& server,
                       std::string info, net::Clock clock)
    : endpoint(std::move(port)),
      userinfo(std::move(info)),
      handshake(userinfo),
      server_addr(server),
      clock_(std::move(clock)) {
    KR_INFO(kTarget, "net: client prêt sur {} → cible {}", endpoint->local_addr(), server_addr);
}

ClientConn::~ClientConn() {
    // A recorder dropped after a write error is null here, so finish() is not tried on it.
    if (!recorder) return;
    if (auto done = recorder->finish(); !done)
        KR_WARN(kTarget, "net/client: I/O demo, arrêt de l'enregistrement : {}", done.error());
}

void ClientConn::start_recording(const std::filesystem::path& path) {
    auto made = net::DemoRecorder::create(path);
    // On failure the function returns before touching recorder or record_start, so a recording
    // already running goes on.
    if (!made) {
        KR_WARN("kr::net::client", "net/client: impossible d'ouvrir demo `{}` : {}", path.string(),
                made.error());
        return;
    }
    recorder = std::move(made).value();
    record_start = clock_();
    KR_INFO("kr::net::client", "net/client: enregistrement demo → {}", path.string());
}

void ClientConn::frame_network(float dt, const CommandInput& input) {
    // Intake comes first so that an acceptance waiting in the queue connects the link in time for
    // this frame's commands, and fresh acknowledgements shorten what they repeat.
    intake();
    const TimePoint now = clock_();
    if (std::holds_alternative<link_state::NotStarted>(link)) {
        KR_INFO(kTarget, "net/client: handshake → {}", server_addr);
        // Set before the action is applied, because the action itself may move the link on to
        // Connected or Failed.
        link = link_state::Handshaking{};
        apply_handshake_action(handshake.start());
    } else if (std::holds_alternative<link_state::Handshaking>(link) && last_handshake_send &&
               now - *last_handshake_send >= kHandshakeRetry) {
        KR_DEBUG(kTarget, "net/client: retry handshake (état {})", handshake.state());
        if (handshake.state() != net::ConnState::Connected) {
            // A retry starts over with a new handshake object, so nothing remains of the
            // unfinished attempt.
            handshake = net::ClientHandshake(userinfo);
            apply_handshake_action(handshake.start());
        }
    }
    if (!connected()) return;
    watch_silence(now);
    send_commands(dt, input);
}

void ClientConn::intake() {
    for (auto& [from, bytes] : endpoint->drain()) {
        // Checked before any decoding, so packets from other addresses reach neither the handshake
        // nor the channel.
        if (from != server_addr) {
            KR_DEBUG(kTarget, "net/client: paquet d'un addr inattendu {} (attendu {}), drop", from,
                     server_addr);
            continue;
        }
        if (net::is_oob(bytes)) {
            apply_handshake_action(handshake.handle_oob(bytes));
            continue;
        }
        // Decoding has three outcomes: an error, success without a message to deliver yet, or a
        // message. Empty messages are skipped too, since handle_message reads the first byte
        // unconditionally.
        auto message = channel.decode(bytes);
        if (!message) {
            KR_WARN(kTarget, "net/client: NetChannel: {}", message.error());
            continue;
        }
        if (!message.value() || message.value()->empty()) continue;
        handle_message(std::move(*message.value()));
    }
}

void ClientConn::handle_message(std::vector<std::uint8_t> message) {
    const std::uint8_t tag = message.front();
    // The message is recorded as received, before decoding, so a delta that is dropped further
    // down is still in the demo. A write error ends the recording but not the handling of the
    // message.
    if ((tag == net::Snapshot::kTag || tag == net::SnapshotDelta::kTag) && recorder) {
        const std::uint32_t elapsed = record_start ? net::millis_u32(clock_() - *record_start) : 0;
        if (auto written = recorder->write_record(message, elapsed); !written) {
            KR_WARN(kTarget, "net/client: I/O demo, arrêt de l'enregistrement : {}", written.error());
            recorder.reset();
            record_start.reset();
        }
    }
    if (tag == net::Snapshot::kTag) {
        auto snapshot = net::Snapshot::decode(message);
        if (!snapshot) {
            KR_WARN(kTarget, "net/client: snapshot malformé: {}", snapshot.error());
            return;
        }
        // The baseline takes its copy before the snapshot is moved on; the other order would store
        // a moved-from snapshot.
        baseline = snapshot.value();
        accept_snapshot(std::move(snapshot).value());
    } else if (tag == net::SnapshotDelta::kTag) {
        auto delta = net::SnapshotDelta::decode(message);
        if (!delta) {
            KR_WARN(kTarget, "net/client: SnapshotDelta malformé: {}", delta.error());
            return;
        }
        if (!baseline) {
            KR_DEBUG(kTarget, "net/client: delta reçu (server_time={}) mais pas de baseline, drop",
                     delta.value().server_time);
            return;
        }
        // A delta holds only against the exact full snapshot it was built from: with a baseline at
        // 1000, a delta naming 950 is dropped, because applying it would mix two states.
        if (delta.value().baseline_time != baseline->server_time) {
            KR_DEBUG(kTarget, "net/client: delta baseline_time={} ≠ notre full {}, drop",
                     delta.value().baseline_time, baseline->server_time);
            return;
        }
        // The baseline stays as it is, so later deltas are still applied to the last full snapshot
        // and not to this rebuilt one.
        accept_snapshot(net::SnapshotDelta::apply(*baseline, delta.value()));
    } else {
        KR_DEBUG(kTarget, "net/client: tag {} inconnu (drop)", tag);
    }
}

void ClientConn::accept_snapshot(net::Snapshot snapshot) {
    const TimePoint now = clock_();
    if (!first_snapshot_seen) {
        first_snapshot_seen = true;
        KR_INFO(kTarget, "net/client: snapshot initial reçu (slot={}, server_time={} ms)", snapshot.slot,
                snapshot.server_time);
    }
    last_server_time = snapshot.server_time;
    last_snapshot_at_ = now;
    silence_warned_ = false;

    // Searches from the newest entry back for the last command the server has acknowledged. With
    // 5, 6, 7, 8 stored and an ack of 7, the ping is measured from 7. A repeated ack finds no
    // entry, and ping_ms keeps its value.
    const auto acked = std::find_if(send_times.rbegin(), send_times.rend(),
                                    [&](const SendTime& entry) { return entry.seq <= snapshot.command_ack; });
    if (acked != send_times.rend()) {
        ping_ms = net::millis_u32(now - acked->sent_at);
        // base() of a reverse iterator points one past the element found, so this erases that
        // entry and the older ones: 5, 6 and 7 go, 8 stays.
        send_times.erase(send_times.begin(), acked.base());
    }
    while (!pending_cmds.empty() && pending_cmds.front().seq <= snapshot.command_ack)
        pending_cmds.pop_front();

    // The frame applies only the newest state, but no event may be lost on the way.
    if (current && !current->events.empty())
        net::prepend_events(std::move(current->events), snapshot.events, kMaxCarriedEvents);
    current = std::move(snapshot);
}

std::optional<net::Snapshot> ClientConn::take_current() {
    auto taken = std::move(current);
    // Moving from an optional leaves it engaged with a moved-from value; without the reset the
    // next frame would take an empty snapshot as a real one.
    current.reset();
    return taken;
}

void ClientConn::apply_handshake_action(net::HandshakeAction action) {
    std::visit(
        [&](auto& step) {
            using T = std::decay_t<decltype(step)>;
            if constexpr (std::is_same_v<T, net::handshake_action::Send>) {
                send_to_server(std::move(step.datagram));
                // Stamped whenever the handshake sends, so the retry interval counts from the last
                // step sent and not from the start of the attempt.
                last_handshake_send = clock_();
            } else if constexpr (std::is_same_v<T, net::handshake_action::Connected>) {
                KR_INFO(kTarget, "net/client: connecté à {} (challenge={})", server_addr, step.challenge);
                link = link_state::Connected{};
                last_handshake_send.reset();
                channel = net::NetChannel();
                // Silence is counted from the moment of connecting, so a server that never sends a
                // first snapshot triggers the warning too.
                last_snapshot_at_ = clock_();
                silence_warned_ = false;
            } else if constexpr (std::is_same_v<T, net::handshake_action::Failed>) {
                KR_WARN(kTarget, "net/client: handshake échoué : {}", step.text);
                link = link_state::Failed{step.text};
            }
        },
        action);
}

bool ClientConn::say(std::string_view text) {
    // Chat bypasses the channel, so it does not need a connected link; only a failed one refuses
    // it.
    if (failed()) return false;
    send_to_server(net::encode_oob(net::kSay, common::utf8_prefix(text, net::server_event::Chat::kTextSize)));
    return true;
}

void ClientConn::watch_silence(TimePoint now) {
    // The flag keeps this to one warning per silence; accept_snapshot clears it, so a later gap
    // warns again.
    if (silence_warned_ || !last_snapshot_at_ || now - *last_snapshot_at_ < kSnapshotSilence) return;
    silence_warned_ = true;
    const std::chrono::duration<double> silent = now - *last_snapshot_at_;
    KR_WARN(kTarget, "net/client: aucun snapshot depuis {:.1f}s", silent.count());
}

void ClientConn::send_commands(float dt, const CommandInput& input) {
    const TimePoint now = clock_();
    // One NaN or infinite dt added here would spoil the accumulator for good, so such frames add
    // nothing.
    if (std::isfinite(dt) && dt > 0.0f) cmd_accum += dt;
    // A hair of slack, so 1/60 s frames are not rounded down to no command.
    const double due = std::floor(cmd_accum / kCommandStep + 1e-4);
    // Whole steps are still taken off the accumulator while the console is open; otherwise closing
    // it would release all that time at once as commands.
    if (input.console_open) {
        // No input goes out, but the server must keep hearing from us.
        if (due >= 1.0) cmd_accum = std::max(0.0, cmd_accum - due * kCommandStep);
        if (!last_keepalive_ || now - *last_keepalive_ >= kKeepalive) {
            last_keepalive_ = now;
            send_packet({});
        }
        return;
    }
    if (due < 1.0) return;
    cmd_accum = std::max(0.0, cmd_accum - due * kCommandStep);
    // Beyond the cap, commands get longer instead of more numerous: a 0.1 s frame makes 6 steps
    // due but sends 4 commands of 25 ms each, and the whole 100 ms is kept.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(due), kMaxCommandsPerFrame);
    const double share_ms = due * kCommandStep * 1000.0 / static_cast<double>(count);
    const net::UserCmd base = command_from_input(input);
    for (std::size_t i = 0; i < count; ++i) {
        net::UserCmd cmd = base;
        // At 60 Hz the share is about 16.67 ms, so successive commands carry 16, 17 and 17 ms,
        // together the 50 ms that passed.
        const double exact = share_ms + msec_carry_;
        // msec is a single byte, so longer shares are cut to 255. The carry is clamped to 1 ms, so
        // the time cut off is dropped and does not pile up.
        const double whole = std::min(std::floor(exact), 255.0);
        msec_carry_ = std::clamp(exact - whole, 0.0, 1.0);
        cmd.msec = static_cast<std::uint8_t>(std::max(whole, 1.0));
        cmd.seq = next_seq++;
        last_cmd_at = now;
        // Queued before sending, because send_packet is given the whole pending list. Each packet
        // thus repeats the unacknowledged commands, and a later one makes up for a lost one.
        pending_cmds.push_back(cmd);
        send_times.push_back({cmd.seq, now});
        while (send_times.size() > kMaxSendTimes) send_times.pop_front();
        while (pending_cmds.size() > kMaxPendingCommands) pending_cmds.pop_front();
        send_packet(pending_commands());
    }
}

// Encodes in two stages, packet and then channel, which may yield several datagrams. If either
// stage fails nothing is sent, but the commands remain in pending_cmds and go out with the next
// packet.
void ClientConn::send_packet(std::vector<net::UserCmd> commands) {
    const net::ClientPacket packet{last_server_time, std::move(commands)};
    auto bytes = packet.encode();
    if (!bytes) {
        KR_WARN(kTarget, "net/client: encode ClientPacket: {}", bytes.error());
        return;
    }
    auto datagrams = channel.encode(bytes.value());
    if (!datagrams) {
        KR_WARN(kTarget, "net/client: encode ClientPacket: {}", datagrams.error());
        return;
    }
    for (auto& datagram : datagrams.value()) send_to_server(std::move(datagram));
}

void ClientConn::send_to_server(std::vector<std::uint8_t> datagram) {
    endpoint->send(server_addr, std::move(datagram));
    ++datagrams_sent;
}

}  // namespace kr::engine
