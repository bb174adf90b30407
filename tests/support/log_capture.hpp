#pragma once
// Records every log event while alive, so tests can assert on the exact texts users see.
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"

namespace kr::testsupport {

struct LogLine {
    common::LogLevel level;
    std::string target;
    std::string text;

    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* out) {
    *out << common::to_string(line.level) << ' ' << line.target << ": " << line.text;
}

class LogCapture {
public:
    // Enables every target at `level` or above for the capture's life.
    explicit LogCapture(common::LogLevel level = common::LogLevel::Trace);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Texts only, in order, optionally of one target (and the targets below it).
    std::vector<std::string> texts(std::string_view target = {}) const;
    bool contains(std::string_view text) const;
    bool contains(common::LogLevel level, std::string_view text) const;
    void clear();

    struct Sink;

private:
    std::shared_ptr<Sink> sink_;
};

}  // namespace kr::testsupport
