/*
 * Registers one parameter, test_comp_conv, with different types and checks how its environment
 * text becomes a stored value and how that value turns back into text. RegisterFromEnv() sets the
 * environment before registering, because registration is what reads it; ValueText() goes the
 * other way, from the returned index. The loops finalize the variables at the end of each round,
 * so that the same name starts afresh with another type or text. For refused values, VarHelp()
 * gives the message expected on stderr.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mca/base/mca_base_var.h"
#include "var_fixture.h"

using ::testing::HasSubstr;

namespace duva::test
{
namespace
{

// Registration gives this for a text that it cannot turn into a value of the type; an accepted
// text gives an index of 0 or more.
constexpr int kRefused = DUVA_ERR_VALUE_OUT_OF_BOUNDS;

/* Registers parameter test_comp_conv of a type with the value text in the
 * environment (nullptr: unset) and gives the registration's result. */
int RegisterFromEnv(duva_mca_base_var_type_t type, const char *text,
                    duva_mca_base_var_storage_t *storage,
                    duva_mca_base_var_enum_t *enumerator = nullptr)
{
    if (nullptr != text) {
        setenv("DUVA_MCA_test_comp_conv", text, 1);
    } else {
        // Without this, the text of an earlier call would still count as given.
        unsetenv("DUVA_MCA_test_comp_conv");
    }
    return duva_mca_base_var_register("duva", "test", "comp", "conv", nullptr, type, enumerator, 0,
                                      0, DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, storage);
}

// Gives a registered value as text. The C string belongs to the caller and is freed here, and the
// <null> mark keeps a missing string apart from an empty one.
std::string ValueText(int idx)
{
    const duva_mca_base_var_t *var = nullptr;
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(idx, &var));
    char *text = nullptr;
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_value_string(var, &text));
    std::string out = nullptr != text ? text : "<null>";
    free(text);
    return out;
}

TEST_F(VarTest, IntegerTextsWithSuffixesAndRanges)
{
    // Numbers take a base prefix (0x10 is 16, 010 is 8) and a suffix in either case: k, m and g
    // multiply by 2^10, 2^20 and 2^30. The range applies to the product: 2g is 2^31, one above the
    // largest int, and 4194304k is 2^22 * 2^10 = 2^32, one above the largest unsigned int. Letters
    // after the digits that form no suffix are ignored, as in 12abc, and empty text counts as 0.
    struct Case {
        // The type decides how a negative text is taken: unsigned int refuses -1, while unsigned
        // long stores it as 2^64 - 1.
        duva_mca_base_var_type_t type;
        const char *text;
        bool accepted;
        // At the 64-bit limits, 17179869184g is 2^34 * 2^30 = 2^64, just past the range, and
        // -9007199254740992k is -2^53 * 2^10 = -2^63, the lowest product still taken, which is
        // stored as 2^63.
        unsigned long long expected; // as stored, widened
    } cases[] = {
        {DUVA_MCA_BASE_VAR_TYPE_INT, "4k", true, 4096},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "2M", true, 2097152},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "1g", true, 1073741824},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "0x10", true, 16},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "010", true, 8},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "12abc", true, 12},
        // Without a number the text is refused, not read as 0.
        {DUVA_MCA_BASE_VAR_TYPE_INT, "abc", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_SIZE_T, " k", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "", true, 0},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "-1", true, static_cast<unsigned long long>(-1)},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "-4k", true, static_cast<unsigned long long>(-4096)},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "2147483648", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "2g", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT, "-1", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT, "4294967296", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT, "4294967295", true, 4294967295ull},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT, "4194304k", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG, "4294967296", true, 4294967296ull},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG, "-1", true, ~0ull},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG, "16777216g", true, 1ull << 54},
        // A suffix that overflows 64 bits is refused, not wrapped to 0.
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG, "17179869184g", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG_LONG, "18014398509481984k", false, 0},
        // A negative number scaled by its suffix must stay at or above -2^63;
        // one step further would wrap to a large positive number.
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG, "-9007199254740992k", true, 1ull << 63},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG, "-9007199254740993k", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG_LONG, "-8796093022209m", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_SIZE_T, "-8589934592g", true, 1ull << 63},
        {DUVA_MCA_BASE_VAR_TYPE_SIZE_T, "-8589934593g", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_SIZE_T, "-4611686018427387904G", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_SIZE_T, "18446744073709551616", false, 0},
        {DUVA_MCA_BASE_VAR_TYPE_SIZE_T, "3G", true, 3221225472ull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(duva_var_type_names[c.type]) + " \"" + c.text + "\"");
        duva_mca_base_var_storage_t storage;
        // A known pattern in all bytes makes a stray write visible: a refused text must leave the
        // whole storage as it was.
        memset(&storage, 0x5a, sizeof(storage));
        const duva_mca_base_var_storage_t before = storage;
        testing::internal::CaptureStderr();
        int rc = RegisterFromEnv(c.type, c.text, &storage);
        std::string err = testing::internal::GetCapturedStderr();
        if (!c.accepted) {
            EXPECT_EQ(kRefused, rc);
            EXPECT_EQ(0, memcmp(&before, &storage, sizeof(storage)));
            EXPECT_THAT(err, HasSubstr(VarHelp("invalid-value", "test_comp_conv", c.text)));
        } else {
            EXPECT_GE(rc, 0);
            unsigned long long got = 0;
            switch (c.type) {
            case DUVA_MCA_BASE_VAR_TYPE_INT:
                // Widening through long long keeps the sign, so that a stored -1 becomes 2^64 - 1,
                // the same as the expected value in the table.
                got = static_cast<unsigned long long>(static_cast<long long>(storage.intval));
                break;
            case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT:
                got = storage.uintval;
                break;
            case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG:
                got = storage.ulval;
                break;
            case DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG_LONG:
                got = storage.ullval;
                break;
            // The one type of the table that is left here is size_t.
            default:
                got = storage.sizetval;
                break;
            }
            EXPECT_EQ(c.expected, got);
        }
        duva_mca_base_var_finalize();
    }
}

