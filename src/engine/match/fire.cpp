// One shot of the local player's weapon: ammunition and dry fire with the automatic switch,
// recoil, noise, casings and muzzle light, then either a projectile or hitscan pellets against
// the bots and the level with damage, flinches, corpses, medals and the shot's effects. A shot's
// kills, numbers, sprays and marks are gathered first and handed out once at the end.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "common/log.hpp"
#include "common/numeric.hpp"
#include "engine/app/app.hpp"
#include "engine/match/rules.hpp"
#include "game/projectiles.hpp"
#include "game/rng.hpp"
#include "game/weapon_fire.hpp"

namespace kr::engine {

namespace {

using game::Weapon;

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kDegrees = kPi / 180.0f;
// Also spaces out the automatic switch, since dry_fire() returns before trying one while the
// interval runs.
constexpr float kClickInterval = 0.4f;
constexpr float kRapidFireSoundGap = 0.16f;
constexpr float kMuzzleFlash = 0.06f;
constexpr float kNoiseRange = 1800.0f;
// The three recoil caps bound what repeated shots add up to. The kick also feeds spread_bloom(),
// so its cap limits how far sustained fire can widen the spread.
constexpr float kMaxRecoilKick = 1.2f;
constexpr float kMaxRecoilPitch = 15.0f;
constexpr float kMaxRecoilYaw = 5.0f;
constexpr float kRicochetRange = 1024.0f;
constexpr float kExcellentWindow = 2.0f;
constexpr float kPainSoundGap = 0.18f;
constexpr float kKillConfirmVolume = 0.9f;
// The view widens a little on a hit and more on a kill, fading out over 0.18 s.
constexpr float kHitFovKick = 3.0f;
constexpr float kKillFovKick = 5.0f;
constexpr float kFovKickTime = 0.18f;
constexpr std::uint32_t kShotMask = collision::kMaskShot;

constexpr glm::vec4 kBloodImpact{1.0f, 0.25f, 0.2f, 1.0f};
constexpr glm::vec4 kBloodDecal{0.45f, 0.05f, 0.05f, 0.8f};
constexpr glm::vec4 kTracerColour{1.0f, 0.85f, 0.4f, 0.55f};
constexpr glm::vec4 kLightningColour{0.55f, 0.75f, 1.0f, 0.9f};
constexpr glm::vec4 kRailColour{0.95f, 0.25f, 0.55f, 0.85f};
constexpr glm::vec4 kRicochetColour{0.95f, 0.45f, 0.85f, 0.75f};
constexpr glm::vec4 kCasingColour{0.85f, 0.65f, 0.2f, 1.0f};
constexpr glm::vec4 kSparkColour{1.0f, 0.92f, 0.45f, 0.9f};

// The direction is the way the spray leaves the surface: back along the shot for a bot, along the
// surface normal for the level.
struct Impact {
    glm::vec3 position;
    glm::vec3 direction;
    glm::vec4 colour;
};

// The amount is the health really removed, so a 320 point hit on a bot with 50 left shows 50.
struct DealtNumber {
    glm::vec3 position;
    std::int32_t amount;
};

// Holds copies of the name and position, so the hand-out at the end does not depend on the bot's
// record.
struct ShotKill {
    std::string victim;
    glm::vec3 position;
};

// Everything one shot leaves, handed out in this order once the pellets are done.
struct ShotOutputs {
    std::vector<ShotKill> kills;
    std::vector<DealtNumber> numbers;
    std::vector<Impact> impacts;
    std::vector<DecalRequest> holes;
    std::vector<glm::vec3> head_hits;
    std::vector<DecalRequest> blood;
    // Set by a ricochet hit too, and even when the hit removed no health.
    bool any_hit = false;
    // Set only by a kill on the first leg of the ray. A ricochet kill enters kills but leaves this
    // false, so it brings no confirm sound and no kill medal.
    bool direct_kill = false;
    bool humiliation = false;
};

}  // namespace

// Despite the name this is a position in the level, not a displacement: launch_projectile() starts
// projectiles at it and fire_hitscan() draws beams from it.
glm::vec3 App::muzzle_offset(game::Weapon w) const {
    return game::muzzle_offset(player_move.origin + glm::vec3(0.0f, 0.0f, kEyeHeight), player_move.angles, w);
}

// The result is an index into bots, good only until that list changes; launch_projectile() turns
// it into an id at once.
std::optional<std::size_t> App::pick_target(glm::vec3 eye, glm::vec3 dir) const {
    return game::pick_target(bots, eye, dir, game_time);
}

// Returns true once a shot has been paid for, and false with no level or too little ammunition.
// Both refusals come before the ammunition, the shot counter and the spawn protection are touched.
bool App::fire_weapon() {
    if (!world && !terrain) return false;
    const float now = game_time;
    const Weapon w = weapon;
    // The right button: alternate fire.
    const bool alt = held.zoom;
    const auto& fire = game::fire_params(w, alt);
    const game::ViewAxes axes = game::view_axes(player_move.angles);
    const glm::vec3 eye = player_move.origin + glm::vec3(0.0f, 0.0f, kEyeHeight);

    if (alt && w == Weapon::Gauntlet) {
        const glm::vec3 flat{axes.forward.x, axes.forward.y, 0.0f};
        const float l2 = glm::dot(flat, flat);
        // Dividing by the length makes the lunge equally strong at different pitches: looking 60
        // degrees up leaves a flat length of 0.5, which is scaled back to 1. Looking straight up
        // or down leaves almost nothing to divide by, so the lunge is skipped.
        if (l2 > 0.001f) player_move.velocity += flat / std::sqrt(l2) * game::kGauntletLunge;
    }

    // Ammunition counts sit one place after the weapon's own value, the same offset the tests use.
    const std::size_t slot = game::value_of(w) + 1u;
    // Compares after subtracting, so a weapon that costs nothing still fires at 0 rounds. With a
    // cost of 3, 2 rounds give -1 and click, while 3 rounds give 0 and fire.
    if (ammo[slot] - fire.ammo < 0) {
        dry_fire();
        return false;
    }
    ammo[slot] -= fire.ammo;
    shots_fired = common::saturating_inc(shots_fired);

    // Firing ends the protection early. A dry fire has already returned, so an empty click keeps
    // it.
    if (spawn_protection_until > now) {
        spawn_protection_until = 0.0f;
        KR_INFO("kr::app", "invul rompue par tir");
    }

    const bool rapid = w == Weapon::Lightninggun || w == Weapon::Plasmagun;
    // last_fire_time moves only when a sound is played, so the gap runs from the last audible
    // shot. With shots every 0.05 s, those at 0.05, 0.10 and 0.15 stay silent and the one at 0.20
    // sounds.
    if (!(rapid && now - last_fire_time < kRapidFireSoundGap)) {
        play_fire_sound(w, eye);
        last_fire_time = now;
    }
    muzzle_flash_until = now + kMuzzleFlash;

    for (auto& bot : bots) {
        // Hearing depends on distance alone; no trace is made, so walls do not muffle a shot.
        if (bot.health.current < 1 || glm::distance(bot.move.origin, player_move.origin) > kNoiseRange)
            continue;
        bot.heard_noise = 1;
        bot.noise_position = player_move.origin;
        bot.noise_time = now;
    }

    if (w == Weapon::Machinegun || w == Weapon::Shotgun) {
        // Takes a number from the shared GameRng before the pellets draw theirs, so adding or
        // removing a draw here changes the spread that a given seed produces.
        const float u = game::GameRng::next();
        const glm::vec3 at = eye + 8.0f * axes.forward + 9.0f * axes.right + glm::vec3(0.0f, 0.0f, 1.0f);
        const glm::vec3 v = 70.0f * axes.right - 30.0f * axes.forward +
                            glm::vec3(0.0f, 0.0f, 45.0f + 25.0f * game::centred_magnitude(u));
        push_particle(Particle{kCasingColour, at, v, now + 0.6f, 0.6f});
    }

    const auto& feedback = game::weapon_feedback(w);
    // Raised before fire_hitscan() runs, so the bloom of this shot already includes its own kick.
    recoil_kick = std::min(recoil_kick + feedback.recoil_kick, kMaxRecoilKick);
    recoil_pitch = std::min(recoil_pitch + feedback.recoil_pitch, kMaxRecoilPitch);
    if (feedback.yaw_jitter > 0.0f) {
        recoil_yaw += game::centred(game::recoil_jitter_unit(now)) * feedback.yaw_jitter;
        // The jitter can push either way, so the yaw is held on both sides, unlike the kick and
        // the pitch.
        recoil_yaw = std::clamp(recoil_yaw, -kMaxRecoilYaw, kMaxRecoilYaw);
    }
    if (feedback.light) {
        push_light({eye + 4.0f * axes.forward, feedback.light->radius, feedback.light->colour,
                    feedback.light->intensity, now, 0.08f});
    }

    // Read once per shot, so every pellet of a blast gets the same multiplier.
    const bool quad = powerup_active(game::Powerup::QuadDamage);
    if (fire.projectile) {
        // A projectile does its damage later, so this path gives no hit marker, medal or kill
        // feedback and leaves the rail streak as it was.
        launch_projectile(w, alt, quad, axes.forward);
        return true;
    }
    fire_hitscan(w, alt, quad, eye, axes);
    return true;
}

// Missing sound is logged and otherwise ignored: the shot goes on. The sound_ready() test has to
// stay first, because the last log lines read the volume through sound.
void App::play_fire_sound(game::Weapon w, glm::vec3 eye) {
    const auto name = game::to_string(w);
    if (!sound_ready()) {
        KR_WARN("kr::app", "sfx-fire: {}, self.sound = None — pas de système audio", name);
        return;
    }
    const auto found =
        std::find_if(sfx_fire.begin(), sfx_fire.end(), [w](const auto& e) { return e.first == w; });
    if (found == sfx_fire.end()) {
        KR_WARN("kr::app", "sfx-fire: {} non trouvé dans sfx_fire (taille={})", name, sfx_fire.size());
        return;
    }
    const bool played = play_sound(found->second, eye, 4);
    KR_INFO("kr::app", "sfx-fire: {} handle={} played={} master_vol={:.2f} eye_pos={}", name, found->second,
            played, sound->master_volume(), point_text(eye));
    if (!played) KR_WARN("kr::app", "sfx-fire: {} play_3d a échoué (channels saturés ou volume nul)", name);
}

// Fills in a projectile from the weapon's fire parameters and its look, then hands it to the
// projectiles list. A weapon mode without a look launches nothing.
void App::launch_projectile(game::Weapon w, bool alt, bool quad, glm::vec3 dir) {
    const auto& fire = game::fire_params(w, alt);
    const auto look = game::projectile_look(w, alt);
    if (!look) return;
    // The factor is baked in at launch, so Quad running out during the flight changes nothing. A
    // rocket of 100 leaves with 400 direct and 400 splash damage; the radius is not scaled.
    const std::int32_t scale = quad ? 4 : 1;
    game::Projectile p;
    p.owner_kind = game::ProjectileOwner::Player;
    p.position = muzzle_offset(w);
    p.velocity = dir * fire.speed;
    p.damage = fire.damage * scale;
    p.splash_damage = fire.splash_damage * scale;
    p.splash_radius = fire.splash_radius;
    p.expire_time = game_time + look->life;
    p.gravity = look->gravity;
    p.bounce = look->bounce ? 1 : 0;
    p.weapon = w;
    p.colour = look->colour;
    switch (look->model) {
        case game::ProjectileModelKind::Grenade:
            p.model = grenade_model;
            break;
        case game::ProjectileModelKind::Rocket:
            p.model = rocket_model;
            break;
        case game::ProjectileModelKind::Plasma:
            p.model = plasma_model;
            break;
    }
    if (alt && w == Weapon::Rocketlauncher) {
        const glm::vec3 eye = player_move.origin + glm::vec3(0.0f, 0.0f, kEyeHeight);
        // The target is searched from the eye rather than the muzzle, so it follows the player's
        // line of sight. The id is stored instead of the index because positions in bots can
        // change during the flight.
        if (const auto target = pick_target(eye, dir)) p.homing_target = bots[*target].id;
    }
    projectiles.push_back(std::move(p));
}

// Gives both kinds of level one result, where a fraction below 1 means something was struck that
// far along the segment. Terrain takes no mask: its hits are reported as solid whatever the caller
// asked for.
LevelHit App::trace_level(glm::vec3 from, glm::vec3 to, std::uint32_t mask) const {
    // A level is either a BSP world or a terrain, never both.
    if (world) {
        const auto tr = world->collision.trace_ray(from, to, mask);
        return {tr.fraction, tr.plane_normal, tr.contents};
    }
    if (terrain) {
        const auto hit = terrain->trace_segment(from, to);
        return {hit.fraction, hit.normal, hit.fraction < 1.0f ? collision::kContentsSolid : 0u};
    }
    return {};
}

// Each pellet is traced against the level first, and that distance limits the search for bots, so
// nobody is hit through a wall. The hurt lambda applies damage and records marks in out; the kill
// bookkeeping stays with its two callers, which treat the body differently.
void App::fire_hitscan(game::Weapon w, bool alt, bool quad, glm::vec3 eye, const game::ViewAxes& axes) {
    const float now = game_time;
    const auto& fire = game::fire_params(w, alt);
    const auto& feedback = game::weapon_feedback(w);
    // The spread is given in degrees and turned into radians for the tangents below: 2 degrees
    // with a bloom factor of 1 becomes about 0.035.
    const float spread = fire.spread * game::spread_bloom(w, recoil_kick) * kDegrees;
    const glm::vec3 muzzle = muzzle_offset(w);
    const std::string cause{game::to_string(w)};
    ShotOutputs out;

    // Damage, flinch, dodge, pain and the marks of one bot hit; returns whether it died of it.
    const auto hurt = [&](game::ArenaBot& bot, std::int32_t damage, glm::vec3 point, glm::vec3 dir,
                          bool direct) {
        // Must be read before the damage is applied. A bot already at 0 then reports no death, so
        // two pellets of one blast cannot count the same kill twice.
        const std::int32_t before = bot.health.current;
        const std::int32_t removed = bot.health.take_damage(damage);
        out.any_hit = true;
        // Dead means this hit took the last point, whatever earlier lives left in the record.
        const bool died = before >= 1 && bot.health.current < 1;
        // A hit that removed nothing still lights the hit marker through any_hit, but leaves no
        // number, flinch or blood.
        if (removed < 1) return died;
        const glm::vec3 centre = game::bot_centre(bot);
        if (direct) {
            // 25 points give a flinch of strength 1. The clamp keeps 5 points visible at 0.3 and
            // stops 80 points at 2.
            const float k = std::clamp(static_cast<float>(removed) / 25.0f, 0.3f, 2.0f);
            const float yaw = bot.move.angles.y * kDegrees;
            // The bracket is the sideways part of the shot as seen from the bot's facing. At yaw 0
            // a shot along +y gives 1 and one along +x gives 0, so only hits from the side twist.
            // Pellets add up.
            bot.flinch_twist_velocity += -600.0f * k * (std::cos(yaw) * dir.y - std::sin(yaw) * dir.x);
            bot.flinch_lean_velocity += 200.0f * k * dir.z;
        }
        bot.last_hit_time = now;
        game::start_dodge(bot);
        if (direct) {
            if (died) {
                play_sound(sfx_pain50, centre, 4);
            } else if (now - bot.last_pain_sound_time >= kPainSoundGap) {
                play_sound(sfx_pain50, centre, 1);
                bot.last_pain_sound_time = now;
            }
        }
        out.numbers.push_back({centre, removed});
        out.impacts.push_back({point, -dir, kBloodImpact});
        // Blood marks only go to the renderer's decal queue; without one the trace is wasted.
        if (direct && renderer) {
            const LevelHit behind =
                trace_level(point + 4.0f * dir, point + 64.0f * dir, collision::kContentsSolid);
            if (behind.fraction < 1.0f) {
                // The trace covers the 60 units from 4 to 64 past the wound, so the fraction has
                // to be mapped back: 0.5 means 34 units behind the hit point.
                const glm::vec3 at = point + dir * (4.0f + 60.0f * behind.fraction);
                out.blood.push_back(
                    {kBloodDecal, at, behind.normal, 14.0f, now, 30.0f, renderer::DecalPattern::Blood});
            }
        }
        return died;
    };

    for (std::int32_t pellet = 0; pellet < fire.pellets; ++pellet) {
        glm::vec3 dir = axes.forward;
        // Without spread the ray is exactly the view direction and no random numbers are used up.
        if (spread != 0.0f) {
            const auto u = game::GameRng::next_n<2>();
            const float a = game::centred(u[0]) * spread;
            const float b = game::centred(u[1]) * spread;
            // Stepping sideways by the tangent at unit distance forward turns the ray by that
            // angle. It is normalized again because the code below multiplies dir by distances.
            dir = glm::normalize(axes.forward + std::tan(a) * axes.right + std::tan(b) * axes.up);
        }
        const LevelHit level = trace_level(eye, eye + dir * fire.range, kShotMask);
        const float world_distance = fire.range * level.fraction;
        glm::vec3 impact = eye + dir * world_distance;

        if (const auto hit = game::ray_hit_bot(bots, eye, dir, world_distance, now)) {
            auto& bot = bots[hit->index];
            impact = hit->point;
            // Judged by the height of the hit above the bot's origin, so the same level ray is a
            // head hit on a bot standing lower and a body hit on one standing higher.
            const bool head = hit->point.z >= bot.move.origin.z + game::kHeadHeight;
            const std::int32_t damage = game::pellet_damage(fire.damage, quad, head);
            if (hurt(bot, damage, hit->point, dir, true)) {
                const glm::vec3 flat{dir.x, dir.y, 0.0f};
                const float fl = glm::length(flat);
                // A shot straight down or up has no horizontal part; a zero vector then replaces a
                // division by zero, and the corpse is only thrown upwards.
                const glm::vec3 n = fl > 0.0f ? flat / fl : glm::vec3(0.0f);
                // Uses the damage dealt, not the health removed, so overkill throws harder: 80
                // gives 1.6, and 320 would give 6.4 but is held at 4.
                const float c = std::clamp(static_cast<float>(damage) / 50.0f, 0.5f, 4.0f);
                const float s = 4.0f + 2.0f * c;
                const float yaw = bot.move.angles.y * kDegrees;
                bot.dead = 1;
                bot.death_time = now;
                bot.corpse_active = 1;
                bot.corpse_position = bot.move.origin;
                // glm takes w first, then x, y, z. A turn about z uses half the angle, so a yaw of
                // 90 degrees gives about 0.707 for both w and z.
                bot.corpse_orientation = glm::quat(std::cos(yaw / 2.0f), 0.0f, 0.0f, std::sin(yaw / 2.0f));
                bot.corpse_velocity =
                    220.0f * c * n + 0.5f * bot.move.velocity + glm::vec3(0.0f, 0.0f, 180.0f * c);
                // The first two parts form a horizontal axis at right angles to the push, so the
                // body tumbles along the shot: pushed along +x it turns about +y.
                bot.corpse_spin = {-n.y * s, n.x * s, 4.0f * game::GameRng::next() - 2.0f};
                bot.corpse_rest_time = 0.0f;
                frags = common::saturating_inc(frags);
                KR_INFO("kr::app", "frag! bot '{}' abattu avec {} (frags={})", bot.state.name,
                        game::weapon_short_name(w), frags);
                out.kills.push_back({bot.state.name, bot.move.origin});
                out.direct_kill = true;
                if (w == Weapon::Gauntlet) out.humiliation = true;
            }
            if (head) out.head_hits.push_back(hit->point);
        } else if (level.fraction < 1.0f) {
            out.impacts.push_back({impact, level.normal, game::world_impact_colour(w, level.contents)});
            if (feedback.hole) {
                out.holes.push_back({feedback.hole->colour, impact, level.normal, feedback.hole->size, now,
                                     feedback.hole->life, hole_pattern(w)});
            }
            if (alt && w == Weapon::Railgun) {
                // Mirrors the ray at the surface and keeps its length: (0.6, 0.8, 0) against the
                // normal (0, -1, 0) becomes (0.6, -0.8, 0).
                const glm::vec3 r = dir - 2.0f * glm::dot(dir, level.normal) * level.normal;
                // Starts 2 units along the bounce so that the new trace does not begin on the
                // surface it is leaving.
                const glm::vec3 from = impact + 2.0f * r;
                const LevelHit bounce = trace_level(from, from + r * kRicochetRange, kShotMask);
                const float reach = kRicochetRange * bounce.fraction;
                glm::vec3 end = from + r * reach;
                if (const auto rhit = game::ray_hit_bot(bots, from, r, reach, now)) {
                    auto& bot = bots[rhit->index];
                    end = rhit->point;
                    // A bounce does half damage and never counts as a head hit: 80 becomes 40.
                    // Passing false for direct also drops the flinch, the pain sound and the blood
                    // mark behind the bot.
                    if (hurt(bot, game::pellet_damage(fire.damage, quad, false) / 2, rhit->point, r, false)) {
                        // Not flung: the body plays its death where it stands.
                        bot.dead = 1;
                        bot.death_time = now;
                        frags = common::saturating_inc(frags);
                        out.kills.push_back({bot.state.name, bot.move.origin});
                    }
                }
                flashes.push_back({impact, end, kRicochetColour, now + 0.5f, 0.5f, game::FlashKind::Rail});
            }
        }

        if (w == Weapon::Machinegun || w == Weapon::Shotgun) {
            // Tracers run from the muzzle although the ray itself was traced from the eye; the two
            // meet at the impact.
            flashes.push_back({muzzle, impact, kTracerColour, now + 0.06f, 0.06f, game::FlashKind::Flash});
        } else if (w == Weapon::Lightninggun) {
            flashes.push_back(
                {muzzle, impact, kLightningColour, now + 0.08f, 0.08f, game::FlashKind::Lightning});
        } else if (w == Weapon::Railgun) {
            flashes.push_back({muzzle, impact, kRailColour, now + 0.6f, 0.6f, game::FlashKind::Rail});
        }
    }

    // Called once per shot, so a blast whose pellets all land counts as one hit and plays one hit
    // sound.
    finish_shot_feedback(w, out.any_hit, out.direct_kill, out.humiliation);

    for (const auto& kill : out.kills) push_kill_feed(killer::Player{}, killer::Bot{kill.victim}, cause);
    for (const auto& n : out.numbers) push_dealt_damage_number(n.position, n.amount);
    for (const auto& i : out.impacts) hit_spray(i.position, i.direction, i.colour);
    for (const auto& hole : out.holes) push_decal(hole);
    for (const auto& at : out.head_hits) {
        for (int i = 0; i < 8; ++i) {
            const auto u = game::GameRng::next_n<4>();
            // Eight sparks are spaced 45 degrees apart and then jittered. The absolute value plus
            // 0.3 below keeps each of them flying upwards.
            const float a = 2.0f * kPi * static_cast<float>(i) / 8.0f + 0.4f * game::centred(u[0]);
            const float b = 0.4f + 0.6f * game::centred(u[1]);
            const glm::vec3 v = glm::normalize(glm::vec3(std::sin(b) * std::cos(a), std::sin(b) * std::sin(a),
                                                         std::fabs(std::cos(b)) + 0.3f)) *
                                (220.0f * (0.7f + 0.4f * game::centred_magnitude(u[2])));
            const float life = 0.35f * (0.8f + 0.4f * game::centred_magnitude(u[3]));
            push_particle(Particle{kSparkColour, at, v, now + life, life});
        }
        push_light({at, 120.0f, {1.0f, 0.95f, 0.65f}, 2.0f, now, 0.05f});
    }
    for (const auto& mark : out.blood) push_decal(mark);
    for (const auto& kill : out.kills) {
        gib_burst(kill.position);
        blood_splat(kill.position);
        drop_random_pickup(kill.position);
        // Comes after the damage numbers were pushed, so the kill marker stands behind them in the
        // same list.
        push_kill_marker(kill.position);
    }
    for (std::size_t k = 0; k < out.kills.size(); ++k) on_local_frag();
}

// Turns the result of one shot into markers, sounds and medals. The kill block has to follow the
// hit block because it overwrites the same pulse and view values with larger ones.
void App::finish_shot_feedback(game::Weapon w, bool hit, bool direct_kill, bool humiliation) {
    const float now = game_time;
    if (hit) {
        hit_marker_until = now + 0.18f;
        crosshair_pulse_until = now + 0.18f;
        crosshair_pulse_size = 3.0f;
        fov_kick = kHitFovKick;
        fov_kick_until = now + kFovKickTime;
        hits = common::saturating_inc(hits);
        play_sound(sfx_hit, player_move.origin, 4);
    }
    if (direct_kill) {
        play_sound(sfx_kill_confirm, player_move.origin, 5, kKillConfirmVolume);
        kill_marker_until = now + 0.45f;
        crosshair_pulse_until = now + 0.18f;
        crosshair_pulse_size = 5.0f;
        fov_kick = kKillFovKick;
        fov_kick_until = now + kFovKickTime;
        if (humiliation) {
            // The medal is awarded whether or not sound is available; only the voice and its log
            // line depend on it.
            push_medal(0);
            if (sound_ready() && sfx_humiliation) {
                play_sound(sfx_humiliation, player_move.origin, 5);
                KR_INFO("kr::app", "medal: humiliation");
            }
        }
        // A last_frag_at that is not finite stands for no earlier kill. Kills at 10.0 and 11.9
        // earn the medal, and a third at 14.0 is 2.1 s later and does not. The time is updated
        // only after this comparison.
        if (std::isfinite(last_frag_at) && now - last_frag_at <= kExcellentWindow) {
            push_medal(1);
            if (sound_ready() && sfx_excellent) {
                play_sound(sfx_excellent, player_move.origin, 5);
                KR_INFO("kr::app", "medal: excellent (Δ = {:.2f}s)", now - last_frag_at);
            }
        }
        last_frag_at = now;
    }
    if (w == Weapon::Railgun) {
        // Two rail hits in a row earn the medal and clear the streak, so four in a row give two
        // medals, not three. Other weapons skip this block and leave the streak alone.
        if (hit && rail_hit_streak) {
            push_medal(2);
            if (sound_ready() && sfx_impressive) {
                play_sound(sfx_impressive, player_move.origin, 5);
                KR_INFO("kr::app", "medal: impressive");
            }
            rail_hit_streak = false;
        } else {
            rail_hit_streak = hit;
        }
    }
}

// Called while the trigger finds too little ammunition, possibly on every attempt; next_click_time
// thins that out.
void App::dry_fire() {
    const float now = game_time;
    if (now < next_click_time) return;
    next_click_time = now + kClickInterval;
    KR_INFO("kr::app", "*click* — {} est vide", game::weapon_short_name(weapon));
    play_sound(sfx_noammo, player_move.origin + glm::vec3(0.0f, 0.0f, kEyeHeight), 4);
    // With no other usable weapon the result is empty and the player keeps the one in hand. The
    // log line comes before select_weapon() because it still needs the old weapon.
    if (const auto next = game::autoswitch_weapon(owned_weapons, ammo, weapon)) {
        KR_INFO("kr::app", "autoswitch: {} → {} (out of ammo)", game::weapon_short_name(weapon),
                game::weapon_short_name(*next));
        select_weapon(*next);
    }
}

}  // namespace kr::engine
