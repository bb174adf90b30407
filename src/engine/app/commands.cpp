/*
 * Turns console lines into AppCommand values on a shared queue. register_app_commands pairs the
 * name table with the handler table by index and registers one closure per pair; on dispatch the
 * closure hands the tokens, with the command word at index 0, to its handler, which checks them
 * and pushes at most one request. `music list` differs, as it searches and logs at once. Missing
 * required arguments stop a handler, while an unreadable bot skill, scale, offset or angle falls
 * back to "not given" or a neutral value. Surplus tokens are ignored, except by `say` and `music
 * play`, which join them.
 */
#include "engine/app/commands.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/app/music_search.hpp"

namespace kr::engine {
namespace {

constexpr const char* kTarget = "kr::app";

using common::CommandTokens;

// Compares bytes with '0' to '9', so the locale plays no part. Empty text counts as no number,
// which is what refuses a lone `+` once its sign is stripped.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Decimal digits only, at most `max`.
std::optional<std::uint64_t> parse_digits(std::string_view digits, std::uint64_t max) {
    if (!all_digits(digits)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports a value beyond 64 bits through ec, and the last test applies the caller's
    // narrower range. With max 255, `300` parses and is then refused, while a run of twenty nines
    // already fails in from_chars.
    if (ec != std::errc{} || end != digits.data() + digits.size() || value > max) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view token, std::uint64_t max) {
    // At most one sign is stripped: `+7` becomes `7`, while `++1` becomes `+1` and fails the digit
    // check. A `-` stays in place, so even `-0` is refused.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    return parse_digits(token, max);
}

// Editor values that are not finite would reach a prop's transform and the edits file, so
// they count as unreadable.
std::optional<float> finite_f32(std::string_view token) {
    const std::optional<float> value = parse_command_f32(token);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// What a handler needs besides its tokens. The queue must be non-null, since push dereferences it
// directly; push can be const because it changes the queue behind the pointer, not the context.
struct CommandContext {
    std::shared_ptr<CommandQueue> queue;
    EnvGetter env;

    void push(AppCommand command) const { queue->push(std::move(command)); }
};

using Handler = void (*)(const CommandContext&, const CommandTokens&);

// The generator is drawn on only when no name is given, so named bots do not shift the sequence.
// An unreadable skill is stored as nullopt, the same as a missing one: `addbot Bob 1.5` still
// queues Bob.
void addbot(const CommandContext& ctx, const CommandTokens& tokens) {
    app_command::AddBot bot;
    if (tokens.size() < 2) {
        bot.name = "bot" + std::to_string(next_bot_name_number());
    } else {
        bot.name = tokens[1];
        if (tokens.size() >= 3) bot.skill = parse_command_i32(tokens[2]);
    }
    ctx.push(std::move(bot));
}

void music(const CommandContext& ctx, const CommandTokens& tokens) {
    if (tokens.size() < 2) {
        KR_INFO(kTarget, "music: usage `music play <path>` | `music stop` | `music list`");
        return;
    }
    // Subcommands are matched exactly, so `music PLAY x` ends in the unknown-subcommand branch.
    const std::string& sub = tokens[1];
    if (sub == "play") {
        if (tokens.size() < 3) {
            KR_INFO(kTarget, "music: usage `music play <path>`");
            return;
        }
        // Joining from token 2 lets a path with blanks be typed without quotes: `music play My
        // Song.ogg` queues `My Song.ogg`. Runs of several blanks survive only inside quotes.
        ctx.push(app_command::MusicPlay{common::join_tokens(tokens, 2)});
    } else if (sub == "stop") {
        ctx.push(app_command::MusicStop{});
    } else if (sub == "list") {
        // Runs during dispatch and queues nothing. This is the one use of ctx.env among the
        // handlers.
        for (const auto& track : find_music_tracks({}, ctx.env))
            KR_INFO(kTarget, "music: {}", track.string());
    } else {
        KR_INFO(kTarget, "music: sous-commande inconnue `{}`", sub);
    }
}

void mapdl(const CommandContext& ctx, const CommandTokens& tokens) {
    if (tokens.size() < 2) {
        KR_INFO(kTarget, "mapdl: usage `mapdl list` | `mapdl get <id>` | `mapdl status`");
        return;
    }
    const std::string& sub = tokens[1];
    if (sub == "list") {
        ctx.push(app_command::MapDlList{});
    } else if (sub == "status") {
        ctx.push(app_command::MapDlStatus{});
    } else if (sub == "get") {
        if (tokens.size() < 3) {
            KR_INFO(kTarget, "mapdl: usage `mapdl get <id>` (utilise `mapdl list`)");
            return;
        }
        // The id is one token, unlike a music path: `mapdl get arena7 more` queues `arena7`.
        ctx.push(app_command::MapDlGet{tokens[2]});
    } else {
        KR_INFO(kTarget, "mapdl: sous-commande inconnue `{}`", sub);
    }
}

void ed_load_glb(const CommandContext& ctx, const CommandTokens& tokens) {
    if (tokens.size() < 3) {
        KR_INFO(kTarget, "ed_load_glb: usage `ed_load_glb <prop_name> <chemin.glb>`");
        return;
    }
    // Name and path are single tokens, so a path with blanks has to be quoted.
    ctx.push(app_command::EdLoadGlb{tokens[1], tokens[2]});
}

void ed_spawn(const CommandContext& ctx, const CommandTokens& tokens) {
    if (tokens.size() < 2) {
        KR_INFO(kTarget, "ed_spawn: usage `ed_spawn <prop_name> [scale]`");
        return;
    }
    std::optional<float> scale;
    // An unreadable or infinite scale becomes nullopt, so `ed_spawn rock big` queues the same
    // request as `ed_spawn rock`.
    if (tokens.size() >= 3) scale = finite_f32(tokens[2]);
    ctx.push(app_command::EdSpawn{tokens[1], scale});
}

void ed_select(const CommandContext& ctx, const CommandTokens& tokens) {
    if (tokens.size() < 2) {
        KR_INFO(kTarget, "ed_select: usage `ed_select <index>`");
        return;
    }
    // Unlike the offsets and factors below, a bad index is refused with a log line instead of
    // replaced, since any substitute would select some other prop. Whether the index exists is not
    // checked here.
    const auto index = parse_command_usize(tokens[1]);
    if (!index) {
        KR_INFO(kTarget, "ed_select: index invalide '{}'", tokens[1]);
        return;
    }
    ctx.push(app_command::EdSelect{*index});
}

void ed_move(const CommandContext& ctx, const CommandTokens& tokens) {
    if (tokens.size() < 4) {
        KR_INFO(kTarget, "ed_move: usage `ed_move <dx> <dy> <dz>` (unités monde)");
        return;
    }
    // Each axis falls back to 0 by itself, so one bad token does not cancel the others: `ed_move
    // nan 4 -INF` queues a move of (0, 4, 0).
    ctx.push(app_command::EdMove{finite_f32(tokens[1]).value_or(0.0f), finite_f32(tokens[2]).value_or(0.0f),
                                 finite_f32(tokens[3]).value_or(0.0f)});
}

void ed_scale(const CommandContext& ctx, const CommandTokens& tokens) {
    if (tokens.size() < 2) {
        KR_INFO(kTarget, "ed_scale: usage `ed_scale <facteur>` (multiplicatif, ex: 1.1, 0.9)");
        return;
    }
    // The factor multiplies, so its neutral fallback is 1 and not 0.
    ctx.push(app_command::EdScale{finite_f32(tokens[1]).value_or(1.0f)});
}

void ed_rotate(const CommandContext& ctx, const CommandTokens& tokens) {
    if (tokens.size() < 2) {
        KR_INFO(kTarget, "ed_rotate: usage `ed_rotate <degrés>`");
        return;
    }
    ctx.push(app_command::EdRotate{finite_f32(tokens[1]).value_or(0.0f)});
}

// The edits name of ed_save and ed_load: none for the level's default; false (after its log
// line) when it is not a plain name.
bool edits_name(std::string_view command, const CommandTokens& tokens, std::optional<std::string>& name) {
    if (tokens.size() < 2) return true;
    // `ed_save ""` has two tokens and therefore reaches this check, where the empty name is
    // refused instead of being taken for the level's default.
    if (!is_plain_edits_name(tokens[1])) {
        KR_INFO(kTarget, "{}: nom invalide '{}' (un simple nom de fichier, sans dossier)", command,
                tokens[1]);
        return false;
    }
    name = tokens[1];
    return true;
}

void ed_save(const CommandContext& ctx, const CommandTokens& tokens) {
    std::optional<std::string> name;
    if (edits_name("ed_save", tokens, name)) ctx.push(app_command::EdSave{std::move(name)});
}

void ed_load(const CommandContext& ctx, const CommandTokens& tokens) {
    std::optional<std::string> name;
    if (edits_name("ed_load", tokens, name)) ctx.push(app_command::EdLoad{std::move(name)});
}

void say(const CommandContext& ctx, const CommandTokens& tokens) {
    // Only empty quoted arguments count as no text at all.
    bool any_text = false;
    for (std::size_t i = 1; i < tokens.size(); ++i) any_text = any_text || !tokens[i].empty();
    if (!any_text) return;
    // The arguments are joined with single blanks, while blanks inside a quoted argument stay:
    // `say "hi  there" you` sends `hi  there you`.
    ctx.push(app_command::Say{common::join_tokens(tokens, 1)});
}

void kick(const CommandContext& ctx, const CommandTokens& tokens) {
    if (tokens.size() < 2) {
        KR_WARN(kTarget, "kick: usage `kick <slot_id>`");
        return;
    }
    // Range checking comes before narrowing, so `kick 256` is refused and cannot wrap round to
    // slot 0.
    const auto slot = parse_command_u8(tokens[1]);
    if (!slot) {
        KR_WARN(kTarget, "kick: slot_id `{}` invalide", tokens[1]);
        return;
    }
    ctx.push(app_command::Kick{*slot});
}

// Handler for commands without arguments. The tokens stay unread, so `clearbots all` acts as
// `clearbots`.
template <class Command>
void push_plain(const CommandContext& ctx, const CommandTokens&) {
    ctx.push(Command{});
}

// The powerup is a template argument because Handler is a plain function pointer and cannot carry
// a captured value; each instantiation fits the table directly.
template <game::Powerup P>
void give_powerup(const CommandContext& ctx, const CommandTokens&) {
    ctx.push(app_command::GivePowerup{P});
}

template <game::Holdable H>
void give_holdable(const CommandContext& ctx, const CommandTokens&) {
    ctx.push(app_command::GiveHoldable{H});
}

// In the order of kAppCommandNames.
constexpr std::array<Handler, kAppCommandNames.size()> kHandlers{
    addbot,
    music,
    push_plain<app_command::ClearBots>,
    mapdl,
    push_plain<app_command::Restart>,
    push_plain<app_command::EditorToggle>,
    ed_load_glb,
    ed_spawn,
    ed_select,
    push_plain<app_command::EdPick>,
    ed_move,
    ed_scale,
    ed_rotate,
    push_plain<app_command::EdAlign>,
    push_plain<app_command::EdDelete>,
    push_plain<app_command::EdList>,
    ed_save,
    ed_load,
    say,
    kick,
    give_powerup<game::Powerup::QuadDamage>,
    give_powerup<game::Powerup::Haste>,
    give_powerup<game::Powerup::Regeneration>,
    give_powerup<game::Powerup::BattleSuit>,
    give_powerup<game::Powerup::Invisibility>,
    give_powerup<game::Powerup::Flight>,
    push_plain<app_command::UseHoldable>,
    give_holdable<game::Holdable::Medkit>,
    give_holdable<game::Holdable::Teleporter>,
};

}  // namespace

// Works from a list of allowed ASCII characters, so both slash kinds, blanks and non-ASCII bytes
// fail. Refusing a leading dot also rules out `..`, while `a.b-c` passes.
bool is_plain_edits_name(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Lets infinities and NaN through; the editor handlers filter them with finite_f32.
std::optional<float> parse_command_f32(std::string_view token) { return common::parse_f32(token); }

std::optional<std::uint8_t> parse_command_u8(std::string_view token) {
    const auto value = parse_unsigned(token, std::numeric_limits<std::uint8_t>::max());
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

// The limit is the full 64-bit range, so only the overflow report of from_chars can refuse a
// string of digits.
std::optional<std::uint64_t> parse_command_usize(std::string_view token) {
    return parse_unsigned(token, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::int32_t> parse_command_i32(std::string_view token) {
    bool negative = false;
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
        negative = token.front() == '-';
        token.remove_prefix(1);
    }
    // The magnitude of the most negative i32 is one more than the largest.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    const auto magnitude = parse_digits(token, limit);
    if (!magnitude) return std::nullopt;
    const auto value = static_cast<std::int64_t>(*magnitude);
    // Negating in 64 bits keeps the lowest value valid: `-2147483648` has magnitude 2147483648,
    // which does not fit an i32 before the sign is applied.
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::uint32_t next_bot_name_number() {
    thread_local std::uint32_t state = 0x1A2B3C4Du;
    // A linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition. Bits 16 to
    // 27 form the result, and a fresh thread yields 342, 1176, 2423.
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0xFFFu;
}

void connect_command_hooks(common::QuitHook& quit_hook, common::MapHook& map_hook,
                           std::shared_ptr<CommandQueue> queue) {
    // Each closure copies the shared pointer, so the queue lives at least as long as the hooks
    // that hold them.
    quit_hook.connect([queue]() { queue->push(app_command::Quit{}); });
    map_hook.connect([queue](const std::string& name) { queue->push(app_command::Map{name}); });
}

void register_app_commands(common::CommandRegistry& commands, std::shared_ptr<CommandQueue> queue,
                           EnvGetter env) {
    const auto ctx = std::make_shared<const CommandContext>(CommandContext{std::move(queue), std::move(env)});
    for (std::size_t i = 0; i < kAppCommandNames.size(); ++i) {
        // Name and handler meet only through their index, so both tables must change together. Too
        // many handlers fail to compile, but a missing one leaves a null pointer in the last slot.
        const Handler handler = kHandlers[i];
        commands.register_command(kAppCommandNames[i],
                                  [ctx, handler](const CommandTokens& tokens) { handler(*ctx, tokens); });
    }
}

}  // namespace kr::engine
