// The frame's effects: the particle pool and its motion, flash columns, and the effect
// operations the frame and the game rules call (death bursts, hit sprays, spawn flashes, blob
// shadows, blood marks, splashes, footsteps, smoke and sparks). Every random value is a GameRng
// draw, taken in a fixed order per particle; lights, decals and smoke go to the renderer's
// queues only while a renderer exists, and sounds to the sound system only while one exists.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/numeric.hpp"
#include "engine/app/app.hpp"
#include "game/rng.hpp"

namespace kr::engine {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kParticleGravity = 600.0f;
constexpr std::uint32_t kShotMask = collision::kMaskShot;
// Every one-shot of the game: full volume up to 64 units, silent from 2048.
constexpr float kSoundFullDistance = 64.0f;
constexpr float kSoundSilentDistance = 2048.0f;

// N successive draws from the shared sequence.
template <std::size_t N>
std::array<float, N> draws() {
    // Takes at most five values per call to next_n and recurses for the rest: draws<7> takes five,
    // then two. The head must be drawn before the tail, or the values would land in other slots.
    if constexpr (N <= 5) {
        return game::GameRng::next_n<N>();
    } else {
        const auto head = game::GameRng::next_n<5>();
        const auto tail = draws<N - 5>();
        std::array<float, N> out{};
        std::copy(head.begin(), head.end(), out.begin());
        std::copy(tail.begin(), tail.end(), out.begin() + 5);
        return out;
    }
}

float c(float u) { return game::centred(u); }
float m(float u) { return game::centred_magnitude(u); }

// v / |v|, or straight up when v is almost zero.
glm::vec3 normalised_or_up(glm::vec3 v) {
    const float l = glm::length(v);
    return l >= 0.001f ? v / l : glm::vec3(0.0f, 0.0f, 1.0f);
}

// v / |v| with the length floored, for vectors that cannot be zero.
glm::vec3 normalised_floored(glm::vec3 v) { return v / std::fmax(glm::length(v), 0.000001f); }

// Sets die_time and life from the same duration. Expiry looks at die_time alone, so a later change
// to life would not make the particle last longer.
Particle particle(glm::vec4 colour, glm::vec3 position, glm::vec3 velocity, float now, float life) {
    return Particle{colour, position, velocity, now + life, life};
}

}  // namespace

// Adds a particle without letting a full pool grow. With room for three and A B C inside, adding D
// gives C B D, then adding E gives D B E. Position in the pool therefore says nothing about age
// once it has been full.
void App::push_particle(const Particle& p) {
    // Full: the last one takes the first one's slot, so only one element moves.
    if (particles.size() >= kParticleCount) {
        particles.front() = particles.back();
        particles.pop_back();
    }
    particles.push_back(p);
}

namespace {

renderer::TimedDlight to_dlight(const LightRequest& l) {
    return {l.position, l.radius, l.colour, l.intensity, l.spawn_time, l.life};
}

}  // namespace

// Differs from push_level_light only in the class given to the renderer. Without a renderer the
// request is dropped, not kept for later.
void App::push_light(const LightRequest& light) {
    if (renderer) renderer->add_dlight(to_dlight(light), renderer::DlightClass::Timed);
}

void App::push_level_light(const LightRequest& light) {
    if (renderer) renderer->add_dlight(to_dlight(light), renderer::DlightClass::Level);
}

namespace {

renderer::Decal to_decal(const DecalRequest& d) {
    return {d.colour, d.position, d.normal, d.size, d.spawn_time, d.life, d.pattern};
}

}  // namespace

void App::push_decal(const DecalRequest& decal) {
    if (renderer) renderer->add_decal(to_decal(decal));
}

// Goes to a separate queue from push_decal, for marks that are queued afresh each frame.
void App::push_frame_decal(const DecalRequest& decal) {
    if (renderer) renderer->add_frame_decal(to_decal(decal));
}

void App::push_smoke(const SmokeRequest& smoke) {
    if (!renderer) return;
    renderer->add_smoke({smoke.colour, smoke.alpha, smoke.position, smoke.velocity, smoke.size_start,
                         smoke.size_end, smoke.spawn_time, smoke.life});
}

void App::update_particles(float dt) {
    // With neither a world nor a terrain, particles stand still and do not expire either.
    if (!world && !terrain) return;
    for (auto& p : particles) {
        // Position moves with the old velocity before gravity changes it. With an upward speed of
        // 300 and dt = 0.1, the particle rises 30 and its speed then drops to 240; swapping the
        // lines would make it rise 24.
        p.position += p.velocity * dt;
        p.velocity.z -= kParticleGravity * dt;
    }
    const float now = game_time;
    // A particle whose die_time equals the current time is removed too.
    std::erase_if(particles, [now](const Particle& p) { return p.die_time <= now; });
}

