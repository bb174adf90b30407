/*
 * Grants or refuses replies by keeping, per bucket, the time its next token is due. A request
 * passes while that time is no further ahead than the tolerance, and taking a token moves it on by
 * one interval.
 */
#include "net/reply_limiter.hpp"

namespace kr::net {

bool is_loopback(const asio::ip::address& ip) {
    if (ip.is_loopback()) return true;
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6()).is_loopback();
    }
    return false;
}

ReplyLimiter::Bucket ReplyLimiter::bucket_for(std::uint32_t burst, std::uint32_t per_second) {
    Bucket bucket;
    if (per_second == 0) return bucket;
    bucket.interval = std::chrono::nanoseconds(std::chrono::seconds(1)) / per_second;
    // Burst 8 at 4 a second gives 250 ms and 1750 ms: eight requests at one instant pass, and the
    // ninth, due 2000 ms ahead, fails.
    bucket.tolerance = bucket.interval * (burst > 0 ? burst - 1 : 0);
    return bucket;
}

ReplyLimiter::ReplyLimiter(ReplyLimits limits, const RandomSource& random)
    : limits_(limits),
      global_(bucket_for(limits.global_per_second, limits.global_per_second)),
      buckets_(0, internal::IpHash{internal::random_hash_key(random)}) {}

bool ReplyLimiter::allow(const asio::ip::address& ip, TimePoint now) {
    const bool global_limited = limits_.global_per_second != 0;
    // Tested first but charged last: a per-IP refusal costs no global token, and a spent global
    // budget leaves the table untouched.
    if (global_limited && !global_.has_token(now)) return false;
    if (limits_.per_ip_per_second != 0 && !is_loopback(ip)) {
        auto it = buckets_.find(ip);
        if (it == buckets_.end()) {
            if (limits_.max_ips == 0) return false;
            if (buckets_.size() >= limits_.max_ips) {
                // Erase before the pop, which destroys the key being passed.
                buckets_.erase(ip_order_.front());
                ip_order_.pop_front();
            }
            it = buckets_.emplace(ip, bucket_for(limits_.per_ip_burst, limits_.per_ip_per_second)).first;
            ip_order_.push_back(ip);
        }
        if (!it->second.has_token(now)) return false;
        it->second.take(now);
    }
    if (global_limited) global_.take(now);
    return true;
}

}  // namespace kr::net
