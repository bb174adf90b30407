#pragma once
// Console commands: the tokenizer of a console line, the CommandRegistry of named callbacks
// (names lower-cased, shared by std::shared_ptr), the two hooks through which quit and map reach
// the engine, and the eight built-in commands. Callbacks report through the log only.
//
//   auto commands = std::make_shared<CommandRegistry>();
//   register_builtin_commands(commands, cvars, quit_hook, map_hook);
//   commands->dispatch("set sensitivity 3");
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/cvar.hpp"

namespace kr::common {

// Token 0 is the command name as typed; the arguments follow.
using CommandTokens = std::vector<std::string>;
using CommandHandler = std::function<void(const CommandTokens&)>;

// Splits a console line. Unicode white space separates tokens; a line feed or "//" at a token
// start (or inside a bare token) ends the line; "..." is one token, without escapes, kept even
// when empty, and an unclosed quote runs to the end.
CommandTokens tokenize_command_line(std::string_view line);

// Tokens from `first` on, joined by single blanks (empty when there are none).
std::string join_tokens(const CommandTokens& tokens, std::size_t first);

class CommandRegistry {
public:
    CommandRegistry() = default;
    CommandRegistry(const CommandRegistry&) = delete;
    CommandRegistry& operator=(const CommandRegistry&) = delete;

    // Stores the handler under the lower-cased name, replacing one of the same name.
    void register_command(std::string_view name, CommandHandler handler);
    bool contains(std::string_view name) const;
    // Runs the command the line names, outside the lock (a handler may register or dispatch).
    // False when the line has no token or names no command.
    bool dispatch(std::string_view line) const;
    // Every name (lower case), ascending by bytes.
    std::vector<std::string> sorted_names() const;

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const CommandHandler>, NameHash, std::equal_to<>>
        commands_;
};

// A slot for one engine callback, connected once by the App. The callback runs under the slot's
// mutex, so it must not call the same hook again.
template <class... Args>
class CommandHook {
public:
    using Callback = std::function<void(Args...)>;

    void connect(Callback callback) {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }
    // False when nothing is connected.
    bool call(Args... args) {
        std::lock_guard lock(mutex_);
        if (!callback_) return false;
        callback_(std::forward<Args>(args)...);
        return true;
    }

private:
    std::mutex mutex_;
    Callback callback_;
};

using QuitHook = CommandHook<>;
using MapHook = CommandHook<const std::string&>;  // the map name

// Registers quit, map, echo, set, seta, reset, cvarlist and cmdlist, in that order.
void register_builtin_commands(const std::shared_ptr<CommandRegistry>& commands,
                               const std::shared_ptr<CvarRegistry>& cvars,
                               const std::shared_ptr<QuitHook>& quit_hook,
                               const std::shared_ptr<MapHook>& map_hook);

}  // namespace kr::common
