#pragma once
// The in-game console: the input line with its 64-entry history and Tab completion, a 512-line
// scroll-back, and the rule that runs a typed line as a command, a cvar query or a cvar
// assignment. Used on the main thread only; the registries are shared with the App.
//
//   Console console(cvars, commands);
//   console.insert_char(U'q');  ...  console.submit();
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/command.hpp"
#include "common/cvar.hpp"

namespace kr::common {

class Console {
public:
    static constexpr std::size_t kScrollbackLimit = 512;
    static constexpr std::size_t kHistoryLimit = 64;

    Console(std::shared_ptr<CvarRegistry> cvars, std::shared_ptr<CommandRegistry> commands);

    // Logs the line and appends it to the scroll-back, dropping the oldest line at the limit.
    void print(std::string_view line);
    // Enter: records the input in the history, echoes it and executes it. Blank input is dropped.
    void submit();
    // A command (matched first), else a cvar query ("name") or assignment ("name value...").
    void execute(std::string_view line);
    void history_older();
    void history_newer();
    // Tab: completes a single word over cvar and command names, listing several matches.
    void complete();
    // Removes the last character (its whole UTF-8 sequence).
    void backspace();
    // Appends a character; control characters and non-scalar values are ignored.
    void insert_char(char32_t c);

    const std::string& input() const { return input_; }
    const std::deque<std::string>& scrollback() const { return scrollback_; }
    const std::deque<std::string>& history() const { return history_; }
    std::optional<std::size_t> history_cursor() const { return history_cursor_; }

    // Whether the console takes the keyboard; the frame loop toggles it.
    bool open = false;

private:
    std::optional<std::size_t> history_cursor_;
    std::deque<std::string> scrollback_;
    std::string input_;
    std::deque<std::string> history_;
    std::shared_ptr<CvarRegistry> cvars_;
    std::shared_ptr<CommandRegistry> commands_;
};

}  // namespace kr::common
