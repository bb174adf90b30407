// The intake that opens each server tick: every datagram received since the last one, as an
// out-of-band query, a handshake step with the admission it may end in, a chat line, or a
// client packet; then the timeout of silent clients.
#include <algorithm>
#include <string_view>

#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/net/server.hpp"
#include "net/oob.hpp"

namespace kr::engine {

namespace {

constexpr const char* kTarget = "kr::net::server";

// A view of the same bytes, not a copy: it is valid only as long as the datagram's buffer.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The bytes as UTF-8 text, empty when they are not.
std::string_view utf8_or_empty(std::span<const std::uint8_t> bytes) {
    // Callers treat invalid text like missing text: a chat line is dropped, a connect gets default
    // user info, and a getinfo echo is blank.
    const std::string_view text = as_text(bytes);
    return common::is_valid_utf8(text) ? text : std::string_view();
}

std::string_view trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// White space and quotes off both ends until neither is left there, so a line of nothing but
// blanks and quotes is empty.
std::string_view trim_chat(std::string_view text) {
    for (;;) {
        // Trimming only shortens, so an equal size means nothing was removed. One pass is not
        // enough: for a quoted " hi " the first takes the quotes, the second the blanks they
        // enclosed, and the third finds nothing left.
        const std::string_view trimmed = trim_quotes(common::trim_unicode(text));
        if (trimmed.size() == text.size()) return text;
        text = trimmed;
    }
}

// Whole seconds, then the nanoseconds, each in single precision: 30 s reads as exactly 30.
float seconds_f32(std::chrono::steady_clock::duration elapsed) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    // Only the part below one second is left here, so a long silence does not use up the float's
    // precision on its fraction.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole).count();
    return static_cast<float>(whole.count()) + static_cast<float>(nanos) / 1e9f;
}

// The value after the first occurrence of `key`, up to the next backslash, trimmed.
std::optional<std::string_view> userinfo_value(std::string_view info, std::string_view key) {
    const std::size_t at = info.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view value = info.substr(at + key.size());
    value = value.substr(0, value.find('\\'));
    return common::trim_unicode(value);
}

}  // namespace

// Replaces each control character, DEL and the 0x80 to 0x9F range included, with one question
// mark, so a name cannot break a log line or a display. The input must be valid UTF-8, which
// read_userinfo ensures.
std::string clean_name(std::string_view text, std::size_t max) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = common::utf8_next(text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += '?';
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    // The limit is in bytes and applied last, because a two-byte control character has by now
    // become a single byte.
    return std::string(common::utf8_prefix(out, max));
}

// Expects a first word, then the quoted info string, as in 12345 "\name\Bob\team\red". Everything
// up to the first space is skipped; without a space there is no info and the defaults apply. The
// slot serves only the fallback name.
UserInfo read_userinfo(std::span<const std::uint8_t> connect_payload, std::uint8_t slot) {
    UserInfo out;
    std::string_view info = utf8_or_empty(connect_payload);
    const std::size_t space = info.find(' ');
    info = space == std::string_view::npos ? std::string_view() : info.substr(space + 1);
    info = trim_quotes(common::trim_unicode(info));

    const auto name = userinfo_value(info, "\\name\\");
    if (name && !name->empty()) out.name = clean_name(*name, ServerState::kNameBytes);
    // Covers both a missing and a blank name: slot 3 becomes Player3.
    if (out.name.empty()) out.name = fmt::format("Player{}", slot);
    const auto spectator = userinfo_value(info, "\\spectator\\");
    // A missing key, an empty value, 0 and false mean a player; every other value means a
    // spectator.
    out.spectator = spectator && !spectator->empty() && *spectator != "0" && *spectator != "false";
    if (const auto team = userinfo_value(info, "\\team\\")) {
        // Lower-cased first, so Red and RED work as well. An unknown value leaves the team at its
        // default.
        const std::string lower = common::ascii_lower(*team);
        if (lower == "1" || lower == "r" || lower == "red") out.team = 1;
        if (lower == "2" || lower == "b" || lower == "blue") out.team = 2;
    }
    return out;
}

void ServerState::intake(const game::World* world) {
    // The rest stays queued in the endpoint for the next tick.
    for (const net::Datagram& datagram : io->drain(kMaxDatagramsPerTick)) {
        // Counted before any parsing, so malformed and dropped datagrams are included.
        ++datagrams_received;
        if (net::is_oob(datagram.bytes)) {
            handle_oob(datagram, world);
        } else {
            handle_channel(datagram, world);
        }
    }
}

