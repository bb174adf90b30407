/*
 * Filters log lines by per-target levels and hands those that pass to a shared list of spdlog
 * sinks. Directives, parsed from text or set directly, give each target its level, by longest
 * matching prefix; a target stores that level, so a call site tests it without a search. Targets
 * and directives sit under one mutex and sinks under another, and the code here never holds both.
 * Targets created before the directives are installed get their level at installation, later ones
 * at creation.
 */
#include "common/log.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "common/text.hpp"

namespace kr::common {
namespace {

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::Trace: return spdlog::level::trace;
        case LogLevel::Debug: return spdlog::level::debug;
        case LogLevel::Info: return spdlog::level::info;
        case LogLevel::Warn: return spdlog::level::warn;
        case LogLevel::Error: return spdlog::level::err;
        case LogLevel::Off: return spdlog::level::off;
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return spdlog::level::off;
}

bool is_target_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Process-wide state. Targets are never freed: call sites keep references to them.
struct Registry {
    // Guards targets, directives and installed together, so that a target created during a change
    // of directives still ends up with the new level.
    std::mutex targets_mutex;
    // The transparent std::less<> lets find take a string_view without building a string. The
    // unique_ptr gives each target a fixed address.
    std::map<std::string, std::unique_ptr<LogTarget>, std::less<>> targets;
    LogDirectives directives;
    bool installed = false;

    // Writers share this lock while they walk the list; adding or removing a sink takes it alone.
    std::shared_mutex sinks_mutex;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
};

// The instance is never deleted, so destructors of static objects can still log while the process
// exits.
Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

// The caller must hold targets_mutex.
void apply_directives_locked(Registry& reg) {
    for (auto& [name, target] : reg.targets) target->set_level(reg.directives.level_for(name));
}

}  // namespace

std::string_view to_string(LogLevel level) {
    switch (level) {
        case LogLevel::Trace: return "trace";
        case LogLevel::Debug: return "debug";
        case LogLevel::Info: return "info";
        case LogLevel::Warn: return "warn";
        case LogLevel::Error: return "error";
        case LogLevel::Off: return "off";
    }
    return "off";
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (lower == "trace") return LogLevel::Trace;
    if (lower == "debug") return LogLevel::Debug;
    if (lower == "info") return LogLevel::Info;
    if (lower == "warn" || lower == "warning") return LogLevel::Warn;
    if (lower == "error") return LogLevel::Error;
    if (lower == "off") return LogLevel::Off;
    return std::nullopt;
}

// An entry covers its own name and anything below it after "::": "net" covers "net" and
// "net::http" but not "network". The longest covering prefix wins whatever the order of entries,
// and with none the default applies.
LogLevel LogDirectives::level_for(std::string_view target) const {
    std::size_t best_len = 0;
    bool found = false;
    LogLevel level = default_level;
    for (const auto& [prefix, entry_level] : targets) {
        const bool covers =
            target == prefix || (target.size() > prefix.size() + 1 && target.substr(0, prefix.size()) == prefix &&
                                 target.substr(prefix.size(), 2) == "::");
        // With >=, the later of two entries for the same prefix wins: "net=info,net=debug" gives
        // debug.
        if (covers && (!found || prefix.size() >= best_len)) {
            best_len = prefix.size();
            level = entry_level;
            found = true;
        }
    }
    return level;
}

// Taking the minimum relies on LogLevel's values rising from the most verbose level to Off.
LogLevel LogDirectives::most_verbose() const {
    LogLevel level = default_level;
    for (const auto& entry : targets) level = std::min(level, entry.second);
    return level;
}

// Reads comma-separated entries, either a bare level for the default or target=level. "info,
// net=debug" sets the default to info and net to debug. Empty entries are skipped, but one
// malformed entry rejects the whole text, as does a text with no entries at all, so a caller never
// gets half a configuration.
std::optional<LogDirectives> parse_log_directives(std::string_view text) {
    LogDirectives out;
    bool any = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view entry = trim_ascii(text.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty()) {
            // Only the last entry ends at text.size(), so an empty one there finishes the loop,
            // while an empty one between commas is passed over.
            if (comma == text.size()) break;
            continue;
        }
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_log_level(entry)) {
                out.default_level = *level;
                any = true;
                continue;
            }
            return std::nullopt;
        }
        const std::string_view target = trim_ascii(entry.substr(0, eq));
        const auto level = parse_log_level(trim_ascii(entry.substr(eq + 1)));
        if (target.empty() || !level) return std::nullopt;
        for (char c : target) {
            if (!is_target_char(c)) return std::nullopt;
        }
        out.targets.emplace_back(std::string(target), *level);
        any = true;
    }
    if (!any) return std::nullopt;
    return out;
}

