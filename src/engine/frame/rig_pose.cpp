// What the rig posing queues: three instances per character, and the App's entry points over
// its bots and the frame's remote players.
#include "engine/app/app.hpp"
#include "engine/frame/rig.hpp"

namespace kr::engine {

namespace {

// Appends one character as lower, upper, head, in that order; the tests rely on it when they take
// instance i % 3 as the part. Both body parts share one colour, the head has its own.
void push_character(const RigModels& parts, const RigFrames& frames, const RigTransforms& at,
                    const RigColours& colours, std::vector<renderer::Md3Instance>& out) {
    out.push_back({at.lower, colours.body, frames.lower.frame_a, frames.lower.frame_b, parts.lower,
                   frames.lower.blend});
    out.push_back({at.upper, colours.body, frames.upper.frame_a, frames.upper.frame_b, parts.upper,
                   frames.upper.blend});
    // The head has no animation of its own: frame 0 on both sides with no blend, so what moves it
    // is its transform.
    out.push_back({at.head, colours.head, 0, 0, parts.head, 0.0f});
}

}  // namespace

namespace {

// Live bots wait here to be posed a lane width at a time; a bot of any other kind first flushes the
// group, so instances stay in list order.
class LiveGroup {
public:
    // Keeps references, so the parts, animations, step and output list must outlive the group. The
    // lane width is read once, here.
    LiveGroup(const RigModels& parts, const RigAnimations& anims, const RigStep& step,
              std::vector<renderer::Md3Instance>& out)
        : parts_(parts), anims_(anims), step_(step), out_(out), width_(rig_lane_width()) {}

    void add(game::ArenaBot& bot, float phase, float k) {
        // Holds a pointer to the bot until the next flush, so the caller's bots must stay in place
        // until then. The width must lie between 1 and kRigLanes for this index to stay in range.
        lanes_[count_++] = LiveLane{&bot, phase, k, {}};
        if (count_ == width_) flush();
    }
    void flush() {
        if (count_ == 0) return;
        std::array<RigTransforms, kRigLanes> at;
        // Passes just the filled lanes, so a part-filled group works too. The lanes go in with
        // empty frames, and the loop below reads their frames after this call.
        live_transforms(std::span(lanes_.data(), count_), parts_, step_, &anims_, at);
        for (std::size_t l = 0; l < count_; ++l)
            push_character(parts_, lanes_[l].frames, at[l], live_colours(*lanes_[l].bot, step_.t), out_);
        count_ = 0;
    }

private:
    const RigModels& parts_;
    const RigAnimations& anims_;
    const RigStep& step_;
    std::vector<renderer::Md3Instance>& out_;
    std::size_t width_;
    std::array<LiveLane, kRigLanes> lanes_{};
    std::size_t count_ = 0;
};

// Poses a dead bot at once, outside the lanes. A flung body is stepped before its transforms are
// taken, so it is drawn where this frame's fall left it; otherwise the death animation's frames
// come first, because the transforms depend on them.
void pose_still_bot(const RigModels& parts, const RigAnimations& anims, const RigStep& step,
                    game::ArenaBot& bot, float k, std::vector<renderer::Md3Instance>& out) {
    if (bot.corpse_active) {
        step_flung_body(bot, step.t, step.dt, k, step.heightmap);
        push_character(parts, RigFrames{}, flung_transforms(bot, parts, k), dead_colours(bot.tint), out);
        return;
    }
    const RigFrames frames = animate_dead_bot(bot, anims, step.t, step.lower_frames, step.upper_frames);
    push_character(parts, frames, dead_transforms(bot, parts, frames, k), dead_colours(bot.tint), out);
}

}  // namespace

void pose_bots(const RigModels& parts, const RigAnimations& anims, std::span<game::ArenaBot> bots, float t,
               float dt, const terrain::Heightmap* heightmap, std::vector<renderer::Md3Instance>& out) {
    const RigStep step = rig_step(parts, t, dt, heightmap);
    LiveGroup live(parts, anims, step, out);
    for (game::ArenaBot& bot : bots) {
        const NameTerms name = name_terms(bot.state.name);
        if (bot.alive()) {
            live.add(bot, name.phase, name.size);
            continue;
        }
        // Until its respawn a dead bot without a recorded death is not drawn.
        if (!bot.death_time) continue;
        // Sends out the living bots listed before this one. With live A, live B, dead C, live D
        // and a width of four, A and B go as a group of two, then C, and D waits for the last
        // flush. A bot skipped above does not break up a group.
        live.flush();
        pose_still_bot(parts, anims, step, bot, name.size, out);
    }
    // Without this the living bots still waiting in a part-filled group would not be drawn.
    live.flush();
}

void pose_bot(const RigModels& parts, const RigAnimations& anims, game::ArenaBot& bot, float t, float dt,
              const terrain::Heightmap* heightmap, std::vector<renderer::Md3Instance>& out) {
    pose_bots(parts, anims, std::span(&bot, 1), t, dt, heightmap, out);
}

void pose_remote(const RigModels& parts, const RemotePose& pose, float t,
                 std::vector<renderer::Md3Instance>& out) {
    if (pose.hidden) return;
    const RigFrames frames =
        animate_remote(pose, t, part_frame_count(*parts.lower), part_frame_count(*parts.upper));
    push_character(parts, frames, remote_transforms(pose, parts, frames), remote_colours(pose), out);
}

void App::pose_players(float dt) {
    // Without a renderer or a rig nothing is queued and the posing does not step the bots' motion
    // either.
    if (!renderer || !player_rig) return;
    pose_rig(*renderer, *player_rig, bots, game_time, dt, terrain.get());
    pose_remote_players(*renderer, *player_rig, remote_poses, game_time);
}

void App::pose_rig(renderer::Renderer& renderer, const PlayerRig& rig, std::vector<game::ArenaBot>& bots,
                   float t, float dt, const terrain::Heightmap* heightmap) {
    const std::optional<RigModels> parts = rig_models(rig);
    if (!renderer.md3 || !parts) return;
    // The resolved animations are a temporary that lives until this call returns, long enough for
    // the group inside that refers to them.
    pose_bots(*parts, resolve_animations(rig.animations), bots, t, dt, heightmap, renderer.md3->world);
}

void App::pose_remote_players(renderer::Renderer& renderer, const PlayerRig& rig,
                              std::span<const RemotePose> poses, float t) {
    const std::optional<RigModels> parts = rig_models(rig);
    if (!renderer.md3 || !parts) return;
    for (const RemotePose& pose : poses) pose_remote(*parts, pose, t, renderer.md3->world);
}

}  // namespace kr::engine
