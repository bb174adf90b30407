/*
 * Gathers log messages in a list that tests can search. The constructor sets the default level and
 * registers a sink, which appends a LogLine for each message it receives until the destructor
 * removes it. Queries work on a copy of the list taken under a lock, so logging may go on in other
 * threads meanwhile.
 */
#include "support/log_capture.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

namespace kr::testsupport {

struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
    // Needed besides the base_sink mutex, since lines() and clear() reach the list from outside
    // the sink's own logging call.
    std::mutex lines_mutex;
    std::vector<LogLine> lines;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        common::LogLevel level = common::LogLevel::Info;
        switch (msg.level) {
            case spdlog::level::trace: level = common::LogLevel::Trace; break;
            case spdlog::level::debug: level = common::LogLevel::Debug; break;
            case spdlog::level::info: level = common::LogLevel::Info; break;
            case spdlog::level::warn: level = common::LogLevel::Warn; break;
            // Critical messages are recorded as Error, so a query for Error finds both.
            case spdlog::level::err:
            case spdlog::level::critical: level = common::LogLevel::Error; break;
            default: break;
        }
        std::lock_guard lock(lines_mutex);
        // The message only views its name and payload, so both are copied into strings that
        // outlive the call.
        lines.push_back({level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                         std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
};

namespace {

bool under_target(std::string_view target, std::string_view prefix) {
    if (prefix.empty() || target == prefix) return true;
    // Prefix "net" covers "net::udp" but not "network". The size test guarantees two characters
    // after the prefix to compare with the separator.
    return target.size() > prefix.size() + 1 && target.substr(0, prefix.size()) == prefix &&
           target.substr(prefix.size(), 2) == "::";
}

}  // namespace

LogCapture::LogCapture(common::LogLevel level) : sink_(std::make_shared<Sink>()) {
    common::LogDirectives directives;
    directives.default_level = level;
    common::set_log_directives(directives);
    common::add_log_sink(sink_);
}

LogCapture::~LogCapture() { common::remove_log_sink(sink_); }

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
}

std::vector<std::string> LogCapture::texts(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        if (under_target(line.target, target)) out.push_back(line.text);
    }
    return out;
}

bool LogCapture::contains(std::string_view text) const {
    for (const auto& line : lines()) {
        // The whole text must match; a fragment of a message is not found.
        if (line.text == text) return true;
    }
    return false;
}

bool LogCapture::contains(common::LogLevel level, std::string_view text) const {
    for (const auto& line : lines()) {
        if (line.level == level && line.text == text) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->lines_mutex);
    sink_->lines.clear();
}

}  // namespace kr::testsupport
