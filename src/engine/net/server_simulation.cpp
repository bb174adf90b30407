// Step 4 of the listen server's tick: the server bots decide and act through the same command
// path as remote players, projectiles fly and hit walls or players, and explosions deal splash
// damage with knockback. Without a world projectiles fly free and bots stand still.
#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "bot/bot.hpp"
#include "collision/collision.hpp"
#include "engine/net/server.hpp"

namespace kr::engine {

namespace {

constexpr std::uint32_t kMask = collision::kMaskPlayerSolid;
// Sight, projectile hits and splash all measure to this one point above a player's origin, so they
// agree on where a player is.
constexpr float kCentreHeight = 24.0f;
// The square of kSphere, compared with squared distances to spare a root; the two must change
// together.
constexpr float kSphereSq = 576.0f;
constexpr float kSphere = 24.0f;
constexpr float kSightRange = 1024.0f;
constexpr float kSightFraction = 0.95f;
// Keeps the msec byte of a bot command well below its limit of 255; frame time above this cap is
// lost, not carried over.
constexpr float kMaxBotCommandMs = 50.0f;
constexpr std::uint8_t kBotWeapon = 2;
constexpr float kDirectHit = 24.0f;
constexpr float kKnockbackCap = 200.0f;
constexpr float kKnockbackScale = 5.0f;
constexpr float kLiftOff = 0.1f;

struct Splash {
    net::ExplosionKind event;
    float radius;
    float damage;
    float bonus;
    std::uint8_t weapon;
};

// A kind without a case of its own takes the rocket row, so no projectile is left without a blast.
// Both splash_damage and explode read these rows, which keeps reach and harm in step.
Splash splash_of(std::uint8_t kind) {
    switch (kind) {
        case net::EntityState::kKindPlasma:
            return {net::ExplosionKind::Plasma, 20.0f, 15.0f, 20.0f, 8};
        case net::EntityState::kKindGrenade:
            return {net::ExplosionKind::Grenade, 150.0f, 100.0f, 100.0f, 4};
        case net::EntityState::kKindBfg:
            return {net::ExplosionKind::Bfg, 120.0f, 200.0f, 100.0f, 9};
        default:
            return {net::ExplosionKind::Rocket, 120.0f, 120.0f, 100.0f, 5};
    }
}

glm::vec3 centre_of(const ServerClient& client) {
    return client.move_state.origin + glm::vec3(0.0f, 0.0f, kCentreHeight);
}

// Maps -1..1 to -127..127, with the clamp keeping the cast in range: 0.5 gives 63.5 and rounds to
// 64, 3.0 gives 127.
std::int8_t axis_byte(float value) {
    return static_cast<std::int8_t>(std::round(std::clamp(value, -1.0f, 1.0f) * 127.0f));
}

// Alive players in table order; spectators are nobody's target.
std::vector<ServerTarget> alive_players(const ClientTable& clients, bool bots) {
    std::vector<ServerTarget> out;
    for (const auto& [key, client] : clients) {
        // With bots false the list holds humans alone, which is why bots do not pick each other as
        // enemies while projectiles still hit them.
        if (client.health <= 0 || client.spectator || (!bots && client.bot)) continue;
        out.push_back({client.slot, centre_of(client)});
    }
    return out;
}

}  // namespace

float splash_damage(std::uint8_t kind, float distance) {
    const Splash s = splash_of(kind);
    // Written as a negated comparison so that a NaN distance also deals nothing.
    if (!(distance <= s.radius)) return 0.0f;
    float damage = std::round(s.damage * std::clamp(1.0f - distance / s.radius, 0.0f, 1.0f));
    if (damage <= 0.0f) return 0.0f;
    if (distance < kDirectHit) damage += s.bonus;
    return damage;
}

void ServerState::simulate(float dt, const game::World& world) {
    // The centres are copied before the bots act, so projectiles are tested against where players
    // stood at the start of the step, while explode measures to live positions.
    const std::vector<ServerTarget> players = alive_players(clients, true);
    drive_bots(dt, world);
    fly_projectiles(dt, world.collision, players);
}

void ServerState::drive_bots(float dt, const game::World& world) {
    const collision::CollisionWorld& collision = world.collision;
    const std::vector<ServerTarget> targets = alive_players(clients, false);
    const bot::SightTest sight = [&collision](const glm::vec3& from, const glm::vec3& to) {
        return bot::trace_visible(collision, from, to);
    };
    for (auto& [key, client] : clients) {
        if (!client.bot || client.health <= 0) continue;
        const glm::vec3 eye = centre_of(client);
        const ServerTarget* enemy = nullptr;
        float nearest = 0.0f;
        // Picks the nearest human in range and in sight. The distance tests come first to save
        // traces, and nearest changes only once the trace has passed, so a hidden player close by
        // cannot shut out a visible one farther off. Equal distances keep the first in table
        // order.
        for (const ServerTarget& target : targets) {
            const float distance = glm::distance(eye, target.centre);
            if (distance > kSightRange || (enemy != nullptr && !(distance < nearest))) continue;
            // Over 1000 units, a trace stopped at 940 hides the target and one stopped at 960 does
            // not. Without nodes nothing blocks this test.
            if (collision.has_nodes &&
                collision.trace_box(eye, target.centre, glm::vec3(0.0f), glm::vec3(0.0f), kMask).fraction <
                    kSightFraction)
                continue;
            enemy = &target;
            nearest = distance;
        }
        bot::BotState& state = *client.bot;
        state.position = client.move_state.origin;
        // Written on each pass, also when nobody was found, so no enemy position from an earlier
        // step is left standing.
        state.enemy = enemy != nullptr ? std::optional<glm::vec3>(enemy->centre) : std::nullopt;
        const bot::BotCmd think = bot::bot_think(state, dt, sight);

        net::UserCmd cmd;
        cmd.seq = client.bot_cmd_seq++;
        if (think.fire) cmd.buttons |= net::UserCmd::kButtonAttack;
        if (think.jump > 0.5f) cmd.buttons |= net::UserCmd::kButtonJump;
        cmd.pitch = net::angle_to_wire(think.pitch);
        cmd.yaw = net::angle_to_wire(think.yaw);
        cmd.roll = net::angle_to_wire(think.roll);
        cmd.forward = axis_byte(think.forward);
        cmd.right = axis_byte(think.right);
        cmd.up = axis_byte(think.jump);
        // The fraction of a millisecond goes to the next command, so bots keep real time.
        const float ms = std::min(dt * 1000.0f + client.bot_ms_remainder, kMaxBotCommandMs);
        // The cast cuts the fraction off: 16.5 ms plus a remainder of 0.75 sends 17 and keeps
        // 0.25.
        cmd.msec = static_cast<std::uint8_t>(ms);
        client.bot_ms_remainder = ms - static_cast<float>(cmd.msec);
        cmd.weapon = kBotWeapon;
        net::ClientPacket packet;
        packet.commands.push_back(cmd);
        apply_user_cmds(key, std::move(packet), &collision);
    }
}

void ServerState::fly_projectiles(float dt, const collision::CollisionWorld& world,
                                  const std::vector<ServerTarget>& players) {
    const auto now = clock_();
    std::vector<std::size_t> exploded;
    for (std::size_t i = 0; i < projectiles.size(); ++i) {
        ServerProjectile& p = projectiles[i];
        // Expiry is checked before flight, so an expired projectile explodes where the last step
        // left it.
        if (now >= p.expiry) {
            exploded.push_back(i);
            continue;
        }
        // Gravity changes the velocity before the move, so this step's fall already counts in the
        // path that is traced.
        if (p.gravity != 0.0f) p.velocity.z -= p.gravity * dt;
        const glm::vec3 old = p.position;
        const glm::vec3 next = old + p.velocity * dt;
        const float fraction =
            world.has_nodes ? world.trace_box(old, next, glm::vec3(0.0f), glm::vec3(0.0f), kMask).fraction
                            : 1.0f;
        const glm::vec3 s = next - old;
        const float length = glm::length(s);
        std::optional<float> hit;
        // A shorter step has no usable direction to divide out, so it can only meet a wall.
        if (length > 0.001f) {
            const glm::vec3 d = s / length;
            for (const ServerTarget& target : players) {
                // A projectile passes through its owner; explode still counts the owner among the
                // victims.
                if (target.slot == p.owner) continue;
                const glm::vec3 v = target.centre - old;
                // t is how far along the path the target's centre lies, and q below is its squared
                // distance from the line, so the sphere is entered at t - sqrt(576 - q). With the
                // centre 100 ahead and 14.4 aside, q is 207.36, the root 19.2 and the entry 80.8.
                const float t = glm::dot(v, d);
                if (t < -kSphere || t > length + kSphere) continue;
                // The clamp keeps the nearest point on the stretch flown in this step, so a target
                // behind the start or past the end counts only if its sphere reaches that stretch.
                const glm::vec3 off = target.centre - (old + d * std::clamp(t, 0.0f, length));
                if (glm::dot(off, off) > kSphereSq) continue;
                const float q = glm::dot(v, v) - t * t;
                float entry = q < 0.0f ? 0.0f : t - std::sqrt(std::max(0.0f, kSphereSq - q));
                if (entry < 0.0f) entry = 0.0f;
                if (entry > length) continue;
                if (!hit || entry < *hit) hit = entry;
            }
        }
        // The nearer of wall and player decides, and a tie goes to the wall. With a length of 120
        // and a fraction of 0.5 the wall is at 60, so a player entered at 80.8 stands behind it.
        if (fraction < 1.0f && (!hit || length <= 0.001f || !(*hit < fraction * length))) {
            p.position = old + s * fraction;
            exploded.push_back(i);
        } else if (hit) {
            p.position = next;
            exploded.push_back(i);
        } else {
            p.position = next;
        }
    }
    std::vector<ServerProjectile> blasts;
    blasts.reserve(exploded.size());
    // Copies are taken first because the removal below overwrites these places.
    for (std::size_t i : exploded) blasts.push_back(projectiles[i]);
    // Each gap is filled with the last element, so indices must go from high to low. With four
    // projectiles and 1 and 3 exploded, 3 is popped, then 2 moves into 1; starting with 1 would
    // move 3 there and leave index 3 out of range.
    for (auto it = exploded.rbegin(); it != exploded.rend(); ++it) {
        projectiles[*it] = projectiles.back();
        projectiles.pop_back();
    }
    for (const ServerProjectile& blast : blasts) explode(blast);
}

void ServerState::explode(const ServerProjectile& blast) {
    const Splash splash = splash_of(blast.kind);
    queue_event(
        net::server_event::Explosion{{blast.position.x, blast.position.y, blast.position.z}, splash.event});
    std::vector<std::uint8_t> victims;
    for (const auto& [key, client] : clients) {
        if (client.health <= 0 || client.spectator) continue;
        if (glm::distance(blast.position, centre_of(client)) <= splash.radius) victims.push_back(client.slot);
    }
    // Victims are looked up again by slot, so no pointer into the table is held across
    // apply_damage.
    for (const std::uint8_t slot : victims) {
        ServerClient* victim = find_slot(slot);
        if (victim == nullptr) continue;
        const glm::vec3 away = centre_of(*victim) - blast.position;
        const float d = glm::length(away);
        const float damage = splash_damage(blast.kind, d);
        if (damage <= 0.0f) continue;
        if (victim->health > 0) {
            // A rocket bursting level with the origin and 32 units aside is 40 from the centre:
            // damage 80, strength 400, a push of 320 sideways and 240 up. The owner gets double.
            float strength = std::min(damage, kKnockbackCap) * kKnockbackScale;
            if (slot == blast.owner) strength *= 2.0f;
            // At the very centre there is no direction, so the push goes straight up.
            const glm::vec3 direction = d <= 0.001f ? glm::vec3(0.0f, 0.0f, 1.0f) : away / d;
            victim->move_state.velocity += direction * strength;
            if (direction.z > kLiftOff) victim->move_state.on_ground = 0;
        }
        // Comes after the push, so a player killed by this blast has already received its
        // velocity.
        apply_damage(slot, blast.owner, static_cast<std::int32_t>(damage), splash.weapon);
    }
}

// Keeps the gravity-then-move order of fly_projectiles, so paths bend alike with and without a
// world.
void ServerState::free_flight(float dt) {
    const auto now = clock_();
    for (ServerProjectile& p : projectiles) {
        if (p.gravity != 0.0f) p.velocity.z -= p.gravity * dt;
        p.position += p.velocity * dt;
    }
    // Without a world nothing explodes: a projectile just ends at its expiry.
    std::erase_if(projectiles, [now](const ServerProjectile& p) { return now >= p.expiry; });
}

}  // namespace kr::engine
