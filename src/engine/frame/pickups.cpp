// Phase 12 of the frame: pickups come back and are taken by touch, with their messages, flashes
// and sounds; the dead player respawns; powerups warn and end; Regeneration heals; terrain levels
// flash with lightning; the match ends; the heart beats at low health; the last minute and
// seconds are announced. What a server or a demo decides (the pickups, the respawn, the healing
// and the match end) is left to it.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "common/log.hpp"
#include "common/numeric.hpp"
#include "common/text.hpp"
#include "engine/app/app.hpp"
#include "engine/app/item_display.hpp"
#include "engine/match/rules.hpp"
#include "game/rng.hpp"

namespace kr::engine {

namespace {

using game::PickupKind;

constexpr std::string_view kTarget = "kr::app";

// A pickup is touched within this height and horizontal distance of the player's origin.
constexpr float kTouchHeight = 72.0f;
constexpr float kTouchRadius = 36.0f;

constexpr glm::vec4 kRespawnFlash{0.4f, 0.9f, 1.0f, 1.0f};
constexpr glm::vec4 kNewWeaponColour{1.0f, 0.85f, 0.25f, 1.0f};
constexpr glm::vec4 kHoldableFlash{1.0f, 0.85f, 0.3f, 1.0f};
constexpr glm::vec4 kHoldableColour{1.0f, 1.0f, 1.0f, 1.0f};

constexpr float kRegenPerSecond = 15.0f;
constexpr glm::vec4 kSparkleColour{0.4f, 1.0f, 0.45f, 0.85f};

constexpr float kPowerupWarning = 3.0f;

constexpr float kLightningFlash = 0.12f;
constexpr float kLightningSpread = 800.0f;
constexpr float kLightningHeight = 1800.0f;
constexpr float kLightningShake = 0.0035f;
constexpr float kLightningShakeTime = 0.25f;

constexpr float kTimeLimit = 300.0f;
constexpr std::int32_t kHeartbeatHealth = 40;

struct TimeWarning {
    std::int32_t seconds_left;
    std::uint32_t bit;
    std::string_view text;
    glm::vec4 colour;
};
constexpr TimeWarning kMinuteWarning{60, 0, "1 MINUTE REMAINING", {1.0f, 0.95f, 0.3f, 1.0f}};
constexpr TimeWarning kHalfMinuteWarning{30, 1, "30 SECONDS", {1.0f, 0.6f, 0.15f, 1.0f}};
constexpr glm::vec4 kCountdownColour{1.0f, 0.25f, 0.2f, 1.0f};

// One pickup taken this frame.
struct PickupEvent {
    PickupKind kind = PickupKind::None;
    std::uint8_t sub_kind = 0;  // for ammunition the slot that was filled
    bool new_weapon = false;
    bool replaced_holdable = false;
    glm::vec3 position{0.0f};
    std::int32_t value = 0;  // the new health, armour or ammunition
    float expiry = 0.0f;     // the powerup's new expiry
    std::int32_t old_health = 0;
};

// have + amount, at most cap; the sum in 64 bits so that no amount wraps around.
std::int32_t add_up_to(std::int32_t have, std::int32_t amount, std::int32_t cap) {
    const std::int64_t sum = std::int64_t{have} + amount;
    return common::saturating_int_cast<std::int32_t>(std::min<std::int64_t>(cap, sum));
}

// The rules of one pickup the player touches; none when it stays on the floor (already full, or
// a sub-kind outside its list).
std::optional<PickupEvent> take(App& app, const game::MapPickup& pickup, float now) {
    PickupEvent event{pickup.kind, pickup.sub_kind,   false, false, pickup.position, 0,
                      0.0f,        app.health.current};
    switch (pickup.kind) {
        case PickupKind::Health: {
            if (app.health.current >= pickup.cap) return std::nullopt;
            app.health.max = std::max(app.health.max, pickup.cap);
            app.health.current = add_up_to(app.health.current, pickup.amount, pickup.cap);
            event.value = app.health.current;
            return event;
        }
        case PickupKind::Armor: {
            if (app.armor >= kArmorCap) return std::nullopt;
            app.armor = add_up_to(app.armor, pickup.amount, kArmorCap);
            event.value = app.armor;
            return event;
        }
        case PickupKind::Weapon: {
            const auto weapon = game::weapon_from_value(pickup.sub_kind);
            if (!weapon) return std::nullopt;
            const std::int32_t cap = ammo_cap(*weapon);
            std::int32_t& ammo = app.ammo[game::value_of(*weapon) + 1u];
            const bool owned = app.owns_weapon(*weapon);
            if (owned && ammo >= cap) return std::nullopt;
            event.new_weapon = !owned;
            app.owned_weapons |= App::weapon_bit(*weapon);
            ammo = add_up_to(ammo, pickup.amount, cap);
            event.value = ammo;
            return event;
        }
        case PickupKind::Ammo: {
            const std::uint8_t s = pickup.sub_kind;
            const std::int32_t cap = s >= 1 && s <= game::kWeaponCount ? kAmmoCaps[s - 1u] : kOtherAmmoCap;
            const std::size_t slot = std::min<std::size_t>(s, app.ammo.size() - 1);
            std::int32_t& ammo = app.ammo[slot];
            if (ammo >= cap) return std::nullopt;
            ammo = add_up_to(ammo, pickup.amount, cap);
            event.sub_kind = static_cast<std::uint8_t>(slot);
            event.value = ammo;
            return event;
        }
        case PickupKind::Powerup: {
            const auto powerup = game::powerup_from_value(pickup.sub_kind);
            if (!powerup) return std::nullopt;
            // A running powerup is extended from its own end.
            std::optional<float>& expiry = app.powerups[game::value_of(*powerup)];
            expiry = (expiry ? std::fmax(now, *expiry) : now) + pickup.powerup_seconds();
            event.expiry = *expiry;
            return event;
        }
        case PickupKind::Holdable: {
            const auto holdable = game::holdable_from_value(pickup.sub_kind);
            if (!holdable) return std::nullopt;
            event.replaced_holdable = app.holdable.has_value();
            app.holdable = *holdable;
            return event;
        }
        case PickupKind::None:
            break;
    }
    return std::nullopt;
}

void push_pickup_message(App& app, std::string text, glm::vec4 colour) {
    app.pickup_messages.push_back(
        {std::move(text), colour, app.game_time + kPickupMessageLife, kPickupMessageLife});
    auto& messages = app.pickup_messages;
    if (messages.size() > kPickupMessageCount)
        messages.erase(messages.begin(), messages.end() - kPickupMessageCount);
}

// The first of two sound slots that is loaded.
const std::optional<sound::SoundHandle>& either(const std::optional<sound::SoundHandle>& first,
                                                const std::optional<sound::SoundHandle>& second) {
    return first ? first : second;
}

// The log line, message, flash and sound of one taken pickup. The health and armour sounds of the
// sound set are never loaded, so the pain sound stands in for them.
void announce(App& app, const PickupEvent& event) {
    const float now = app.game_time;
    const std::optional<sound::SoundHandle>& item_sound = either(app.sfx_weapon_pickup, app.sfx_pain50);
    switch (event.kind) {
        case PickupKind::Health:
            KR_INFO(kTarget, "pickup health: {} → {}", event.old_health, event.value);
            app.play_sound(app.sfx_pain50, event.position, 3);
            break;
        case PickupKind::Armor:
            KR_INFO(kTarget, "pickup armor → {}", event.value);
            app.play_sound(app.sfx_pain50, event.position, 3);
            break;
        case PickupKind::Weapon: {
            const auto weapon = static_cast<game::Weapon>(event.sub_kind);
            if (event.new_weapon) {
                const std::string_view name = game::weapon_short_name(weapon);
                KR_INFO(kTarget, "pickup weapon: {} (ammo={})", name, event.value);
                app.select_weapon(weapon);
                push_pickup_message(app, fmt::format("YOU GOT THE {}", common::unicode_upper(name)),
                                    kNewWeaponColour);
            } else {
                KR_INFO(kTarget, "pickup weapon (déjà possédé) +ammo → {}", event.value);
            }
            app.play_sound(item_sound, event.position, 3);
            break;
        }
        case PickupKind::Ammo:
            KR_INFO(kTarget, "pickup ammo slot {} → {}", event.sub_kind, event.value);
            app.play_sound(either(app.sfx_ammo_pickup, app.sfx_pain50), event.position, 3);
            break;
        case PickupKind::Powerup: {
            const auto powerup = static_cast<game::Powerup>(event.sub_kind);
            const PowerupLook& look = powerup_look(powerup);
            KR_INFO(kTarget, "pickup powerup: {} (expire dans {:.1f}s, @ t={:.1f})", powerup,
                    std::fmax(event.expiry - now, 0.0f), event.expiry);
            app.flash_effect(event.position, look.flash);
            push_pickup_message(app, fmt::format("YOU GOT {}", look.name), look.message);
            app.play_sound(item_sound, event.position, 3);
            break;
        }
        case PickupKind::Holdable: {
            const auto holdable = static_cast<game::Holdable>(event.sub_kind);
            if (event.replaced_holdable) {
                KR_INFO(kTarget, "pickup holdable: {} (remplace l'ancien)", holdable);
            } else {
                KR_INFO(kTarget, "pickup holdable: {}", holdable);
            }
            app.flash_effect(event.position, kHoldableFlash);
            push_pickup_message(app, fmt::format("HOLDING {}", holdable_name(holdable)), kHoldableColour);
            app.play_sound(item_sound, event.position, 2);
            break;
        }
        case PickupKind::None:
            break;
    }
}

void respawn_pickups(App& app, float now) {
    for (auto& pickup : app.pickups) {
        if (pickup.present() || *pickup.respawn_at > now) continue;
        pickup.respawn_at.reset();
        app.flash_effect(pickup.position, kRespawnFlash);
    }
}

bool touches(glm::vec3 player, glm::vec3 item) {
    // The height first: most items of a level are on another floor.
    if (!(std::fabs(item.z - player.z) <= kTouchHeight)) return false;
    const float dx = item.x - player.x;
    const float dy = item.y - player.y;
    return dx * dx + dy * dy <= kTouchRadius * kTouchRadius;
}

// Each touched item in list order, announced as it is taken: the effects of one item never
// change what the next one gives, so this is the taking order of the whole frame.
void collect_pickups(App& app, float now) {
    const glm::vec3 origin = app.player_move.origin;
    for (auto& pickup : app.pickups) {
        if (!pickup.present() || !touches(origin, pickup.position)) continue;
        const auto event = take(app, pickup, now);
        if (!event) continue;
        pickup.respawn_at = now + pickup.respawn_delay;
        announce(app, *event);
    }
}

void end_powerups(App& app, float now) {
    for (std::size_t p = 0; p < game::kPowerupCount; ++p) {
        std::optional<float>& expiry = app.powerups[p];
        if (!expiry || *expiry > now) continue;
        expiry.reset();
        app.powerup_warned[p] = false;
        KR_INFO(kTarget, "{}: expiré", common::ascii_lower(kPowerupLooks[p].name));
        app.play_sound(app.sfx_powerup_end, app.player_move.origin, 4);
    }
}

// Once per activation: an extension after the warning waits for the powerup's end.
void warn_powerups(App& app, float now) {
    if (!app.sound_ready() || !app.sfx_powerup_warn) return;
    for (std::size_t p = 0; p < game::kPowerupCount; ++p) {
        const std::optional<float>& expiry = app.powerups[p];
        if (app.powerup_warned[p] || !expiry) continue;
        const float left = *expiry - now;
        if (!(left > 0.0f && left <= kPowerupWarning)) continue;
        app.powerup_warned[p] = true;
        app.play_sound(app.sfx_powerup_warn, app.player_move.origin, 4);
    }
}

void regen_sparkles(App& app, float now) {
    const glm::vec3 origin = app.player_move.origin;
    for (int k = 0; k < 2; ++k) {
        const auto u = game::GameRng::next_n<5>();
        const float u6 = game::GameRng::next();
        const float a = 0.6f * game::centred(u[0]) + (k == 0 ? 0.0f : std::numbers::pi_v<float>);
        const float r = 6.0f * game::centred_magnitude(u[1]) + 14.0f;
        const glm::vec3 at{origin.x + r * std::cos(a), origin.y + r * std::sin(a), origin.z + 6.0f};
        const glm::vec3 velocity{8.0f * game::centred(u[2]), 8.0f * game::centred(u[3]),
                                 45.0f + 25.0f * game::centred_magnitude(u[4])};
        const float life = 0.55f * (0.4f * game::centred_magnitude(u6) + 0.8f);
        app.push_particle(Particle{kSparkleColour, at, velocity, now + life, life});
    }
}

// 15 points a second through an accumulator, never above the maximum; what the maximum cuts
// off is spent all the same.
void regenerate(App& app, float dt, float now) {
    if (!app.powerup_active(game::Powerup::Regeneration) || app.health.is_dead()) {
        app.regen_accumulator = 0.0f;
        return;
    }
    app.regen_accumulator += dt * kRegenPerSecond;
    if (!(app.regen_accumulator >= 1.0f)) return;
    const auto n = common::saturating_cast<std::int32_t>(std::floor(app.regen_accumulator));
    if (app.health.current < app.health.max && n >= 1) {
        app.health.current += std::min(app.health.max - app.health.current, n);
        regen_sparkles(app, now);
    }
    app.regen_accumulator -= static_cast<float>(n);
}

// The first strike is only scheduled: a new level starts with the next one not finite.
void lightning(App& app, float now) {
    const float next = app.next_lightning_at;
    if (std::isfinite(next) && now < next) return;
    if (std::isfinite(next)) {
        app.screen_flash_until = now + kLightningFlash;
        if (app.renderer) {
            const auto [u1, u2] = game::GameRng::next_n<2>();
            const glm::vec3 origin = app.player_move.origin;
            app.push_light({{origin.x + kLightningSpread * game::centred(u1),
                             origin.y + kLightningSpread * game::centred(u2), origin.z + kLightningHeight},
                            3500.0f,
                            {0.85f, 0.92f, 1.0f},
                            3.5f,
                            now,
                            kLightningFlash});
        }
        app.shake = std::fmax(app.shake, kLightningShake);
        app.shake_until = std::fmax(app.shake_until, now + kLightningShakeTime);
    }
    app.next_lightning_at = now + 12.0f + 23.0f * game::centred_magnitude(game::GameRng::next());
}

// The last one standing, when the battle royale has bots (br_bots); the winner shows in its
// debug form.
void end_terrain_match(App& app) {
    const auto br_bots = app.cvars->get_int("br_bots");
    if (!br_bots || *br_bots == 0) return;
    std::size_t alive = 0;
    const game::ArenaBot* survivor = nullptr;
    for (const auto& bot : app.bots) {
        if (!bot.alive()) continue;
        ++alive;
        survivor = &bot;
    }
    const bool player_alive = !app.health.is_dead();
    if (!player_alive && alive == 0) {
        app.match_result = killer::World{};
        KR_INFO(kTarget, "BR match over — egalité (ring)");
    } else if (!player_alive && alive == 1) {
        app.match_result = killer::Bot{survivor->state.name};
        KR_INFO(kTarget, "BR match over — winner = Some(Bot({:?}))", survivor->state.name);
    } else if (player_alive && alive == 0) {
        app.match_result = killer::Player{};
        KR_INFO(kTarget, "BR match over — winner = Some(Player)");
    }
}

// The frag limit, the player first; then the time limit, where a tie goes to the player.
void end_arena_match(App& app, float now) {
    if (app.frags >= kFragLimit) {
        app.match_result = killer::Player{};
        KR_INFO(kTarget, "match over — le joueur gagne ({} frags)", app.frags);
        return;
    }
    for (const auto& bot : app.bots) {
        if (bot.frags < kFragLimit) continue;
        app.match_result = killer::Bot{bot.state.name};
        KR_INFO(kTarget, "match over — bot '{}' gagne ({} frags)", bot.state.name, bot.frags);
        return;
    }
    if (!(now - app.match_clock_origin >= kTimeLimit)) return;
    const game::ArenaBot* leader = nullptr;
    for (const auto& bot : app.bots) {
        if (bot.frags > (leader ? leader->frags : app.frags)) leader = &bot;
    }
    if (leader) {
        app.match_result = killer::Bot{leader->state.name};
        KR_INFO(kTarget, "match over — time up — bot '{}' gagne ({} frags)", leader->state.name,
                leader->frags);
    } else {
        app.match_result = killer::Player{};
        KR_INFO(kTarget, "match over — time up — le joueur gagne ({} frags)", app.frags);
    }
}

// 0.4 s between beats near death, 1 s at 40.
float heartbeat_interval(std::int32_t health) {
    const float share = std::fmin(static_cast<float>(health) / static_cast<float>(kHeartbeatHealth), 1.0f);
    return 1.0f - 0.6f * (1.0f - share);
}

void heartbeat(App& app, float now) {
    if (app.health.current >= kHeartbeatHealth) {
        app.next_heartbeat_at = 0.0f;
        return;
    }
    if (app.next_heartbeat_at == 0.0f) {
        app.next_heartbeat_at = now + 0.4f;
    } else if (app.next_heartbeat_at <= now) {
        app.play_sound(app.sfx_hit, app.player_move.origin, 1);
        app.next_heartbeat_at = now + heartbeat_interval(app.health.current);
    }
}

void warn_time(App& app, std::uint32_t bit, std::string text, glm::vec4 colour) {
    app.time_warnings |= 1u << bit;
    KR_INFO(kTarget, "time warning: {}", text);
    push_pickup_message(app, std::move(text), colour);
    app.play_sound(app.sfx_powerup_end, app.player_move.origin, 5);
}

// 60 and 30 seconds, then 10 down to 1, each once per match. A frame that skips a second
// skips its warning.
void announce_time_left(App& app, float now) {
    const float elapsed = now - app.match_clock_origin;
    if (!(elapsed >= 0.0f)) return;
    const auto t = common::saturating_cast<std::int32_t>(std::ceil(std::fmax(kTimeLimit - elapsed, 0.0f)));
    const auto clear = [&](std::uint32_t bit) { return (app.time_warnings & (1u << bit)) == 0; };
    for (const TimeWarning& w : {kMinuteWarning, kHalfMinuteWarning}) {
        if (t == w.seconds_left && clear(w.bit)) warn_time(app, w.bit, std::string(w.text), w.colour);
    }
    if (t >= 1 && t <= 10) {
        const auto bit = static_cast<std::uint32_t>(12 - t);
        if (clear(bit)) warn_time(app, bit, std::to_string(t), kCountdownColour);
    }
}

}  // namespace

void App::pickups_phase(float dt) {
    const float now = game_time;
    // A server or a demo sends the pickups, the respawn, the healing and the match end.
    const bool local_rules = !remote_authority();
    if (local_rules && !match_result) {
        respawn_pickups(*this, now);
        if (!health.is_dead()) collect_pickups(*this, now);
        if (respawn_at && now >= *respawn_at) respawn_player();
    }
    end_powerups(*this, now);
    warn_powerups(*this, now);
    if (local_rules) regenerate(*this, dt, now);
    if (terrain && !match_result) lightning(*this, now);
    if (local_rules && !match_result) {
        if (terrain) {
            end_terrain_match(*this);
        } else {
            end_arena_match(*this, now);
        }
    }
    const bool counting = !match_result && now >= match_start;
    if (counting && !health.is_dead()) heartbeat(*this, now);
    if (counting) announce_time_left(*this, now);
    // The scene and the HUD read which powerups are in effect through powerup_active.
}

}  // namespace kr::engine