TEST_F(VarTest, BoolAndVerbosityGoThroughTheirEnumerators)
{
    struct Case {
        const char *text;
        int rc;
        bool value;
    } bools[] = {{"yes", 0, true}, {"no", 0, false}, {"5", 0, true}, {"maybe", kRefused, true}};
    for (const auto &c : bools) {
        SCOPED_TRACE(c.text);
        duva_mca_base_var_storage_t storage{};
        // Starting at true lets "no" prove that false was written, and "maybe" that a refused text
        // leaves the value alone.
        storage.boolval = true;
        testing::internal::CaptureStderr();
        int rc = RegisterFromEnv(DUVA_MCA_BASE_VAR_TYPE_BOOL, c.text, &storage);
        std::string err = testing::internal::GetCapturedStderr();
        // A success returns the variable's index, which the table does not fix, so everything from
        // 0 up is folded into 0.
        EXPECT_EQ(c.rc, rc < 0 ? rc : 0);
        EXPECT_EQ(c.value, storage.boolval);
        if (kRefused == c.rc) {
            EXPECT_THAT(err, HasSubstr(VarHelp("invalid-value-enum", "test_comp_conv", c.text,
                                               "0: f|false|disabled|no, 1: t|true|enabled|yes")));
        }
        duva_mca_base_var_finalize();
    }

    duva_mca_base_var_storage_t level{};
    level.intval = 5;
    EXPECT_GE(RegisterFromEnv(DUVA_MCA_BASE_VAR_TYPE_INT, "debug", &level,
                              &duva_mca_base_var_enum_verbose),
              0);
    EXPECT_EQ(80, level.intval);
    // A word outside the table is refused like any invalid value, naming
    // the parameter and the word; the level keeps its value.
    level.intval = 5;
    testing::internal::CaptureStderr();
    // No finalize comes between these registrations: registering the same name again reads the
    // environment once more.
    EXPECT_EQ(kRefused, RegisterFromEnv(DUVA_MCA_BASE_VAR_TYPE_INT, "loud", &level,
                                        &duva_mca_base_var_enum_verbose));
    const std::string loud = testing::internal::GetCapturedStderr();
    char *words = nullptr;
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_var_enum_verbose.dump(&duva_mca_base_var_enum_verbose, &words));
    EXPECT_THAT(loud, HasSubstr(VarHelp("invalid-value-enum", "test_comp_conv", "loud", words)))
        << loud;
    free(words);
    EXPECT_EQ(5, level.intval);
    // "none" survives the trip back to text.
    int idx = RegisterFromEnv(DUVA_MCA_BASE_VAR_TYPE_INT, "none", &level,
                              &duva_mca_base_var_enum_verbose);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(-1, level.intval);
    EXPECT_EQ("none", ValueText(idx));
}

