/*
 * Tests that turn command-line options into two environment-style arrays of parameter settings,
 * and that put quotes around parameter values in an argument list. The fixture creates a command
 * line and declares the options on it; process() then parses the given words and runs the
 * processing, which sends -pmca pairs to context_ and -gpmca pairs to global_. entries() copies
 * such an array into a vector for comparison. The quoting test needs no fixture, since it works
 * directly on an argument array.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mca/base/mca_base_cmd_line.h"
#include "util/argv.h"

namespace
{

// Compared as a whole, so the rules, blank lines and double spaces count. The parameter name is
// part of the text: a test that uses it has to repeat "a".
const std::string kDuplicateText =
    "---------------------------------------------------------------------------\n"
    "The following MCA parameter has been listed multiple times on the\n"
    "command line:\n"
    "\n"
    "  MCA param:   a\n"
    "\n"
    "MCA parameters can only be listed once on a command line to ensure there\n"
    "is no ambiguity as to its value.  Please correct the situation and\n"
    "try again.\n"
    "---------------------------------------------------------------------------\n";

// A command line with the component options declared and parsed, and the
// two environment arrays the processing fills.
class MCACmdLine : public testing::Test
{
  protected:
    void SetUp() override
    {
        cmd_ = duva_cmd_line_create();
        ASSERT_NE(nullptr, cmd_);
        ASSERT_EQ(0, duva_mca_base_cmd_line_setup(cmd_));
    }
    void TearDown() override
    {
        duva_cmd_line_free(cmd_);
        duva_argv_free(context_);
        duva_argv_free(global_);
    }

    // args is taken by value because the program name is inserted into it and argv points into its
    // strings, which stay alive until both calls have returned. A non-zero result can come from
    // the parsing or from the processing.
    int process(std::vector<std::string> args)
    {
        args.insert(args.begin(), "prog");
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        // The closing null is not counted in the argument count: {"-am", "x"} gives 3 words but 4
        // pointers.
        argv.push_back(nullptr);
        int rc = duva_cmd_line_parse(cmd_, static_cast<int>(args.size()), argv.data());
        if (0 != rc) {
            return rc;
        }
        return duva_mca_base_cmd_line_process_args(cmd_, &context_, &global_);
    }

    // A null array and one holding just its terminator both give an empty vector, so a test that
    // must tell them apart compares the pointer itself.
    static std::vector<std::string> entries(char **env)
    {
        std::vector<std::string> out;
        for (char **e = env; nullptr != e && nullptr != *e; ++e) {
            out.emplace_back(*e);
        }
        return out;
    }

    duva_cmd_line_t *cmd_ = nullptr;
    // Both must start as null: the processing gets their addresses, and tests read a remaining
    // null as "nothing was stored".
    char **context_ = nullptr;
    char **global_ = nullptr;
};

TEST_F(MCACmdLine, OptionsAreDeclaredWithTheirValueCounts)
{
    // -pmca and -gpmca take two words, -am and -tune one. A wrong count would shift the words
    // behind it, so finding "sets" and "file" also checks the options in front of them.
    std::string a[] = {"prog", "-pmca", "p",    "1",     "--gpmca", "g",
                       "2",    "-am",   "sets", "-tune", "file"};
    std::vector<char *> argv;
    for (std::string &s : a) {
        argv.push_back(s.data());
    }
    ASSERT_EQ(0, duva_cmd_line_parse(cmd_, static_cast<int>(argv.size()), argv.data()));
    EXPECT_STREQ("sets", duva_cmd_line_get_param(cmd_, "am", 0, 0));
    EXPECT_STREQ("file", duva_cmd_line_get_param(cmd_, "tune", 0, 0));
    // A second set-up on the same command line fails at its first option.
    EXPECT_NE(0, duva_mca_base_cmd_line_setup(cmd_));
}

TEST_F(MCACmdLine, ParametersBecomeEnvironmentSettings)
{
    // The escapes put real quote characters into the words: b receives "x" with a quote at both
    // ends, loses the pair and becomes DUVA_MCA_b=x.
    ASSERT_EQ(0, process({"-pmca", "a", "1", "-pmca", "b", "\"x\"", "--gpmca", "a", "2", "-gpmca",
                          "q", "\"half"}));
    EXPECT_EQ((std::vector<std::string>{"DUVA_MCA_a=1", "DUVA_MCA_b=x"}), entries(context_));
    // The same name under both options is fine; a quote at one end stays.
    EXPECT_EQ((std::vector<std::string>{"DUVA_MCA_a=2", "DUVA_MCA_q=\"half"}), entries(global_));
}

TEST_F(MCACmdLine, NoParameterOptionsLeavesTheArraysAlone)
{
    ASSERT_EQ(0, process({"-am", "x"}));
    EXPECT_EQ(nullptr, context_);
    EXPECT_EQ(nullptr, global_);
}

TEST_F(MCACmdLine, ARepeatedNameFailsWithTheExplanation)
{
    const struct {
        const char *option;
        // Address of the fixture's pointer, so the check after process() sees what the run left
        // there. Null means that even the first of the two pairs was not stored.
        char ***untouched;
    } cases[] = {{"-pmca", &context_}, {"-gpmca", &global_}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, process({c.option, "a", "1", c.option, "a", "2"}));
        EXPECT_EQ(kDuplicateText, testing::internal::GetCapturedStderr());
        EXPECT_EQ(nullptr, *c.untouched);
    }
}

TEST(MCACmdLineWrap, ValuesOfPmcaGetQuotes)
{
    // An option is stepped over together with its two words. In the last case the third word is
    // therefore a value and gets quotes, while the fourth starts the next option.
    const struct {
        const char *name;
        std::vector<const char *> in;
        std::vector<const char *> out;
    } cases[] = {
        {"both spellings",
         {"-pmca", "a", "b c", "x", "--pmca", "d", "e"},
         {"-pmca", "a", "\"b c\"", "x", "--pmca", "d", "\"e\""}},
        {"other options untouched", {"-gpmca", "a", "b"}, {"-gpmca", "a", "b"}},
        {"an option lacking its value ends the walk", {"-pmca", "a"}, {"-pmca", "a"}},
        {"a value that looks like the option is a value",
         {"-pmca", "a", "-pmca", "-pmca", "b", "c"},
         {"-pmca", "a", "\"-pmca\"", "-pmca", "b", "\"c\""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char **args = nullptr;
        for (const char *a : c.in) {
            ASSERT_EQ(0, duva_argv_append_nosize(&args, a));
        }
        // The function gets the array and not its address, so the caller's pointer stays the same
        // and changes show up in the entries.
        duva_mca_base_cmd_line_wrap_args(args);
        // Checked before the loop, which indexes args by the expected size.
        ASSERT_EQ(c.out.size(), static_cast<size_t>(duva_argv_count(args)));
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_STREQ(c.out[i], args[i]) << i;
        }
        duva_argv_free(args);
    }
    duva_mca_base_cmd_line_wrap_args(nullptr);
}

} // namespace
