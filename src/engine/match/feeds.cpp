// The kill and chat feeds and the damage numbers the HUD draws, first blood, the player's taunt, the
// quick-chat keys and the chatter of the App's bots. Every random choice is a GameRng draw.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/match/rules.hpp"
#include "game/rng.hpp"

namespace kr::engine {

namespace {

constexpr glm::vec4 kFirstBloodColour{1.0f, 0.2f, 0.2f, 1.0f};
// Shared by the first blood sound and the taunts.
constexpr std::uint8_t kAnnouncePriority = 5;

// Lists run from oldest to newest, so trimming cuts at the front: 7 entries with a count of 6 lose
// the first one. A list within the count is left alone.
template <typename T>
void keep_newest(std::vector<T>& list, std::size_t count) {
    if (list.size() > count) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(count));
}

// Full lists drop their oldest entry first.
template <typename T>
void push_bounded(std::vector<T>& list, T entry, std::size_t count) {
    // Makes room before adding, so the list never exceeds count: with 64 of 64 entries, 63 stay
    // and the new one fills the last place. The count must be at least 1, as count - 1 would wrap
    // at zero.
    if (list.size() >= count) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(count - 1));
    list.push_back(std::move(entry));
}

}  // namespace

// The feed knows bots by name while bot_chat wants an index. The first bot of that name wins.
std::optional<std::size_t> App::bot_named(std::string_view name) const {
    for (std::size_t i = 0; i < bots.size(); ++i) {
        if (bots[i].state.name == name) return i;
    }
    return std::nullopt;
}

void App::push_kill_feed(Killer killer, Killer victim, std::string cause) {
    if (std::holds_alternative<killer::Player>(victim)) {
        // The cause is copied here because the feed entry below moves it away.
        death_killer = killer;
        death_cause = cause;
    }
    kill_feed.push_back(KillFeedEntry{killer, victim, std::move(cause), game_time + kKillFeedLife});
    keep_newest(kill_feed, kKillFeedSize);

    if (!first_blood) {
        // No name means the kill does not qualify, and the flag stays unset so that a later kill
        // can still claim first blood.
        if (const auto name = first_blood_name(killer, victim)) {
            first_blood = true;
            KR_INFO("kr::app", "first blood → {}", *name);
            push_banner(fmt::format("FIRST BLOOD: {} draws first!", *name), kFirstBloodColour);
            play_sound(sfx_excellent, player_move.origin, kAnnouncePriority);
        }
    }

    // The killer speaks first. If it does, its line starts the chat cooldown and the victim stays
    // silent for this kill.
    if (const auto* bot = std::get_if<killer::Bot>(&killer)) {
        if (const auto i = bot_named(bot->name)) bot_chat(*i, 0);
    }
    if (const auto* bot = std::get_if<killer::Bot>(&victim)) {
        if (const auto i = bot_named(bot->name)) bot_chat(*i, 1);
    }
}

void App::push_damage_number(glm::vec3 position, std::int32_t amount) {
    // Damage the local player took: self-hit, an amount (kind 0).
    push_bounded(damage_numbers,
                 DamageNumber{position, amount, game_time + kDamageNumberLife, kDamageNumberLife, 1, 0},
                 kDamageNumberCount);
}

void App::push_dealt_damage_number(glm::vec3 position, std::int32_t amount) {
    const float now = game_time;
    // Same list as the damage taken, but with the self-hit flag at 0.
    push_bounded(damage_numbers,
                 DamageNumber{position, amount, now + kDamageNumberLife, kDamageNumberLife, 0, 0},
                 kDamageNumberCount);
    // Hits within a number's life of each other add up.
    damage_combo =
        now - damage_combo_time <= kDamageNumberLife
            ? static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{damage_combo} + amount, 0,
                                                                 std::numeric_limits<std::int32_t>::max()))
            : amount;
    // Each hit moves the window on, so a chain may outlast a single number's life. The sum above
    // is formed in 64 bits and clamped, so it cannot overflow.
    damage_combo_time = now;
}

void App::push_kill_marker(glm::vec3 bot_position) {
    // The marker shares the damage numbers' list and limit. It is told apart by kind 1, carries
    // amount 0 and sits 36 units above the bot's origin.
    push_bounded(damage_numbers,
                 DamageNumber{bot_position + glm::vec3(0.0f, 0.0f, 36.0f), 0, game_time + kKillMarkerLife,
                              kKillMarkerLife, 0, 1},
                 kDamageNumberCount);
}