TEST_F(VarTest, TextValuesExpandTheHomeDirectory)
{
    // The marker ~/ is expanded at the start of the text and after a colon, so each entry of a
    // search path gets the home directory.
    struct Case {
        const char *text;
        std::string expected; // empty: absent
    } cases[] = {
        {"~/x:~/y", home_ + "/x:" + home_ + "/y"},
        {"/a:~/b:/c", "/a:" + home_ + "/b:/c"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from a non-null text shows that an empty environment value replaces it with
        // null rather than leaving the default.
        text_ = const_cast<char *>("default");
        ASSERT_GE(RegisterFromEnv(DUVA_MCA_BASE_VAR_TYPE_STRING, c.text,
                                  reinterpret_cast<duva_mca_base_var_storage_t *>(&text_)),
                  0);
        if (c.expected.empty()) {
            EXPECT_EQ(nullptr, text_);
        } else {
            ASSERT_NE(nullptr, text_);
            EXPECT_EQ(c.expected, text_);
        }
        duva_mca_base_var_finalize();
    }
}

TEST_F(VarTest, HomeDirectoryHoldingTheMarkerDoesNotLoop)
{
    // Each expansion inserts the home directory; the marker inside it must
    // not be expanded again.
    const std::string odd_home = scratch_ + "/a:~/b";
    // With this home, a scan that started again from the front of its own result would keep
    // meeting the inserted marker. The expected text is /p: followed by the odd home as it stands
    // and then /q.
    setenv("HOME", odd_home.c_str(), 1);
    text_ = nullptr;
    ASSERT_GE(RegisterFromEnv(DUVA_MCA_BASE_VAR_TYPE_STRING, "/p:~/q",
                              reinterpret_cast<duva_mca_base_var_storage_t *>(&text_)),
              0);
    ASSERT_NE(nullptr, text_);
    EXPECT_EQ("/p:" + odd_home + "/q", std::string(text_));
}

TEST_F(VarTest, ValuesTurnBackIntoText)
{
    duva_mca_base_var_storage_t dbl{};
    int idx = RegisterFromEnv(DUVA_MCA_BASE_VAR_TYPE_DOUBLE, "2.5e3", &dbl);
    ASSERT_GE(idx, 0);
    EXPECT_DOUBLE_EQ(2500.0, dbl.lfval);
    // A double is printed with six decimals, so 2.5e3 comes back as 2500.000000.
    EXPECT_EQ("2500.000000", ValueText(idx));
    duva_mca_base_var_finalize();

    // What comes back is the stored value, not the text that went in: 1k returns as 1024 and a
    // bool given as 1 returns as true.
    struct Case {
        duva_mca_base_var_type_t type;
        const char *text;
        const char *expected;
    } cases[] = {
        {DUVA_MCA_BASE_VAR_TYPE_BOOL, "1", "true"},
        {DUVA_MCA_BASE_VAR_TYPE_BOOL, "no", "false"},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG_LONG, "1099511627776", "1099511627776"},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "-3", "-3"},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT, "4294967295", "4294967295"},
        {DUVA_MCA_BASE_VAR_TYPE_SIZE_T, "1k", "1024"},
        {DUVA_MCA_BASE_VAR_TYPE_DOUBLE, "", "0.000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        duva_mca_base_var_storage_t storage{};
        idx = RegisterFromEnv(c.type, c.text, &storage);
        ASSERT_GE(idx, 0);
        EXPECT_EQ(c.expected, ValueText(idx));
        duva_mca_base_var_finalize();
    }

    text_ = nullptr;
    idx = RegisterFromEnv(DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr,
                          reinterpret_cast<duva_mca_base_var_storage_t *>(&text_));
    ASSERT_GE(idx, 0);
    EXPECT_EQ("", ValueText(idx)); // an absent text gives the empty text
}

} // namespace
} // namespace duva::test
