/*
 * Builds the errors that carry more than a text, and turns every kind into its display string. The
 * factories start from the private constructor, which takes just a kind and a text, then fill in
 * the extra field their kind needs. to_string later picks the fields to show by kind, so a factory
 * and its case there must agree.
 */
#include "common/error.hpp"

#include <system_error>

namespace kr::common {

std::string to_string(const Utf8Error& error) {
    // A length of 1 at index 3 reads "invalid utf-8 sequence of 1 bytes from index 3"; no length
    // means the input ended inside a sequence.
    if (error.error_len) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                           error.valid_up_to);
    }
    return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

EngineError EngineError::cvar(std::string name, std::string message) {
    EngineError error{ErrorKind::Cvar, std::move(message)};
    error.name_ = std::move(name);
    return error;
}

EngineError EngineError::command(std::string name, std::string message) {
    EngineError error{ErrorKind::Command, std::move(message)};
    error.name_ = std::move(name);
    return error;
}

EngineError EngineError::io_os(int os_code) {
    // The system's text is looked up once, here; the code is kept so that to_string can append it.
    EngineError error{ErrorKind::Io, std::system_category().message(os_code)};
    error.os_code_ = os_code;
    return error;
}

EngineError EngineError::utf8(Utf8Error utf8) {
    EngineError error{ErrorKind::Utf8, {}};
    error.utf8_ = utf8;
    return error;
}

EngineError EngineError::from_utf8(Utf8Error utf8, std::vector<std::uint8_t> bytes) {
    EngineError error{ErrorKind::FromUtf8, {}};
    error.utf8_ = utf8;
    // The bytes are carried for the caller and don't appear in the display text.
    error.bytes_ = std::move(bytes);
    return error;
}

std::string to_string(const EngineError& error) {
    const std::string& text = error.text();
    switch (error.kind()) {
        case ErrorKind::Filesystem: return "filesystem: " + text;
        case ErrorKind::Archive: return "archive (pk3): " + text;
        case ErrorKind::Bsp: return "bsp: " + text;
        case ErrorKind::Shader: return "shader: " + text;
        case ErrorKind::Renderer: return "renderer: " + text;
        case ErrorKind::Cvar: return fmt::format("cvar `{}`: {}", error.name(), text);
        case ErrorKind::Command: return fmt::format("command `{}`: {}", error.name(), text);
        case ErrorKind::Parse: return "parse: " + text;
        case ErrorKind::Network: return "network: " + text;
        case ErrorKind::Io:
            // Only io_os sets a code, so an io_message text is shown unchanged.
            if (error.os_code()) return fmt::format("{} (os error {})", text, *error.os_code());
            return text;
        case ErrorKind::Utf8:
        case ErrorKind::FromUtf8: return to_string(error.utf8_error());
    }
    // Reached only if the kind holds a value outside the enumerators, since each case above
    // returns.
    return text;
}

}  // namespace kr::common
