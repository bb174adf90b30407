/*
 * Turns a typed console line into a call: the line is cut into tokens, the first one is
 * lower-cased and looked up in a map guarded by a shared mutex, and the handler found there
 * receives the whole token list. The built-in handlers are registered at the end; they hold shared
 * pointers to the cvar registry and the engine hooks, so those live at least as long as the
 * handlers. A handler returns nothing, so bad usage shows up as a log warning while dispatch still
 * returns true.
 */
#include "common/command.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "common/text.hpp"

namespace kr::common {

namespace {

// The tests pick out console output by this exact text, so the two must change together.
constexpr const char* kConsoleTarget = "kr_common::console";

// pos must not lie past the end, or substr throws. At the last byte substr yields one character,
// which cannot equal the two slashes.
bool comment_at(std::string_view line, std::size_t pos) { return line.substr(pos, 2) == "//"; }

// Left-aligned in 24 characters; fmt would count display columns instead.
std::string pad_name(std::string_view name) {
    std::string out(name);
    // Counts characters, not bytes. A name of 24 or more gets no blanks and is not cut.
    for (std::size_t length = utf8_length(name); length < 24; ++length) out += ' ';
    return out;
}

}  // namespace

std::string join_tokens(const CommandTokens& tokens, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < tokens.size(); ++i) {
        if (i > first) out += ' ';
        out += tokens[i];
    }
    return out;
}

CommandTokens tokenize_command_line(std::string_view line) {
    CommandTokens tokens;
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t next = pos;
        const char32_t c = utf8_next(line, next);
        // Tested before white space, which includes the line feed; otherwise the skip below would
        // step over it and read tokens from the next line.
        if (c == U'\n') break;
        if (is_unicode_whitespace(c)) {
            pos = next;
            continue;
        }
        if (comment_at(line, pos)) break;
        if (c == U'"') {
            const std::size_t close = line.find('"', pos + 1);
            // When the quote is the last byte, pos + 1 equals the size, so substr gives an empty
            // token instead of throwing.
            if (close == std::string_view::npos) {
                tokens.emplace_back(line.substr(pos + 1));
                break;
            }
            tokens.emplace_back(line.substr(pos + 1, close - pos - 1));
            pos = close + 1;
            continue;
        }
        // A bare token: up to white space, a quote (which starts the next token) or "//".
        const std::size_t begin = pos;
        bool line_ends = false;
        // The first character is already known not to be a quote, white space or a comment start,
        // so the token is never empty. On a quote pos stays put and the outer loop reads it as an
        // opening quote: abc"def" gives abc, then def.
        while (pos < line.size()) {
            std::size_t after = pos;
            const char32_t d = utf8_next(line, after);
            if (d == U'"') break;
            if (is_unicode_whitespace(d)) {
                line_ends = d == U'\n';
                break;
            }
            if (comment_at(line, pos)) {
                line_ends = true;
                break;
            }
            pos = after;
        }
        tokens.emplace_back(line.substr(begin, pos - begin));
        if (line_ends) break;
    }
    return tokens;
}

void CommandRegistry::register_command(std::string_view name, CommandHandler handler) {
    // Handler and key are built before locking, which keeps the exclusive section down to the map
    // change.
    auto shared = std::make_shared<const CommandHandler>(std::move(handler));
    std::string key = unicode_lower(name);
    std::unique_lock lock(mutex_);
    commands_.insert_or_assign(std::move(key), std::move(shared));
}

bool CommandRegistry::contains(std::string_view name) const {
    const std::string key = unicode_lower(name);
    std::shared_lock lock(mutex_);
    return commands_.find(key) != commands_.end();
}

