/*
 * Takes an option parser through its whole life: options are declared, an argument list is parsed,
 * and occurrences and values are read back by option name. Each test starts from a fresh parser
 * that the fixture builds and frees, and parse() turns a list of strings into the argc and argv
 * the parser expects. Refused command lines and refused declarations are told apart from good ones
 * by the returned status.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/cmd_line.h"

namespace
{

// A parser with a two-value option, a one-value option with a short name
// and a flag.
class CmdLine : public testing::Test
{
  protected:
    void SetUp() override
    {
        cmd_ = duva_cmd_line_create();
        ASSERT_NE(nullptr, cmd_);
        // With "pair" given twice, both -pair and --pair reach this option; '\0' gives it no
        // one-letter name.
        ASSERT_EQ(0, duva_cmd_line_make_opt3(cmd_, '\0', "pair", "pair", 2, "two values"));
        ASSERT_EQ(0, duva_cmd_line_make_opt3(cmd_, 'n', "num", "number", 1, "one value"));
        duva_cmd_line_init_t flag = {"some_param", 'f', nullptr, "flag", 0, nullptr, 0, "flag", 0};
        ASSERT_EQ(0, duva_cmd_line_make_opt_mca(cmd_, flag));
    }
    void TearDown() override { duva_cmd_line_free(cmd_); }

    int parse(std::vector<std::string> args)
    {
        // Goes in before any pointer is taken: inserting can move the strings, and pointers
        // collected earlier would dangle.
        args.insert(args.begin(), "prog");
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        // Ends the array as main's argv ends; argc comes from args and so leaves this entry out.
        argv.push_back(nullptr);
        return duva_cmd_line_parse(cmd_, static_cast<int>(args.size()), argv.data());
    }

    duva_cmd_line_t *cmd_ = nullptr;
};

TEST_F(CmdLine, OccurrencesKeepTheirValuesInOrder)
{
    // "rest" belongs to no option and ends the options, so the third -pair with c and 3 is not
    // counted: two occurrences, not three.
    ASSERT_EQ(0, parse({"-pair", "a", "1", "--pair", "b", "2", "-n", "7", "--flag", "rest", "-pair",
                        "c", "3"}));
    EXPECT_TRUE(duva_cmd_line_is_taken(cmd_, "pair"));
    EXPECT_EQ(2, duva_cmd_line_get_ninsts(cmd_, "pair"));
    EXPECT_STREQ("a", duva_cmd_line_get_param(cmd_, "pair", 0, 0));
    EXPECT_STREQ("1", duva_cmd_line_get_param(cmd_, "pair", 0, 1));
    EXPECT_STREQ("b", duva_cmd_line_get_param(cmd_, "pair", 1, 0));
    EXPECT_STREQ("2", duva_cmd_line_get_param(cmd_, "pair", 1, 1));
    // Occurrences and values both count from 0, so index 2 is one past the end in each.
    EXPECT_EQ(nullptr, duva_cmd_line_get_param(cmd_, "pair", 2, 0));
    EXPECT_EQ(nullptr, duva_cmd_line_get_param(cmd_, "pair", 0, 2));
    // Any of an option's names finds it.
    EXPECT_STREQ("7", duva_cmd_line_get_param(cmd_, "number", 0, 0));
    EXPECT_STREQ("7", duva_cmd_line_get_param(cmd_, "n", 0, 0));
    EXPECT_EQ(1, duva_cmd_line_get_ninsts(cmd_, "flag"));
    EXPECT_FALSE(duva_cmd_line_is_taken(cmd_, "unknown"));
}

TEST_F(CmdLine, BadCommandLinesAreRefused)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
    } cases[] = {
        {"unknown option", {"-nope"}},
        {"missing second value", {"-pair", "a"}},
        {"missing value at the end", {"-n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing must start before the parse and end in the same round, as gtest allows one
        // stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, parse(c.args));
        EXPECT_NE("", testing::internal::GetCapturedStderr());
    }
}

TEST_F(CmdLine, DoubleDashEndsTheOptionsAndAParseReplacesTheLast)
{
    ASSERT_EQ(0, parse({"-n", "1"}));
    // After "--" the -n is a plain argument, and the -n 1 of the first parse must be gone too.
    ASSERT_EQ(0, parse({"--", "-n", "2"}));
    EXPECT_FALSE(duva_cmd_line_is_taken(cmd_, "n"));
}

TEST_F(CmdLine, DeclarationsNeedAFreeName)
{
    // In turn: a long-standing name, a used letter beside a free name, no name at all, and a
    // negative value count.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_cmd_line_make_opt3(cmd_, '\0', "pair", nullptr, 1, ""));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_cmd_line_make_opt3(cmd_, 'n', nullptr, "other", 1, ""));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_cmd_line_make_opt3(cmd_, '\0', nullptr, nullptr, 1, ""));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_cmd_line_make_opt3(cmd_, '\0', "neg", nullptr, -1, ""));
}

} // namespace
