/*
 * Checks the life of a single parameter record: its names, registration, value and source,
 * synonyms, flags, deregistration and the ownership of its texts. The caller supplies typed
 * storage that holds the default; registration may replace the value from the environment or a
 * file, and later calls read or set it by index. Most tests let the first registration open the
 * system, and those that need a second fresh start call duva_mca_base_var_finalize in between.
 * Several cases pass through the code without a visible difference unless the address or alignment
 * sanitizer is on, as their comments say.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "mca/base/mca_base_var_group.h"
#include "var_fixture.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace duva::test
{
namespace
{

// Builds a full name and returns it as a string. The system allocates the text and the caller
// frees it, so it is copied before the free.
std::string FullName4(const char *p, const char *f, const char *c, const char *v)
{
    char *name = nullptr;
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_generate_full_name4(p, f, c, v, &name));
    std::string out = nullptr != name ? name : "<null>";
    free(name);
    return out;
}

TEST(VarNames, JoinsPresentPartsWithUnderscores)
{
    struct Case {
        const char *p, *f, *c, *v;
        const char *expected;
    } cases[] = {
        {"duva", "mca", "base", "component_path", "duva_mca_base_component_path"},
        {nullptr, "mca", "base", "component_path", "mca_base_component_path"},
        {nullptr, "ptl", nullptr, nullptr, "ptl"},
        {"duva", "ptl", nullptr, nullptr, "duva_ptl"},
        {"", "a", nullptr, "b", "a_b"},  // an empty first part adds nothing
        {"x", "", "y", nullptr, "x__y"}, // an empty later part adds one "_"
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, FullName4(c.p, c.f, c.c, c.v));
    }
    // The environment name is the full name with DUVA_MCA_ in front. This text too belongs to the
    // caller.
    char *env = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_env_name("mca_base_verbose", &env));
    EXPECT_STREQ("DUVA_MCA_mca_base_verbose", env);
    free(env);
}

// The parameter that lists the files must get index 0, since the later file settings depend on it.
// By default it names the user file first and the system file second, which is also their
// precedence.
TEST_F(VarTest, InitRegistersParamFilesFirst)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
    const duva_mca_base_var_t *var = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(0, &var));
    EXPECT_STREQ("mca_base_param_files", var->mbv_full_name);
    EXPECT_STREQ("duva_mca_base_param_files", var->mbv_long_name);
    EXPECT_EQ(UserFile() + "," + SystemFile(), var->mbv_storage->stringval);
    int synonym = -1;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_find_by_name("mca_param_files", &synonym));
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(synonym, &var));
    EXPECT_TRUE(var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_DEPRECATED);
    // Zero is the index of mca_base_param_files, so the old name leads back to the first record.
    EXPECT_EQ(0, var->mbv_synonym_for);
}

// Two environment names can set one parameter: the long name, which includes the project, and the
// full name, which does not. With both set, the long one is used.
TEST_F(VarTest, LongNameWinsOverFullName)
{
    setenv("DUVA_MCA_duva_mca_base_component_path", "/from/long", 1);
    setenv("DUVA_MCA_mca_base_component_path", "/from/full", 1);
    // The storage is a member of the fixture and not a local, because the system still writes to a
    // text parameter's storage when it closes: it sets the pointer to null.
    text_ = const_cast<char *>("/default");
    int idx = duva_mca_base_var_register("duva", "mca", "base", "component_path", "path",
                                         DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, 0,
                                         DUVA_INFO_LVL_9, DUVA_MCA_BASE_VAR_SCOPE_READONLY, &text_);
    ASSERT_GE(idx, 0);
    EXPECT_STREQ("/from/long", text_);
    const duva_mca_base_var_t *var = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(idx, &var));
    EXPECT_STREQ("mca_base_component_path", var->mbv_full_name);
    EXPECT_STREQ("duva_mca_base_component_path", var->mbv_long_name);
    EXPECT_EQ(DUVA_MCA_BASE_VAR_SOURCE_ENV, var->mbv_source);

    // Without the long name the full name is read.
    unsetenv("DUVA_MCA_duva_mca_base_component_path");
    // Registering again returns the same index but reads the environment anew, so the value
    // changes from /from/long to /from/full.
    ASSERT_EQ(idx, duva_mca_base_var_register("duva", "mca", "base", "component_path", "path",
                                              DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, 0,
                                              DUVA_INFO_LVL_9, DUVA_MCA_BASE_VAR_SCOPE_READONLY,
                                              &text_));
    EXPECT_STREQ("/from/full", text_);
}

// The companion variable DUVA_MCA_SOURCE_ plus the name says where an environment value first came
// from. The key words are accepted in either case, a text that is not recognised leaves the source
// at environment, and FILE: with the path of the override file counts as an override.
TEST_F(VarTest, CompanionSourceVariableSetsSourceAndFile)
{
    // Both strings live outside the table, because its entries keep raw pointers into them.
    const std::string override_file = OverrideFile();
    const std::string file_override = "FILE:" + override_file;
    struct Case {
        const char *companion; // nullptr: unset
        duva_mca_base_var_source_t source;
        const char *source_file;
    } cases[] = {
        {nullptr, DUVA_MCA_BASE_VAR_SOURCE_ENV, nullptr},
        {"COMMAND_LINE", DUVA_MCA_BASE_VAR_SOURCE_COMMAND_LINE, nullptr},
        {"command_line", DUVA_MCA_BASE_VAR_SOURCE_COMMAND_LINE, nullptr},
        {"FILE:/etc/some.conf", DUVA_MCA_BASE_VAR_SOURCE_FILE, "/etc/some.conf"},
        {"file:/etc/other.conf", DUVA_MCA_BASE_VAR_SOURCE_FILE, "/etc/other.conf"},
        {file_override.c_str(), DUVA_MCA_BASE_VAR_SOURCE_OVERRIDE, override_file.c_str()},
        {"SOMETHING_ELSE", DUVA_MCA_BASE_VAR_SOURCE_ENV, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(nullptr != c.companion ? c.companion : "(unset)");
        // The value is the same in each round; what varies is the source attached to it.
        setenv("DUVA_MCA_test_comp_value", "5", 1);
        if (nullptr != c.companion) {
            setenv("DUVA_MCA_SOURCE_test_comp_value", c.companion, 1);
        } else {
            unsetenv("DUVA_MCA_SOURCE_test_comp_value");
        }
        int value = 1;
        int idx = RegisterInt("value", &value);
        ASSERT_GE(idx, 0);
        EXPECT_EQ(5, value);
        duva_mca_base_var_source_t source = DUVA_MCA_BASE_VAR_SOURCE_MAX;
        const char *file = nullptr;
        const int *stored = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get_value(idx, &stored, &source, &file));
        // The pointer handed back is the caller's own storage, not a copy of the value.
        EXPECT_EQ(&value, stored);
        EXPECT_EQ(c.source, source);
        if (nullptr == c.source_file) {
            EXPECT_EQ(nullptr, file);
        } else {
            EXPECT_STREQ(c.source_file, file);
        }
        // Closes the system while value still exists, and lets the next round register afresh with
        // another companion.
        duva_mca_base_var_finalize();
    }
}

TEST_F(VarTest, ReRegistrationReusesTheSlotAndChecksTypeAndNames)
{
    int value = 3;
    int idx = RegisterInt("value", &value);
    ASSERT_GE(idx, 0);
    // A repeated registration with the same type and names is no error and returns the old slot.
    EXPECT_EQ(idx, RegisterInt("value", &value));
    const int count = duva_mca_base_var_get_count();

    unsigned int other = 0;
    // A live parameter cannot change its type. The call is refused, and the record keeps both the
    // int type and its first storage.
    EXPECT_EQ(DUVA_ERR_VALUE_OUT_OF_BOUNDS,
              duva_mca_base_var_register("duva", "test", "comp", "value", nullptr,
                                         DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT, nullptr, 0, 0,
                                         DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &other));
    const duva_mca_base_var_t *var = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(idx, &var));
    EXPECT_EQ(DUVA_MCA_BASE_VAR_TYPE_INT, var->mbv_type);
    EXPECT_EQ(&value, static_cast<void *>(var->mbv_storage));

    // framework a_b + variable c and framework a + component b + variable c
    // share the full name a_b_c.
    int first = 0;
    // Takes the full name a_b_c, which the next registration would need as well.
    ASSERT_GE(duva_mca_base_var_register("duva", "a_b", nullptr, "c", nullptr,
                                         DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0, 0, DUVA_INFO_LVL_1,
                                         DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &first),
              0);
    int second = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERROR, duva_mca_base_var_register(
                              "duva", "a", "b", "c", nullptr, DUVA_MCA_BASE_VAR_TYPE_INT, nullptr,
                              0, 0, DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &second));
    EXPECT_THAT(
        testing::internal::GetCapturedStderr(),
        HasSubstr(VarHelp("var-name-conflict", "a_b_c", "a", "b", "c", "a_b", "<none>", "c")));
    // One slot more than before: the first a_b_c was added, while the type mismatch and the name
    // conflict added none.
    EXPECT_EQ(count + 1, duva_mca_base_var_get_count());
}

TEST_F(VarTest, FlagRulesAtRegistration)
{
    int value = 0;
    testing::internal::CaptureStderr();
    // DEFAULT_ONLY and SETTABLE contradict each other, so the registration fails with a message
    // that names both flags.
    EXPECT_EQ(DUVA_ERROR,
              RegisterInt("both", &value,
                          DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY | DUVA_MCA_BASE_VAR_FLAG_SETTABLE));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(VarHelp("invalid-flag-combination", "DUVA_MCA_BASE_VAR_FLAG_DEFAULT_ONLY",
                                  "DUVA_MCA_BASE_VAR_FLAG_SETTABLE")));

    // The scope can overrule the flag: a constant or read-only parameter refuses a new value
    // although it was registered as settable.
    struct Case {
        duva_mca_base_var_scope_t scope;
        int expected;
    } cases[] = {
        {DUVA_MCA_BASE_VAR_SCOPE_CONSTANT, DUVA_ERR_PERM},
        {DUVA_MCA_BASE_VAR_SCOPE_READONLY, DUVA_ERR_PERM},
        {DUVA_MCA_BASE_VAR_SCOPE_LOCAL, DUVA_SUCCESS},
    };
    // The three parameters stay registered side by side, so each needs storage of its own that
    // lasts until the end of the test.
    int storage[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].scope);
        std::string name = "scoped" + std::to_string(i);
        int idx =
            RegisterInt(name.c_str(), &storage[i], DUVA_MCA_BASE_VAR_FLAG_SETTABLE, cases[i].scope);
        ASSERT_GE(idx, 0);
        const int seven = 7;
        EXPECT_EQ(cases[i].expected,
                  duva_mca_base_var_set_value(idx, &seven, sizeof(seven),
                                              DUVA_MCA_BASE_VAR_SOURCE_SET, nullptr));
        duva_mca_base_var_source_t source = DUVA_MCA_BASE_VAR_SOURCE_MAX;
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get_value(idx, nullptr, &source, nullptr));
        if (DUVA_SUCCESS == cases[i].expected) {
            EXPECT_EQ(7, storage[i]);
            EXPECT_EQ(DUVA_MCA_BASE_VAR_SOURCE_SET, source);
        } else {
            // A refused set must leave both the value and its source as they were.
            EXPECT_EQ(0, storage[i]);
            EXPECT_EQ(DUVA_MCA_BASE_VAR_SOURCE_DEFAULT, source);
        }
    }
}

// The synonym is registered after its target, which by then has its default 1. Finding the old
// name in the environment at that point changes the target to 7 and prints the deprecation
// message.
TEST_F(VarTest, DeprecatedSynonymInEnvironmentFillsTargetAndWarns)
{
    int value = 1;
    int target = RegisterInt("new_name", &value);
    ASSERT_GE(target, 0);
    setenv("DUVA_MCA_test_old_name", "7", 1);
    testing::internal::CaptureStderr();
    int synonym = duva_mca_base_var_register_synonym(target, "duva", "test", nullptr, "old_name",
                                                     DUVA_MCA_BASE_VAR_SYN_FLAG_DEPRECATED);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_GE(synonym, 0);
    EXPECT_EQ(7, value);
    EXPECT_THAT(err, HasSubstr(VarHelp("deprecated-mca-env", "test_old_name", "test_comp_new_name",
                                       "test_comp_new_name")));
    duva_mca_base_var_source_t source = DUVA_MCA_BASE_VAR_SOURCE_MAX;
    const int *stored = nullptr;
    // Reading through the synonym's index gives the target's storage and source, as a synonym has
    // no value of its own.
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get_value(synonym, &stored, &source, nullptr));
    EXPECT_EQ(&value, stored);
    EXPECT_EQ(DUVA_MCA_BASE_VAR_SOURCE_ENV, source);

    const duva_mca_base_var_t *var = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(target, &var));
    // The link runs both ways: the target keeps a list of the indexes of its synonyms.
    ASSERT_EQ(1u, duva_value_array_get_size(&var->mbv_synonyms));
    EXPECT_EQ(synonym, DUVA_VALUE_ARRAY_GET_ITEM(&var->mbv_synonyms, int, 0));

    // A synonym of a synonym, or of nothing, is refused.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              duva_mca_base_var_register_synonym(synonym, "duva", "test", nullptr, "x", 0));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              duva_mca_base_var_register_synonym(9999, "duva", "test", nullptr, "x", 0));
}

// The override file's 9 beats the environment's 3. Both rounds give the same value and differ in
// whether the user is told that a setting was ignored.
TEST_F(VarTest, OverrideFileBeatsEnvironment)
{
    WriteFile(OverrideFile(), "test_comp_value = 9\n");
    for (bool suppress : {false, true}) {
        SCOPED_TRACE(suppress);
        setenv("DUVA_MCA_test_comp_value", "3", 1);
        setenv("DUVA_MCA_mca_base_suppress_override_warning", suppress ? "1" : "0", 1);
        int value = 0;
        testing::internal::CaptureStderr();
        // Registered as settable on purpose: the override must take that flag away again, or a
        // later set could undo the administrator's value.
        int idx = RegisterInt("value", &value, DUVA_MCA_BASE_VAR_FLAG_SETTABLE);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_GE(idx, 0);
        EXPECT_EQ(9, value);
        const duva_mca_base_var_t *var = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(idx, &var));
        EXPECT_EQ(DUVA_MCA_BASE_VAR_SOURCE_OVERRIDE, var->mbv_source);
        EXPECT_TRUE(var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_OVERRIDE);
        EXPECT_FALSE(var->mbv_flags & DUVA_MCA_BASE_VAR_FLAG_SETTABLE);
        ASSERT_NE(nullptr, var->mbv_file_value);
        EXPECT_STREQ(OverrideFile().c_str(), var->mbv_file_value->mbvfv_file);
        const std::string warning = VarHelp("overridden-param-set", "test_comp_value");
        if (suppress) {
            EXPECT_THAT(err, Not(HasSubstr(warning)));
        } else {
            EXPECT_THAT(err, HasSubstr(warning));
        }
        // Needed so that the next round reads the changed suppress setting, and so that no
        // parameter still points at this round's local.
        duva_mca_base_var_finalize();
    }
}

TEST_F(VarTest, CheckExclusiveNamesBothSources)
{
    WriteFile(UserFile(), "# comment\n\n\n\n\n\ntest_comp_b = 2\n");
    setenv("DUVA_MCA_test_comp_a", "1", 1);
    int a = 0;
    int b = 0;
    ASSERT_GE(RegisterInt("a", &a), 0);
    ASSERT_GE(RegisterInt("b", &b), 0);
    int c = 0;
    int d = 0;
    ASSERT_GE(RegisterInt("c", &c), 0);
    ASSERT_GE(RegisterInt("d", &d), 0);
    EXPECT_EQ(1, a);
    EXPECT_EQ(2, b);

    // Two parameters exclude each other when both were set from outside. Both at their default is
    // fine, and so is one set and one at its default.
    EXPECT_EQ(DUVA_SUCCESS,
              duva_mca_base_var_check_exclusive("duva", "test", "comp", "c", "test", "comp", "d"));
    EXPECT_EQ(DUVA_SUCCESS,
              duva_mca_base_var_check_exclusive("duva", "test", "comp", "a", "test", "comp", "c"));
    // A name that is not registered gives its own error code, so a misspelt name is not taken for
    // a pair without conflict.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_check_exclusive("duva", "test", "comp", "a",
                                                                    "test", "comp", "nope"));

    testing::internal::CaptureStderr();
    // Here a was set by the environment and b by the file, and the message must name both sources
    // so that the user can find them.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              duva_mca_base_var_check_exclusive("duva", "test", "comp", "a", "test", "comp", "b"));
    const std::string file_source = "file (" + UserFile() + ":7)";
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(VarHelp("mutually-exclusive-vars", "test_comp_a", "environment",
                                  "test_comp_b", file_source.c_str())));
}

TEST_F(VarTest, DeregisterKeepsSlotNameAndCount)
{
    text_ = const_cast<char *>("first");
    // Puts a default into the storage before registering, because deregistration leaves the
    // pointer null.
    auto register_text = [this](const char *deflt) {
        text_ = const_cast<char *>(deflt);
        return duva_mca_base_var_register("duva", "test", "comp", "text", nullptr,
                                          DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0,
                                          DUVA_MCA_BASE_VAR_FLAG_DEREGISTER_WITH_GROUP,
                                          DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &text_);
    };
    int idx = register_text("first");
    ASSERT_GE(idx, 0);
    const int count = duva_mca_base_var_get_count();
    // A deregistered parameter keeps its slot: the count stays the same, but lookups by name and
    // reads of the value no longer find it.
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_deregister(idx));
    EXPECT_EQ(nullptr, text_); // the system's copy is freed and the reference cleared
    EXPECT_EQ(count, duva_mca_base_var_get_count());
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_find("duva", "test", "comp", "text"));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_get_value(idx, nullptr, nullptr, nullptr));
    const duva_mca_base_var_t *var = nullptr;
    // The getter returns an error for a dead record and yet fills in the pointer, so callers must
    // go by the return code and not by a null test.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_get(idx, &var));
    EXPECT_NE(nullptr, var);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_mca_base_var_deregister(idx));

    setenv("DUVA_MCA_test_comp_text", "again", 1);
    // The same names get the old slot back. The environment is read again as well, so the text is
    // again and not the new default second.
    EXPECT_EQ(idx, register_text("second"));
    EXPECT_STREQ("again", text_);
    EXPECT_EQ(idx, duva_mca_base_var_find("duva", "test", "comp", "text"));
    EXPECT_EQ(count, duva_mca_base_var_get_count());
}

TEST_F(VarTest, TextValuesBelongToTheSystem)
{
    static const char kDefault[] = "owner's default";
    text_ = const_cast<char *>(kDefault);
    ASSERT_GE(duva_mca_base_var_register("duva", "test", "comp", "text", nullptr,
                                         DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, 0,
                                         DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &text_),
              0);
    // The pointers differ while the texts agree, so the system replaced the caller's pointer with
    // one to its own copy. The caller's array must not be freed by the system.
    EXPECT_NE(kDefault, text_);
    EXPECT_STREQ(kDefault, text_);
    duva_mca_base_var_finalize();
    // Closing the system clears the storage, so no pointer to the released copy is left behind.
    EXPECT_EQ(nullptr, text_);
}

TEST_F(VarTest, LiveTextParameterRegisteredAgainWithTheOwnersDefault)
{
    // Start-up code that runs twice puts its literal default back into the
    // storage before registering again; the system must neither free that
    // literal nor lose its own copy.
    static const char kDefault[] = "stderr";
    int idx = -1;
    // In the second round the parameter is still live, and its storage again points at the literal
    // when it is registered.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        text_ = const_cast<char *>(kDefault);
        int got = duva_mca_base_var_register("duva", "test", "comp", "verbose", nullptr,
                                             DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0,
                                             DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_1,
                                             DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &text_);
        ASSERT_GE(got, 0);
        if (0 == round) {
            idx = got;
        }
        EXPECT_EQ(idx, got);
        EXPECT_NE(kDefault, text_);
        EXPECT_STREQ(kDefault, text_);
    }
    // Setting the value it already has hands the system its own text.
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_var_set_value(idx, text_, 0, DUVA_MCA_BASE_VAR_SOURCE_SET, nullptr));
    // The new value passed in was the pointer the system already held. The text is intact
    // afterwards, which would not hold if the old text were released before it was copied.
    EXPECT_STREQ(kDefault, text_);
    duva_mca_base_var_finalize();
    EXPECT_EQ(nullptr, text_);
}

// A value that does not fit makes the registration return an error, but the parameter exists
// afterwards with its default. The storage must not change by a single byte.
TEST_F(VarTest, EnvironmentValueTheTypeRefusesLeavesTheDefault)
{
    struct Case {
        duva_mca_base_var_type_t type;
        const char *text;
        const char *topic;
    } cases[] = {
        {DUVA_MCA_BASE_VAR_TYPE_INT, "2147483648", "invalid-value"},
        {DUVA_MCA_BASE_VAR_TYPE_INT, "8g", "invalid-value"},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT, "-1", "invalid-value"},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_INT, "4294967296", "invalid-value"},
        {DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG, "99999999999999999999999", "invalid-value"},
        {DUVA_MCA_BASE_VAR_TYPE_SIZE_T, "17179869184g", "invalid-value"},
        {DUVA_MCA_BASE_VAR_TYPE_BOOL, "maybe", "invalid-value-enum"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        setenv("DUVA_MCA_test_comp_refused", c.text, 1);
        duva_mca_base_var_storage_t storage;
        // Clears the whole union, so that the comparison of all its bytes below does not meet
        // bytes that were never set.
        memset(&storage, 0, sizeof(storage));
        storage.ullval = 0;
        if (DUVA_MCA_BASE_VAR_TYPE_BOOL == c.type) {
            storage.boolval = true;
        } else {
            storage.intval = 42;
        }
        const duva_mca_base_var_storage_t before = storage;
        testing::internal::CaptureStderr();
        EXPECT_EQ(DUVA_ERR_VALUE_OUT_OF_BOUNDS,
                  duva_mca_base_var_register("duva", "test", "comp", "refused", nullptr, c.type,
                                             nullptr, 0, 0, DUVA_INFO_LVL_1,
                                             DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &storage));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0, memcmp(&before, &storage, sizeof(storage)));
        EXPECT_THAT(err, HasSubstr(std::string("test_comp_refused")));
        // The bool case has a message of its own kind, so for it the check stops at the
        // parameter's name.
        if (0 == strcmp(c.topic, "invalid-value")) {
            EXPECT_THAT(err, HasSubstr(VarHelp("invalid-value", "test_comp_refused", c.text)));
        }
        // The failed call returned no index, so the record is looked up by name to show that it
        // was made.
        int idx = duva_mca_base_var_find("duva", "test", "comp", "refused");
        ASSERT_GE(idx, 0);
        duva_mca_base_var_source_t source = DUVA_MCA_BASE_VAR_SOURCE_MAX;
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get_value(idx, nullptr, &source, nullptr));
        EXPECT_EQ(DUVA_MCA_BASE_VAR_SOURCE_DEFAULT, source);
        // Without this the next round would register a live parameter with another type. That is
        // refused with the same error code, so the test could pass without trying the value at
        // all.
        duva_mca_base_var_finalize();
    }
}

// Sets a bool and an unsigned long that are checked against a list of allowed values. The value
// must be read at the type's own width, neither wider for the bool nor cut to an int for the long.
TEST_F(VarTest, SetValueReadsEnumeratedValuesAtTheParameterWidth)
{
    bool flag = false;
    int bool_idx = duva_mca_base_var_register(
        "duva", "test", "comp", "flag", nullptr, DUVA_MCA_BASE_VAR_TYPE_BOOL, nullptr, 0,
        DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &flag);
    ASSERT_GE(bool_idx, 0);
    // A lone heap byte: reading more than one byte from it is an overread
    // that the address sanitizer reports.
    auto one = std::make_unique<bool>(true);
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_set_value(bool_idx, one.get(), sizeof(bool),
                                                        DUVA_MCA_BASE_VAR_SOURCE_SET, nullptr));
    EXPECT_TRUE(flag);

    // The entry with a null name ends the list, so the allowed values are 1 and 2.
    static const duva_mca_base_var_enum_value_t values[] = {{1, "one"}, {2, "two"}, {0, nullptr}};
    duva_mca_base_var_enum_t *enumerator = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_enum_new("numbers", values, &enumerator));
    unsigned long wide = 1;
    int wide_idx = duva_mca_base_var_register(
        "duva", "test", "comp", "wide", nullptr, DUVA_MCA_BASE_VAR_TYPE_UNSIGNED_LONG, enumerator,
        0, DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &wide);
    DUVA_RELEASE(enumerator); // the parameter holds its own reference
    ASSERT_GE(wide_idx, 0);
    // Its low 32 bits alone would read as 2, an allowed value.
    const unsigned long too_wide = 0x100000002ul;
    EXPECT_EQ(DUVA_ERR_VALUE_OUT_OF_BOUNDS,
              duva_mca_base_var_set_value(wide_idx, &too_wide, sizeof(too_wide),
                                          DUVA_MCA_BASE_VAR_SOURCE_SET, nullptr));
    // The refused set left the old value in place.
    EXPECT_EQ(1ul, wide);
    // The same call with a plain 2 succeeds, so the refusal above came from the high bits and not
    // from the type or the list.
    const unsigned long two = 2;
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_set_value(wide_idx, &two, sizeof(two),
                                                        DUVA_MCA_BASE_VAR_SOURCE_SET, nullptr));
    EXPECT_EQ(2ul, wide);
}

TEST_F(VarTest, StorageAlignedOnlyForItsOwnTypeIsReadAndWritten)
{
    // Owners embed bool and int parameters in records at whatever offset
    // their type allows; the sanitizer build reports any access that assumes
    // a wider alignment.
    struct {
        // The first char puts flag at offset 1, an odd address, and the padding puts number at
        // offset 4, which suits an int but not necessarily a type of eight bytes.
        char pad;
        bool flag;
        char pad2[2];
        int number;
    } owner = {0, false, {0, 0}, 7};
    setenv("DUVA_MCA_test_comp_oddflag", "1", 1);
    int bool_idx = duva_mca_base_var_register("duva", "test", "comp", "oddflag", nullptr,
                                              DUVA_MCA_BASE_VAR_TYPE_BOOL, nullptr, 0,
                                              DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_1,
                                              DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &owner.flag);
    // The value was read during registration, so removing the variable now does not change it.
    unsetenv("DUVA_MCA_test_comp_oddflag");
    ASSERT_GE(bool_idx, 0);
    EXPECT_TRUE(owner.flag);
    int int_idx = duva_mca_base_var_register("duva", "test", "comp", "oddint", nullptr,
                                             DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0,
                                             DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_1,
                                             DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &owner.number);
    ASSERT_GE(int_idx, 0);
    const duva_mca_base_var_t *var = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(bool_idx, &var));
    char *text = nullptr;
    // Turning the value into text reads the odd address once more. The text is allocated for the
    // caller, who frees it at the end.
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_value_string(var, &text));
    EXPECT_STREQ("true", text);
    const int nine = 9;
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_set_value(int_idx, &nine, sizeof(nine),
                                                        DUVA_MCA_BASE_VAR_SOURCE_SET, nullptr));
    EXPECT_EQ(9, owner.number);
    free(text);
}

// The caller can name a file as the source when it sets a value. Both the source and the path are
// then reported as if the system had read the file itself.
TEST_F(VarTest, SetValueFromFileRecordsTheFile)
{
    text_ = nullptr;
    int idx = duva_mca_base_var_register(
        "duva", "test", "comp", "text", nullptr, DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0,
        DUVA_MCA_BASE_VAR_FLAG_SETTABLE, DUVA_INFO_LVL_1, DUVA_MCA_BASE_VAR_SCOPE_LOCAL, &text_);
    ASSERT_GE(idx, 0);
    // The size is 0 here because the length of a text follows from its terminator.
    ASSERT_EQ(DUVA_SUCCESS,
              duva_mca_base_var_set_value(idx, "from a file", 0, DUVA_MCA_BASE_VAR_SOURCE_FILE,
                                          "/some/where.conf"));
    EXPECT_STREQ("from a file", text_);
    duva_mca_base_var_source_t source = DUVA_MCA_BASE_VAR_SOURCE_MAX;
    const char *file = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get_value(idx, nullptr, &source, &file));
    EXPECT_EQ(DUVA_MCA_BASE_VAR_SOURCE_FILE, source);
    EXPECT_STREQ("/some/where.conf", file);
}

TEST_F(VarTest, LookupsOfUnknownAndUninitialised)
{
    // These three calls come before the first registration has opened the system, and they must
    // return errors without relying on its tables. Their codes differ: not found, a general error
    // and a bad parameter.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_find("duva", "test", "comp", "x"));
    EXPECT_EQ(DUVA_ERROR, duva_mca_base_var_deregister(0));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              duva_mca_base_var_set_flag(0, DUVA_MCA_BASE_VAR_FLAG_SETTABLE, true));
    int value = 0;
    int idx = RegisterInt("x", &value);
    ASSERT_GE(idx, 0);
    int found = -1;
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_find_by_name("test_comp_x", &found));
    EXPECT_EQ(idx, found);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_find_by_name("test_comp_y", &found));
    // Once the system is open, an index below or beyond the table is a bad parameter and not a
    // failed lookup.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_mca_base_var_get_value(-1, nullptr, nullptr, nullptr));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_mca_base_var_deregister(16383));
}

// A record's names are the joins of its parts, however they are stored,
// and it is found again by them; its group holds the group parts.
TEST_F(VarTest, RegisteredNamesAreTheJoinsOfTheirParts)
{
    // Names of 60 characters make the joined name longer than 120, to go past whatever length
    // short names are stored with.
    const std::string longer_component(60, 'c');
    const std::string longer_variable(60, 'v');
    struct Case {
        const char *p, *f, *c, *v, *description;
    } cases[] = {
        {"duva", "mca", "base", "component_path", "path"},
        {nullptr, "ptl", nullptr, "x", nullptr},
        {"p", "", "c", "v", "empty framework"},
        {"", "fw", "comp", "v", ""},
        {"duva", "fw", longer_component.c_str(), longer_variable.c_str(), "longer than most"},
    };
    // One int per case, because all the parameters stay registered until the second loop has run.
    int values[std::size(cases)] = {};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        // The full name leaves out the project, so FullName4 gets null for it here; the long name
        // checked below includes it.
        const std::string full = FullName4(nullptr, c.f, c.c, c.v);
        SCOPED_TRACE(full);
        int idx = duva_mca_base_var_register(
            c.p, c.f, c.c, c.v, c.description, DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0, 0,
            DUVA_INFO_LVL_9, DUVA_MCA_BASE_VAR_SCOPE_READONLY, &values[i]);
        ASSERT_GE(idx, 0);
        const duva_mca_base_var_t *var = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(idx, &var));
        EXPECT_EQ(full, var->mbv_full_name);
        EXPECT_EQ(FullName4(c.p, c.f, c.c, c.v), var->mbv_long_name);
        EXPECT_STREQ(c.v, var->mbv_variable_name);
        if (nullptr == c.description) {
            EXPECT_EQ(nullptr, var->mbv_description);
        } else {
            EXPECT_STREQ(c.description, var->mbv_description);
        }
        int found = -1;
        EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_find_by_name(full.c_str(), &found));
        EXPECT_EQ(idx, found);
        // A lookup by parts must agree with the lookup by joined name just before it.
        EXPECT_EQ(idx, duva_mca_base_var_find(c.p, c.f, c.c, c.v));
        duva_mca_base_var_group_t *group = nullptr;
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_group_get(var->mbv_group_index, &group));
        // The group's name is the same join without the variable, and here the project is
        // included.
        EXPECT_EQ(FullName4(c.p, c.f, c.c, nullptr), group->group_full_name);
        EXPECT_STREQ(c.f, group->group_framework);
        EXPECT_STREQ(c.c, group->group_component);
    }
    // Registered again, each finds its own record.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        // The lookup gives the expected index, so this fails if registering again made a new
        // record or met one with a similar name.
        EXPECT_EQ(duva_mca_base_var_find(c.p, c.f, c.c, c.v),
                  duva_mca_base_var_register(
                      c.p, c.f, c.c, c.v, c.description, DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0, 0,
                      DUVA_INFO_LVL_9, DUVA_MCA_BASE_VAR_SCOPE_READONLY, &values[i]));
    }
}

// A description in the program's read-only text is one that cannot change,
// and the record points at it; one in a buffer the caller may change or free
// is copied. Either reads back as it was given, and so does a synonym's.
TEST_F(VarTest, DescriptionsAreCopiedUnlessTheyAreReadOnlyText)
{
    // A static const array lies in the program's read-only data, whereas the string after it keeps
    // its characters in writable memory.
    static const char kFixed[] = "a description that cannot change";
    std::string changing = "a description in the caller's buffer";
    int fixed_value = 0;
    int changing_value = 0;
    const int fixed = duva_mca_base_var_register(
        "duva", "test", "comp", "fixed", kFixed, DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0, 0,
        DUVA_INFO_LVL_9, DUVA_MCA_BASE_VAR_SCOPE_READONLY, &fixed_value);
    ASSERT_GE(fixed, 0);
    const int copied = duva_mca_base_var_register(
        "duva", "test", "comp", "changing", changing.c_str(), DUVA_MCA_BASE_VAR_TYPE_INT, nullptr,
        0, 0, DUVA_INFO_LVL_9, DUVA_MCA_BASE_VAR_SCOPE_READONLY, &changing_value);
    ASSERT_GE(copied, 0);
    // The synonym is made while the buffer is still intact and gets no description of its own, so
    // what is read back below must come from its target.
    const int synonym =
        duva_mca_base_var_register_synonym(copied, "duva", "test", "comp", "changing_alias", 0);
    ASSERT_GE(synonym, 0);
    // Overwrites the buffer with x characters of the same length. A record that had kept the
    // pointer would now show them.
    changing.assign(changing.size(), 'x');
    changing.shrink_to_fit();

    const duva_mca_base_var_t *var = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(fixed, &var));
    // Compares addresses and not texts, to show that no copy was made for the fixed description.
    EXPECT_EQ(static_cast<const char *>(kFixed), var->mbv_description);
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(copied, &var));
    EXPECT_STREQ("a description in the caller's buffer", var->mbv_description);
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(synonym, &var));
    EXPECT_STREQ("a description in the caller's buffer", var->mbv_description);
}

// Records and their texts are made in shared blocks: many registrations,
// some with texts longer than a block, each keep their own names and
// description while more are made, a registration that runs out of memory
// at any of its allocations fails cleanly and a later one succeeds, and
// closing and opening the system again starts afresh (ASan catches a block
// freed twice, leaked or written past).
TEST_F(VarTest, ManyRecordsKeepTheirTextsAndOutOfMemoryFailsCleanly)
{
    constexpr int kCount = 300;
    // One element more than the loop needs: the last one is the storage for the attempts that run
    // out of memory. The vector does not grow later, so the registered addresses stay valid.
    std::vector<int> values(kCount + 1);
    std::vector<std::string> descriptions;
    for (int i = 0; i < kCount; ++i) {
        // Mixes lengths so that texts end at varied places in a block: number 50 gets 5050
        // characters, number 41 gets one and number 40 none. The letter changes with i, so a text
        // taken from a neighbour would be noticed.
        descriptions.push_back(std::string(0 == i % 50 ? 5000 + i : i % 40, 'a' + i % 26));
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<int> index;
        for (int i = 0; i < kCount; ++i) {
            const std::string name = "v" + std::to_string(i);
            index.push_back(duva_mca_base_var_register(
                "duva", "test", "comp", name.c_str(), descriptions[i].c_str(),
                DUVA_MCA_BASE_VAR_TYPE_INT, nullptr, 0, 0, DUVA_INFO_LVL_9,
                DUVA_MCA_BASE_VAR_SCOPE_READONLY, &values[i]));
            ASSERT_GE(index.back(), 0);
        }
        // Runs after the last registration, so that records made early are checked once the later
        // ones exist.
        for (int i = 0; i < kCount; ++i) {
            const duva_mca_base_var_t *var = nullptr;
            ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(index[i], &var));
            const std::string name = "v" + std::to_string(i);
            EXPECT_EQ("test_comp_" + name, var->mbv_full_name);
            EXPECT_EQ("duva_test_comp_" + name, var->mbv_long_name);
            EXPECT_EQ(name, var->mbv_variable_name);
            EXPECT_EQ(descriptions[i], var->mbv_description);
            EXPECT_EQ(index[i], duva_mca_base_var_find("duva", "test", "comp", name.c_str()));
        }
        int failures = 0;
        // Moves the failing allocation one step further with each attempt and ends at the first
        // registration that succeeds.
        for (long nth = 1; nth < 16; ++nth) {
            SCOPED_TRACE(nth);
            // A fresh name makes each attempt create a new record and not reuse an old slot.
            const std::string name = "late" + std::to_string(nth);
            duva_alloc_seam_fail_nth(nth);
            // Uses the description of 5000 characters, so that storing a long text is among the
            // steps that can fail.
            int rc = duva_mca_base_var_register("duva", "test", "comp", name.c_str(),
                                                descriptions[0].c_str(), DUVA_MCA_BASE_VAR_TYPE_INT,
                                                nullptr, 0, 0, DUVA_INFO_LVL_9,
                                                DUVA_MCA_BASE_VAR_SCOPE_READONLY, &values[kCount]);
            duva_alloc_seam_fail_nth(0);
            if (rc >= 0) {
                break;
            }
            ++failures;
            EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, rc);
            // A negative result means not found, so a failed registration must not leave a record
            // that can be looked up.
            EXPECT_GT(0, duva_mca_base_var_find("duva", "test", "comp", name.c_str()));
        }
        EXPECT_GT(failures, 0);
        // Closing after the failed attempts also gives the address sanitizer the chance to report
        // a block that one of them lost or freed twice.
        EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_finalize());
        EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
    }
}

// Groups are found by their joined name, so parts that join alike name one
// group, whichever group was registered last.
TEST_F(VarTest, GroupsThatJoinAlikeAreOneGroup)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
    // The parts a_b and c join to a_b_c, and so do a and b_c further down.
    const int ab_c = duva_mca_base_var_group_register(nullptr, "a_b", "c", nullptr);
    ASSERT_GE(ab_c, 0);
    const int other = duva_mca_base_var_group_register(nullptr, "other", "comp", nullptr);
    ASSERT_GE(other, 0);
    EXPECT_NE(ab_c, other);
    // Another group was registered in between, so the match cannot come from simply remembering
    // the last group. The calls below go back and forth between the two for the same reason.
    EXPECT_EQ(ab_c, duva_mca_base_var_group_register(nullptr, "a", "b_c", nullptr));
    EXPECT_EQ(ab_c, duva_mca_base_var_group_register(nullptr, "a_b", "c", nullptr));
    EXPECT_EQ(other, duva_mca_base_var_group_register(nullptr, "other", "comp", nullptr));
    EXPECT_EQ(ab_c, duva_mca_base_var_group_register(nullptr, "a", "b_c", nullptr));
    // A framework named after its project is the project-less group.
    const int duva_fw = duva_mca_base_var_group_register(nullptr, "duva", "x", nullptr);
    ASSERT_GE(duva_fw, 0);
    // The project equals the framework and is dropped, so this names the group that was just
    // registered without a project.
    EXPECT_EQ(duva_fw, duva_mca_base_var_group_register("duva", "duva", "x", nullptr));
}

} // namespace
} // namespace duva::test
