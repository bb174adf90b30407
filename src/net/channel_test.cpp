/*
 * Checks the channel from both ends: datagrams written by hand or by a real sender go into a
 * receiver, and each result is compared with what must come out. The hand builders write header
 * bytes themselves, so a test can present input that encode does not produce. Scripted cases run
 * on a fresh channel each, and state carries from step to step within one. The last test joins a
 * sender and a receiver through a seeded link that loses, repeats and reorders. Integers are
 * copied in host byte order, so the byte expectations hold on a little-endian host.
 */
#include "net/channel.hpp"

#include <cstring>
#include <deque>
#include <random>

#include <gtest/gtest.h>

namespace kr::net {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Delivered = std::optional<Bytes>;

// The pattern repeats every 256 bytes, but 1388 is not a multiple of 256: the byte at offset 1388
// is 20 above the byte at 0, so a fragment stored in the wrong slot fails the comparison. `salt`
// tells apart messages of equal size.
Bytes message_of(std::size_t size, std::uint8_t salt = 0) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7 + salt);
    return out;
}

// `at` is an index, not a pointer, because resize may move the storage; data() is read only
// afterwards.
void put32(Bytes& out, std::uint32_t v) {
    const auto at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &v, 4);
}

void put16(Bytes& out, std::uint16_t v) {
    const auto at = out.size();
    out.resize(at + 2);
    std::memcpy(out.data() + at, &v, 2);
}

