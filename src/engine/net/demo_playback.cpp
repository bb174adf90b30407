// Demo playback: the recorded snapshot messages go through the same decoders as live ones, at
// the times they arrived. A delta only applies to the full snapshot it was made against, as on
// the live client: a demo of a busy server holds deltas of baselines the recorder never had.
#include <iterator>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "net/clock.hpp"
#include "net/delta.hpp"

namespace kr::engine {

namespace {

constexpr const char* kTarget = "kr::net::demo";

// Decodes one record's message into the queue, or says why it is skipped.
void play_message(net_mode::DemoPlayback& demo, std::span<const std::uint8_t> message) {
    const std::uint8_t tag = message.front();
    if (tag == net::SnapshotDelta::kTag) {
        auto delta = net::SnapshotDelta::decode(message);
        if (!delta) {
            KR_WARN(kTarget, "demo: delta malformé: {}", delta.error());
        } else if (!demo.baseline) {
            KR_DEBUG(kTarget, "demo: delta sans baseline (server_time={}), drop", delta.value().server_time);
        } else if (delta.value().baseline_time != demo.baseline->server_time) {
            KR_DEBUG(kTarget, "demo: delta baseline_time={} ≠ notre full {}, drop",
                     delta.value().baseline_time, demo.baseline->server_time);
        } else {
            demo.queue.push_back(net::SnapshotDelta::apply(*demo.baseline, delta.value()));
        }
    } else if (tag == net::Snapshot::kTag) {
        auto snapshot = net::Snapshot::decode(message);
        if (!snapshot) {
            KR_WARN(kTarget, "demo: snapshot malformé: {}", snapshot.error());
            return;
        }
        demo.baseline = snapshot.value();
        demo.queue.push_back(std::move(snapshot).value());
    } else {
        KR_DEBUG(kTarget, "demo: tag {:#x} ignoré (non-snapshot)", tag);
    }
}

}  // namespace

void net_mode::DemoPlayback::frame(TimePoint now) {
    if (cursor >= records.size()) {
        if (!end_reported) {
            KR_INFO(kTarget, "demo: lecture terminée");
            end_reported = true;
        }
        return;
    }
    if (!clock_started) clock_started = now;
    const std::uint32_t t = net::millis_u32(now - *clock_started);
    while (cursor < records.size() && records[cursor].elapsed_ms <= t) {
        const auto message = records[cursor++].payload;
        if (!message.empty()) play_message(*this, message);
    }
}

std::optional<net::Snapshot> net_mode::DemoPlayback::take_snapshot() {
    if (queue.empty()) return std::nullopt;
    // Below the recorded rate several states fall due in a frame: show the newest at once
    // rather than fall behind, and lose none of the events on the way.
    net::Snapshot newest = std::move(queue.back());
    if (queue.size() > 1) {
        std::vector<net::ServerEvent> events;
        for (auto& snapshot : queue) {
            auto& from = &snapshot == &queue.back() ? newest.events : snapshot.events;
            events.insert(events.end(), std::make_move_iterator(from.begin()),
                          std::make_move_iterator(from.end()));
        }
        if (events.size() > kMaxEvents)
            events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kMaxEvents));
        newest.events = std::move(events);
    }
    queue.clear();
    return newest;
}

}  // namespace kr::engine
