#pragma once
// Splits .shader script bytes into tokens (words, quoted strings, single braces) with C-style
// comments and white space between them, keeping one token of look-ahead for the parser.
#include <cstddef>
#include <optional>
#include <string_view>

namespace kr::shader {

class ShaderLexer {
public:
    // The text is borrowed and must outlive the lexer and every token it returns.
    explicit ShaderLexer(std::string_view text) : text_(text) {}

    // The next token, none at the end of the script. A token whose bytes are not valid UTF-8
    // comes back as the empty text.
    std::optional<std::string_view> next();
    // A copy of the next token; the following next() returns it.
    std::optional<std::string_view> peek();
    // Moves past the next line feed (or to the end). Works on the bytes: the look-ahead slot
    // must be empty.
    void skip_rest_of_line();

private:
    std::optional<std::string_view> read();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<std::optional<std::string_view>> lookahead_;
};

}  // namespace kr::shader