void App::push_medal(std::uint8_t kind) {
    push_bounded(medals, Medal{game_time + kMedalLife, game_time, kind}, kMedalCount);
}

void App::push_chat(std::string name, std::string text) {
    push_chat(std::move(name), std::move(text), kChatLife);
}

void App::push_chat(std::string name, std::string text, float life) {
    chat_feed.push_back(ChatLine{std::move(name), std::move(text), game_time + life, life});
    // Trimming goes by arrival and not by expiry, so newer lines can push out one with a long
    // life.
    keep_newest(chat_feed, kChatFeedSize);
}

void App::play_taunt_sound(glm::vec3 at) {
    // Returns before the draw, so a run without sound takes fewer draws from the generator than
    // one with it.
    if (!sound_ready() || sfx_taunts.empty()) return;
    const auto pick = game::pick_index(sfx_taunts.size(), game::GameRng::next());
    play_sound(sfx_taunts[pick], at, kAnnouncePriority);
}

void App::bot_chat(std::size_t bot_index, std::uint8_t event) {
    const float now = game_time;
    if (now < chat_cooldown) return;
    // Drawn before the table and the index are checked, so an unknown event or a bad index still
    // uses up one draw.
    const float u = game::GameRng::next();
    const auto table = chatter_table(event);
    if (!table || game::centred_magnitude(u) > table->chance || bot_index >= bots.size()) return;

    const auto line = table->lines[game::pick_index(table->lines.size(), game::GameRng::next())];
    push_chat(bots[bot_index].state.name, std::string(line));
    chat_cooldown = now + kChatCooldown;

    // Only event 0, the bot's own kill, adds a gesture and a voice to the line.
    if (event == 0) {
        bots[bot_index].gesture_start = now;
        play_taunt_sound(bots[bot_index].move.origin);
    }
}

void App::taunt() {
    const float now = game_time;
    // Dead or cooling down, the player says nothing and no draw is taken.
    if (health.current <= 0 || now < taunt_cooldown) return;

    const auto lines = taunt_lines();
    push_chat("YOU", std::string(lines[game::pick_index(lines.size(), game::GameRng::next())]));

    const glm::vec3 eye = player_move.origin + glm::vec3(0.0f, 0.0f, 40.0f);
    if (sound_ready()) {
        if (!sfx_taunts.empty()) {
            play_taunt_sound(eye);
        } else {
            play_sound(sfx_kill_confirm, eye, kAnnouncePriority);
        }
    }
    taunt_cooldown = now + kTauntCooldown;

    const float u = game::GameRng::next();
    // The reply draw is taken even during the chat cooldown. That cooldown holds back only the
    // bots' reply, not the player's line above.
    if (game::centred_magnitude(u) > kTauntReplyChance || now < chat_cooldown) return;
    std::vector<std::size_t> alive;
    for (std::size_t i = 0; i < bots.size(); ++i) {
        if (bots[i].health.current > 0) alive.push_back(i);
    }
    if (alive.empty()) return;
    // The draw picks a place in alive, which holds indices into bots; dead bots are thus never
    // chosen.
    const auto replier = alive[game::pick_index(alive.size(), game::GameRng::next())];
    const auto replies = taunt_replies();
    const auto reply = replies[game::pick_index(replies.size(), game::GameRng::next())];
    push_chat(bots[replier].state.name, std::string(reply));
    // Shared with bot_chat, so ordinary chatter pauses after a reply as well.
    chat_cooldown = now + kChatCooldown;
    play_taunt_sound(bots[replier].move.origin);
}

void App::quick_chat(std::uint8_t key) {
    if (quick_chat_open) {
        // An open box takes the key whether or not it has an entry, so the key never also switches
        // weapons.
        quick_chat_open = false;
        if (const auto entry = quick_chat_entry(key)) {
            command_queue->push(app_command::Say{std::string(entry->line)});
        }
        return;
    }
    // Key 1 stands for weapon value 0. Key 0 is refused here, since 0 - 1 would turn into 255 in
    // the cast.
    if (key < 1) return;
    if (const auto w = game::weapon_from_value(static_cast<std::uint8_t>(key - 1))) select_weapon(*w);
}

}  // namespace kr::engine