// Chat and getinfo are handled here. Everything else, even what does not parse, goes to the
// handshake, which decides whether it is an error, needs no answer or has a reply.
void ServerState::handle_oob(const net::Datagram& datagram, const game::World* world) {
    const net::SocketAddress& sender = datagram.address;
    const auto message = net::OobMessage::parse(datagram.bytes);
    if (message && message.value().command == net::kSay) return handle_say(sender, message.value().payload);
    if (message && message.value().command == net::kGetInfo)
        return answer_getinfo(sender, message.value().payload);

    // Two levels of result: an error means a malformed message, while a success may still hold no
    // reply.
    auto reply = handshake.handle_oob(sender, datagram.bytes);
    if (!reply) {
        KR_WARN_LIMITED(kTarget, "net/server: handshake malformé de {} : {}", sender, reply.error());
        return;
    }
    // A refused or rate-limited connect has no reply: only an answered one admits.
    const bool connect = message && message.value().command == net::kConnect;
    // The last condition keeps a repeated connect from a client that already has an entry from
    // being admitted twice; it only gets the reply again.
    if (connect && reply.value() && handshake.is_connected(sender) &&
        !clients.contains(ClientKey{sender, false})) {
        // Admission comes before the reply is sent, so a client refused for lack of room is not
        // told that it is connected.
        if (!admit(sender, message.value().payload, world)) return;
    }
    if (reply.value()) send(sender, std::move(*reply.value()));
}

// Compares addresses without ports, so two clients behind one IP count as two entries. Bots are
// left out.
std::size_t ServerState::entries_of_ip(const asio::ip::address& ip) const {
    return static_cast<std::size_t>(std::count_if(clients.begin(), clients.end(), [&ip](const auto& entry) {
        return !entry.first.bot && entry.first.address.address() == ip;
    }));
}

bool ServerState::admit(const net::SocketAddress& sender, std::span<const std::uint8_t> payload,
                        const game::World* world) {
    // Checked before anything is changed, so a refusal has only the handshake to undo. Loopback
    // senders are exempt from the limit per IP, but not from the number of slots.
    const auto slot = free_slot();
    const bool ip_full =
        !net::is_loopback(sender.address()) && entries_of_ip(sender.address()) >= options_.max_entries_per_ip;
    if (!slot || ip_full) {
        KR_WARN_LIMITED(kTarget, "net/server: serveur plein, refus de {}", sender);
        // The handshake already holds this sender as connected although it gets no entry;
        // forgetting it keeps the two in agreement.
        handshake.forget(sender);
        return false;
    }
    // The mask and the client map change together: one bit per entry. The constant is 64 bits wide
    // because shifting a plain int would be undefined for slots from 32 up.
    slot_mask |= 1ull << *slot;
    UserInfo info = read_userinfo(payload, *slot);

    game::SpawnPoint spawn;
    if (world != nullptr && !world->spawn_points.empty()) {
        // Slots wrap around the spawn points: with 4 points, slot 5 takes point 1. A map without
        // any uses the player start, and with neither, or with no world, the default spawn point
        // stays.
        spawn = world->spawn_points[*slot % world->spawn_points.size()];
    } else if (world != nullptr && world->player_start) {
        spawn = *world->player_start;
    }
    ServerClient client = fresh_server_client(info.name, *slot, clock_());
    client.address = sender;
    client.spectator = info.spectator;
    client.team = info.team;
    client.move_state.stand_at(spawn.origin, spawn.angles);
    // Every admission takes a new number, so a slot that is given out again can be told from its
    // earlier holder.
    client.generation = next_generation++;
    // The entry is moved in last, once it is complete; the log line below therefore reads from
    // info and not from client.
    clients.emplace(ClientKey{sender, false}, std::move(client));
    KR_INFO(kTarget, "net/server: slot {} alloué à {} ({}{}{})", *slot, sender, info.name,
            info.spectator ? ", spectator" : "",
            info.team == 1   ? ", red"
            : info.team == 2 ? ", blue"
                             : "");
    return true;
}

// Does not touch last_packet, so chat alone does not keep a client from timing out.
void ServerState::handle_say(const net::SocketAddress& sender, std::span<const std::uint8_t> payload) {
    const auto it = clients.find(ClientKey{sender, false});
    if (it == clients.end()) {
        KR_DEBUG_LIMITED(kTarget, "net/server: say sans slot pour {} (drop)", sender);
        return;
    }
    // Invalid UTF-8 and lines of only blanks and quotes end up empty and are dropped before the
    // rate check, at no cost to the sender's allowance.
    const std::string_view text = trim_chat(utf8_or_empty(payload));
    if (text.empty()) return;
    ServerClient& client = it->second;
    const auto now = clock_();
    // A token bucket of kChatBurst lines, one more each kChatInterval.
    if (client.next_chat > now + kChatInterval * static_cast<int>(kChatBurst - 1)) {
        KR_DEBUG_LIMITED(kTarget, "net/server: chat slot {} trop rapide, ligne ignorée", client.slot);
        return;
    }
    // next_chat runs ahead of the clock by one interval per accepted line. With a burst of 3 and
    // an interval of 1 s, lines at time 10 move it to 11, 12 and 13; a fourth is refused since 13
    // > 12, and passes at time 11. The max keeps a long silence from saving up more than one
    // burst.
    client.next_chat = std::max(client.next_chat, now) + kChatInterval;
    // The text comes from the network, so control characters are escaped for the log; the queued
    // event carries the line as it was sent.
    KR_DEBUG(kTarget, "net/server: chat slot {} : {}", client.slot, common::escape_controls(text));
    net::server_event::Chat chat;
    chat.sender = client.slot;
    chat.text = net::fixed_field<net::server_event::Chat::kTextSize>(
        common::utf8_prefix(text, net::server_event::Chat::kTextSize));
    queue_event(chat);
}

