/*
 * Checks the lexer on its own, without the parser. A table compares whole token lists, and two
 * further tests cover the look-ahead slot and line skipping, where the order of calls matters.
 */
#include "shader/tokenizer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kr::shader {
namespace {

std::vector<std::string> tokens(std::string_view text) {
    ShaderLexer lex(text);
    std::vector<std::string> out;
    while (auto t = lex.next()) out.emplace_back(*t);
    return out;
}

TEST(ShaderLexer, SplitsWordsQuotesBracesAndComments) {
    using V = std::vector<std::string>;
    struct Case {
        std::string_view text;
        V want;
    };
    // A double slash starts a comment even inside a word, so `textures//wall` loses its second
    // half, while `a/b` stays whole. A vertical tab is not white space here. Invalid UTF-8 yields
    // an empty string in its place instead of vanishing.
    const Case cases[] = {
        {" \t\r\n\f // only a comment\n /* and a block */ ", V{}},
        {"textures/base/wall", V{"textures/base/wall"}},
        {"textures//wall\nnext", V{"textures", "next"}},
        {"abc{def", V{"abc", "{", "def"}},
        {"word\"quoted text\"", V{"word", "quoted text"}},
        {"(1 ( 1 )", V{"(1", "(", "1", ")"}},
        {"\"{\" }", V{"{", "}"}},
        {"\"\"", V{""}},
        {"\"unclosed { quote", V{"unclosed { quote"}},
        {"a /* unclosed", V{"a"}},
        {"a/*x*/b", V{"a", "b"}},
        {"a/b", V{"a/b"}},
        {"\v\x01 x", V{"\v\x01", "x"}},
        {"ok \xff\xfe ok", V{"ok", "", "ok"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.want) << c.text;
}

TEST(ShaderLexer, PeekKeepsTheTokenForNext) {
    ShaderLexer lex("one two");
    EXPECT_EQ(lex.peek(), "one");
    EXPECT_EQ(lex.peek(), "one");
    EXPECT_EQ(lex.next(), "one");
    EXPECT_EQ(lex.next(), "two");
    EXPECT_EQ(lex.peek(), std::nullopt);
    EXPECT_EQ(lex.next(), std::nullopt);
}

TEST(ShaderLexer, SkipRestOfLineMovesPastTheLineFeed) {
    ShaderLexer lex("a b c\nd e");
    EXPECT_EQ(lex.next(), "a");
    lex.skip_rest_of_line();
    EXPECT_EQ(lex.next(), "d");
    // The last line has no line feed, so this skip goes to the end of the text and drops `e`.
    lex.skip_rest_of_line();
    EXPECT_EQ(lex.next(), std::nullopt);
}

}  // namespace
}  // namespace kr::shader