// With no message this is a bare 4-byte header, a valid empty message that still advances the
// receiver's sequence.
Bytes whole(std::uint32_t seq, const Bytes& message = {}) {
    Bytes out;
    put32(out, seq);
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// A fragment carrying `data_size` bytes of `message` from `offset` (fewer when the message
// ends), with `length` as its declared length.
Bytes fragment(std::uint32_t seq, std::size_t offset, std::size_t length, const Bytes& message,
               std::size_t extra = 0) {
    Bytes out;
    put32(out, seq | 0x80000000u);
    put16(out, static_cast<std::uint16_t>(offset));
    put16(out, static_cast<std::uint16_t>(length));
    // The header keeps the full `length` even when the message runs out here, so a length past the
    // end of `message` makes a truncated body.
    for (std::size_t i = 0; i < length && offset + i < message.size(); ++i)
        out.push_back(message[offset + i]);
    // Filler beyond the declared length; 0xEE bytes in a delivered message would mean the decoder
    // went by the datagram's size instead.
    out.insert(out.end(), extra, 0xEE);
    return out;
}

// The datagrams of one message from a channel that has sent `before` messages.
std::vector<Bytes> encode_as(std::uint32_t sequence, const Bytes& message) {
    // Empty messages use up the sequences before the wanted one: for 3, the loop sends 1 and 2 and
    // `message` goes out as 3.
    NetChannel sender;
    for (std::uint32_t s = 1; s < sequence; ++s) (void)sender.encode({});
    return sender.encode(message).value();
}

// Works on its own copy, which must not be empty.
Bytes without_last(Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

// Success gets a text of its own, so an unexpected success shows up as a readable mismatch. The
// text has no "network: " prefix, unlike to_string.
std::string error_text(const Result<Delivered>& r) { return r ? "(no error)" : r.error().text(); }

TEST(NetChannel, EncodeSizes) {
    struct Frag {
        bool fragment;
        std::size_t offset, length, datagram_size;
    };
    struct Case {
        std::size_t size;
        std::vector<Frag> want;
    };
    // The largest message: eleven full fragments cover 11 × 1388 = 15268 bytes, leaving 1116 for
    // the twelfth, whose datagram is 1116 + 8 = 1124 bytes.
    std::vector<Frag> twelve;
    for (std::size_t i = 0; i < 11; ++i) twelve.push_back({true, i * 1388, 1388, 1396});
    twelve.push_back({true, 15268, 1116, 1124});
    // The sizes sit on the boundaries. 1392 is the last whole message and 1393 splits into 1388 +
    // 5. 2776 is exactly two full fragments, so an empty third must follow: a full fragment never
    // marks the end.
    const Case cases[] = {
        {0, {{false, 0, 0, 4}}},
        {1, {{false, 0, 1, 5}}},
        {1392, {{false, 0, 1392, 1396}}},
        {1393, {{true, 0, 1388, 1396}, {true, 1388, 5, 13}}},
        {2776, {{true, 0, 1388, 1396}, {true, 1388, 1388, 1396}, {true, 2776, 0, 8}}},
        {16384, twelve},
    };
    for (const auto& c : cases) {
        const Bytes message = message_of(c.size);
        NetChannel sender;
        const auto datagrams = sender.encode(message);
        ASSERT_TRUE(datagrams) << c.size;
        EXPECT_EQ(sender.outgoing_sequence(), 1u);
        ASSERT_EQ(datagrams.value().size(), c.want.size()) << c.size;
        NetChannel receiver;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const auto& d = datagrams.value()[i];
            const auto& w = c.want[i];
            ASSERT_EQ(d.size(), w.datagram_size) << c.size << " #" << i;
            std::uint32_t header;
            std::memcpy(&header, d.data(), 4);
            // Every fragment of a message carries the same sequence; only bit 31 differs from a
            // whole message.
            EXPECT_EQ(header, 1u | (w.fragment ? 0x80000000u : 0)) << c.size << " #" << i;
            if (w.fragment) {
                std::uint16_t offset, length;
                std::memcpy(&offset, d.data() + 4, 2);
                std::memcpy(&length, d.data() + 6, 2);
                EXPECT_EQ(offset, w.offset) << c.size << " #" << i;
                EXPECT_EQ(length, w.length) << c.size << " #" << i;
            }
            const auto got = receiver.decode(d);
            ASSERT_TRUE(got) << c.size << " #" << i << ": " << error_text(got);
            if (i + 1 < c.want.size()) {
                EXPECT_FALSE(got.value()) << c.size << " delivered early at #" << i;
            } else {
                // An empty optional differs from any message, so for size 0 this also proves that
                // an empty message was delivered rather than nothing.
                EXPECT_EQ(got.value(), message) << c.size;
            }
        }
    }
}

TEST(NetChannel, EncodeRefusesWhatNoReceiverTakes) {
    NetChannel sender;
    const auto refused = sender.encode(message_of(16385));
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "network: message trop grand : 16385 > 16384");
    // A sequence spent on the refused message would show here, and the next message would go out
    // as 2 instead of 1.
    EXPECT_EQ(sender.outgoing_sequence(), 0u);
    EXPECT_EQ(sender.encode(message_of(3)).value()[0], whole(1, message_of(3)));
}

TEST(NetChannel, DecodeErrorsLeaveTheChannelAsItWas) {
    const Bytes big = message_of(16384);
    struct Case {
        const char* what;
        Bytes datagram;
        std::string error;
    };
    // Each fragment case has sequence 2, newer than the half-received message 1, so a decoder that
    // switched messages before validating would lose message 1. 15268 + 1117 = 16385 is one byte
    // over the limit. Offset 16000 is both off the 1388 grid and too far, and the expected text
    // shows that the size check comes first.
    const Case cases[] = {
        {"0 bytes", {}, "paquet trop court"},
        {"3 bytes", {1, 0, 0}, "paquet trop court"},
        {"fragment of 4 bytes", {2, 0, 0, 0x80}, "fragment header tronqué"},
        {"fragment of 7 bytes", {2, 0, 0, 0x80, 0, 0, 5}, "fragment header tronqué"},
        {"body shorter than its length", without_last(fragment(2, 0, 1388, big)), "fragment body tronqué"},
        {"ends at 16385", fragment(2, 15268, 1117, message_of(16385)), "fragment trop grand : 16385 > 16384"},
        {"ends past 16384 off the grid", fragment(2, 16000, 1000, message_of(17000)),
         "fragment trop grand : 17000 > 16384"},
        {"offset off the grid", fragment(2, 5, 10, big), "fragment invalide : offset 5 longueur 10"},
        {"middle fragment too long", fragment(2, 1388, 1389, big),
         "fragment invalide : offset 1388 longueur 1389"},
    };
    // 3000 bytes make three fragments of 1388, 1388 and 224 bytes; one goes in before the bad
    // datagram and two after it.
    const auto first = encode_as(1, message_of(3000, 1));
    for (const auto& c : cases) {
        NetChannel channel;
        ASSERT_FALSE(channel.decode(first[0]).value());  // message 1 half-way
        EXPECT_EQ(error_text(channel.decode(c.datagram)), c.error) << c.what;
        EXPECT_EQ(channel.reassembly_sequence(), 1u) << c.what;
        ASSERT_FALSE(channel.decode(first[1]).value()) << c.what;
        // Delivery needs the fragment stored before the error, so this proves the buffer and the
        // received marks survived, not just the sequence.
        EXPECT_EQ(channel.decode(first[2]).value(), message_of(3000, 1)) << c.what;
    }
}

