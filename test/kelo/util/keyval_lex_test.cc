#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kelo/util/keyval_lex.h"
#include "support/scratch_dir.h"

namespace
{

using Token = std::pair<int, std::string>;

constexpr int kDone = KELO_UTIL_KEYVAL_PARSE_DONE;
constexpr int kError = KELO_UTIL_KEYVAL_PARSE_ERROR;
constexpr int kNewline = KELO_UTIL_KEYVAL_PARSE_NEWLINE;
constexpr int kEqual = KELO_UTIL_KEYVAL_PARSE_EQUAL;
constexpr int kWord = KELO_UTIL_KEYVAL_PARSE_SINGLE_WORD;
constexpr int kValue = KELO_UTIL_KEYVAL_PARSE_VALUE;
constexpr int kMcaVar = KELO_UTIL_KEYVAL_PARSE_MCAVAR;
constexpr int kEnvVar = KELO_UTIL_KEYVAL_PARSE_ENVVAR;
constexpr int kEnvEql = KELO_UTIL_KEYVAL_PARSE_ENVEQL;

// Every token of the text, up to the end of input, then a reset scanner.
std::vector<Token> scan(const std::string &text)
{
    kelo_util_keyval_yy_scan_bytes(text.data(), static_cast<int>(text.size()));
    std::vector<Token> tokens;
    for (int t = kelo_util_keyval_yylex(); kDone != t; t = kelo_util_keyval_yylex()) {
        tokens.emplace_back(
            t, std::string(kelo_util_keyval_yytext, static_cast<size_t>(kelo_util_keyval_yyleng)));
    }
    kelo_util_keyval_yylex_destroy();
    return tokens;
}

// Every token of the text read as a file through the stream buffer, then a
// reset scanner.
std::vector<Token> scan_stream(const std::string &text)
{
    duva_test::ScratchDir dir;
    dir.write_file("params.conf", text);
    FILE *f = fopen(dir.join("params.conf").c_str(), "r");
    EXPECT_NE(nullptr, f);
    std::vector<Token> tokens;
    if (nullptr == f) {
        return tokens;
    }
    EXPECT_EQ(0, kelo_util_keyval_init_buffer(f));
    for (int t = kelo_util_keyval_yylex(); kDone != t; t = kelo_util_keyval_yylex()) {
        tokens.emplace_back(t, kelo_util_keyval_yytext);
    }
    kelo_util_keyval_yylex_destroy();
    fclose(f);
    return tokens;
}

TEST(KeyvalLex, TokensOfEachRule)
{
    const struct {
        const char *name;
        std::string text;
        std::vector<Token> tokens;
    } cases[] = {
        {"value keeps inner blanks, not trailing ones",
         "foo=bar baz  \n",
         {{kWord, "foo"}, {kEqual, "="}, {kValue, "bar baz"}, {kNewline, "  \n"}}},
        {"a hash after = is part of the value",
         "k = v # note\n",
         {{kWord, "k"}, {kEqual, " = "}, {kValue, "v # note"}, {kNewline, "\n"}}},
        {"a second = is part of the value",
         "a = b = c\n",
         {{kWord, "a"}, {kEqual, " = "}, {kValue, "b = c"}, {kNewline, "\n"}}},
        {"= at the end of the line gives no value",
         "a=\n",
         {{kWord, "a"}, {kEqual, "="}, {kNewline, "\n"}}},
        {"-mca takes one blank-free value, the rest is words",
         "-mca foo bar baz\n",
         {{kMcaVar, "-mca foo "}, {kValue, "bar"}, {kWord, "baz"}, {kNewline, "\n"}}},
        {"--mca is the same",
         "--mca foo bar\n",
         {{kMcaVar, "--mca foo "}, {kValue, "bar"}, {kNewline, "\n"}}},
        {"a quoted value needs a blank after the closing quote",
         "-mca foo \"a b\"\n",
         {{kMcaVar, "-mca foo "}, {kValue, "\"a"}, {kWord, "b"}, {kError, "\""}, {kNewline, "\n"}}},
        {"a quoted value followed by a blank is one value",
         "-mca foo \"a b\" \n",
         {{kMcaVar, "-mca foo "}, {kValue, "\"a b\" "}, {kNewline, "\n"}}},
        {"single quotes too",
         "-mca foo 'a b'\t\n",
         {{kMcaVar, "-mca foo "}, {kValue, "'a b'\t"}, {kNewline, "\n"}}},
        {"-x without a value gives the newline back",
         "-x FOO\n",
         {{kEnvVar, "-x FOO"}, {kNewline, "\n"}}},
        {"-x keeps its trailing blanks",
         "-x FOO  bar\n",
         {{kEnvVar, "-x FOO  "}, {kWord, "bar"}, {kNewline, "\n"}}},
        {"-x with =",
         "--x FOO = bar\n",
         {{kEnvEql, "--x FOO = "}, {kValue, "bar"}, {kNewline, "\n"}}},
        {"carriage return is an error token",
         "foo\r\n",
         {{kWord, "foo"}, {kError, "\r"}, {kNewline, "\n"}}},
        {"comment lines", "# one\n// two\n", {{kNewline, "# one\n"}, {kNewline, "// two\n"}}},
        {"a block comment gives a newline per line",
         "/* a\n** b\n*/\n",
         {{kNewline, "/*"},
          {kNewline, "\n"},
          {kNewline, "\n"},
          {kNewline, "*/"},
          {kNewline, "\n"}}},
        {"--mcafoo is one word", "--mcafoo\n", {{kWord, "--mcafoo"}, {kNewline, "\n"}}},
        {"blanks are skipped between words",
         "a \t\vb\t\n",
         {{kWord, "a"}, {kWord, "b"}, {kNewline, "\t\n"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tokens, scan(c.text));
    }
}

TEST(KeyvalLex, CountersAndEndOfInput)
{
    kelo_util_keyval_yynewlines = 1;
    kelo_util_keyval_parse_done = false;
    // Newlines ending comment and blank lines are counted by the rules;
    // those ending a key=value line are not. The line counter sees every
    // newline once, also the one "-x" gives back.
    std::vector<Token> tokens = [] {
        std::string text = "# c\n\na=b\n-x V\n/* x\ny */\n";
        kelo_util_keyval_yy_scan_string(text.c_str());
        std::vector<Token> all;
        for (int t = kelo_util_keyval_yylex(); kDone != t; t = kelo_util_keyval_yylex()) {
            all.emplace_back(t, kelo_util_keyval_yytext);
        }
        return all;
    }();
    EXPECT_EQ(12u, tokens.size());
    EXPECT_EQ(7, kelo_util_keyval_yylineno);
    // "# c", the empty line, the end of "-x V", the comment's inner newline
    // and the newline after it.
    EXPECT_EQ(1 + 5, kelo_util_keyval_yynewlines);
    EXPECT_TRUE(kelo_util_keyval_parse_done);
    EXPECT_EQ(kDone, kelo_util_keyval_yylex()); // stays at the end

    kelo_util_keyval_yylex_destroy();
    EXPECT_EQ(1, kelo_util_keyval_yylineno);
    EXPECT_EQ(nullptr, kelo_util_keyval_yyin);
    EXPECT_EQ(nullptr, kelo_util_keyval_yyout);
}

TEST(KeyvalLex, DestroyLeavesTheCommentCondition)
{
    // An unterminated comment must not leak into the next scan.
    EXPECT_EQ((std::vector<Token>{{kNewline, "/*"}, {kNewline, "\n"}}), scan("/* open\n"));
    EXPECT_EQ((std::vector<Token>{{kWord, "a"}, {kNewline, "\n"}}), scan("a\n"));
}

TEST(KeyvalLex, ReadsAStreamThroughInitBuffer)
{
    std::vector<Token> tokens = scan_stream("# parameters\nfoo = 1\n-mca bar 2\n");
    EXPECT_EQ((std::vector<Token>{{kNewline, "# parameters\n"},
                                  {kWord, "foo"},
                                  {kEqual, " = "},
                                  {kValue, "1"},
                                  {kNewline, "\n"},
                                  {kMcaVar, "-mca bar "},
                                  {kValue, "2"},
                                  {kNewline, "\n"}}),
              tokens);
}

TEST(KeyvalLex, InMemoryValueLongerThanTheStreamBuffer)
{
    // A token of an in-memory buffer may exceed the stream buffer.
    std::string value(3 * KELO_UTIL_KEYVAL_BUFFER_SIZE, 'v');
    std::vector<Token> tokens = scan("k=" + value + "  \n");
    ASSERT_EQ(4u, tokens.size());
    EXPECT_EQ(kValue, tokens[2].first);
    EXPECT_EQ(value, tokens[2].second);
    // And again after the scanner was reset.
    EXPECT_EQ(value, scan("k=" + value + "\n").at(2).second);
}

// A last line without its newline was read again to the end of the input
// from each of its characters (16,000 characters took most of a minute), and
// gave no token for a value or a comment. It now gives the tokens the line
// gives before a newline, less the newline. (The time is measured by
// bench/keyval_lex_bench, not here.)
TEST(KeyvalLex, UnterminatedLastLineScansToTheTokensOfATerminatedOne)
{
    const std::string value(16000, 'v');
    const std::string hashes(16000, '#');
    const struct {
        const char *name;
        std::string text;
        std::vector<Token> tokens;
    } cases[] = {
        {"a long value", "k=" + value, {{kWord, "k"}, {kEqual, "="}, {kValue, value}}},
        {"a long value with inner blanks",
         "k = " + value + " " + value,
         {{kWord, "k"}, {kEqual, " = "}, {kValue, value + " " + value}}},
        {"blanks after the value are dropped",
         "k=v w \t ",
         {{kWord, "k"}, {kEqual, "="}, {kValue, "v w"}}},
        {"a comment line", "a # note", {{kWord, "a"}, {kNewline, "# note"}}},
        {"a long run of hashes", hashes, {{kNewline, hashes}}},
        {"a long run of slashes", std::string(16000, '/'), {{kNewline, std::string(16000, '/')}}},
        {"a line after the last newline",
         "a=b\n# last",
         {{kWord, "a"}, {kEqual, "="}, {kValue, "b"}, {kNewline, "\n"}, {kNewline, "# last"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tokens, scan(c.text));
    }
}

// A token from a stream longer than its 16384-byte buffer once ended the
// process (the value rule's look-ahead kept the buffer from growing); the
// buffer now grows to hold it.
TEST(KeyvalLex, StreamTokenLongerThanTheBufferScans)
{
    const std::string value(3 * KELO_UTIL_KEYVAL_BUFFER_SIZE + 10, 'x');
    std::vector<Token> tokens = scan_stream("k = " + value + "\nnext = 1\n");
    EXPECT_EQ((std::vector<Token>{{kWord, "k"},
                                  {kEqual, " = "},
                                  {kValue, value},
                                  {kNewline, "\n"},
                                  {kWord, "next"},
                                  {kEqual, " = "},
                                  {kValue, "1"},
                                  {kNewline, "\n"}}),
              tokens);
}

TEST(KeyvalLexDeathTest, ReadErrorEndsTheProcess)
{
    duva_test::ScratchDir dir;
    EXPECT_EXIT(
        {
            // A directory opens as a stream but cannot be read.
            FILE *f = fopen(dir.path().c_str(), "r");
            if (nullptr == f) {
                exit(3);
            }
            kelo_util_keyval_init_buffer(f);
            kelo_util_keyval_yylex();
            exit(0);
        },
        testing::ExitedWithCode(2), "input in flex scanner failed");
}

} // namespace
