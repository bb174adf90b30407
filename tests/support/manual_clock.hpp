#pragma once
// A clock that moves only when the test says so. Copies share one time, so a copy handed to the
// code under test (as a net::Clock) follows every advance().
#include <chrono>
#include <memory>

namespace kr::testsupport {

class ManualClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Starts an hour past the clock's epoch, so "now minus a lifetime" never goes before it.
    ManualClock() : now_(std::make_shared<TimePoint>(TimePoint{} + std::chrono::hours(1))) {}

    TimePoint operator()() const { return *now_; }
    TimePoint now() const { return *now_; }
    void advance(std::chrono::steady_clock::duration step) { *now_ += step; }

private:
    std::shared_ptr<TimePoint> now_;
};

}  // namespace kr::testsupport
