// The config-file text of the cvar registry: writing the ARCHIVE cvars and restoring them.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "common/cvar.hpp"
#include "common/text.hpp"

namespace kr::common {

namespace {

// Both lines start with "//", so load_config skips them when the text is read back.
constexpr std::string_view kConfigHeader =
    "// kr-forge generated config — edit with care.\n"
    "// Cvars flagged ARCHIVE are persisted at exit.\n";

// Escapes just the characters that would break a quoted one-line value: a raw line feed would end
// the line in load_config, and a raw quote would end the value in read_quoted. Tabs and UTF-8
// bytes pass through unchanged. A new escape here needs its counterpart in read_quoted, or values
// stop surviving a save and load.
void append_escaped(std::string& out, std::string_view value) {
    for (const char c : value) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
                break;
        }
    }
}

// Cuts a "//" comment unless the first "//" lies inside a quoted value; inside quotes a
// backslash makes the next character ordinary.
std::string_view strip_comment(std::string_view line) {
    // Only the first "//" is tested. When it is quoted the whole line is kept, so in `seta a "x //
    // y" // z` the last part survives here and is dropped later, because read_quoted stops at the
    // closing quote.
    const std::size_t slashes = line.find("//");
    if (slashes == std::string_view::npos) return line;
    bool quoted = false;
    for (std::size_t i = 0; i < slashes; ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (quoted && line[i] == '\\') {
            // Steps over the escaped character, so that `\"` does not flip the quote state.
            ++i;
        }
    }
    return quoted ? line : line.substr(0, slashes);
}

struct WordSplit {
    std::string_view word;
    std::optional<std::string_view> rest;  // what follows the white-space character, if any
};

// Consumes a single white-space character, so callers trim the rest themselves. Empty text gives
// an empty word, which is_set_word then rejects.
WordSplit split_first_word(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // utf8_next moves pos past the character, so its first byte must be remembered: with a
        // three-byte space after "set", start is 3 and pos is 6.
        const std::size_t start = pos;
        if (is_unicode_whitespace(utf8_next(text, pos))) return {text.substr(0, start), text.substr(pos)};
    }
    return {text, std::nullopt};
}

bool is_set_word(std::string_view word) {
    return word == "set" || word == "seta" || word == "sets" || word == "setu";
}

struct ConfigLine {
    std::string name;
    std::string value;
    std::string error;  // a parse error message; empty when the line is good
};

// The value after an opening quote, with its escapes; none when no closing quote comes.
std::optional<std::string> read_quoted(std::string_view text) {
    std::string out;
    // Begins after the opening quote, which the caller has already checked for.
    std::size_t i = 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        // A backslash as the last byte escapes nothing and leaves no closing quote.
        if (i + 1 >= text.size()) return std::nullopt;
        switch (const char next = text[i + 1]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                // Unknown escapes keep their backslash, so `a\tb` in the text stays four
                // characters.
                out += '\\';
                out += next;
                break;
        }
        i += 2;
    }
    return std::nullopt;
}

// None for a line to ignore (blank, comment, or not a set word).
std::optional<ConfigLine> parse_config_line(std::string_view raw) {
    // The comment goes first, so that blanks standing before it are trimmed too.
    const std::string_view line = trim_unicode(strip_comment(raw));
    const WordSplit first = split_first_word(line);
    if (!is_set_word(first.word)) return std::nullopt;
    ConfigLine parsed;
    if (!first.rest) {
        parsed.error = fmt::format("{} without name", first.word);
        return parsed;
    }
    const WordSplit second = split_first_word(trim_unicode(*first.rest));
    parsed.name = second.word;
    // A name without a value is no error: `seta foo` gives foo the empty string.
    const std::string_view value_text = second.rest ? trim_unicode(*second.rest) : std::string_view{};
    // Unquoted text is taken as it stands, with inner blanks, quotes and backslashes.
    if (value_text.empty() || value_text.front() != '"') {
        parsed.value = value_text;
        return parsed;
    }
    auto value = read_quoted(value_text);
    if (!value) {
        parsed.error = fmt::format("unterminated string after {}", parsed.name);
        return parsed;
    }
    parsed.value = std::move(*value);
    return parsed;
}

}  // namespace

std::string CvarRegistry::write_config() const {
    std::string out(kConfigHeader);
    // Held until the return, because archived points into cvars_ and the values are read through
    // those pointers.
    std::shared_lock lock(mutex_);
    std::vector<const Cvar*> archived;
    for (const auto& entry : cvars_) {
        if (entry.second.flags & CvarFlags::ARCHIVE) archived.push_back(&entry.second);
    }
    // Sorting by name makes equal registries write equal text, whatever order cvars_ is walked in.
    std::sort(archived.begin(), archived.end(),
              [](const Cvar* a, const Cvar* b) { return a->name < b->name; });
    for (const Cvar* cvar : archived) {
        out += "seta ";
        out += cvar->name;
        // Values are quoted even when plain, which keeps outer blanks and "//" intact. The name is
        // written without quotes or escapes.
        out += " \"";
        append_escaped(out, cvar->value);
        out += "\"\n";
    }
    return out;
}

ConfigLoadReport CvarRegistry::load_config(std::string_view text) {
    ConfigLoadReport report;
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) {
            end = text.size();
        } else if (end > start && text[end - 1] == '\r') {
            // Drops one CR, and only before a line feed, so CRLF text reads like LF text.
            --end;
        }
        ++line_number;
        const auto parsed = parse_config_line(text.substr(start, end - start));
        // Must come before the `continue` statements below, or a skipped line would be parsed
        // again forever.
        start = next;
        if (!parsed) continue;
        if (!parsed->error.empty()) {
            report.errors.push_back(fmt::format("L{}: parse error: {}", line_number, parsed->error));
            continue;
        }
        // Taken anew for each good line, so other threads may see the registry between two lines.
        std::unique_lock lock(mutex_);
        // A new cvar is created with the parsed value already in place, so the comparison further
        // down finds no change and its modification count stays 0.
        Cvar& cvar =
            find_or_insert(parsed->name, parsed->value, CvarFlags::ARCHIVE | CvarFlags::USER_CREATED);
        const std::uint32_t flags_before = cvar.flags;
        // Set before the INIT check, so a refused cvar still becomes archived and appears in the
        // next write_config.
        cvar.flags |= CvarFlags::ARCHIVE;
        if (flags_before & CvarFlags::INIT) {
            report.errors.push_back(fmt::format("L{}: {}: {}", line_number, parsed->name,
                                                EngineError::cvar(parsed->name, "read-only (INIT)")));
            continue;
        }
        // Goes to apply_value directly, so a LATCH cvar changes at once. An equal value is not
        // applied again but still counts in report.applied.
        if (cvar.value != parsed->value) apply_value(cvar, parsed->value);
        ++report.applied;
    }
    return report;
}

}  // namespace kr::common