// Emits 32 red drops, 16 darker chunks and 16 pale puffs, then one short light. The three loops
// take 192, 96 and 112 draws, 400 in all, so a change to a count or to a draws size shifts the
// random values of everything drawn afterwards.
void App::gib_burst(glm::vec3 p) {
    const float now = game_time;
    for (int k = 0; k < 32; ++k) {
        const auto u = draws<6>();
        glm::vec3 dir = normalised_or_up({c(u[0]), c(u[1]), c(u[2])});
        // A steep downward direction is turned round and halved: z = -0.8 becomes 0.4, and x and y
        // change sign too. The vector is no longer of unit length, so the drop also flies at half
        // speed.
        if (dir.z < -0.3f) dir *= -0.5f;
        const float speed = (0.6f * m(u[3]) + 0.4f) * 340.0f;
        const float t = m(u[4]);
        const glm::vec4 colour{0.8f + 0.2f * t, 0.05f + 0.15f * t, 0.05f + 0.1f * t, 1.0f};
        push_particle(particle(colour, p, dir * speed, now, (0.3f * m(u[5]) + 0.7f) * 0.8f));
    }
    for (int k = 0; k < 16; ++k) {
        const auto u = draws<6>();
        const glm::vec3 dir = normalised_or_up({c(u[0]), c(u[1]), 0.5f * c(u[2])});
        const float speed = (0.7f * m(u[3]) + 0.3f) * 187.0f;
        const float t = 0.2f * m(u[4]) + 0.3f;
        // Built by hand because life stays at 1.2 for each chunk while die_time varies; the
        // particle helper would tie the two together.
        Particle chunk{{t, 0.2f * t, 0.15f * t, 1.0f}, p, dir * speed, 0.0f, 1.2f};
        chunk.die_time = now + (0.3f * m(u[5]) + 0.7f) * 1.2f;
        push_particle(chunk);
    }
    for (int k = 0; k < 16; ++k) {
        const auto u = draws<7>();
        const glm::vec3 dir =
            glm::normalize(glm::vec3(0.7f * c(u[0]), 0.7f * c(u[1]), 0.5f * m(u[2]) + 0.3f));
        const float speed = 40.0f * m(u[3]) + 60.0f;
        const glm::vec3 at = p + glm::vec3(8.0f * c(u[4]), 8.0f * c(u[5]), 8.0f * m(u[6]));
        push_particle(particle({1.0f, 0.55f, 0.55f, 0.7f}, at, dir * speed, now, 0.6f));
    }
    push_light({p + glm::vec3(0.0f, 0.0f, 16.0f), 180.0f, {1.0f, 0.85f, 0.85f}, 3.0f, now, 0.04f});
}

// The direction need not be of unit length, and an almost zero one falls back to straight up.
// Takes 30 draws, five for each of six particles.
void App::hit_spray(glm::vec3 p, glm::vec3 d, glm::vec4 colour) {
    const float now = game_time;
    const float d2 = glm::dot(d, d);
    // The limit applies to the squared length, so it corresponds to a length of 0.01.
    const glm::vec3 n = d2 >= 0.0001f ? d / std::sqrt(d2) : glm::vec3(0.0f, 0.0f, 1.0f);
    for (int k = 0; k < 6; ++k) {
        const auto u = draws<5>();
        // The random part has weight 0.8 against 1.3 for the given direction, which makes the
        // spray lean that way. If the two cancel out, the given direction is used alone.
        const glm::vec3 v{0.8f * c(u[0]) + 1.3f * n.x, 0.8f * c(u[1]) + 1.3f * n.y,
                          0.8f * c(u[2]) + 1.3f * n.z};
        const float l = glm::length(v);
        const glm::vec3 dir = l >= 0.001f ? v / l : n;
        const float speed = (0.6f * m(u[3]) + 0.4f) * 220.0f;
        push_particle(particle(colour, p, dir * speed, now, (0.4f * m(u[4]) + 0.6f) * 0.22f));
    }
}

