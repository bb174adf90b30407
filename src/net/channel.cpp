#include "net/channel.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/bytes.hpp"

namespace kr::net {
namespace {

constexpr std::uint32_t kFragmentBit = 0x80000000;
constexpr std::size_t kSequenceSize = 4;
constexpr std::size_t kFragmentHeaderSize = 8;

common::EngineError network(std::string text) { return common::EngineError::network(std::move(text)); }

}  // namespace

Result<std::vector<std::vector<std::uint8_t>>> NetChannel::encode(std::span<const std::uint8_t> message) {
    if (message.size() > kMaxMessage) {
        return network(fmt::format("message trop grand : {} > {}", message.size(), kMaxMessage));
    }
    const std::uint32_t sequence = ++outgoing_;
    std::vector<std::vector<std::uint8_t>> out;
    if (message.size() <= kMaxWholeMessage) {
        auto& datagram = out.emplace_back();
        datagram.reserve(kSequenceSize + message.size());
        common::append_le(datagram, sequence);
        datagram.insert(datagram.end(), message.begin(), message.end());
        return out;
    }
    // Fragments go on while the last one was full, so the message always ends with a short one
    // (empty when the length is a multiple of the fragment size).
    std::size_t offset = 0;
    std::size_t length = 0;
    do {
        length = std::min(kFragmentData, message.size() - offset);
        auto& datagram = out.emplace_back();
        datagram.reserve(kFragmentHeaderSize + length);
        common::append_le(datagram, sequence | kFragmentBit);
        common::append_le(datagram, static_cast<std::uint16_t>(offset));
        common::append_le(datagram, static_cast<std::uint16_t>(length));
        const auto data = message.subspan(offset, length);
        datagram.insert(datagram.end(), data.begin(), data.end());
        offset += length;
    } while (length == kFragmentData);
    return out;
}

Result<std::optional<std::vector<std::uint8_t>>> NetChannel::decode(std::span<const std::uint8_t> datagram) {
    using Delivered = std::optional<std::vector<std::uint8_t>>;
    if (datagram.size() < kSequenceSize) return network("paquet trop court");
    const auto header = common::read_le<std::uint32_t>(datagram, 0);
    const std::uint32_t sequence = header & ~kFragmentBit;
    const bool fragment = (header & kFragmentBit) != 0;
    if (fragment && fragments_ == Fragments::Refuse) return network("fragment refusé");
    // Repeats and late datagrams are dropped; so is a jump no real gap reaches, which would
    // otherwise make every later genuine datagram look outdated.
    if (sequence <= last_delivered_ || sequence - last_delivered_ > kMaxSequenceJump) return Delivered{};

    if (!fragment) {
        last_delivered_ = sequence;
        // A message older than the one being reassembled leaves that one alone.
        if (reassembly_ != 0 && reassembly_ <= sequence) drop_reassembly();
        const auto message = datagram.subspan(kSequenceSize);
        return Delivered{std::vector<std::uint8_t>(message.begin(), message.end())};
    }

    if (datagram.size() < kFragmentHeaderSize) return network("fragment header tronqué");
    const std::size_t offset = common::read_le<std::uint16_t>(datagram, 4);
    const std::size_t length = common::read_le<std::uint16_t>(datagram, 6);
    if (datagram.size() - kFragmentHeaderSize < length) return network("fragment body tronqué");
    const std::size_t end = offset + length;
    if (end > kMaxMessage) return network(fmt::format("fragment trop grand : {} > {}", end, kMaxMessage));
    // The sender only produces full fragments at multiples of the fragment size and one short
    // last fragment; anything else cannot be placed without guessing.
    if (offset % kFragmentData != 0 || offset / kFragmentData >= kMaxFragments || length > kFragmentData) {
        return network(fmt::format("fragment invalide : offset {} longueur {}", offset, length));
    }

    if (reassembly_ != 0 && sequence < reassembly_) return Delivered{};  // older than the one in progress
    if (sequence != reassembly_) {
        drop_reassembly();
        reassembly_ = sequence;
    }
    const std::size_t index = offset / kFragmentData;
    const bool last = length < kFragmentData;
    // Until the last fragment is known every received one was full; after that, only indices
    // below it may be full.
    const bool contradicts = final_index_ ? (last ? index != *final_index_ : index >= *final_index_)
                                          : (last && (received_ >> index).any());
    if (contradicts) {
        drop_reassembly();
        return Delivered{};
    }
    if (received_.test(index)) return Delivered{};

    if (buffer_.size() < end) buffer_.resize(end);
    // An empty last fragment may leave the buffer empty, and memcpy must not see its null data.
    if (length > 0) std::memcpy(buffer_.data() + offset, datagram.data() + kFragmentHeaderSize, length);
    received_.set(index);
    if (last) final_index_ = index;
    if (!final_index_ || received_.count() != *final_index_ + 1) return Delivered{};

    // Every fragment up to the last is in, and the last one ended the buffer.
    std::vector<std::uint8_t> message = std::move(buffer_);
    drop_reassembly();
    last_delivered_ = sequence;
    return Delivered{std::move(message)};
}

void NetChannel::drop_reassembly() {
    reassembly_ = 0;
    received_.reset();
    final_index_.reset();
    buffer_.clear();
}

}  // namespace kr::net
