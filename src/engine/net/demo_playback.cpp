// Demo playback: the recorded snapshot messages go through the same decoders as live ones, at
// the times they arrived. A delta only applies to the full snapshot it was made against, as on
// the live client: a demo of a busy server holds deltas of baselines the recorder never had.
#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "net/clock.hpp"
#include "net/delta.hpp"

namespace kr::engine {

namespace {

constexpr const char* kTarget = "kr::net::demo";

void make_due(net_mode::DemoPlayback& demo, net::Snapshot snapshot) {
    if (demo.due)
        net::prepend_events(std::move(demo.due->events), snapshot.events, net_mode::DemoPlayback::kMaxEvents);
    demo.due = std::move(snapshot);
}

// Decodes one record's message into the frame's state, or says why it is skipped.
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
            make_due(demo, net::SnapshotDelta::apply(*demo.baseline, delta.value()));
        }
    } else if (tag == net::Snapshot::kTag) {
        auto snapshot = net::Snapshot::decode(message);
        if (!snapshot) {
            KR_WARN(kTarget, "demo: snapshot malformé: {}", snapshot.error());
            return;
        }
        demo.baseline = snapshot.value();
        make_due(demo, std::move(snapshot).value());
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
    auto taken = std::move(due);
    due.reset();
    return taken;
}

}  // namespace kr::engine
