// What the rig posing queues: three instances per character, and the App's entry points over
// its bots and the frame's remote players.
#include "engine/app/app.hpp"
#include "engine/frame/rig.hpp"

namespace kr::engine {

namespace {

void push_character(const RigModels& parts, const RigFrames& frames, const RigTransforms& at,
                    const RigColours& colours, std::vector<renderer::Md3Instance>& out) {
    out.push_back({at.lower, colours.body, frames.lower.frame_a, frames.lower.frame_b, parts.lower,
                   frames.lower.blend});
    out.push_back({at.upper, colours.body, frames.upper.frame_a, frames.upper.frame_b, parts.upper,
                   frames.upper.blend});
    out.push_back({at.head, colours.head, 0, 0, parts.head, 0.0f});
}

}  // namespace

void pose_bot(const RigModels& parts, const RigAnimations& anims, game::ArenaBot& bot, float t, float dt,
              const terrain::Heightmap* heightmap, std::vector<renderer::Md3Instance>& out) {
    const std::uint64_t lower_frames = part_frame_count(*parts.lower);
    const std::uint64_t upper_frames = part_frame_count(*parts.upper);
    const float k = size_factor(bot.state.name);
    if (bot.alive()) {
        const float phase = name_phase(bot.state.name);
        const RigFrames frames = animate_live_bot(bot, anims, t, phase, lower_frames, upper_frames);
        const RigTransforms at = live_transforms(bot, parts, frames, t, dt, phase, k, heightmap);
        push_character(parts, frames, at, live_colours(bot, t), out);
        return;
    }
    // Until its respawn a dead bot without a recorded death is not drawn.
    if (!bot.death_time) return;
    if (bot.corpse_active) {
        step_flung_body(bot, t, dt, k, heightmap);
        push_character(parts, RigFrames{}, flung_transforms(bot, parts, k), dead_colours(bot.tint), out);
        return;
    }
    const RigFrames frames = animate_dead_bot(bot, anims, t, lower_frames, upper_frames);
    push_character(parts, frames, dead_transforms(bot, parts, frames, k), dead_colours(bot.tint), out);
}

void pose_remote(const RigModels& parts, const RemotePose& pose, float t,
                 std::vector<renderer::Md3Instance>& out) {
    if (pose.hidden) return;
    const RigFrames frames =
        animate_remote(pose, t, part_frame_count(*parts.lower), part_frame_count(*parts.upper));
    push_character(parts, frames, remote_transforms(pose, parts, frames), remote_colours(pose), out);
}

void App::pose_players(float dt) {
    if (!renderer || !player_rig) return;
    pose_rig(*renderer, *player_rig, bots, game_time, dt, terrain.get());
    pose_remote_players(*renderer, *player_rig, remote_poses, game_time);
}

void App::pose_rig(renderer::Renderer& renderer, const PlayerRig& rig, std::vector<game::ArenaBot>& bots,
                   float t, float dt, const terrain::Heightmap* heightmap) {
    const std::optional<RigModels> parts = rig_models(rig);
    if (!renderer.md3 || !parts) return;
    const RigAnimations anims = resolve_animations(rig.animations);
    for (game::ArenaBot& bot : bots) pose_bot(*parts, anims, bot, t, dt, heightmap, renderer.md3->world);
}

void App::pose_remote_players(renderer::Renderer& renderer, const PlayerRig& rig,
                              std::span<const RemotePose> poses, float t) {
    const std::optional<RigModels> parts = rig_models(rig);
    if (!renderer.md3 || !parts) return;
    for (const RemotePose& pose : poses) pose_remote(*parts, pose, t, renderer.md3->world);
}

}  // namespace kr::engine
