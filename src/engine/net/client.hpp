#pragma once
// The network client: the client variant of the App's network mode. It owns the UDP endpoint,
// drives the challenge handshake until the server admits it, takes in full snapshots and deltas
// (the newest full one is the baseline of every delta), and sends the local player's input as
// UserCmds at 60 Hz, at most four a frame, each repeated until a snapshot acknowledges it.
//
//   KR_TRY(auto client, ClientConn::create(server, net::userinfo(spectate, team)));
//   client->frame_network(dt, command_input);   // once a frame, on the main thread
//   if (client->current) apply(std::move(*client->current), client->pending_commands());
//
// Hardening the link against stray traffic:
//   - after Connected every out-of-band packet is ignored, and only a "print" ends a handshake;
//   - while the console is open an empty ClientPacket goes every 0.1 s, so the server keeps
//     the slot; 5 s without a snapshot while connected warns once;
//   - an unapplied `current` hands its events on to the next snapshot (at most 256 kept);
//   - each command carries its share of real time in whole milliseconds, the fraction carried
//     to the next one, so the server grants exactly the time that passed and never 0 ms.
// Log target "kr::net".
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "engine/app/held_input.hpp"
#include "net/address.hpp"
#include "net/channel.hpp"
#include "net/client_packet.hpp"
#include "net/clock.hpp"
#include "net/delta.hpp"
#include "net/demo.hpp"
#include "net/handshake.hpp"
#include "net/port.hpp"
#include "net/snapshot.hpp"

namespace kr::engine {

namespace link_state {
struct NotStarted {
    bool operator==(const NotStarted&) const = default;
};
struct Handshaking {
    bool operator==(const Handshaking&) const = default;
};
struct Connected {
    bool operator==(const Connected&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
}  // namespace link_state
using LinkState =
    std::variant<link_state::NotStarted, link_state::Handshaking, link_state::Connected, link_state::Failed>;

// When the command `seq` was built.
struct SendTime {
    std::uint32_t seq = 0;
    std::chrono::steady_clock::time_point sent_at{};
};

// The local input of one frame, read once before the frame's commands are built.
struct CommandInput {
    HeldInput held;
    float pitch = 0.0f;  // the local view, degrees
    float yaw = 0.0f;
    float roll = 0.0f;
    std::uint8_t weapon = 1;  // weapon number: the Weapon index plus 1
    bool console_open = false;
};

// The command fields of an input (seq and msec left 0).
net::UserCmd command_from_input(const CommandInput& input);

class ClientConn {
public:
    static constexpr float kCommandStep = 1.0f / 60.0f;
    static constexpr std::size_t kMaxCommandsPerFrame = 4;
    static constexpr std::size_t kMaxPendingCommands = 16;
    static constexpr std::size_t kMaxSendTimes = 32;
    static constexpr std::size_t kMaxCarriedEvents = 256;
    static constexpr std::chrono::milliseconds kHandshakeRetry{2000};
    static constexpr std::chrono::milliseconds kKeepalive{100};
    static constexpr std::chrono::milliseconds kSnapshotSilence{5000};

    // Binds "[::]:0" for an IPv6 server, else "0.0.0.0:0". The error is the endpoint's; the
    // caller warns "net: bind client a échoué ({}), fallback solo" and plays solo.
    static Result<std::unique_ptr<ClientConn>> create(const net::SocketAddress& server, std::string userinfo,
                                                      net::Clock clock = net::monotonic_now);
    // Over any port (tests plug in-memory links). Logs "net: client prêt sur {} → cible {}".
    ClientConn(std::unique_ptr<net::DatagramPort> port, const net::SocketAddress& server,
               std::string userinfo, net::Clock clock = net::monotonic_now);
    ~ClientConn();
    ClientConn(const ClientConn&) = delete;
    ClientConn& operator=(const ClientConn&) = delete;

    // The frame's network step: intake, handshake start and retry, commands. `dt` in seconds.
    void frame_network(float dt, const CommandInput& input);
    // A full snapshot (received whole or rebuilt from a delta): ack, ping, pruning, `current`.
    void accept_snapshot(net::Snapshot snapshot);
    void apply_handshake_action(net::HandshakeAction action);
    // Creates the demo file and records every snapshot message from now on, stamped from this
    // moment; a file that cannot be created leaves the client without recording (a warning).
    void start_recording(const std::filesystem::path& path);
    // Queues an out-of-band "say" with the text cut to 96 bytes on a character boundary.
    // Nothing goes while the link has failed; false then.
    bool say(std::string_view text);

    // Takes `current`, if any, leaving none.
    std::optional<net::Snapshot> take_current();
    std::vector<net::UserCmd> pending_commands() const { return {pending_cmds.begin(), pending_cmds.end()}; }
    bool connected() const { return std::holds_alternative<link_state::Connected>(link); }
    bool failed() const { return std::holds_alternative<link_state::Failed>(link); }
    net::SocketAddress local_addr() const { return endpoint->local_addr(); }

    std::unique_ptr<net::DatagramPort> endpoint;
    std::string userinfo;
    net::ClientHandshake handshake;
    std::deque<net::UserCmd> pending_cmds;
    std::deque<SendTime> send_times;
    std::optional<net::Snapshot> current;
    std::optional<net::Snapshot> baseline;
    std::unique_ptr<net::DemoRecorder> recorder;
    LinkState link = link_state::NotStarted{};
    std::optional<std::uint32_t> ping_ms;
    std::optional<std::chrono::steady_clock::time_point> last_cmd_at;
    std::optional<std::chrono::steady_clock::time_point> last_handshake_send;
    std::optional<std::chrono::steady_clock::time_point> record_start;
    net::SocketAddress server_addr;
    net::NetChannel channel;
    std::uint32_t next_seq = 1;
    std::uint32_t last_server_time = 0;
    double cmd_accum = 0.0;  // seconds due and not yet sent as commands
    bool first_snapshot_seen = false;
    std::uint64_t datagrams_sent = 0;  // every datagram queued to the server

private:
    void intake();
    void handle_message(std::vector<std::uint8_t> message);
    void send_commands(float dt, const CommandInput& input);
    void send_packet(std::vector<net::UserCmd> commands);
    void send_to_server(std::vector<std::uint8_t> datagram);
    void watch_silence(std::chrono::steady_clock::time_point now);

    net::Clock clock_;
    double msec_carry_ = 0.0;  // the sub-millisecond rest of the commands' time
    std::optional<std::chrono::steady_clock::time_point> last_keepalive_;
    std::optional<std::chrono::steady_clock::time_point> last_snapshot_at_;  // or when connected
    bool silence_warned_ = false;
};

}  // namespace kr::engine
