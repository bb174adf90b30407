// Phase 11 of the frame: the projectiles in flight, their trails, and what each explosion does
// (sparks, smoke, marks, light, sound, shake, direct and splash damage with knockback). The
// explosions' frags, kill-feed entries, numbers and gibs are gathered first and handed out after
// the last one, so a frame's kills show in explosion order.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <glm/geometric.hpp>

#include "common/log.hpp"
#include "common/numeric.hpp"
#include "engine/frame/combat.hpp"
#include "game/bot_driver.hpp"
#include "game/projectiles.hpp"
#include "game/rng.hpp"
#include "game/weapon_fire.hpp"

namespace kr::engine {

namespace {

using game::Detonation;
using game::Weapon;

constexpr std::string_view kTarget = "kr::app";
constexpr glm::vec4 kSpiralColour{0.55f, 0.8f, 1.0f, 1.0f};
constexpr float kSpiralLife = 0.18f;
constexpr float kRecentExplosionLife = 0.35f;
constexpr float kExplosionLightLife = 0.5f;
constexpr float kShakeLife = 0.25f;
// Together with the scale this bounds the push of one hit: 200 × 5 = 1000 units of speed along a
// unit direction, however large the damage.
constexpr float kMaxKnockbackDamage = 200.0f;
constexpr float kKnockbackScale = 5.0f;
constexpr float kLiftOff = 10.0f;
// Applies to the pain sound of a bot that survives; the death sound ignores it.
constexpr float kPainSoundGap = 0.18f;
constexpr float kExcellentWindow = 2.0f;
constexpr float kFragVolume = 0.9f;
constexpr glm::vec4 kPlayerBlood{1.0f, 0.25f, 0.2f, 1.0f};

struct PendingNumber {
    glm::vec3 position;
    std::int32_t amount;
    // Chooses the kind of number shown by hand_out. It is false only for damage the player's own
    // explosion did to a bot.
    bool self_hit;
};

struct PendingKill {
    Killer killer;
    Killer victim;
    Weapon weapon;
};

// What the explosions of one frame leave for after the pass.
struct BlastOutcome {
    std::vector<PendingNumber> numbers;
    std::vector<PendingKill> kills;
    std::vector<glm::vec3> gibs;
    // The frags to report through on_local_frag, one call each. The player's score has already
    // been raised in blast_bot, so this must not be added to it again.
    std::uint32_t frags = 0;
    // These two are flags, not counts: several hits or frags in one frame give one sound of each
    // kind.
    bool hit = false;
    bool frag = false;
};

// --- Trails -------------------------------------------------------------------------------

SmokeRequest smoke(glm::vec3 colour, float alpha, glm::vec3 at, glm::vec3 velocity, float size_start,
                   float size_end, float now, float life) {
    return {colour, alpha, at, velocity, size_start, size_end, now, life};
}

// Projectiles_phase calls this only when there is a renderer. Weapons without a case leave no
// smoke.
void trail_smoke(App& app, const game::TrailPuff& puff) {
    const float now = app.game_time;
    const glm::vec3 p = puff.position;
    switch (puff.weapon) {
        case Weapon::Grenadelauncher:
            app.push_smoke(smoke({0.55f, 0.55f, 0.55f}, 0.55f, p, {0, 0, 6}, 2.2f, 7.0f, now, 0.55f));
            app.push_smoke(smoke({1.0f, 0.75f, 0.35f}, 0.9f, p, {0, 0, 0}, 0.8f, 0.3f, now, 0.12f));
            break;
        case Weapon::Rocketlauncher: {
            app.push_smoke(smoke({0.92f, 0.9f, 0.88f}, 0.7f, p, {0, 0, 8}, 3.0f, 14.0f, now, 0.9f));
            app.push_smoke(smoke({1.0f, 0.55f, 0.2f}, 0.65f, p, {0, 0, 4}, 4.0f, 10.0f, now, 0.35f));
            const auto u = game::GameRng::next_n<2>();
            const glm::vec3 at = p + glm::vec3(2.0f * game::centred(u[0]), 2.0f * game::centred(u[1]), 0.0f);
            app.push_smoke(smoke({1.0f, 0.85f, 0.4f}, 1.0f, at, {0, 0, 0}, 1.0f, 0.5f, now, 0.18f));
            break;
        }
        case Weapon::Bfg:
            app.push_smoke(smoke({0.3f, 1.0f, 0.4f}, 0.85f, p, {0, 0, 4}, 5.0f, 18.0f, now, 1.0f));
            // Four small puffs leave the ball along the axes. They start 12 units out and at 14.4
            // units per second would cover 3.6 more in their 0.25 s, ending about 15.6 from the
            // centre.
            for (const glm::vec2 a : {glm::vec2(1, 0), glm::vec2(0, 1), glm::vec2(-1, 0), glm::vec2(0, -1)}) {
                const glm::vec3 out{a.x, a.y, 0.0f};
                app.push_smoke(
                    smoke({0.55f, 1.0f, 0.55f}, 1.0f, p + 12.0f * out, 14.4f * out, 1.5f, 0.5f, now, 0.25f));
            }
            break;
        default:
            break;
    }
}

// --- One explosion's effects ----------------------------------------------------------------

struct Mark {
    glm::vec4 colour;
    float size;
    float life;
};

// The scorch marks of an explosion, then the glow over them where there is one.
std::vector<Mark> explosion_marks(Weapon w) {
    switch (w) {
        case Weapon::Grenadelauncher:
        case Weapon::Rocketlauncher:
            return {{{0.04f, 0.03f, 0.02f, 0.75f}, 18.0f, 25.0f}, {{0.45f, 0.2f, 0.06f, 0.35f}, 28.0f, 4.0f}};
        case Weapon::Plasmagun:
            return {{{0.2f, 0.5f, 0.85f, 0.45f}, 14.0f, 8.0f}};
        case Weapon::Bfg:
            return {{{0.2f, 0.45f, 0.18f, 0.65f}, 28.0f, 30.0f}, {{0.4f, 0.95f, 0.4f, 0.3f}, 42.0f, 3.5f}};
        default:
            return {{{0.05f, 0.04f, 0.03f, 0.6f}, 18.0f, 20.0f}};
    }
}

LightRequest explosion_light(Weapon w, glm::vec3 at, float now) {
    switch (w) {
        case Weapon::Plasmagun:
            return {at, 120.0f, {0.4f, 0.6f, 1.0f}, 2.5f, now, kExplosionLightLife};
        case Weapon::Bfg:
            return {at, 400.0f, {0.4f, 1.0f, 0.5f}, 5.0f, now, kExplosionLightLife};
        default:
            return {at, 300.0f, {1.0f, 0.7f, 0.3f}, 4.0f, now, kExplosionLightLife};
    }
}

// Steps a to e: marks, light, sound and the shake felt from the player's centre.
void explosion_effects(App& app, const Detonation& d) {
    const float now = app.game_time;
    const glm::vec3 p = d.position;
    // The entry carries its end time, and expire_effects drops it once the game time reaches that.
    app.recent_explosions.push_back({p, now + kRecentExplosionLife});
    app.explosion_sparks(p);
    if (d.weapon != Weapon::Plasmagun && d.weapon != Weapon::Bfg) app.smoke_puff(p);
    // A zero normal means there is no surface to lay a mark on, so such an explosion leaves no
    // decal.
    if (d.normal != glm::vec3(0.0f)) {
        for (const Mark& mark : explosion_marks(d.weapon)) {
            app.push_decal(
                {mark.colour, p, d.normal, mark.size, now, mark.life, explosion_pattern(d.weapon)});
        }
    }
    app.push_light(explosion_light(d.weapon, p, now));
    // No weapon has an impact sound of its own loaded: every explosion sounds the same.
    app.play_sound(app.sfx_explosion, p, 4);
    const float distance = glm::distance(app.player_move.origin + combat::kPlayerCentre, p);
    // Full strength up to 300 units, then a straight fall to nothing at 900. At 600 units f is 1 -
    // 300 / 600 = 0.5, which shakes by 0.75.
    const float f = 1.0f - std::clamp((distance - 300.0f) / 600.0f, 0.0f, 1.0f);
    if (f > 0.0f) {
        // The stronger shake wins instead of adding up, but even a weaker explosion renews the end
        // time.
        app.shake = std::fmax(app.shake, 1.5f * f);
        app.shake_until = now + kShakeLife;
    }
}

// --- Damage -------------------------------------------------------------------------------

// Pushes a body by min(damage, 200) × 5 along `dir`; true when that lifts it off the ground.
bool knock(game::MoveState& body, glm::vec3 dir, float damage) {
    // A damage of 100 adds 500 along the direction, while 300 is capped and adds 1000. A zero
    // direction changes nothing.
    const float k = std::fmin(damage, kMaxKnockbackDamage) * kKnockbackScale;
    body.velocity += dir * k;
    // Only the upward part of the push counts, so a level hit slides the body without lifting it.
    // Written as a negation, the test also treats NaN as no lift.
    if (!(dir.z * k > kLiftOff)) return false;
    body.on_ground = 0;
    return true;
}

// (1 − d / radius) × damage, rounded half away from zero.
std::int32_t splash_damage(float d, float radius, std::int32_t damage) {
    // Callers have already rejected distances beyond the radius, so for a positive radius the
    // factor stays between 0 and 1. With a radius of 120 and a damage of 100, a body 30 away takes
    // 75. Callers drop results below 1.
    return common::saturating_cast<std::int32_t>(
        std::round((1.0f - d / radius) * static_cast<float>(damage)));
}

Killer owner_of(const App& app, const Detonation& d) {
    if (d.owner_kind == game::ProjectileOwner::Player) return killer::Player{};
    // A projectile can outlive its bot. When the owner is no longer in the list, the kill goes to
    // the world.
    if (const auto i = game::find_bot(app.bots, d.owner_id)) return killer::Bot{app.bots[*i].state.name};
    return killer::World{};
}

void credit_owner_bot(App& app, const Detonation& d) {
    // The player earns nothing here for killing himself, and a bot that has left the list is
    // skipped.
    if (d.owner_kind != game::ProjectileOwner::Bot) return;
    if (const auto i = game::find_bot(app.bots, d.owner_id))
        app.bots[*i].frags = common::saturating_inc(app.bots[*i].frags);
}

// A death of the player to this explosion, unless his respawn is already pending.
void player_killed(App& app, const Detonation& d, std::string_view how, BlastOutcome& out) {
    // Both callers leave early when the player was already dead, so health below 1 at this point
    // means this explosion took the last of it.
    if (app.health.current >= 1 || app.respawn_at) return;
    combat::count_player_death(app);
    KR_INFO(kTarget, "joueur mort ({})", how);
    // The feed entry waits for hand_out, while the owner bot's frag is counted at once.
    out.kills.push_back({owner_of(app, d), killer::Player{}, d.weapon});
    credit_owner_bot(app, d);
}

// Step f. False when the explosion does nothing more (a bot's, under g_godmode).
bool direct_hit_player(App& app, const Detonation& d, BlastOutcome& out) {
    // A dead player takes nothing, but the explosion still goes on to its splash, hence true.
    if (app.health.current < 1) return true;
    if (d.owner_kind == game::ProjectileOwner::Bot && combat::god_mode(app)) return false;
    const float now = app.game_time;
    // The push uses the full damage of the hit, whatever part of it damage_player then applies.
    if (knock(app.player_move, d.direction, static_cast<float>(d.damage))) app.airborne = true;
    // The BattleSuit does not help against a direct hit.
    const std::int32_t applied = combat::damage_player(app, d.damage);
    if (applied >= 1) {
        const glm::vec3 centre = app.player_move.origin + combat::kPlayerCentre;
        app.play_sound(app.sfx_pain25, centre, 3);
        out.numbers.push_back({centre, applied, true});
        app.damage_dir = d.direction;
        app.damage_dir_until = now + combat::kDamageDirLife;
        app.hurt_flash_until = now + combat::kHurtFlash;
        // A tenth per point applied, at most 5: 30 points shake by 3, and from 50 points on the
        // shake no longer grows.
        app.shake = std::fmax(app.shake, std::fmin(static_cast<float>(applied) * 0.1f, 5.0f));
        app.shake_until = now + kShakeLife;
        // The blood flies back against the projectile's direction.
        app.hit_spray(centre, -d.direction, kPlayerBlood);
    }
    player_killed(app, d, "direct rocket bot", out);
    return true;
}

// Steps g and h on one bot: knockback, damage, dodge, pain or death, and the player's frag.
void blast_bot(App& app, game::ArenaBot& bot, std::int32_t damage, glm::vec3 dir, const Detonation& d,
               bool splash, BlastOutcome& out) {
    const float now = app.game_time;
    // The result is not needed: knock has already cleared on_ground, and bots have no airborne
    // flag to set here as the player does.
    knock(bot.move, dir, static_cast<float>(damage));
    // Must be read before take_damage. Without it, a hit on a bot that is already dead would count
    // as another kill.
    const bool was_alive = bot.health.current >= 1;
    const std::int32_t applied = bot.health.take_damage(damage);
    // When no damage is applied the bot has still been pushed, but there is no number, dodge or
    // sound.
    if (applied < 1) return;
    const bool by_player = d.owner_kind == game::ProjectileOwner::Player;
    if (by_player) out.hit = true;
    game::start_dodge(bot);
    const glm::vec3 centre = game::bot_centre(bot);
    out.numbers.push_back({centre, applied, !by_player});
    // A kill counts only for the hit that took the last point.
    if (!(was_alive && bot.health.current < 1)) {
        // Explosions of one frame share the same time, so a bot hit by several of them cries out
        // once: the second sees a gap of 0.
        if (now - bot.last_pain_sound_time >= kPainSoundGap) {
            app.play_sound(app.sfx_pain50, centre, 1);
            bot.last_pain_sound_time = now;
        }
        return;
    }
    // No death cry of its own is loaded: the pain sound stands in.
    app.play_sound(app.sfx_pain50, centre, 4);
    bot.dead = 1;
    bot.death_time = now;
    // A bot killed by anyone but the player is only marked dead. The score, feed entry and gibs
    // below belong to the player's kills.
    if (!by_player) return;
    // Raised at once so that the log lines show the new total, even when one explosion kills
    // several bots.
    app.frags = common::saturating_inc(app.frags);
    if (splash) {
        KR_INFO(kTarget, "frag! bot '{}' splash rocket (frags={})", bot.state.name, app.frags);
    } else {
        KR_INFO(kTarget, "frag! bot '{}' vaporisé par rocket (frags={})", bot.state.name, app.frags);
    }
    out.kills.push_back({killer::Player{}, killer::Bot{bot.state.name}, d.weapon});
    out.gibs.push_back(centre);
    out.frags += 1;
    out.frag = true;
}

// Step h: the player's explosions hurt every other live, unprotected bot within the radius.
void splash_bots(App& app, const Detonation& d, std::optional<std::size_t> direct, BlastOutcome& out) {
    if (d.owner_kind != game::ProjectileOwner::Player) return;
    const float now = app.game_time;
    for (std::size_t i = 0; i < app.bots.size(); ++i) {
        game::ArenaBot& bot = app.bots[i];
        // The bot hit directly has taken its damage already and must not take splash too. An empty
        // optional equals no index, so without a direct hit no bot is skipped for this reason.
        if (i == direct || !bot.alive() || now < bot.spawn_protection_until) continue;
        const glm::vec3 to = game::bot_centre(bot) - d.position;
        const float dist = glm::length(to);
        // The negated test also rejects a NaN distance, which a plain greater-than would let
        // through.
        if (!(dist <= d.splash_radius)) continue;
        const std::int32_t damage = splash_damage(dist, d.splash_radius, d.splash_damage);
        if (damage < 1) continue;
        // Almost at the centre there is no usable direction. Dividing by such a distance could
        // give NaN, so the bot takes the damage without a push.
        blast_bot(app, bot, damage, dist > 0.001f ? to / dist : glm::vec3(0.0f), d, true, out);
    }
}

// Step i.
void splash_player(App& app, const Detonation& d, BlastOutcome& out) {
    const float now = app.game_time;
    // A direct hit replaces the splash, so the player is not hurt twice by one explosion.
    if (d.hit == game::DetonationHit::Player || now < app.spawn_protection_until || app.health.current < 1)
        return;
    // Only bots' explosions stop here. The player's own still push him, so he can jump with his
    // rockets under god mode.
    if (d.owner_kind == game::ProjectileOwner::Bot && combat::god_mode(app)) return;
    const glm::vec3 centre = app.player_move.origin + combat::kPlayerCentre;
    const glm::vec3 to = centre - d.position;
    const float dist = glm::length(to);
    if (!(dist <= d.splash_radius)) return;
    const std::int32_t damage = splash_damage(dist, d.splash_radius, d.splash_damage);
    if (damage < 1) return;
    const glm::vec3 dir = dist > 0.001f ? to / dist : glm::vec3(0.0f);
    if (knock(app.player_move, dir, static_cast<float>(damage))) app.airborne = true;
    // Tested after the push: the suit takes away the splash damage but not the knockback.
    if (app.powerup_active(game::Powerup::BattleSuit)) return;
    const std::int32_t applied = combat::damage_player(app, damage);
    if (applied >= 1) {
        app.play_sound(app.sfx_pain25, centre, 2);
        out.numbers.push_back({centre, applied, true});
        // Without a usable direction the previous damage indicator is left as it was, rather than
        // pointed along a zero vector.
        if (dist > 0.001f) {
            app.damage_dir = dir;
            app.damage_dir_until = now + combat::kDamageDirLife;
        }
        app.hurt_flash_until = now + combat::kHurtFlash;
        // Splash shakes less than a direct hit: 25 points give 2, and from 50 points on it stays
        // at 4.
        app.shake = std::fmax(app.shake, std::fmin(static_cast<float>(applied) * 0.08f, 4.0f));
        app.shake_until = now + kShakeLife;
    }
    player_killed(app, d, "splash rocket", out);
}

void explode(App& app, const Detonation& d, BlastOutcome& out) {
    // The effects come first, so an explosion that god mode stops is still seen and heard.
    explosion_effects(app, d);
    if (d.hit == game::DetonationHit::Player && !direct_hit_player(app, d, out)) return;
    std::optional<std::size_t> direct;
    if (d.hit == game::DetonationHit::Bot) {
        // The target is looked up by id because the index may have changed. If it is gone, direct
        // stays empty and only splash is dealt.
        direct = game::find_bot(app.bots, d.target_id);
        if (direct) blast_bot(app, app.bots[*direct], d.damage, d.direction, d, false, out);
    }
    splash_bots(app, d, direct, out);
    splash_player(app, d, out);
}

// Step 5, after every explosion of the frame.
void hand_out(App& app, const BlastOutcome& out) {
    const float now = app.game_time;
    const glm::vec3 origin = app.player_move.origin;
    if (out.hit) {
        app.hits = common::saturating_inc(app.hits);
        app.play_sound(app.sfx_hit, origin, 4);
    }
    if (out.frag) {
        app.play_sound(app.sfx_kill_confirm, origin, 5, kFragVolume);
        // Compares with the last frame that had a frag, so last_frag_at may be written only
        // afterwards. Frags at 10.0 and 11.5 are 1.5 s apart and earn the medal; two bots killed
        // in the same frame do not earn it by themselves. A non-finite value means there is no
        // earlier frag to compare with.
        if (std::isfinite(app.last_frag_at) && now - app.last_frag_at <= kExcellentWindow) {
            if (app.sound_ready() && app.sfx_excellent) {
                app.play_sound(app.sfx_excellent, origin, 5);
                KR_INFO(kTarget, "medal: excellent (Δ = {:.2f}s, splash)", now - app.last_frag_at);
            }
            // The medal is given even when its sound cannot be played; only the sound and the log
            // line depend on it.
            app.push_medal(1);
        }
        app.last_frag_at = now;
    }
    for (const PendingKill& kill : out.kills)
        app.push_kill_feed(kill.killer, kill.victim, std::string(game::to_string(kill.weapon)));
    for (const PendingNumber& n : out.numbers) {
        if (n.self_hit) {
            app.push_damage_number(n.position, n.amount);
        } else {
            app.push_dealt_damage_number(n.position, n.amount);
        }
    }
    for (const glm::vec3& g : out.gibs) {
        app.gib_burst(g);
        app.blood_splat(g);
        app.drop_random_pickup(g);
        app.push_kill_marker(g);
    }
    for (std::uint32_t k = 0; k < out.frags; ++k) app.on_local_frag();
}

}  // namespace

void App::projectiles_phase(float dt) {
    // Declared outside the block because stepping the projectiles fills these lists through the
    // context, and they are read after it is gone.
    std::vector<game::Detonation> detonations;
    std::vector<game::TrailPuff> trail_puffs;
    std::vector<glm::vec3> spiral_points;
    {
        game::ProjectileContext context = projectile_context(dt, detonations, trail_puffs, spiral_points);
        // In place and in order: the projectiles kept close up over the detonated ones.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < projectiles.size(); ++i) {
            // False means the projectile is finished and its slot can be reused.
            if (!step_projectiles(projectiles[i], context)) continue;
            // Skips moving an element onto itself. If the second of three is finished, the third
            // moves into slot 1, kept ends at 2 and the erase removes the last slot.
            if (kept != i) projectiles[kept] = std::move(projectiles[i]);
            ++kept;
        }
        projectiles.erase(projectiles.begin() + static_cast<std::ptrdiff_t>(kept), projectiles.end());
    }

    const float now = game_time;
    // The points stand still and end after 0.18 s. Unlike the smoke below, they are added even
    // without a renderer.
    for (const glm::vec3& point : spiral_points)
        push_particle(Particle{kSpiralColour, point, glm::vec3(0.0f), now + kSpiralLife, kSpiralLife});
    if (renderer) {
        for (const game::TrailPuff& puff : trail_puffs) trail_smoke(*this, puff);
    }

    // Runs after all projectiles have moved, so damage and knockback from this frame's explosions
    // do not affect the flight of the others until the next one.
    apply_explosions(detonations);
}

void App::apply_explosions(std::span<const game::Detonation> detonations) {
    // One outcome is shared by all the explosions. With an empty span it stays empty and hand_out
    // changes nothing.
    BlastOutcome out;
    for (const game::Detonation& d : detonations) explode(*this, d, out);
    hand_out(*this, out);
}

}  // namespace kr::engine
