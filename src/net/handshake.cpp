/*
 * Runs both ends of the challenge exchange as state machines that take a datagram and hand back
 * the reply. The client walks from Disconnected to Connected and ignores packets that do not fit
 * its state, apart from a print. The server parses a request, drops unknown commands, charges the
 * limiter, removes expired entries, then lets get_challenge or connect work on the sender's entry.
 * Unconnected entries sit both in the hash table and in a linked list from oldest to newest;
 * connecting takes an entry off the list, which exempts it from expiry and eviction. Code that
 * changes the connected flag must keep the list in step.
 */
#include "net/handshake.hpp"

#include <utility>

#include "common/log.hpp"
#include "common/text.hpp"
#include "net/oob.hpp"

namespace kr::net {

std::string_view to_string(ConnState state) {
    switch (state) {
        case ConnState::Disconnected:
            return "Disconnected";
        case ConnState::Challenging:
            return "Challenging";
        case ConnState::Connecting:
            return "Connecting";
        case ConnState::Connected:
            return "Connected";
    }
    return "Disconnected";
}

}  // namespace kr::net

namespace kr::net {
namespace {

constexpr const char* kLog = "kr_net::handshake";

// The view borrows the bytes, so it must not outlive the message that owns the payload.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

HandshakeAction ClientHandshake::start() {
    if (state_ != ConnState::Disconnected) return handshake_action::None{};
    state_ = ConnState::Challenging;
    return handshake_action::Send{encode_oob(kGetChallenge)};
}

HandshakeAction ClientHandshake::handle_oob(std::span<const std::uint8_t> datagram) {
    auto parsed = OobMessage::parse(datagram);
    if (!parsed) {
        KR_DEBUG(kLog, "parse OOB: {}", parsed.error());
        return handshake_action::None{};
    }
    const OobMessage& message = parsed.value();
    // A refusal leaves state_ as it was, so once an exchange is under way start() on the same
    // object returns None. When Connected, a print falls through to the debug line at the end.
    if (state_ != ConnState::Connected && message.command == kPrint) {
        return handshake_action::Failed{
            fmt::format("client: commande `{}` inattendue en état {}", kPrint, state_)};
    }
    if (state_ == ConnState::Challenging && message.command == kChallengeResponse) {
        const auto number = parse_decimal_u32(as_text(message.payload));
        // Staying in Challenging lets a later well-formed reply still move the handshake on.
        if (!number) {
            KR_DEBUG(kLog, "challengeResponse: payload invalide");
            return handshake_action::None{};
        }
        challenge_ = *number;
        state_ = ConnState::Connecting;
        return handshake_action::Send{encode_oob(kConnect, fmt::format("{} \"{}\"", *number, userinfo_))};
    }
    if (state_ == ConnState::Connecting && message.command == kConnectResponse) {
        state_ = ConnState::Connected;
        const std::uint32_t accepted = challenge_.value_or(0);
        KR_DEBUG(kLog, "handshake: client connecté (challenge={})", accepted);
        return handshake_action::Connected{accepted};
    }
    KR_DEBUG(kLog, "client: commande `{}` inattendue en état {}", common::escape_controls(message.command),
             state_);
    return handshake_action::None{};
}

// random_ is declared before limiter_ and table_, so it is ready when their hash keys are drawn
// from it. Reordering the members would hand them an unconstructed source.
ServerHandshake::ServerHandshake(Clock clock, ReplyLimits limits, RandomSource random)
    : clock_(std::move(clock)),
      random_(std::move(random)),
      limiter_(limits, random_),
      table_(0, internal::AddressHash{internal::random_hash_key(random_)}) {
    // Short bucket chains: a miss, the common case under a flood, walks a whole chain.
    table_.max_load_factor(0.5f);
    // reserve() sizes by the load factor, so that must be set first: 4096 entries at 0.5 need at
    // least 8192 buckets.
    table_.reserve(kMaxEntries);
}

// The list pointers stay valid because moving an unordered_map hands over its nodes without
// relocating the entries. The source's ends must become null, or its expire() would follow
// pointers into a table it no longer owns.
ServerHandshake::ServerHandshake(ServerHandshake&& other) noexcept
    : clock_(std::move(other.clock_)),
      random_(std::move(other.random_)),
      limiter_(std::move(other.limiter_)),
      table_(std::move(other.table_)),
      oldest_(std::exchange(other.oldest_, nullptr)),
      newest_(std::exchange(other.newest_, nullptr)),
      batch_(std::move(other.batch_)) {
    // A moved-from map has unspecified contents; clearing it makes it agree with the null list
    // ends.
    other.table_.clear();
}

ServerHandshake& ServerHandshake::operator=(ServerHandshake&& other) noexcept {
    if (this != &other) {
        clock_ = std::move(other.clock_);
        random_ = std::move(other.random_);
        limiter_ = std::move(other.limiter_);
        // This destroys the target's former entries, so oldest_ and newest_ dangle until the next
        // two lines replace them.
        table_ = std::move(other.table_);
        oldest_ = std::exchange(other.oldest_, nullptr);
        newest_ = std::exchange(other.newest_, nullptr);
        batch_ = std::move(other.batch_);
        other.table_.clear();
    }
    return *this;
}

Result<std::optional<std::vector<std::uint8_t>>> ServerHandshake::handle_oob(
    const SocketAddress& sender, std::span<const std::uint8_t> datagram) {
    KR_TRY(auto message, OobMessage::parse(datagram));
    const bool answered =
        message.command == kGetStatus || message.command == kGetChallenge || message.command == kConnect;
    if (!answered) {
        KR_WARN_LIMITED(kLog, "OOB inconnu `{}` reçu de {}", common::escape_controls(message.command),
                        sender);
        return std::optional<std::vector<std::uint8_t>>{};
    }
    const auto now = clock_();
    // The budget goes by IP without the port, so all ports of one host share it. Datagrams that
    // fail to parse or carry another command have returned by now and cost nothing.
    if (!limiter_.allow(sender.address(), now)) {
        KR_DEBUG_LIMITED(kLog, "handshake: {} de {} sans réponse (limite de débit)", message.command, sender);
        return std::optional<std::vector<std::uint8_t>>{};
    }
    if (message.command == kGetStatus) return std::optional(encode_oob(kStatusResponse, kStatusText));
    // Must come before connect looks up the sender, or a challenge past its lifetime would still
    // be accepted.
    expire(now);
    if (message.command == kGetChallenge) return get_challenge(sender, now);
    return connect(sender, message.payload);
}

std::optional<std::vector<std::uint8_t>> ServerHandshake::get_challenge(
    const SocketAddress& sender, std::chrono::steady_clock::time_point now) {
    auto it = table_.find(sender);
    // A full table with an empty list means every entry is connected, so there is nobody to evict.
    // A sender that already has an entry passes, since it needs no new place.
    if (it == table_.end() && table_.size() >= kMaxEntries && oldest_ == nullptr) {
        KR_WARN_LIMITED(kLog,
                        "handshake: table des challenges pleine ({} connectés), getchallenge de {} ignoré",
                        table_.size(), sender);
        return std::nullopt;
    }
    // Drawn before the table is touched, so a failed draw evicts nobody and leaves the sender's
    // previous challenge in force.
    const auto challenge = draw_challenge();
    if (!challenge) {
        KR_WARN_LIMITED(kLog, "handshake: RAND_bytes a échoué, pas de challenge pour {}", sender);
        return std::nullopt;
    }
    if (it == table_.end() && table_.size() >= kMaxEntries) {
        // The oldest unconnected entry makes room; its node is reused for the newcomer.
        Slot& victim = *oldest_;
        unlink(victim);
        auto node = table_.extract(victim.first);
        node.key() = sender;
        node.mapped() = Entry{};
        it = table_.insert(std::move(node)).position;
    } else if (it == table_.end()) {
        it = table_.emplace(sender, Entry{}).first;
    } else if (!it->second.connected) {
        // Taken off its old place so link_newest can append it under the new issue time. A
        // connected entry is already off the list.
        unlink(*it);
    }
    it->second.challenge = *challenge;
    it->second.connected = false;
    it->second.issued = now;
    link_newest(*it);
    KR_DEBUG(kLog, "handshake: challenge {} émis pour {}", *challenge, sender);
    const fmt::format_int digits(*challenge);
    return encode_oob(kChallengeResponse, std::string_view(digits.data(), digits.size()));
}

std::optional<std::vector<std::uint8_t>> ServerHandshake::connect(const SocketAddress& sender,
                                                                  std::span<const std::uint8_t> payload) {
    const auto it = table_.find(sender);
    if (it == table_.end()) {
        KR_WARN_LIMITED(kLog, "connect sans challenge préalable de {}", sender);
        return encode_oob(kPrint, "No challenge for this address.");
    }
    const std::string_view text = as_text(payload);
    // The payload `7 "ui"` has its first space at index 1, which gives the number text `7`. A
    // payload that begins with a space gives an empty number text and is refused as malformed.
    const std::size_t space = text.find(' ');
    // parse_decimal_u32 also refuses text that is not UTF-8; the whole payload must be UTF-8.
    const auto number = space == std::string_view::npos || !common::is_valid_utf8(text)
                            ? std::nullopt
                            : parse_decimal_u32(text.substr(0, space));
    if (!number) return encode_oob(kPrint, "Malformed connect packet.");
    Entry& entry = it->second;
    if (*number != entry.challenge) {
        KR_WARN_LIMITED(kLog, "connect refusé de {} : challenge mismatch ({} vs {})", sender, *number,
                        entry.challenge);
        return encode_oob(kPrint, "Bad challenge.");
    }
    // A repeated connect with the right number skips this step and gets connectResponse again,
    // which covers a lost reply.
    if (!entry.connected) {
        unlink(*it);
        entry.connected = true;
    }
    KR_DEBUG(kLog, "handshake: {} connecté (challenge {})", sender, entry.challenge);
    return encode_oob(kConnectResponse);
}

std::optional<std::uint32_t> ServerHandshake::draw_challenge() {
    if (batch_.empty()) {
        std::vector<std::uint32_t> fresh(kRandomBatch);
        const auto bytes =
            std::span(reinterpret_cast<std::uint8_t*>(fresh.data()), fresh.size() * sizeof(std::uint32_t));
        // A failed draw leaves batch_ empty, so the next request tries the source again.
        if (!random_ || !random_(bytes)) return std::nullopt;
        batch_ = std::move(fresh);
    }
    const std::uint32_t challenge = batch_.back();
    batch_.pop_back();
    return challenge;
}

void ServerHandshake::expire(std::chrono::steady_clock::time_point now) {
    // Issue order lets the loop stop at the first live entry. An entry issued at 0 s is removed at
    // exactly 10 s. Each erase also unlinks, which moves oldest_ forward.
    while (oldest_ != nullptr && now - oldest_->second.issued >= kChallengeLifetime) {
        erase(table_.find(oldest_->first));
    }
}

// The slot must be off the list on entry, because its own links are overwritten.
void ServerHandshake::link_newest(Slot& slot) {
    slot.second.older = newest_;
    slot.second.newer = nullptr;
    if (newest_ != nullptr) newest_->second.newer = &slot;
    newest_ = &slot;
    if (oldest_ == nullptr) oldest_ = &slot;
}

// With A, B, C from oldest to newest, unlinking B points A and C at each other; unlinking A makes
// B the oldest.
void ServerHandshake::unlink(Slot& slot) {
    Entry& entry = slot.second;
    if (entry.older != nullptr) entry.older->second.newer = entry.newer;
    if (entry.newer != nullptr) entry.newer->second.older = entry.older;
    if (oldest_ == &slot) oldest_ = entry.newer;
    if (newest_ == &slot) newest_ = entry.older;
    entry.older = nullptr;
    entry.newer = nullptr;
}

// Unlinking comes first, or the neighbours would keep pointers to a freed entry.
void ServerHandshake::erase(Table::iterator it) {
    if (!it->second.connected) unlink(*it);
    table_.erase(it);
}

bool ServerHandshake::forget(const SocketAddress& address) {
    expire(clock_());
    const auto it = table_.find(address);
    if (it == table_.end()) return false;
    erase(it);
    return true;
}

// Needs no expire() call: connected entries do not expire, and an unconnected one gives false
// whether or not it is still in the table.
bool ServerHandshake::is_connected(const SocketAddress& address) const {
    const auto it = table_.find(address);
    return it != table_.end() && it->second.connected;
}

std::size_t ServerHandshake::size() {
    expire(clock_());
    return table_.size();
}

}  // namespace kr::net
