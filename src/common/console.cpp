/*
 * Edits one input line and runs it against the two registries. Typing, erasing, Tab and history
 * browsing all change input_; submit takes that text out, records and echoes it, and passes it to
 * execute, whose replies go through print to both the log and the scroll-back. input_ holds whole
 * UTF-8 sequences, which backspace and completion take care not to split. history_cursor_ is an
 * index into history_ and is empty when nobody is browsing.
 */
#include "common/console.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/text.hpp"

namespace kr::common {

namespace {

// Limits only the names printed; matching and the common prefix still use every candidate.
constexpr std::size_t kListedMatches = 24;

bool has_whitespace(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (is_unicode_whitespace(utf8_next(text, pos))) return true;
    }
    return false;
}

// Changes ASCII letters only, so bytes of multi-byte characters compare exactly.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes shared by every candidate, ASCII case folded, cut back to a character boundary of the first.
std::size_t common_prefix_length(const std::vector<std::string>& candidates) {
    // The list must not be empty. Length starts as the whole first name and can only shrink. For
    // "café" and "cafè" the shared bytes end inside the last character (4 bytes), so the cut goes
    // back to "caf" (3 bytes).
    const std::string& first = candidates.front();
    std::size_t length = first.size();
    for (const std::string& other : candidates) {
        std::size_t i = 0;
        while (i < length && i < other.size() && fold(first[i]) == fold(other[i])) ++i;
        length = i;
    }
    while (length > 0 && length < first.size() && is_continuation(first[length])) --length;
    return length;
}

}  // namespace

Console::Console(std::shared_ptr<CvarRegistry> cvars, std::shared_ptr<CommandRegistry> commands)
    : cvars_(std::move(cvars)), commands_(std::move(commands)) {}

void Console::print(std::string_view line) {
    KR_INFO("kr_common::console", "{}", line);
    if (scrollback_.size() >= kScrollbackLimit) scrollback_.pop_front();
    scrollback_.emplace_back(line);
}

void Console::submit() {
    std::string text = std::move(input_);
    // A moved-from string has unspecified contents, so it is cleared explicitly. Blank input is
    // therefore discarded as well.
    input_.clear();
    if (trim_unicode(text).empty()) return;
    // Only a repeat of the latest entry is skipped; an older duplicate is stored again.
    if (history_.empty() || history_.back() != text) {
        if (history_.size() >= kHistoryLimit) history_.pop_front();
        history_.push_back(text);
    }
    // Also needed because pop_front shifts the indexes the cursor refers to.
    history_cursor_.reset();
    print(fmt::format("] {}", text));
    execute(text);
}

void Console::execute(std::string_view line) {
    const CommandTokens tokens = tokenize_command_line(line);
    if (tokens.empty()) return;
    const std::string name = ascii_lower(tokens[0]);
    if (commands_->contains(name)) {
        // Dispatch receives the raw line, not the tokens. It can fail if the command was removed
        // after the contains check.
        if (!commands_->dispatch(line)) {
            KR_WARN("kr_common::console", "console: cmd `{}` disparue en cours de dispatch", name);
        }
        return;
    }
    if (!cvars_->get(name)) {
        print(fmt::format("unknown command: {}", name));
        return;
    }
    if (tokens.size() == 1) {
        print(fmt::format("\"{}\" is \"{}\"", name, cvars_->get_string(name).value_or("")));
        return;
    }
    // Joins the tokens with single blanks, so `s_volume  0.5   1` assigns "0.5 1".
    std::string value;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (i > 1) value += ' ';
        value += tokens[i];
    }
    if (auto result = cvars_->set(name, value); result) {
        print(fmt::format("{} = {}", name, value));
    } else {
        print(fmt::format("erreur: {}", result.error()));
    }
}

void Console::history_older() {
    if (history_.empty()) return;
    // The first step lands on the newest entry, later ones go down and stay at 0: with three
    // entries 2, 1, 0, 0.
    const std::size_t index =
        history_cursor_ ? (*history_cursor_ > 0 ? *history_cursor_ - 1 : 0) : history_.size() - 1;
    history_cursor_ = index;
    input_ = history_[index];
}

void Console::history_newer() {
    if (!history_cursor_) return;
    const std::size_t index = *history_cursor_ + 1;
    if (index < history_.size()) {
        history_cursor_ = index;
        input_ = history_[index];
        return;
    }
    // Stepping past the newest entry ends browsing with an empty line; text typed before browsing
    // is not restored.
    history_cursor_.reset();
    input_.clear();
}

void Console::complete() {
    if (input_.empty() || has_whitespace(input_)) return;
    const std::string prefix = ascii_lower(input_);
    std::vector<std::string> candidates;
    // Takes the names by value so that the matching ones can be moved out.
    const auto take_matches = [&](std::vector<std::string> names) {
        for (std::string& name : names) {
            if (ascii_lower(name).starts_with(prefix)) candidates.push_back(std::move(name));
        }
    };
    take_matches(cvars_->sorted_names());
    take_matches(commands_->sorted_names());
    std::sort(candidates.begin(), candidates.end());
    // A name that is both cvar and command counts once. unique only removes neighbours, hence the
    // sort before it.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (candidates.empty()) return;
    if (candidates.size() == 1) {
        // The added blank is ready for arguments and makes a further Tab do nothing.
        input_ = fmt::format("{} ", candidates.front());
        return;
    }
    const std::size_t common = common_prefix_length(candidates);
    // Replaced only when it grows, so otherwise the typed letter case stays.
    if (common > input_.size()) input_ = candidates.front().substr(0, common);
    print(fmt::format("{} matches:", candidates.size()));
    const std::size_t listed = std::min(candidates.size(), kListedMatches);
    for (std::size_t i = 0; i < listed; ++i) print(fmt::format("  {}", candidates[i]));
    if (candidates.size() > kListedMatches)
        print(fmt::format("  ... ({} more)", candidates.size() - kListedMatches));
}

void Console::backspace() {
    if (input_.empty()) return;
    // Back over at most three continuation bytes to the lead byte.
    std::size_t start = input_.size() - 1;
    while (start > 0 && input_.size() - start < 4 && is_continuation(input_[start])) --start;
    input_.erase(start);
}

void Console::insert_char(char32_t c) {
    // Rejects C0 controls, DEL and C1 controls; 0xA0, the no-break space, is accepted.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return;
    utf8_append(input_, c);
}

}  // namespace kr::common
