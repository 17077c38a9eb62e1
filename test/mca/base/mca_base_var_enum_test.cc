/*
 * Exercises the enumerators that map parameter texts to integers and back: the static bool and
 * verbose ones, a plain one built from a value table, and a flag one whose values combine. Each is
 * driven through the function pointers it carries, with itself as the first argument. Rows of
 * FromText and ToText feed ExpectFromText() and ExpectToText(), which compare the converted result
 * only where the call should succeed. Enumerators made by a _new call are released by the test,
 * the static ones are not.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mca/base/mca_base_var_enum.h"

namespace
{

constexpr int kRefused = DUVA_ERR_VALUE_OUT_OF_BOUNDS;

struct FromText {
    const char *text;
    int rc;
    int value;
};

void ExpectFromText(duva_mca_base_var_enum_t *e, const FromText &c)
{
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // A start value outside the tables shows up if a successful call fails to store its result.
    int value = -12345;
    EXPECT_EQ(c.rc, e->value_from_string(e, c.text, &value));
    if (DUVA_SUCCESS == c.rc) {
        EXPECT_EQ(c.value, value);
    }
}

struct ToText {
    int value;
    int rc;
    const char *text;
};

void ExpectToText(duva_mca_base_var_enum_t *e, const ToText &c)
{
    SCOPED_TRACE(c.value);
    char *text = nullptr;
    EXPECT_EQ(c.rc, e->string_from_value(e, c.value, &text));
    if (DUVA_SUCCESS == c.rc) {
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.text, text);
    }
    // text starts as null, so this also holds for a refused call that stored nothing.
    free(text);
}

std::string Dump(duva_mca_base_var_enum_t *e)
{
    char *text = nullptr;
    EXPECT_EQ(DUVA_SUCCESS, e->dump(e, &text));
    std::string out = nullptr != text ? text : "<null>";
    free(text);
    return out;
}

TEST(VarEnumBool, TextsNumbersAndDump)
{
    duva_mca_base_var_enum_t *e = &duva_mca_base_var_enum_bool;
    // Digits are read as a number, so 00 is false while 2 and -1 are true. Leading blanks are
    // skipped, but a trailing blank, a trailing letter and upper case are refused.
    const FromText from[] = {
        {"0", 0, 0},
        {"00", 0, 0},
        {"", 0, 0},
        {"false", 0, 0},
        {"f", 0, 0},
        {"disabled", 0, 0},
        {"no", 0, 0},
        {"1", 0, 1},
        {"2", 0, 1},
        {"-1", 0, 1},
        {"true", 0, 1},
        {"t", 0, 1},
        {"enabled", 0, 1},
        {"yes", 0, 1},
        {"  \tyes", 0, 1},
        {"TRUE", kRefused, 0},
        {"true ", kRefused, 0},
        {"1x", kRefused, 0},
        {"maybe", kRefused, 0},
    };
    for (const FromText &c : from) {
        ExpectFromText(e, c);
    }
    const ToText to[] = {{0, 0, "false"}, {1, 0, "true"}, {-7, 0, "true"}};
    for (const ToText &c : to) {
        ExpectToText(e, c);
    }
    int count = 0;
    ASSERT_EQ(DUVA_SUCCESS, e->get_count(e, &count));
    EXPECT_EQ(2, count);
    int value = -1;
    const char *text = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, e->get_value(e, 1, &value, &text));
    EXPECT_EQ(1, value);
    EXPECT_STREQ("true", text);
    EXPECT_EQ(kRefused, e->get_value(e, 2, &value, &text));
    EXPECT_EQ("0: f|false|disabled|no, 1: t|true|enabled|yes", Dump(e));
    EXPECT_TRUE(e->enum_is_static);
    EXPECT_STREQ("boolean", e->enum_name);
}

TEST(VarEnumVerbose, ClampsNumbersAndKnowsTheWords)
{
    duva_mca_base_var_enum_t *e = &duva_mca_base_var_enum_verbose;
    // Numbers are clamped to the range -1 to 100, so 250 gives 100 and -5 gives -1. An unknown
    // word gives DUVA_ERR_NOT_FOUND here, which registration turns into its out-of-bounds result,
    // as the conversion tests show.
    const FromText from[] = {
        {"250", 0, 100},
        {"-5", 0, -1},
        {"debug", 0, 80},
        {"40", 0, 40},
        {" none", 0, -1},
        {"max", 0, 100},
        {"", 0, 0},
        {"Debug", DUVA_ERR_NOT_FOUND, 0},
        {"loud", DUVA_ERR_NOT_FOUND, 0},
    };
    for (const FromText &c : from) {
        ExpectFromText(e, c);
    }
    // -1 is "none" in the table and must turn back into it, or a framework
    // set to none could be neither dumped nor handed to a child.
    const ToText to[] = {{-1, 0, "none"}, {0, 0, "error"},     {55, 0, "55"},
                         {100, 0, "max"}, {101, kRefused, ""}, {-2, kRefused, ""}};
    // Turning a number into text does not clamp: 55 has no word and comes back as digits, while
    // 101 and -2 are refused.
    for (const ToText &c : to) {
        ExpectToText(e, c);
    }
    EXPECT_EQ("-1:\"none\", 0:\"error\", 10:\"component\", 20:\"warn\", 40:\"info\", "
              "60:\"trace\", 80:\"debug\", 100:\"max\", 0 - 100",
              Dump(e));
    int count = 0;
    ASSERT_EQ(DUVA_SUCCESS, e->get_count(e, &count));
    EXPECT_EQ(8, count);
}

TEST(VarEnumPlain, ValuesTextsAndDump)
{
    // The null text ends the table, not the 0 beside it.
    static const duva_mca_base_var_enum_value_t values[] = {{1, "one"}, {2, "two"}, {0, nullptr}};
    duva_mca_base_var_enum_t *e = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_enum_new("numbers", values, &e));
    ASSERT_NE(nullptr, e);
    EXPECT_FALSE(e->enum_is_static);
    EXPECT_STREQ("numbers", e->enum_name);
    EXPECT_NE(values[0].string, e->enum_values[0].string); // texts are copied

    // Unlike the bool words, these match in either case. Numbers are taken only if the table holds
    // them, so 0x2 gives 2 and 3 is refused.
    const FromText from[] = {{"ONE", 0, 1}, {"0x2", 0, 2},      {"two", 0, 2},
                             {"2", 0, 2},   {"3", kRefused, 0}, {"three", kRefused, 0}};
    for (const FromText &c : from) {
        ExpectFromText(e, c);
    }
    const ToText to[] = {{1, 0, "one"}, {2, 0, "two"}, {3, kRefused, ""}};
    for (const ToText &c : to) {
        ExpectToText(e, c);
    }
    EXPECT_EQ("1:\"one\", 2:\"two\"", Dump(e));
    int value = 0;
    const char *text = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, e->get_value(e, 1, &value, &text));
    EXPECT_EQ(2, value);
    EXPECT_STREQ("two", text);
    EXPECT_EQ(kRefused, e->get_value(e, -1, &value, &text));
    DUVA_RELEASE(e);

    static const duva_mca_base_var_enum_value_t none[] = {{0, nullptr}};
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_enum_new("empty", none, &e));
    // The odd start value proves that the dump of an empty table stores null itself.
    char *dump = reinterpret_cast<char *>(1);
    EXPECT_EQ(DUVA_SUCCESS, e->dump(e, &dump));
    EXPECT_EQ(nullptr, dump);
    DUVA_RELEASE(e);
}

TEST(VarEnumFlag, CombinesConflictsAndDumps)
{
    // The third field holds the flags that an entry excludes: b names 0x1, so a and b cannot be
    // combined, neither in text as a,b nor as the value 3.
    static const duva_mca_base_var_enum_value_flag_t flags[] = {
        {0x1, "a", 0}, {0x2, "b", 0x1}, {0x4, "c", 0}, {0, nullptr, 0}};
    duva_mca_base_var_enum_flag_t *f = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_enum_flag_new("letters", flags, &f));
    duva_mca_base_var_enum_t *e = &f->super;

    // Words and numbers may be mixed, and their bits are joined: 4,a gives 0x4 + 0x1 = 5. A
    // conflict gives DUVA_ERR_BAD_PARAM, an unknown flag the out-of-bounds result.
    const FromText from[] = {{"a,c", 0, 5},
                             {"4,a", 0, 5},
                             {"A", 0, 1},
                             {"", 0, 0},
                             {"a,b", DUVA_ERR_BAD_PARAM, 0},
                             {"d", kRefused, 0},
                             {"8", kRefused, 0}};
    for (const FromText &c : from) {
        ExpectFromText(e, c);
    }
    const ToText to[] = {
        {5, 0, "a,c"}, {0, 0, ""}, {4, 0, "c"}, {8, kRefused, ""}, {3, DUVA_ERR_BAD_PARAM, ""}};
    for (const ToText &c : to) {
        ExpectToText(e, c);
    }
    EXPECT_EQ("Comma-delimited list of:  0x1:\"a\", 0x2:\"b\", 0x4:\"c\"", Dump(e));
    int count = 0;
    ASSERT_EQ(DUVA_SUCCESS, e->get_count(e, &count));
    EXPECT_EQ(3, count);
    int value = 0;
    const char *text = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, e->get_value(e, 2, &value, &text));
    EXPECT_EQ(4, value);
    EXPECT_STREQ("c", text);
    DUVA_RELEASE(f);
}

} // namespace