TEST(NetChannel, FragmentEndingAt16384IsTaken) {
    const Bytes big = message_of(16384);
    NetChannel channel;
    const auto datagrams = encode_as(1, big);
    // The last fragment first: it ends exactly at the limit and waits for the others.
    EXPECT_EQ(datagrams.back(), fragment(1, 15268, 1116, big));
    EXPECT_FALSE(channel.decode(datagrams.back()).value());
    for (std::size_t i = 0; i + 1 < datagrams.size(); ++i) {
        const auto got = channel.decode(datagrams[i]).value();
        // The last fragment is already in, so the message completes at the eleventh of the others:
        // with 12 datagrams, at i = 10.
        EXPECT_EQ(got.has_value(), i + 2 == datagrams.size()) << i;
        if (got) {
            EXPECT_EQ(*got, big);
        }
    }
}

TEST(NetChannel, RefusingChannelTakesWholeMessagesOnly) {
    NetChannel channel(NetChannel::Fragments::Refuse);
    EXPECT_EQ(error_text(channel.decode(encode_as(1, message_of(2000))[0])), "fragment refusé");
    EXPECT_EQ(channel.reassembly_sequence(), 0u);
    // Sequence 1 is still deliverable, so the refused fragment did not count as a delivery.
    EXPECT_EQ(channel.decode(whole(1, message_of(278))).value(), message_of(278));
}

// Datagrams fed in order to one channel, with what each must deliver.
struct Step {
    Bytes datagram;
    // `{}` means nothing is delivered, while `Bytes{}` means an empty message is.
    Delivered want;
};
struct Script {
    const char* what;
    std::vector<Step> steps;
};

// Plays a script on a channel that has delivered messages 1 to `delivered` before.
void play(const Script& script, std::uint32_t delivered = 0) {
    // The assertions here end only this function, so a failing script does not keep the caller
    // from playing the next one.
    NetChannel channel;
    // Bare headers are enough: each delivers an empty message, which is a present value and so
    // passes as true.
    for (std::uint32_t s = 1; s <= delivered; ++s) ASSERT_TRUE(channel.decode(whole(s)).value());
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const auto got = channel.decode(script.steps[i].datagram);
        ASSERT_TRUE(got) << script.what << " #" << i << ": " << error_text(got);
        EXPECT_EQ(got.value(), script.steps[i].want) << script.what << " #" << i;
    }
}