void ServerState::answer_getinfo(const net::SocketAddress& sender, std::span<const std::uint8_t> payload) {
    // The allowance belongs to the IP address, not the port, so changing ports does not earn more
    // replies.
    if (!handshake.reply_limiter().allow(sender.address(), clock_())) {
        KR_DEBUG_LIMITED(kTarget, "net/server: getinfo de {} sans réponse (limite de débit)", sender);
        return;
    }
    // The requester's own text goes back on the first line of the answer, cut to kEchoBytes so
    // that the request cannot inflate the reply.
    const std::string_view echo =
        common::utf8_prefix(common::trim_unicode(utf8_or_empty(payload)), kEchoBytes);
    const std::string_view game_type_key = game_type == GameType::TeamDeathmatch   ? "tdm"
                                           : game_type == GameType::CaptureTheFlag ? "ctf"
                                                                                   : "ffa";
    // The client count is the size of the whole map, bots included.
    const std::string info =
        fmt::format("{}\n\\hostname\\KRFORGE\\maxclients\\{}\\clients\\{}\\gametype\\{}\\protocol\\1", echo,
                    max_clients, clients.size(), game_type_key);
    send(sender, net::encode_oob(net::kInfoResponse, info));
}

// Runs a datagram through the sender's channel, the tag check and the packet decoder, then hands
// the commands to apply_user_cmds. Each stage drops what it cannot use without removing the
// client.
void ServerState::handle_channel(const net::Datagram& datagram, const game::World* world) {
    const net::SocketAddress& sender = datagram.address;
    const ClientKey key{sender, false};
    const auto it = clients.find(key);
    if (it == clients.end()) {
        KR_DEBUG_LIMITED(kTarget, "net/server: paquet connected sans slot de {} (drop)", sender);
        return;
    }
    ServerClient& client = it->second;
    auto message = client.channel.decode(datagram.bytes);
    if (!message) {
        KR_WARN_LIMITED(kTarget, "net/server: NetChannel de {} : {}", sender, message.error());
        return;
    }
    // A success without a message is normal, for example when a fragment arrives and others are
    // still to come. The emptiness test also guards the front() call below.
    if (!message.value() || message.value()->empty()) return;
    const std::vector<std::uint8_t>& bytes = *message.value();
    if (bytes.front() != net::ClientPacket::kTag) {
        KR_DEBUG_LIMITED(kTarget, "net/server: tag {} inconnu de {} (drop)", bytes.front(), sender);
        return;
    }
    auto packet = net::ClientPacket::decode(bytes);
    if (!packet) {
        KR_WARN_LIMITED(kTarget, "net/server: ClientPacket malformé de {} : {}", sender, packet.error());
        return;
    }
    // Only what decodes keeps an entry alive: forged garbage from its address does not.
    client.last_packet = clock_();
    // The check follows the last_packet update, so a client over its limit loses the packet,
    // acknowledgement included, but is not timed out for it.
    if (client.packets_this_tick >= kMaxPacketsPerTick) {
        KR_DEBUG_LIMITED(kTarget, "net/server: slot {} : trop de paquets ce tick (drop)", client.slot);
        return;
    }
    ++client.packets_this_tick;
    // Without a world a null pointer is passed, and apply_user_cmds then records only the snapshot
    // acknowledgement.
    apply_user_cmds(key, std::move(packet).value(), world != nullptr ? &world->collision : nullptr);
}

void ServerState::timeouts() {
    const auto now = clock_();
    // Keys are collected first and removed in a second loop, because erasing an entry while the
    // range loop stands on it would invalidate its iterator.
    std::vector<ClientKey> gone;
    for (const auto& [key, client] : clients) {
        // Bots send no packets, so their silence says nothing.
        if (client.bot) continue;
        if (seconds_f32(now - client.last_packet) > kTimeoutSeconds) gone.push_back(key);
    }
    for (const ClientKey& key : gone) {
        const auto it = clients.find(key);
        const float silent = seconds_f32(now - it->second.last_packet);
        // Logged before the removal, since the slot is read through the iterator that remove_entry
        // takes.
        KR_INFO(kTarget, "net/server: timeout slot {} ({}) après {:.1f}s sans paquet", it->second.slot,
                key.address, silent);
        remove_entry(it);
    }
}

}  // namespace kr::engine
