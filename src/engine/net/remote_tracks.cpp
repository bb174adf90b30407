/*
 * Turns the samples received for remote players into smooth motion and picks whom a spectator
 * follows. RemoteTrack keeps the two newest samples, and interpolate blends from the older to the
 * newer as time passes since the newer arrived. The poses for drawing and the choice of a spectate
 * target both go through interpolate, so they agree on who is dead at a given moment. Entities
 * take another way: they are moved on from their last origin by their velocity.
 */
#include "engine/app/remote_tracks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/app/app.hpp"

namespace kr::engine {

namespace {

float seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<float>(to - from).count();
}

// The shorter way from `from` to `to`, as a signed step in degrees.
float angle_step(float from, float to) {
    // From 350 to 10 the remainder is -340, which becomes 20. From 10 to 350 it is 340, which
    // becomes -20. A half turn gives +180 in either direction.
    float d = std::fmod(to - from, 360.0f);
    if (d < 0.0f) d += 360.0f;
    if (d > 180.0f) d -= 360.0f;
    return d;
}

}  // namespace

void RemoteTrack::push(const RemoteSample& sample) {
    // A repeated server time replaces `latest` only. Moving it to `prev` as well would leave two
    // samples of the same time and nothing to blend.
    if (!latest.present() || latest.server_time != sample.server_time) prev = latest;
    latest = sample;
}

std::optional<RemoteSample> RemoteTrack::interpolate(std::chrono::steady_clock::time_point now) const {
    if (!latest.present()) return std::nullopt;
    // Also keeps the spacing below positive, so the division cannot be by zero.
    if (!prev.present() || prev.server_time >= latest.server_time) return latest;
    const float spacing_ms = static_cast<float>(latest.server_time - prev.server_time);
    // With server times 1000 and 1100, 25 ms after arrival gives f = 0.25. From 100 ms on f stays
    // 1, so the player rests at the latest sample and is not extrapolated.
    const float f = std::min(1.0f, seconds_between(*latest.arrival, now) * 1000.0f / spacing_ms);
    RemoteSample out = latest;
    out.origin = prev.origin * (1.0f - f) + latest.origin * f;
    out.velocity = prev.velocity * (1.0f - f) + latest.velocity * f;
    for (int axis = 0; axis < 3; ++axis)
        out.angles[axis] = prev.angles[axis] + angle_step(prev.angles[axis], latest.angles[axis]) * f;
    // Flags cannot be blended, so they switch at the halfway point.
    const RemoteSample& flags = f < 0.5f ? prev : latest;
    out.on_ground = flags.on_ground;
    out.dead = flags.dead;
    // Firing in either sample counts for the whole interval, so a short burst is not lost.
    out.firing = (prev.firing != 0 || latest.firing != 0) ? 1 : 0;
    return out;
}

void build_remote_poses(const RemoteTracks& tracks, std::chrono::steady_clock::time_point now,
                        std::vector<RemotePose>& out) {
    out.clear();
    for (const auto& [slot, track] : tracks) {
        const std::optional<RemoteSample> sample = track.interpolate(now);
        if (!sample) continue;
        RemotePose pose;
        pose.position = sample->origin;
        pose.yaw = sample->angles.y;
        pose.velocity = {sample->velocity.x, sample->velocity.y};
        pose.colour_index = slot;
        pose.team = sample->team;
        pose.on_ground = sample->on_ground;
        // Dead players still get a pose, marked as hidden.
        pose.hidden = sample->dead;
        pose.firing = sample->firing;
        out.push_back(pose);
    }
}

bool reported_taken(const std::set<std::uint16_t>& taken, std::int64_t entity) {
    // The range is tested before the cast, which would otherwise turn 65536 into 0 and -1 into
    // 65535.
    return entity >= 0 && entity <= std::numeric_limits<std::uint16_t>::max() &&
           taken.contains(static_cast<std::uint16_t>(entity));
}

std::optional<glm::vec3> entity_draw_origin(const RemoteEntity& entity,
                                            std::chrono::steady_clock::time_point now) {
    constexpr std::uint8_t kKindUnused = 4;
    if (entity.kind == kKindUnused) return std::nullopt;
    // The cap stops an entity from drifting on when its updates cease, and an arrival later than
    // `now` counts as age 0.
    const float age =
        now > entity.arrival ? std::min(seconds_between(entity.arrival, now), kMaxEntityAge) : 0.0f;
    return entity.origin + entity.velocity * age;
}

std::optional<RemoteSample> followable_sample(const RemoteTracks& tracks, std::uint8_t slot,
                                              std::chrono::steady_clock::time_point now) {
    const auto track = tracks.find(slot);
    if (track == tracks.end()) return std::nullopt;
    auto sample = track->second.interpolate(now);
    if (!sample || sample->dead != 0) return std::nullopt;
    return sample;
}

std::optional<std::uint8_t> next_spectate_target(const RemoteTracks& tracks,
                                                 std::chrono::steady_clock::time_point now,
                                                 std::optional<std::uint8_t> followed, int direction) {
    std::vector<std::uint8_t> candidates;  // ascending: the map is ordered by slot
    for (const auto& [slot, track] : tracks)
        if (followable_sample(tracks, slot, now)) candidates.push_back(slot);
    if (candidates.empty()) return std::nullopt;
    const auto count = static_cast<int>(candidates.size());
    if (!followed) return direction > 0 ? candidates.front() : candidates.back();
    const auto at = std::find(candidates.begin(), candidates.end(), *followed);
    // A followed slot that is no longer a candidate counts as index 0.
    const int index = at == candidates.end() ? 0 : static_cast<int>(at - candidates.begin());
    // The remainder of a negative number is negative in C++, hence the second step: index 0,
    // direction -1 and count 3 give -1, then 2.
    const int next = ((index + direction) % count + count) % count;
    return candidates[static_cast<std::size_t>(next)];
}

void App::cycle_spectate_target(int direction) {
    const auto now = std::chrono::steady_clock::now();
    const auto target = next_spectate_target(
        remote_tracks, now, following ? std::optional(followed_slot) : std::nullopt, direction);
    // Without a candidate following ends, and followed_slot keeps its old value, which is ignored
    // while `following` is false.
    following = target.has_value();
    if (target) followed_slot = *target;
}

}  // namespace kr::engine
