#pragma once
// The challenge handshake that admits a client to a listen server:
//   client "getchallenge" -> server "challengeResponse <n>" -> client "connect <n> \"<userinfo>\""
//   -> server "connectResponse" (or "print <refusal>").
// ClientHandshake is the client's side, ServerHandshake the server's challenge table with its
// replies. Both are plain state on the main thread: they never send, the caller does.
//
// The server's table is bounded (kMaxEntries; an unconnected entry expires kChallengeLifetime
// after its getchallenge; when full the oldest unconnected entry goes), its challenges come from
// OpenSSL, and every reply passes its ReplyLimiter first. Log target "kr_net::handshake"
// (not below "kr::net": a "kr::net=debug" filter leaves these lines off).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/result.hpp"
#include "net/address.hpp"
#include "net/clock.hpp"
#include "net/internal/keyed_hash.hpp"
#include "net/random.hpp"
#include "net/reply_limiter.hpp"

namespace kr::net {

enum class ConnState : std::uint8_t {
    Disconnected,
    Challenging,
    Connecting,
    Connected,
};

// The state's name ("Disconnected", ...), as the failure texts and retry logs show it.
std::string_view to_string(ConnState state);

namespace handshake_action {
struct None {
    bool operator==(const None&) const = default;
};
// Send this datagram to the server.
struct Send {
    std::vector<std::uint8_t> datagram;
    bool operator==(const Send&) const = default;
};
// The server accepted the client.
struct Connected {
    std::uint32_t challenge = 0;
    bool operator==(const Connected&) const = default;
};
// The handshake failed; the text says why.
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
}  // namespace handshake_action
using HandshakeAction = std::variant<handshake_action::None, handshake_action::Send,
                                     handshake_action::Connected, handshake_action::Failed>;

// The client's side. Only a "print" from the server fails it; anything else it does not expect
// (a late or duplicated reply, a datagram it cannot parse, any packet once Connected) is logged
// at debug level and ignored, so one stray datagram cannot end the link.
class ClientHandshake {
public:
    explicit ClientHandshake(std::string userinfo) : userinfo_(std::move(userinfo)) {}

    // Disconnected: becomes Challenging and asks for "getchallenge". Otherwise None.
    HandshakeAction start();
    // For every out-of-band datagram from the server.
    HandshakeAction handle_oob(std::span<const std::uint8_t> datagram);

    ConnState state() const { return state_; }
    std::optional<std::uint32_t> challenge() const { return challenge_; }
    const std::string& userinfo() const { return userinfo_; }

private:
    std::string userinfo_;
    std::optional<std::uint32_t> challenge_;
    ConnState state_ = ConnState::Disconnected;
};

// The listen server's side: the challenge table keyed by the client's socket address.
class ServerHandshake {
public:
    static constexpr std::size_t kMaxEntries = 4096;
    static constexpr std::chrono::seconds kChallengeLifetime{10};
    static constexpr std::size_t kRandomBatch = 256;  // challenges drawn per RAND_bytes call
    static constexpr std::string_view kStatusText =
        "\\sv_hostname\\kr-forge\\mapname\\unknown\\sv_maxclients\\8";

    explicit ServerHandshake(Clock clock = monotonic_now, ReplyLimits limits = {},
                             RandomSource random = system_random);
    // The table links its entries by address: a copy would point into the original. A move
    // leaves the source empty.
    ServerHandshake(const ServerHandshake&) = delete;
    ServerHandshake& operator=(const ServerHandshake&) = delete;
    ServerHandshake(ServerHandshake&& other) noexcept;
    ServerHandshake& operator=(ServerHandshake&& other) noexcept;

    // One out-of-band datagram from `sender`: the reply to send back to it, if any, or the
    // parse error. Answers "getstatus", "getchallenge" and "connect"; any other command is
    // logged ("OOB inconnu `{}` reçu de {}") and gets nothing.
    Result<std::optional<std::vector<std::uint8_t>>> handle_oob(const SocketAddress& sender,
                                                                std::span<const std::uint8_t> datagram);

    // Removes the address's entry; true when it had one.
    bool forget(const SocketAddress& address);
    // True when the address's last "connect" carried its current challenge.
    bool is_connected(const SocketAddress& address) const;
    // The entries, expired ones removed first.
    std::size_t size();

    // The limiter every out-of-band reply of this server goes through ("getinfo" included).
    ReplyLimiter& reply_limiter() { return limiter_; }

private:
    struct Entry;
    using Table = std::unordered_map<SocketAddress, Entry, internal::AddressHash>;
    using Slot = std::pair<const SocketAddress, Entry>;
    struct Entry {
        std::uint32_t challenge = 0;
        bool connected = false;
        std::chrono::steady_clock::time_point issued{};
        // Unconnected entries form a list in issue order, which is also expiry order.
        Slot* older = nullptr;
        Slot* newer = nullptr;
    };

    std::optional<std::vector<std::uint8_t>> get_challenge(const SocketAddress& sender,
                                                           std::chrono::steady_clock::time_point now);
    std::optional<std::vector<std::uint8_t>> connect(const SocketAddress& sender,
                                                     std::span<const std::uint8_t> payload);
    std::optional<std::uint32_t> draw_challenge();
    void expire(std::chrono::steady_clock::time_point now);
    void link_newest(Slot& slot);
    void unlink(Slot& slot);
    void erase(Table::iterator it);

    Clock clock_;
    RandomSource random_;
    ReplyLimiter limiter_;
    Table table_;
    Slot* oldest_ = nullptr;
    Slot* newest_ = nullptr;
    std::vector<std::uint32_t> batch_;  // unused challenges of the last draw
};

}  // namespace kr::net

template <>
struct fmt::formatter<kr::net::ConnState> : fmt::formatter<std::string_view> {
    auto format(kr::net::ConnState state, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::net::to_string(state), ctx);
    }
};
