#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/heap_count.h"
#include "util/argv.h"
#include "util/parse_options.h"

namespace
{

using Texts = std::vector<std::string>;

Texts to_vector(char **argv)
{
    Texts out;
    for (char **a = argv; nullptr != a && nullptr != *a; ++a) {
        out.emplace_back(*a);
    }
    return out;
}

TEST(RangeOptions, Table)
{
    struct Case {
        const char *input;
        Texts before;
        Texts expected;
    };
    const Case cases[] = {
        {"1-3,5", {}, {"1", "2", "3", "5"}},
        {"5-3", {}, {}},
        {"2,-1,4", {"9"}, {"-1"}},
        {"1-2!", {}, {"1", "2", "BANG"}},
        {"!", {}, {"BANG"}},
        {"7", {"x"}, {"x", "7"}},
        {",,3,,", {}, {"3"}},
        {"0-0", {}, {"0"}},
        {"abc", {}, {"0"}},
        {"4-6!ignored,9", {}, {"4", "5", "6", "BANG"}},
        {"2147483646-2147483647", {}, {"2147483646", "2147483647"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        char **out = nullptr;
        for (const std::string &b : c.before) {
            duva_argv_append_nosize(&out, b.c_str());
        }
        duva_util_parse_range_options(c.input, &out);
        EXPECT_EQ(c.expected, to_vector(out));
        duva_argv_free(out);
    }
    char **out = nullptr;
    duva_argv_append_nosize(&out, "kept");
    duva_util_parse_range_options(nullptr, &out);
    EXPECT_EQ(Texts{"kept"}, to_vector(out));
    duva_argv_free(out);
}

// A million-number range used to take quadratic time (one reallocation and
// count of the array per number); a range beyond the bound adds nothing
// instead of exhausting the process.
TEST(RangeOptions, LongRangesExpandInLinearTimeUpToABound)
{
    // The work is counted, not timed: the array already holding an entry is
    // resized as often for twenty thousand numbers as for ten. Counted on a
    // range a quadratic expansion still gets through quickly, and asserted
    // before the long range below.
    auto resizes_for = [](const char *range, size_t want) {
        char **out = nullptr;
        duva_argv_append_nosize(&out, "kept");
        const long before = duva_test::heap_resizes();
        duva_util_parse_range_options(range, &out);
        const long n = duva_test::heap_resizes() - before;
        EXPECT_EQ(want + 1, static_cast<size_t>(duva_argv_count(out))) << range;
        duva_argv_free(out);
        return n;
    };
    const long few = resizes_for("0-9", 10);
    const long many = resizes_for("0-19999", 20000);
    if (duva_test::heap_counted()) {
        ASSERT_EQ(few, many) << "the array grows with each number";
        EXPECT_LE(1, many) << "nothing counted";
    }

    char **out = nullptr;
    duva_util_parse_range_options("0-1000000", &out);
    ASSERT_EQ(1000001, duva_argv_count(out));
    EXPECT_STREQ("0", out[0]);
    EXPECT_STREQ("1000000", out[1000000]);
    duva_argv_free(out);

    out = nullptr;
    duva_argv_append_nosize(&out, "kept");
    duva_util_parse_range_options("3,0-2147483647,5-6!", &out);
    EXPECT_EQ((Texts{"kept", "3", "5", "6", "BANG"}), to_vector(out));
    duva_argv_free(out);

    // The bound counts the whole call, not each piece.
    out = nullptr;
    duva_util_parse_range_options("0-599999,0-599999", &out);
    EXPECT_EQ(600000, duva_argv_count(out));
    duva_argv_free(out);
}

TEST(GetRanges, StartsAndEnds)
{
    char **starts = nullptr;
    char **ends = nullptr;
    duva_util_get_ranges("1-3,7", &starts, &ends);
    EXPECT_EQ((Texts{"1", "7"}), to_vector(starts));
    EXPECT_EQ((Texts{"3", "7"}), to_vector(ends));
    duva_argv_free(starts);
    duva_argv_free(ends);

    starts = ends = nullptr;
    testing::internal::CaptureStderr();
    duva_util_get_ranges("1-2-3,4", &starts, &ends);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Unknown parse error on string: 1-2-3,4(1-2-3)")) << err;
    EXPECT_EQ(Texts{"4"}, to_vector(starts));
    EXPECT_EQ(Texts{"4"}, to_vector(ends));
    duva_argv_free(starts);
    duva_argv_free(ends);
}

} // namespace
