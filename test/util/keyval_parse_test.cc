/*
 * Feeds small scratch files to the key=value parser and compares what it hands to a callback. The
 * callback, record, appends to the shared vector seen together with the parser's global line
 * number, so a test clears seen before parsing and inspects it afterwards. Rejected lines are
 * checked through captured stderr text, bad arguments through the return code.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"
#include "util/keyval_parse.h"

namespace
{

// The line takes part in equality, so a pair with the right text reported from the wrong line
// still fails.
struct Pair {
    std::string key;
    std::string value; // "<none>" for no value
    int line;
    bool operator==(const Pair &o) const
    {
        return key == o.key && value == o.value && line == o.line;
    }
};

std::vector<Pair> seen;

// The line number is a global that changes as parsing goes on, so it has to be read here, during
// the callback.
void record(const char *key, const char *value)
{
    seen.push_back({key, nullptr == value ? "<none>" : value, duva_util_keyval_parse_lineno});
}

// GoogleTest finds this by argument-dependent lookup and prints a mismatching pair as, for
// example, {a=b = c @7}.
void PrintTo(const Pair &p, std::ostream *os)
{
    *os << "{" << p.key << "=" << p.value << " @" << p.line << "}";
}

TEST(KeyvalParse, ReadsPairsInFileOrder)
{
    duva_test::ScratchDir dir;
    dir.write_file("params.conf", "# a comment\n"
                                  "\n"
                                  "ptl_base_verbose = 5\n"
                                  "   # indented comment\n"
                                  "mca_base_verbose=stderr,level:5\n"
                                  "  spaced   =   value with  inner  blanks   \n"
                                  "a = b = c\n"
                                  "hash = x # not a comment\n"
                                  "empty =\n"
                                  "ptl_base_verbose = 7\n"
                                  "last = no newline");
    ASSERT_EQ(0, duva_util_keyval_parse_init());
    seen.clear();
    EXPECT_EQ(DUVA_SUCCESS, duva_util_keyval_parse(dir.join("params.conf").c_str(), record));
    const std::vector<Pair> expected = {
        {"ptl_base_verbose", "5", 3},
        {"mca_base_verbose", "stderr,level:5", 5},
        {"spaced", "value with  inner  blanks", 6},
        {"a", "b = c", 7},
        {"hash", "x # not a comment", 8},
        {"empty", "<none>", 9},
        {"ptl_base_verbose", "7", 10},
        {"last", "no newline", 11},
    };
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(0, duva_util_keyval_parse_finalize());
}

TEST(KeyvalParse, BadLinesAreReportedAndSkipped)
{
    duva_test::ScratchDir dir;
    dir.write_file("bad.conf", "good = 1\n"
                               "no equals sign here\n"
                               "= no key\n"
                               "two words = 2\n"
                               "fine = 3\n");
    seen.clear();
    testing::internal::CaptureStderr();
    // Three of the five lines are malformed, yet the call succeeds; they show up only as messages
    // on stderr.
    EXPECT_EQ(DUVA_SUCCESS, duva_util_keyval_parse(dir.join("bad.conf").c_str(), record));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ((std::vector<Pair>{{"good", "1", 1}, {"fine", "3", 5}}), seen);
    EXPECT_NE(std::string::npos, err.find("Line: 2")) << err;
    EXPECT_NE(std::string::npos, err.find("Text: no equals sign here")) << err;
    EXPECT_NE(std::string::npos, err.find("Line: 3")) << err;
    EXPECT_NE(std::string::npos, err.find("Line: 4")) << err;
}

TEST(KeyvalParse, MissingFileAndArguments)
{
    seen.clear();
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_util_keyval_parse("/no/such/file.conf", record));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_util_keyval_parse(nullptr, record));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_util_keyval_parse("/etc/hostname", nullptr));
    EXPECT_EQ(DUVA_SUCCESS, duva_util_keyval_save_internal_envars(record));
    // None of the four calls may reach the callback, including the successful one.
    EXPECT_TRUE(seen.empty());
}

} // namespace