TEST(NetChannel, Sequencing) {
    const Bytes a = message_of(10, 1), b = message_of(10, 2);
    // A jump counts from the last delivered sequence. From 1, 16385 is 16384 ahead and is taken,
    // while 16386 is one too far. 16386 + 16384 = 32770 is likewise 16385 past 16385. A dropped
    // jump must not move the channel, which is why a low sequence is still delivered after it.
    // Sequence 0 equals the starting value, so it is never newer.
    const Script cases[] = {
        {"in order", {{whole(1, a), a}, {whole(2, b), b}}},
        {"late message dropped", {{whole(2, b), b}, {whole(1, a), {}}}},
        {"repeat dropped", {{whole(1, a), a}, {whole(1, a), {}}}},
        {"sequence 0 never delivered", {{whole(0, a), {}}, {whole(1, b), b}}},
        {"forged jump dropped", {{whole(0x7FFFFFFF, a), {}}, {whole(1, b), b}}},
        {"largest jump taken", {{whole(1, a), a}, {whole(16385, b), b}, {whole(16386 + 16384, a), {}}}},
        {"jump one past the limit dropped", {{whole(1, a), a}, {whole(16386, b), {}}, {whole(2, a), a}}},
        {"late fragment of a delivered message",
         {{whole(3, a), a}, {fragment(2, 0, 5, b), {}}, {fragment(3, 0, 5, b), {}}}},
    };
    for (const auto& c : cases) play(c);
}

TEST(NetChannel, Reassembly) {
    // The two messages have equal size but different salts, so fragments mixed between them would
    // fail the comparison.
    const Bytes m2 = message_of(3000, 2);  // three fragments: 1388, 1388, 224
    const Bytes m3 = message_of(3000, 3);
    const auto f2 = encode_as(2, m2);
    const auto f3 = encode_as(3, m3);
    // Any length below 1388 marks a last fragment. This one puts the end at 1388 + 100 = 1488
    // bytes, which contradicts the real last fragment at index 2.
    const Bytes forged_last = fragment(2, 1388, 100, m2);  // says the message ends after fragment 1
    // Where a message is abandoned, the genuine fragments that follow would have completed it had
    // the earlier ones been kept, so getting nothing is the proof. The full fragment at index 2 is
    // cut from a 5000-byte message so that its body is complete (2776 + 1388 = 4164) and only the
    // conflict with the known end can reject it.
    const Script cases[] = {
        {"order 0, 2, 1: whole when 1 arrives", {{f2[0], {}}, {f2[2], {}}, {f2[1], m2}}},
        {"order 2, 1, 0", {{f2[2], {}}, {f2[1], {}}, {f2[0], m2}}},
        {"duplicates ignored",
         {{f2[0], {}}, {f2[0], {}}, {f2[2], {}}, {f2[2], {}}, {f2[1], m2}, {f2[1], {}}}},
        {"lost fragment: nothing", {{f2[0], {}}, {f2[2], {}}, {whole(4, m3), m3}, {f2[1], {}}}},
        {"older fragments leave the newer message alone",
         {{f3[0], {}}, {f2[0], {}}, {f3[1], {}}, {f2[1], {}}, {f3[2], m3}, {f2[2], {}}}},
        {"a newer message abandons the older one",
         {{f2[0], {}}, {f3[0], {}}, {f3[1], {}}, {f3[2], m3}, {f2[1], {}}}},
        {"an older whole message leaves the newer one alone",
         {{f3[0], {}}, {whole(2, m2), m2}, {f3[1], {}}, {f3[2], m3}}},
        {"a newer whole message ends the older one",
         {{f2[0], {}}, {whole(3, m3), m3}, {f2[1], {}}, {f2[2], {}}}},
        {"bytes past the length ignored",
         {{fragment(2, 0, 1388, m2, 9), {}},
          {fragment(2, 1388, 1388, m2, 1), {}},
          {fragment(2, 2776, 224, m2, 5), m2}}},
        {"a second last fragment abandons the message",
         {{f2[0], {}}, {f2[2], {}}, {forged_last, {}}, {f2[1], {}}, {whole(3, m3), m3}}},
        {"a last fragment below a received one abandons the message",
         {{f2[0], {}}, {f2[1], {}}, {fragment(2, 0, 50, m2), {}}, {f2[2], {}}}},
        {"a full fragment at the last index abandons the message",
         {{f2[2], {}}, {fragment(2, 2776, 1388, message_of(5000, 2)), {}}, {f2[0], {}}, {f2[1], {}}}},
        {"an empty last fragment alone is the empty message", {{fragment(2, 0, 0, {}), Bytes{}}}},
    };
    // Message 1 is delivered beforehand, so sequence 2 is the next one expected.
    for (const auto& c : cases) play(c, 1);
}

