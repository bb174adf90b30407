/*
 * Cuts script text into tokens by moving one byte position forward through borrowed text. next()
 * hands out the held-back token if there is one and otherwise calls read(); peek() fills that slot
 * through the same read(). A peek has therefore already moved the position past its token, which
 * is why the slot must be empty before a line is skipped.
 */
#include "shader/tokenizer.hpp"

#include <cassert>

#include "common/text.hpp"

namespace kr::shader {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<std::string_view> ShaderLexer::next() {
    if (lookahead_) {
        auto token = *lookahead_;
        lookahead_.reset();
        return token;
    }
    return read();
}

std::optional<std::string_view> ShaderLexer::peek() {
    // The outer optional says whether something was peeked, the inner one whether a token existed,
    // so the end of the text can be held back too.
    if (!lookahead_) lookahead_ = read();
    return *lookahead_;
}

void ShaderLexer::skip_rest_of_line() {
    // The parser never skips with a token held back; dropping it here keeps a later edit honest.
    assert(!lookahead_);
    lookahead_.reset();
    const std::size_t lf = text_.find('\n', pos_);
    pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
}

std::optional<std::string_view> ShaderLexer::read() {
    const std::size_t size = text_.size();
    for (;;) {
        if (pos_ < size && is_space(text_[pos_])) {
            ++pos_;
        } else if (pos_ + 1 < size && text_[pos_] == '/' && text_[pos_ + 1] == '*') {
            const std::size_t end = text_.find("*/", pos_ + 2);
            pos_ = end == std::string_view::npos ? size : end + 2;
        } else if (pos_ + 1 < size && text_[pos_] == '/' && text_[pos_ + 1] == '/') {
            const std::size_t lf = text_.find('\n', pos_ + 2);
            pos_ = lf == std::string_view::npos ? size : lf;
        } else {
            break;
        }
    }
    if (pos_ >= size) return std::nullopt;

    std::string_view token;
    const char c = text_[pos_];
    if (c == '"') {
        const std::size_t close = text_.find('"', pos_ + 1);
        const std::size_t end = close == std::string_view::npos ? size : close;
        token = text_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = close == std::string_view::npos ? size : close + 1;
    } else if (c == '{' || c == '}') {
        token = text_.substr(pos_, 1);
        ++pos_;
    } else {
        const std::size_t start = pos_;
        // Takes at least one byte, since blanks, quotes, braces and comment starts were handled
        // above; read() thus always advances.
        while (pos_ < size) {
            const char b = text_[pos_];
            if (is_space(b) || b == '"' || b == '{' || b == '}') break;
            if (b == '/' && pos_ + 1 < size && (text_[pos_ + 1] == '*' || text_[pos_ + 1] == '/')) break;
            ++pos_;
        }
        token = text_.substr(start, pos_ - start);
    }
    // The position is already past the bad bytes, so they cost one token and reading goes on.
    if (!common::is_valid_utf8(token)) return std::string_view{};
    return token;
}

}  // namespace kr::shader