// Combines a column, 14 rising particles, a flat ring of 16 and a light, all from the same colour
// and start time.
void App::flash_effect(glm::vec3 p, glm::vec4 colour) {
    const float now = game_time;
    flashes.push_back(game::FlashEffect::column(p, colour, now));
    for (int k = 0; k < 14; ++k) {
        // Slots 5 and 6 place the particle and slot 4 sets its life. The index of a value, not the
        // line that uses it, ties it to its place in the sequence.
        const auto u = draws<7>();
        const glm::vec3 dir = normalised_floored({0.35f * c(u[0]), 0.35f * c(u[1]), 0.15f * m(u[2]) + 0.85f});
        const float speed = (0.4f * m(u[3]) + 0.6f) * 180.0f;
        const glm::vec3 at = p + glm::vec3(6.0f * c(u[5]), 6.0f * c(u[6]), 0.0f);
        push_particle(particle(colour, at, dir * speed, now, (0.3f * m(u[4]) + 0.7f) * 0.45f));
    }
    // Moves each channel 15 percent of the way to white: 0 becomes 0.15 and 1 stays 1. Alpha drops
    // by a tenth.
    const glm::vec4 ring_colour{0.85f * colour.r + 0.15f, 0.85f * colour.g + 0.15f, 0.85f * colour.b + 0.15f,
                                0.9f * colour.a};
    for (int i = 0; i < 16; ++i) {
        const auto u = draws<2>();
        // Even steps of 22.5 degrees, so i = 4 points along y. Only speed and life are random in
        // the ring.
        const float angle = static_cast<float>(i) * 2.0f * kPi / 16.0f;
        const float speed = 60.0f * m(u[0]) + 150.0f;
        const glm::vec3 velocity{speed * std::cos(angle), speed * std::sin(angle), 0.05f * speed};
        push_particle(particle(ring_colour, p + glm::vec3(0.0f, 0.0f, 4.0f), velocity, now,
                               (0.3f * m(u[1]) + 0.8f) * 0.55f));
    }
    push_light({p + glm::vec3(0.0f, 0.0f, 16.0f), 280.0f, {colour.r, colour.g, colour.b}, 2.5f, now, 0.18f});
}

// Traces straight down by drop units and lets ground_shadow_alpha decide, from the distance and
// the slope, how dark the disc is or whether there is one at all.
void App::ground_shadow(glm::vec3 p, float size, float alpha, float drop) {
    if (!world || !world->collision.has_nodes) return;
    const auto tr = world->collision.trace_ray(p, p - glm::vec3(0.0f, 0.0f, drop), kShotMask);
    const auto a = ground_shadow_alpha(tr.fraction, tr.plane_normal.z, alpha);
    if (!a) return;
    // The disc sits at the point of contact: with a drop of 128, a fraction of 0.25 puts it 32
    // units below p.
    const float f = std::clamp(tr.fraction, 0.0f, 1.0f);
    // Queued again every frame: one frame's copy only, however fast the frames come.
    push_frame_decal({{0.0f, 0.0f, 0.0f, *a},
                      p - glm::vec3(0.0f, 0.0f, drop * f),
                      tr.plane_normal,
                      size,
                      game_time,
                      0.05f,
                      renderer::DecalPattern::SoftDisc});
}

void App::blood_splat(glm::vec3 p) {
    if (!world) return;
    // Drawn before the test for collision nodes, so a world without them still uses up two values.
    // Moving the draw below that test would change the sequence there.
    const auto u = draws<2>();
    const glm::vec3 start = p + glm::vec3(8.0f * c(u[0]), 8.0f * c(u[1]), 0.0f);
    if (!world->collision.has_nodes) return;
    const auto tr = world->collision.trace_ray(start, start - glm::vec3(0.0f, 0.0f, 512.0f), kShotMask);
    // A fraction of 1 means the ray met nothing within 512 units. Written as a negation, the test
    // also rejects NaN.
    if (!(tr.fraction < 1.0f)) return;
    // Drawn with or without a renderer, so the sequence does not depend on one.
    const float size_draw = game::GameRng::next();
    // On a wall or a very steep face, with a normal z of 0.25 or less, the mark is laid flat
    // instead.
    const glm::vec3 normal = tr.plane_normal.z > 0.25f ? tr.plane_normal : glm::vec3(0.0f, 0.0f, 1.0f);
    push_decal({{0.22f, 0.02f, 0.02f, 0.75f},
                tr.end,
                normal,
                4.0f * m(size_draw) + 12.0f,
                game_time,
                30.0f,
                renderer::DecalPattern::Blood});
}

// The start points are spread in x and y only, so the drops leave from one level. Takes 126 draws,
// seven for each of 18 drops.
void App::water_splash(glm::vec3 p) {
    const float now = game_time;
    for (int k = 0; k < 18; ++k) {
        const auto u = draws<7>();
        const glm::vec3 dir = normalised_floored({0.9f * c(u[0]), 0.9f * c(u[1]), 0.4f * m(u[2]) + 0.6f});
        const float speed = (0.4f * m(u[3]) + 0.6f) * 140.0f;
        const glm::vec3 at = p + glm::vec3(8.0f * c(u[5]), 8.0f * c(u[6]), 0.0f);
        push_particle(
            particle({0.7f, 0.85f, 1.0f, 1.0f}, at, dir * speed, now, (0.3f * m(u[4]) + 0.7f) * 0.4f));
    }
}