// Drops, duplicates and reorders datagrams within a window, from a fixed seed.
class LossyLink {
public:
    explicit LossyLink(std::uint32_t seed) : rng_(seed) {}

    // Loses about 3% of datagrams and doubles about 3% of the rest. At most 8 stay in flight
    // afterwards; the excess is appended to `arrived`, which may therefore gain none, one or two.
    void send(const Bytes& datagram, std::vector<Bytes>& arrived) {
        std::uniform_real_distribution<double> chance(0, 1);
        if (chance(rng_) < 0.03) return;
        in_flight_.push_back(datagram);
        if (chance(rng_) < 0.03) in_flight_.push_back(datagram);
        while (in_flight_.size() > kWindow) take_one(arrived);
    }
    // Needed after the last send, as up to 8 datagrams are still held back.
    void flush(std::vector<Bytes>& arrived) {
        while (!in_flight_.empty()) take_one(arrived);
    }

private:
    static constexpr std::size_t kWindow = 8;

    // Needs a datagram in flight: with none, size() - 1 would wrap around. Both callers check
    // first. The pick is uniform rather than oldest first, so a datagram can be overtaken by any
    // number of later ones.
    void take_one(std::vector<Bytes>& arrived) {
        std::uniform_int_distribution<std::size_t> pick(0, in_flight_.size() - 1);
        const auto it = in_flight_.begin() + static_cast<std::ptrdiff_t>(pick(rng_));
        // Moved out before the erase, which invalidates the iterator.
        arrived.push_back(std::move(*it));
        in_flight_.erase(it);
    }

    std::mt19937 rng_;
    std::deque<Bytes> in_flight_;
};

TEST(NetChannel, LossyLinkDeliversOnlyWhatWasSent) {
    std::mt19937 rng(41);
    std::uniform_int_distribution<std::size_t> length(0, NetChannel::kMaxMessage);
    std::uniform_int_distribution<int> byte(0, 255);
    LossyLink link(7);
    NetChannel sender, receiver;
    // Slot 0 is a placeholder, since the first message gets sequence 1.
    std::vector<Bytes> sent(1);  // by sequence
    std::size_t delivered = 0, reassembled = 0;
    std::uint32_t last = 0;
    auto receive = [&](const std::vector<Bytes>& arrived) {
        for (const auto& d : arrived) {
            const auto got = receiver.decode(d);
            ASSERT_TRUE(got) << error_text(got);
            if (!got.value()) continue;
            const std::uint32_t seq = receiver.last_delivered();
            // Strictly rising sequences rule out a second delivery and a step back to an older
            // message.
            ASSERT_GT(seq, last);
            // Guards the index below, and a sequence that was never sent fails here.
            ASSERT_LT(seq, sent.size());
            ASSERT_EQ(*got.value(), sent[seq]) << "message " << seq;
            last = seq;
            ++delivered;
            if (sent[seq].size() > NetChannel::kMaxWholeMessage) ++reassembled;
        }
    };
    for (int i = 0; i < 2000; ++i) {
        // Half of them short, so whole messages interleave with fragmented ones.
        const std::size_t size = i % 2 ? length(rng) : length(rng) % 3000;
        Bytes message(size);
        for (auto& b : message) b = static_cast<std::uint8_t>(byte(rng));
        const auto datagrams = sender.encode(message).value();
        std::vector<Bytes> arrived;
        for (const auto& d : datagrams) link.send(d, arrived);
        // Must come before receive, which looks up sent[seq] and may already get this very
        // message, and after encode, because the move empties it.
        sent.push_back(std::move(message));
        receive(arrived);
    }
    std::vector<Bytes> arrived;
    link.flush(arrived);
    receive(arrived);
    // Heavy reordering loses many messages to newer ones, but both kinds keep arriving.
    EXPECT_GT(delivered, 400u);
    // Standard distributions may give other values under another library, so the counts are
    // floors, not exact figures.
    EXPECT_GT(reassembled, 100u);
}

}  // namespace
}  // namespace kr::net
