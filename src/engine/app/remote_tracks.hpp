#pragma once
// The client's history of the other players and the snapshot's moving entities. Snapshots come
// every 0.05 s while frames come far more often: each track keeps the two newest samples of one
// slot and interpolate() blends them by the time since the newest arrived. The same samples
// drive the spectator's follow camera. Written by the snapshot application, read by the scene
// and the local movement steps; empty outside client and demo modes. Defined in
// net/remote_tracks.cpp.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/app/pose_records.hpp"

namespace kr::engine {

struct RemoteSample {
    std::optional<std::chrono::steady_clock::time_point> arrival;  // absent: no sample
    glm::vec3 origin{0.0f};
    glm::vec3 velocity{0.0f};
    glm::vec3 angles{0.0f};  // pitch, yaw, roll in degrees; not kept within 0..360
    std::uint32_t server_time = 0;
    std::uint8_t on_ground = 0;
    std::uint8_t dead = 0;
    std::uint8_t firing = 0;
    std::uint8_t team = 0;  // 1 red, 2 blue

    bool present() const { return arrival.has_value(); }
};

struct RemoteTrack {
    RemoteSample prev;
    RemoteSample latest;

    // A sample of another server time moves `latest` to `prev`; the same time only replaces it.
    void push(const RemoteSample& sample);
    // Absent without `latest`; else blended by the time since `latest` arrived, never past it.
    std::optional<RemoteSample> interpolate(std::chrono::steady_clock::time_point now) const;
};

struct RemoteEntity {
    std::chrono::steady_clock::time_point arrival{};
    std::uint32_t id = 0;
    glm::vec3 origin{0.0f};
    glm::vec3 velocity{0.0f};
    std::uint8_t kind = 0;
};

using RemoteTracks = std::map<std::uint8_t, RemoteTrack>;

// The remote players to draw now: one pose per track with a sample, in slot order, the slot as
// the colour index and the dead byte hiding it. `out` is emptied first.
void build_remote_poses(const RemoteTracks& tracks, std::chrono::steady_clock::time_point now,
                        std::vector<RemotePose>& out);

// Whether the server reported the pickup of this map entity taken: only entities 0..65535 have
// a wire id, so drops and terrain pickups (-1) never are.
bool reported_taken(const std::set<std::uint16_t>& taken, std::int64_t entity);

// One player's scoreboard line as the snapshots report it.
struct ScoreEntry {
    std::int16_t frags = 0;
    std::int16_t deaths = 0;
    std::uint8_t team = 0;  // 1 red, 2 blue, else none
};

// Where an entity is drawn now: carried along its velocity for at most kMaxEntityAge, so a
// rocket stops once snapshots stop. None for kinds that draw nothing.
inline constexpr float kMaxEntityAge = 0.25f;
std::optional<glm::vec3> entity_draw_origin(const RemoteEntity& entity,
                                            std::chrono::steady_clock::time_point now);

// The spectator's next target: the live tracks' slots in order, stepped by `direction` from the
// followed one (or the first / last when not following). None when nobody is alive.
std::optional<std::uint8_t> next_spectate_target(const RemoteTracks& tracks,
                                                 std::chrono::steady_clock::time_point now,
                                                 std::optional<std::uint8_t> followed, int direction);

// The sample a followed slot shows now; none when the slot has no track, no sample or is dead.
std::optional<RemoteSample> followable_sample(const RemoteTracks& tracks, std::uint8_t slot,
                                              std::chrono::steady_clock::time_point now);

}  // namespace kr::engine