LogTarget& log_target(std::string_view name) {
    Registry& reg = registry();
    std::lock_guard lock(reg.targets_mutex);
    auto it = reg.targets.find(name);
    if (it != reg.targets.end()) return *it->second;
    auto target = std::make_unique<LogTarget>(std::string(name));
    // Before installation there are no directives to apply; apply_directives_locked sets the level
    // later.
    if (reg.installed) target->set_level(reg.directives.level_for(name));
    LogTarget& ref = *target;
    reg.targets.emplace(std::string(name), std::move(target));
    return ref;
}

// The target's level is not tested here, so callers check enabled() first; only each sink's own
// threshold applies. A sink must not add or remove sinks from within log, as this thread already
// holds sinks_mutex.
void log_write(const LogTarget& target, LogLevel level, spdlog::source_loc where, std::string_view message) {
    Registry& reg = registry();
    const spdlog::details::log_msg msg(where, target.name(), to_spdlog(level), message);
    std::shared_lock lock(reg.sinks_mutex);
    for (const auto& sink : reg.sinks) {
        if (sink->should_log(msg.level)) {
            sink->log(msg);
            sink->flush();
        }
    }
}

// The window is fixed, not sliding: it opens with a line and lasts one second. With a limit of 3,
// five lines at once give three admitted and two refused, and the first line admitted in a later
// window carries the count 2. The exchange resets the count, so each refused line is reported
// once.
LogRateLimit::Verdict LogRateLimit::admit(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!started_ || now - window_start_ >= std::chrono::seconds(1)) {
        started_ = true;
        window_start_ = now;
        lines_in_window_ = 0;
    }
    if (lines_in_window_ >= kLinesPerSecond) {
        ++suppressed_;
        return {};
    }
    ++lines_in_window_;
    return {true, std::exchange(suppressed_, 0)};
}

void log_suppressed(const LogTarget& target, LogLevel level, spdlog::source_loc where, std::uint64_t count) {
    log_emit(target, level, where, "log: {} lignes semblables supprimées", count);
}

// Looks the name up under the targets mutex on every call, and an unknown name adds a target that
// stays for good, so names should come from a bounded set.
void log_external(std::string_view target_name, LogLevel level, std::string_view message) {
    const LogTarget& target = log_target(target_name);
    if (target.enabled(level)) log_write(target, level, spdlog::source_loc{}, message);
}

// Does nothing once directives are installed, whether by an earlier call or by set_log_directives;
// in the latter case no console sink is added either.
void init_logging() {
    Registry& reg = registry();
    {
        std::lock_guard lock(reg.targets_mutex);
        if (reg.installed) return;
    }

    std::optional<LogDirectives> directives;
    if (const char* value = std::getenv("SPDLOG_LEVEL")) {
        const std::string_view text(value);
        if (is_valid_utf8(text)) directives = parse_log_directives(text);
    }
    // A variable that is unset, not UTF-8 or malformed falls back to the built-in text. That text
    // must parse, since the result is dereferenced below without a check.
    if (!directives) directives = parse_log_directives(kBuiltinLogDirectives);

    const char* no_color = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset.
    const bool colour = no_color == nullptr || no_color[0] == '\0';
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
        colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    // The Z is literal text in the pattern, so it is true only while the time type stays utc.
    console->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %n: %v", spdlog::pattern_time_type::utc));
    console->set_level(spdlog::level::trace);
    add_log_sink(console);

    std::lock_guard lock(reg.targets_mutex);
    reg.directives = *directives;
    reg.installed = true;
    apply_directives_locked(reg);
}

// Replaces the previous directives whole: a target that no new entry covers returns to the new
// default level.
void set_log_directives(const LogDirectives& directives) {
    Registry& reg = registry();
    std::lock_guard lock(reg.targets_mutex);
    reg.directives = directives;
    reg.installed = true;
    apply_directives_locked(reg);
}

// There is no check for duplicates, so a sink added twice receives each line twice.
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    Registry& reg = registry();
    std::unique_lock lock(reg.sinks_mutex);
    reg.sinks.push_back(std::move(sink));
}

// The exclusive lock waits for writers in progress, so once this returns log_write no longer uses
// the sink. A sink that was not added is ignored.
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    Registry& reg = registry();
    std::unique_lock lock(reg.sinks_mutex);
    std::erase(reg.sinks, sink);
}

}  // namespace kr::common
