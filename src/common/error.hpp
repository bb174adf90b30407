#pragma once
// EngineError: the one error type every component returns. Twelve kinds in a fixed order;
// each has one display form (to_string / fmt), which callers embed in their own messages.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kr::common {

// Where a UTF-8 check failed: input was valid up to `valid_up_to`; `error_len` is the length
// of the bad sequence (1..3), or none when the input ends inside a sequence.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;

    bool operator==(const Utf8Error&) const = default;
};

std::string to_string(const Utf8Error& error);

enum class ErrorKind : std::uint8_t {
    Filesystem,
    Archive,
    Bsp,
    Shader,
    Renderer,
    Cvar,
    Command,
    Parse,
    Network,
    Io,
    Utf8,
    FromUtf8,
};

class EngineError {
public:
    // Outcome needs a default; no component returns it.
    EngineError() : kind_(ErrorKind::Parse) {}

    static EngineError filesystem(std::string text) { return {ErrorKind::Filesystem, std::move(text)}; }
    static EngineError archive(std::string text) { return {ErrorKind::Archive, std::move(text)}; }
    static EngineError bsp(std::string text) { return {ErrorKind::Bsp, std::move(text)}; }
    static EngineError shader(std::string text) { return {ErrorKind::Shader, std::move(text)}; }
    static EngineError renderer(std::string text) { return {ErrorKind::Renderer, std::move(text)}; }
    static EngineError cvar(std::string name, std::string message);
    static EngineError command(std::string name, std::string message);
    static EngineError parse(std::string text) { return {ErrorKind::Parse, std::move(text)}; }
    static EngineError network(std::string text) { return {ErrorKind::Network, std::move(text)}; }
    // An operating-system error: displayed as the system's text plus " (os error N)".
    static EngineError io_os(int os_code);
    // An I/O error that did not come from the system (a library's own text).
    static EngineError io_message(std::string text) { return {ErrorKind::Io, std::move(text)}; }
    static EngineError utf8(Utf8Error error);
    static EngineError from_utf8(Utf8Error error, std::vector<std::uint8_t> bytes);

    ErrorKind kind() const { return kind_; }
    // The carried text (the message for Cvar and Command; the library text for a non-OS Io).
    const std::string& text() const { return text_; }
    // The cvar or command name; empty for the other kinds.
    const std::string& name() const { return name_; }
    std::optional<int> os_code() const { return os_code_; }
    const Utf8Error& utf8_error() const { return utf8_; }
    // The rejected bytes of a FromUtf8 error.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

    bool operator==(const EngineError&) const = default;

private:
    EngineError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    ErrorKind kind_;
    std::string text_;
    std::string name_;
    std::optional<int> os_code_;
    Utf8Error utf8_;
    std::vector<std::uint8_t> bytes_;
};

std::string to_string(const EngineError& error);

}  // namespace kr::common

template <>
struct fmt::formatter<kr::common::EngineError> : fmt::formatter<std::string_view> {
    auto format(const kr::common::EngineError& error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::common::to_string(error), ctx);
    }
};

template <>
struct fmt::formatter<kr::common::Utf8Error> : fmt::formatter<std::string_view> {
    auto format(const kr::common::Utf8Error& error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::common::to_string(error), ctx);
    }
};