// The sideways weights are small beside the upward 0.9, so the three particles leave in a narrow
// cone, from points spread level around the head.
void App::bubble_burst(glm::vec3 head) {
    const float now = game_time;
    for (int k = 0; k < 3; ++k) {
        const auto u = draws<7>();
        const glm::vec3 dir = normalised_floored({0.2f * c(u[0]), 0.2f * c(u[1]), 0.1f * m(u[2]) + 0.9f});
        const float speed = 60.0f * (0.3f * m(u[3]) + 0.7f);
        const glm::vec3 at{head.x + 3.0f * c(u[5]), head.y + 3.0f * c(u[6]), head.z};
        push_particle(
            particle({0.75f, 0.9f, 1.0f, 0.85f}, at, dir * speed, now, 0.7f * (0.3f * m(u[4]) + 0.7f)));
    }
}

void App::footstep(float old_phase, float new_phase) {
    const std::size_t n = sfx_footsteps.size();
    if (n == 0) return;
    const float next = std::floor(step_phase / kPi) * kPi + kPi;
    // Open on the old side and closed on the new, so a phase that lands exactly on the mark counts
    // in that call and not again in the next.
    if (!(old_phase < next && next <= new_phase)) return;

    const float u = game::GameRng::next();
    // The remainder folds an index equal to n back into range: with four sounds, 4 becomes 0.
    std::size_t i = common::saturating_cast<std::size_t>(static_cast<float>(n) * m(u)) % n;
    // Avoids the same sound twice running by stepping to the following one, wrapping from the last
    // to the first. A single sound has to repeat.
    if (footstep_last && n > 1 && i == *footstep_last) i = (i + 1) % n;
    footstep_last = i;
    step_phase = next;
    // The result is ignored, so the dust below appears even when no sound could be played.
    play_sound(sfx_footsteps[i], player_move.origin, 1);

    const float now = game_time;
    const glm::vec3 o = player_move.origin;
    for (int k = 0; k < 3; ++k) {
        const auto d = draws<3>();
        // Steps of 2.094 radians put the three puffs about a third of a turn apart, each with a
        // small random shift.
        const float a = 0.5f * c(d[0]) + 2.094f * static_cast<float>(k);
        const float r = 6.0f * m(d[1]) + 8.0f;
        const glm::vec3 at{o.x + r * std::cos(a), o.y + r * std::sin(a), o.z + 2.0f};
        const glm::vec3 velocity{25.0f * std::cos(a), 25.0f * std::sin(a), 12.0f * m(d[2]) + 15.0f};
        push_particle(particle({0.55f, 0.5f, 0.45f, 0.65f}, at, velocity, now, 0.4f));
    }
}

void App::smoke_puff(glm::vec3 p) {
    if (!renderer) return;
    for (int k = 0; k < 6; ++k) {
        const auto u = draws<6>();
        const glm::vec3 v{c(u[0]), c(u[1]), c(u[2])};
        const float l = glm::length(v);
        // The upward part is at least 0.2 whatever the sign of z: a unit z of -0.5 gives 0.6. An
        // almost zero vector gives smoke that goes straight up.
        const float up = l >= 0.001f ? 0.8f * std::fabs(v.z / l) + 0.2f : 1.0f;
        const glm::vec2 horizontal = l >= 0.001f ? glm::vec2(v.x / l, v.y / l) : glm::vec2(0.0f);
        const float speed = 10.0f * m(u[3]) + 15.0f;
        // One value for the three channels, which keeps the smoke grey.
        const float g = 0.15f * m(u[4]) + 0.35f;
        SmokeRequest smoke;
        smoke.colour = {g, g, g};
        smoke.alpha = 0.55f;
        smoke.position = p + glm::vec3(4.0f * horizontal.x, 4.0f * horizontal.y, 4.0f * up);
        smoke.velocity = {speed * horizontal.x, speed * horizontal.y, speed * up};
        smoke.size_start = 4.0f;
        smoke.size_end = 24.0f;
        smoke.spawn_time = game_time;
        smoke.life = 0.4f * m(u[5]) + 1.2f;
        push_smoke(smoke);
    }
}

