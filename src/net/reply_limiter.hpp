#pragma once
// ReplyLimiter: decides whether an out-of-band request may be answered, so the server cannot
// be used to reflect traffic at a spoofed victim. Per source IP a token bucket (burst 8, 4 a
// second; loopback exempt) and one global cap (256 replies a second) for every IP together.
// The per-IP table is bounded; when it is full the oldest IP is forgotten.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include <asio/ip/address.hpp>

#include "net/internal/keyed_hash.hpp"
#include "net/random.hpp"

namespace kr::net {

struct ReplyLimits {
    std::uint32_t per_ip_burst = 8;
    std::uint32_t per_ip_per_second = 4;    // 0: no per-IP limit
    std::uint32_t global_per_second = 256;  // also the global burst; 0: no global limit
    std::size_t max_ips = 4096;

    // No limit at all: for tests of what lies behind the limiter.
    static ReplyLimits unlimited() { return {0, 0, 0, 0}; }
};

class ReplyLimiter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit ReplyLimiter(ReplyLimits limits = {}, const RandomSource& random = system_random);

    // True when a reply to `ip` fits both budgets now; the reply is then counted.
    bool allow(const asio::ip::address& ip, TimePoint now);

    std::size_t tracked_ips() const { return buckets_.size(); }

private:
    // A token bucket kept as the time its next token is due (a "theoretical arrival time").
    struct Bucket {
        std::chrono::nanoseconds interval{0};
        std::chrono::nanoseconds tolerance{0};
        TimePoint next{};

        bool has_token(TimePoint now) const { return std::max(next, now) <= now + tolerance; }
        void take(TimePoint now) { next = std::max(next, now) + interval; }
    };
    static Bucket bucket_for(std::uint32_t burst, std::uint32_t per_second);

    ReplyLimits limits_;
    Bucket global_;
    std::unordered_map<asio::ip::address, Bucket, internal::IpHash> buckets_;
    std::deque<asio::ip::address> ip_order_;  // oldest first
};

// 127.0.0.0/8, ::1, and 127.x written as an IPv4-mapped IPv6 address.
bool is_loopback(const asio::ip::address& ip);

}  // namespace kr::net