bool CommandRegistry::dispatch(std::string_view line) const {
    const CommandTokens tokens = tokenize_command_line(line);
    if (tokens.empty()) return false;
    const std::string key = unicode_lower(tokens[0]);
    std::shared_ptr<const CommandHandler> handler;
    {
        std::shared_lock lock(mutex_);
        const auto it = commands_.find(key);
        if (it == commands_.end()) return false;
        // Copying the pointer keeps the handler alive once the lock is released, even if it is
        // replaced in the map while it runs.
        handler = it->second;
    }
    (*handler)(tokens);
    return true;
}

std::vector<std::string> CommandRegistry::sorted_names() const {
    std::vector<std::string> names;
    {
        std::shared_lock lock(mutex_);
        names.reserve(commands_.size());
        for (const auto& entry : commands_) names.push_back(entry.first);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void register_builtin_commands(const std::shared_ptr<CommandRegistry>& commands,
                               const std::shared_ptr<CvarRegistry>& cvars,
                               const std::shared_ptr<QuitHook>& quit_hook,
                               const std::shared_ptr<MapHook>& map_hook) {
    // The hook is checked at each call, so the engine may connect it after registration.
    commands->register_command("quit", [quit_hook](const CommandTokens&) {
        if (!quit_hook || !quit_hook->call())
            KR_WARN(kConsoleTarget, "console: 'quit' non connecté au moteur");
    });
    commands->register_command("map", [map_hook](const CommandTokens& tokens) {
        if (tokens.size() < 2) {
            KR_WARN(kConsoleTarget, "usage: map <mapname>");
            return;
        }
        if (!map_hook || !map_hook->call(tokens[1]))
            KR_WARN(kConsoleTarget, "console: 'map' non connecté au moteur");
    });
    commands->register_command(
        "echo", [](const CommandTokens& tokens) { KR_INFO(kConsoleTarget, "{}", join_tokens(tokens, 1)); });
    // Refusals of set, seta and reset (a read-only cvar) are dropped on purpose.
    commands->register_command("set", [cvars](const CommandTokens& tokens) {
        // An empty quoted value counts as a token: set x "" has three and passes an empty string
        // on.
        if (tokens.size() < 3) {
            KR_WARN(kConsoleTarget, "usage: set <cvar> <value>");
            return;
        }
        (void)cvars->set(tokens[1], join_tokens(tokens, 2));
    });
    commands->register_command("seta", [cvars](const CommandTokens& tokens) {
        if (tokens.size() < 3) {
            KR_WARN(kConsoleTarget, "usage: seta <cvar> <value>");
            return;
        }
        const std::string value = join_tokens(tokens, 2);
        // Registration comes first and carries the archive flag; the tests expect a later reset to
        // return to this value, not to an earlier default.
        cvars->register_cvar(tokens[1], value, CvarFlags::ARCHIVE);
        (void)cvars->set(tokens[1], value);
    });
    commands->register_command("reset", [cvars](const CommandTokens& tokens) {
        if (tokens.size() < 2) {
            KR_WARN(kConsoleTarget, "usage: reset <cvar>");
            return;
        }
        (void)cvars->reset(tokens[1]);
    });
    commands->register_command("cvarlist", [cvars](const CommandTokens&) {
        for (const std::string& name : cvars->sorted_names()) {
            const auto value = cvars->get_string(name);
            // Names and values are read by separate calls, so a name that yields no value is
            // skipped rather than dereferenced.
            if (!value) continue;
            KR_INFO(kConsoleTarget, "{} \"{}\"", pad_name(name), *value);
        }
    });
    // A weak handle: the registry holding this callback must not keep itself alive.
    commands->register_command("cmdlist",
                               [weak = std::weak_ptr<CommandRegistry>(commands)](const CommandTokens&) {
                                   const auto registry = weak.lock();
                                   if (!registry) return;
                                   // sorted_names takes the registry's shared lock, which dispatch
                                   // has already released by the time a handler runs.
                                   for (const std::string& name : registry->sorted_names())
                                       KR_INFO(kConsoleTarget, "{}", name);
                               });
}

}  // namespace kr::common