// Emits 24 bright sparks, 8 brown fragments and 12 faint particles in a narrow upward fan, with a
// light queued before the fan. The loops take 144, 48 and 60 draws in that order.
void App::explosion_sparks(glm::vec3 p) {
    const float now = game_time;
    for (int k = 0; k < 24; ++k) {
        const auto u = draws<6>();
        const glm::vec3 v{c(u[0]), c(u[1]), c(u[2])};
        const float l = glm::length(v);
        // Always upward.
        const glm::vec3 dir =
            l >= 0.001f ? glm::vec3(v.x / l, v.y / l, std::fabs(v.z / l)) : glm::vec3(0, 0, 1);
        const float speed = (0.5f * m(u[3]) + 0.5f) * 420.0f;
        const float t = m(u[4]);
        const glm::vec4 colour{1.0f, 0.55f + 0.4f * t, 0.15f + 0.3f * t, 1.0f};
        push_particle(particle(colour, p, dir * speed, now, (0.3f * m(u[5]) + 0.7f) * 0.55f));
    }
    for (int k = 0; k < 8; ++k) {
        const auto u = draws<6>();
        // The sign of z is kept here, unlike in the loop above, so fragments are not forced
        // upward.
        const glm::vec3 dir = normalised_or_up({c(u[0]), c(u[1]), 0.6f * c(u[2])});
        const float speed = (0.6f * m(u[3]) + 0.4f) * 231.0f;
        const float t = m(u[4]);
        const glm::vec4 colour{0.3f + 0.3f * t, 0.2f + 0.2f * t, 0.1f + 0.1f * t, 1.0f};
        push_particle(particle(colour, p, dir * speed, now, (0.3f * m(u[5]) + 0.7f) * 0.825f));
    }
    push_light({p, 500.0f, {1.0f, 0.95f, 0.85f}, 8.0f, now, 0.08f});
    for (int i = 0; i < 12; ++i) {
        const auto u = draws<5>();
        // Twelve sectors of 30 degrees, each shifted by up to a small random angle so that the fan
        // does not look regular.
        const float angle = static_cast<float>(i) * 2.0f * kPi / 12.0f + 0.3f * c(u[0]);
        const float r = 0.2f * m(u[1]) + 0.1f;
        // The length before division is exactly sqrt(r * r + 1), since the squares of cosine and
        // sine add up to 1. It cannot be zero, so no fallback is needed.
        const glm::vec3 dir =
            glm::vec3(r * std::cos(angle), r * std::sin(angle), 1.0f) / std::sqrt(r * r + 1.0f);
        const float speed = (0.3f * m(u[2]) + 0.7f) * 280.0f;
        const float t = m(u[3]);
        const glm::vec4 colour{0.85f + 0.15f * t, 0.65f + 0.2f * t, 0.3f + 0.1f * t, 0.35f};
        push_particle(particle(colour, p, dir * speed, now, (0.4f * m(u[4]) + 0.8f) * 0.85f));
    }
}

// Has to run every frame, because ground_shadow queues for one frame only. The player casts a
// shadow while alive and not invisible, bots while alive, and pickups while present.
void App::ground_shadows() {
    if (health.current > 0 && !powerup_active(game::Powerup::Invisibility)) {
        ground_shadow(player_move.origin, 16.0f, 0.55f, 128.0f);
    }
    for (const auto& bot : bots) {
        if (bot.health.current > 0) ground_shadow(bot.move.origin, 16.0f, 0.55f, 128.0f);
    }
    for (const auto& pickup : pickups) {
        if (pickup.present()) ground_shadow(pickup.position, 10.0f, 0.4f, 96.0f);
    }
    for (const auto& projectile : projectiles) {
        // Only grenades and rockets cast a shadow; other projectiles are passed over.
        if (projectile.weapon == game::Weapon::Grenadelauncher ||
            projectile.weapon == game::Weapon::Rocketlauncher) {
            ground_shadow(projectile.position, 6.0f, 0.35f, 200.0f);
        }
    }
}

bool App::sound_ready() const { return sound != nullptr; }

// Falls back to full volume when the variable gives no number. Needs cvars to exist.
float App::sfx_volume() const { return cvars->get_float("s_sfxvolume").value_or(1.0f); }

// Returns false when there is no sound system or the handle is empty, so callers can pass a sound
// that did not load without testing it first. The caller's volume is scaled by the user's setting:
// 0.5 with a setting of 0.8 plays at 0.4.
bool App::play_sound(const std::optional<sound::SoundHandle>& sfx, glm::vec3 at, std::uint8_t priority,
                     float volume) {
    if (!sound_ready() || !sfx) return false;
    return sound->play_3d(*sfx,
                          {at, kSoundFullDistance, kSoundSilentDistance, volume * sfx_volume(), priority});
}

}  // namespace kr::engine
