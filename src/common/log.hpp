#pragma once
// Structured logging: one line per event on standard output, with time, level, target and
// message. Every event names its target (the module path of the code: "kr::app",
// "kr_common::console"); the filter comes from SPDLOG_LEVEL ("info,kr::net=debug", where a
// target covers the targets below it at "::" boundaries and the longest match wins) or, when
// that is absent or unparsable, from the built-in list. Events before init_logging are lost.
//
//   KR_WARN("kr::app", "sfx '{}' KO", path);
//
// A filtered-out event costs one load and one compare at its call site. Lines that outside
// input can trigger use the _LIMITED forms, which keep at most 10 lines a second per call site:
//
//   KR_WARN_LIMITED("kr::net", "net: recv_from: {}", error.message());
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/sinks/sink.h>

namespace kr::common {

enum class LogLevel : int { Trace = 0, Debug, Info, Warn, Error, Off };

std::string_view to_string(LogLevel level);
std::optional<LogLevel> parse_log_level(std::string_view text);

// A parsed filter: a default level plus (target, level) entries.
struct LogDirectives {
    LogLevel default_level = LogLevel::Info;
    std::vector<std::pair<std::string, LogLevel>> targets;

    // The level for a target: the longest entry that equals it or is a prefix of it ending at
    // a "::" boundary; else the default.
    LogLevel level_for(std::string_view target) const;
    // The most verbose level anything can pass at.
    LogLevel most_verbose() const;
};

// Parses "level,target=level,...". Nothing partial: one bad entry rejects the whole text.
std::optional<LogDirectives> parse_log_directives(std::string_view text);

// "info", and "warn" for the GPU layer, GL's own messages, the shader compiler and SDL.
inline constexpr std::string_view kBuiltinLogDirectives =
    "info,kr_gpu=warn,gl=warn,epoxy=warn,glsl=warn,sdl=warn";

// Installs the process-wide output and filter. A second call changes nothing.
void init_logging();

// One log target. Call sites keep a reference; its level follows the installed filter.
class LogTarget {
public:
    explicit LogTarget(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    bool enabled(LogLevel level) const {
        return static_cast<int>(level) >= level_.load(std::memory_order_relaxed);
    }
    void set_level(LogLevel level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }

private:
    std::string name_;
    std::atomic<int> level_{static_cast<int>(LogLevel::Off)};
};

// The target of that name, created on first use; lives until the process ends.
LogTarget& log_target(std::string_view name);

// Writes an already formatted message to every sink.
void log_write(const LogTarget& target, LogLevel level, spdlog::source_loc where, std::string_view message);

template <class... Args>
void log_emit(const LogTarget& target, LogLevel level, spdlog::source_loc where,
              fmt::format_string<Args...> format, Args&&... args) {
    log_write(target, level, where, fmt::format(format, std::forward<Args>(args)...));
}

// The budget of one rate-limited call site: at most kLinesPerSecond lines in each one-second
// window; the rest are counted, and the first line admitted in a later window reports the count
// in one summary line before itself. Thread-safe: endpoints on several threads share call sites.
class LogRateLimit {
public:
    static constexpr int kLinesPerSecond = 10;

    struct Verdict {
        bool emit = false;
        std::uint64_t suppressed = 0;  // lines dropped since the last admitted one
    };
    Verdict admit(std::chrono::steady_clock::time_point now);

private:
    std::mutex mutex_;
    bool started_ = false;
    std::chrono::steady_clock::time_point window_start_{};
    int lines_in_window_ = 0;
    std::uint64_t suppressed_ = 0;
};

// The summary line: "log: {count} lignes semblables supprimées".
void log_suppressed(const LogTarget& target, LogLevel level, spdlog::source_loc where, std::uint64_t count);

// For libraries' own log output (SDL, GL debug messages): filtered and written under `target`.
void log_external(std::string_view target, LogLevel level, std::string_view message);

// Test and tool hooks: replace the filter (existing targets follow), add or remove a sink.
void set_log_directives(const LogDirectives& directives);
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace kr::common

#define KR_LOG(level, target, ...)                                                         \
    do {                                                                                   \
        static ::kr::common::LogTarget& kr_log_target_ = ::kr::common::log_target(target); \
        if (kr_log_target_.enabled(level))                                                 \
            ::kr::common::log_emit(kr_log_target_, level,                                  \
                                   ::spdlog::source_loc{__FILE__, __LINE__, __func__},     \
                                   __VA_ARGS__);                                           \
    } while (0)

#define KR_LOG_LIMITED(level, target, ...)                                                        \
    do {                                                                                          \
        static ::kr::common::LogTarget& kr_log_target_ = ::kr::common::log_target(target);        \
        if (kr_log_target_.enabled(level)) {                                                      \
            static ::kr::common::LogRateLimit kr_log_limit_;                                      \
            const auto kr_log_verdict_ = kr_log_limit_.admit(::std::chrono::steady_clock::now()); \
            if (kr_log_verdict_.emit) {                                                           \
                const ::spdlog::source_loc kr_log_where_{__FILE__, __LINE__, __func__};           \
                if (kr_log_verdict_.suppressed != 0)                                              \
                    ::kr::common::log_suppressed(kr_log_target_, level, kr_log_where_,            \
                                                 kr_log_verdict_.suppressed);                     \
                ::kr::common::log_emit(kr_log_target_, level, kr_log_where_, __VA_ARGS__);        \
            }                                                                                     \
        }                                                                                         \
    } while (0)

#define KR_TRACE(target, ...) KR_LOG(::kr::common::LogLevel::Trace, target, __VA_ARGS__)
#define KR_DEBUG(target, ...) KR_LOG(::kr::common::LogLevel::Debug, target, __VA_ARGS__)
#define KR_INFO(target, ...) KR_LOG(::kr::common::LogLevel::Info, target, __VA_ARGS__)
#define KR_WARN(target, ...) KR_LOG(::kr::common::LogLevel::Warn, target, __VA_ARGS__)
#define KR_ERROR(target, ...) KR_LOG(::kr::common::LogLevel::Error, target, __VA_ARGS__)

#define KR_DEBUG_LIMITED(target, ...) KR_LOG_LIMITED(::kr::common::LogLevel::Debug, target, __VA_ARGS__)
#define KR_INFO_LIMITED(target, ...) KR_LOG_LIMITED(::kr::common::LogLevel::Info, target, __VA_ARGS__)
#define KR_WARN_LIMITED(target, ...) KR_LOG_LIMITED(::kr::common::LogLevel::Warn, target, __VA_ARGS__)
