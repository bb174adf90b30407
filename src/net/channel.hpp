#pragma once
// NetChannel: the sequencing and fragment reassembly of one peer. Each message gets the next
// sequence; one longer than a datagram goes out as 1388-byte fragments ending with a shorter
// one. The receiver delivers a message only when it is newer than the last one delivered and,
// for fragments, only once every fragment has arrived. No acknowledgements, no resends.
//
//   KR_TRY(auto datagrams, channel.encode(message));
//   for (const auto& datagram : datagrams) send(datagram);
//   KR_TRY(auto message, channel.decode(datagram));   // none: outdated or unfinished
//
// Wire: u32 sequence (bit 31 clear) + message; or u32 sequence | 0x80000000, u16 offset,
// u16 length, data.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"

namespace kr::net {

class NetChannel {
public:
    static constexpr std::size_t kMaxWholeMessage = 1392;  // largest message sent unfragmented
    static constexpr std::size_t kFragmentData = 1388;     // data of every fragment but the last
    static constexpr std::size_t kMaxMessage = 16384;      // largest message either side takes
    static constexpr std::size_t kMaxDatagram = 1396;      // largest datagram encode produces
    static constexpr std::size_t kMaxFragments = 12;
    // A sequence this far ahead of the last delivered one is taken as forged and dropped.
    static constexpr std::uint32_t kMaxSequenceJump = 16384;

    enum class Fragments : std::uint8_t { Accept, Refuse };

    // A server's channels refuse fragments: a client never needs them.
    explicit NetChannel(Fragments fragments = Fragments::Accept) : fragments_(fragments) {}

    // The datagrams of the next message, to send in order. A message over 16384 bytes fails
    // with "message trop grand : {} > {}" and uses no sequence.
    Result<std::vector<std::vector<std::uint8_t>>> encode(std::span<const std::uint8_t> message);

    // A complete message; none for an outdated, repeated or forged-ahead datagram and for a
    // fragment of an unfinished message. Errors leave the channel as it was: "paquet trop
    // court", "fragment refusé", "fragment header tronqué", "fragment body tronqué",
    // "fragment trop grand : {} > {}", "fragment invalide : offset {} longueur {}".
    Result<std::optional<std::vector<std::uint8_t>>> decode(std::span<const std::uint8_t> datagram);

    std::uint32_t outgoing_sequence() const { return outgoing_; }
    std::uint32_t last_delivered() const { return last_delivered_; }
    // 0 when no message is being reassembled.
    std::uint32_t reassembly_sequence() const { return reassembly_; }

private:
    void drop_reassembly();

    Fragments fragments_;
    std::uint32_t outgoing_ = 0;
    std::uint32_t last_delivered_ = 0;
    std::uint32_t reassembly_ = 0;
    std::bitset<kMaxFragments> received_;
    std::optional<std::size_t> final_index_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace kr::net
