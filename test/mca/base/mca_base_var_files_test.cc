/*
 * Checks where a parameter's value comes from (built-in default, user or system file, override
 * file, environment) and how the settings are handed on to a child process. The tests write files
 * and set environment variables first and register or initialise afterwards, since the sources are
 * read at that point. They then look at the caller's storage, the recorded source and file, or the
 * argv-style array that the system builds. That array belongs to the test, which releases it with
 * duva_argv_free.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "mca/base/mca_base_var.h"
#include "util/alloc_seam.h"
#include "util/argv.h"
#include "var_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace duva::test
{
namespace
{

// Copies a null-terminated argv array so that gmock matchers can compare it. The null test on the
// array itself is part of the loop condition, so an array that was not allocated yet gives an
// empty vector.
std::vector<std::string> Strings(char **argv)
{
    std::vector<std::string> out;
    for (int i = 0; nullptr != argv && nullptr != argv[i]; ++i) {
        out.emplace_back(argv[i]);
    }
    return out;
}

/* The current text value of a parameter by full name, "<absent>" for an
 * absent text and "<unregistered>" for an unknown name. */
std::string TextParam(const char *full_name)
{
    int idx = -1;
    if (DUVA_SUCCESS != duva_mca_base_var_find_by_name(full_name, &idx)) {
        return "<unregistered>";
    }
    // For a text parameter the value handed back is the address of the storage, which itself holds
    // a char pointer, hence the double pointer and the second null test below.
    char **value = nullptr;
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_get_value(idx, &value, nullptr, nullptr));
    return nullptr != *value ? *value : "<absent>";
}

// Looks up the system's own record, which the caller must not free. A failed lookup is reported
// with EXPECT because the ASSERT macros cannot be used in a function that returns a value.
const duva_mca_base_var_t *Record(int idx)
{
    const duva_mca_base_var_t *var = nullptr;
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_get(idx, &var));
    return var;
}

TEST_F(VarTest, UserFileBeatsSystemFileAndEnvironmentBeatsBoth)
{
    // This file sets value and env to 1 as well, so the results 2 and 9 below show that the user
    // file and the environment win over it.
    WriteFile(SystemFile(), "test_comp_value = 1\ntest_comp_only_system = 3\n"
                            "test_comp_env = 1\n");
    WriteFile(UserFile(), "# user settings\n"
                          "test_comp_value = 2\n"
                          "duva_test_comp_long = 4\n"
                          "test_comp_twice = 5\n"
                          "test_comp_twice = 6\n");
    setenv("DUVA_MCA_test_comp_env", "9", 1);
    struct Case {
        const char *name;
        int expected;
        duva_mca_base_var_source_t source;
        std::string file;
        int line;
    } cases[] = {
        {"value", 2, DUVA_MCA_BASE_VAR_SOURCE_FILE, UserFile(), 2},
        {"only_system", 3, DUVA_MCA_BASE_VAR_SOURCE_FILE, SystemFile(), 2},
        {"long", 4, DUVA_MCA_BASE_VAR_SOURCE_FILE, UserFile(), 3},
        {"twice", 6, DUVA_MCA_BASE_VAR_SOURCE_FILE, UserFile(), 5},
        {"env", 9, DUVA_MCA_BASE_VAR_SOURCE_ENV, "", 0},
        {"unset", 0, DUVA_MCA_BASE_VAR_SOURCE_DEFAULT, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int value = 0;
        int idx = RegisterInt(c.name, &value);
        ASSERT_GE(idx, 0);
        EXPECT_EQ(c.expected, value);
        const duva_mca_base_var_t *var = Record(idx);
        EXPECT_EQ(c.source, var->mbv_source);
        if (c.file.empty()) {
            // A value that came from the environment or the default has no file entry in its
            // record.
            EXPECT_EQ(nullptr, var->mbv_file_value);
        } else {
            ASSERT_NE(nullptr, var->mbv_file_value);
            EXPECT_EQ(c.file, var->mbv_file_value->mbvfv_file);
            EXPECT_EQ(c.line, var->mbv_file_value->mbvfv_lineno);
            const char *file = nullptr;
            ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_get_value(idx, nullptr, nullptr, &file));
            EXPECT_EQ(c.file, file);
        }
    }
}

// With DUVA_PARAM_FILE_PASSED set, the parameters that name the files are not even registered. The
// user file's 5 is therefore ignored and the default 1 stays in the storage.
TEST_F(VarTest, ParamFilePassedSkipsEveryFile)
{
    WriteFile(UserFile(), "test_comp_value = 5\n");
    setenv("DUVA_PARAM_FILE_PASSED", "1", 1);
    int value = 1;
    ASSERT_GE(RegisterInt("value", &value), 0);
    EXPECT_EQ(1, value);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_mca_base_var_find("duva", "mca", "base", "param_files"));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND,
              duva_mca_base_var_find("duva", "mca", "base", "override_param_file"));
    // The environment lists are still there.
    EXPECT_GE(duva_mca_base_var_find("duva", "mca", "base", "env_list"), 0);
}

// The word none switches off file reading, although both files would set the value. The two file
// parameters still exist and keep their texts, but the one that suppresses the override warning is
// not registered.
TEST_F(VarTest, ParamFilesNoneSkipsTheOverrideFileToo)
{
    WriteFile(UserFile(), "test_comp_value = 5\n");
    WriteFile(OverrideFile(), "test_comp_value = 7\n");
    setenv("DUVA_MCA_mca_base_param_files", "none", 1);
    int value = 1;
    ASSERT_GE(RegisterInt("value", &value), 0);
    EXPECT_EQ(1, value);
    EXPECT_EQ("none", TextParam("mca_base_param_files"));
    EXPECT_EQ(OverrideFile(), TextParam("mca_base_override_param_file"));
    EXPECT_EQ(DUVA_ERR_NOT_FOUND,
              duva_mca_base_var_find("duva", "mca", "base", "suppress_override_warning"));
}

// The list is comma separated and replaces the default files, so the user file's 99 is not seen.
// An earlier file wins over a later one: value is 11 from the first file, not 12, while other is
// found in the second and becomes 13.
TEST_F(VarTest, ParamFilesFromTheEnvironmentNameOtherFiles)
{
    const std::string mine = scratch_ + "/mine.conf";
    const std::string second = scratch_ + "/second.conf";
    WriteFile(mine, "test_comp_value = 11\n");
    WriteFile(second, "test_comp_value = 12\ntest_comp_other = 13\n");
    WriteFile(UserFile(), "test_comp_other = 99\n");
    setenv("DUVA_MCA_mca_base_param_files", (mine + "," + second).c_str(), 1);
    int value = 0;
    int other = 0;
    ASSERT_GE(RegisterInt("value", &value), 0);
    ASSERT_GE(RegisterInt("other", &other), 0);
    EXPECT_EQ(11, value);
    EXPECT_EQ(13, other);
}

// The bare name myset is resolved to a file in the parameter set directory, and that file goes to
// the front of the list. Being first it wins, so value is 8 and not the user file's 5.
TEST_F(VarTest, AggregateSetsAreFoundAlongTheSearchPath)
{
    WriteFile(data_ + "/amca-param-sets/myset", "test_comp_value = 8\n");
    WriteFile(UserFile(), "test_comp_value = 5\n");
    setenv("DUVA_MCA_mca_base_param_file_prefix", "myset", 1);
    int value = 0;
    ASSERT_GE(RegisterInt("value", &value), 0);
    const std::string set_file = data_ + "/amca-param-sets/myset";
    EXPECT_EQ(set_file + "," + UserFile() + "," + SystemFile(), TextParam("mca_base_param_files"));
    EXPECT_EQ(set_file, TextParam("mca_base_param_file_prefix"));
    EXPECT_EQ(8, value);
}

// A set that cannot be found produces a message, not an error: init still succeeds, the file list
// keeps its default, and the prefix parameter keeps the name as it was given.
TEST_F(VarTest, MissingAggregateSetLeavesParamFilesAlone)
{
    setenv("DUVA_MCA_mca_base_param_file_prefix", "nosuchset", 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
    std::string err = testing::internal::GetCapturedStderr();
    const std::string search = TextParam("mca_base_param_file_path");
    // rfind with position 0 can match at the start alone, so this checks that the search path
    // begins with the data directory.
    EXPECT_EQ(0u, search.rfind(data_ + "/amca-param-sets:", 0));
    EXPECT_THAT(err, HasSubstr(VarHelp("missing-param-file", static_cast<int>(getpid()),
                                       "nosuchset", search.c_str())));
    EXPECT_EQ(UserFile() + "," + SystemFile(), TextParam("mca_base_param_files"));
    EXPECT_EQ("nosuchset", TextParam("mca_base_param_file_prefix"));
}

TEST_F(VarTest, EnvironmentListsSetVariables)
{
    setenv("DUVA_TEST_PRESENT", "present", 1);
    setenv("DUVA_TEST_PAIR", "K=V", 1);
    // Covers both forms of entry: A=1 is taken as it stands, and a bare name is looked up in the
    // environment. The value of DUVA_TEST_PAIR contains an equals sign itself, so the result is
    // K=V without the variable's own name.
    setenv("DUVA_MCA_mca_base_env_list", "A=1;B=2;DUVA_TEST_PRESENT;DUVA_TEST_PAIR", 1);
    setenv("DUVA_MCA_mca_base_env_list_internal", "C=3", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
    // Init also exports the list under the parameter's long name.
    EXPECT_STREQ("A=1;B=2;DUVA_TEST_PRESENT;DUVA_TEST_PAIR",
                 getenv("DUVA_MCA_duva_mca_base_env_list"));

    char **env = nullptr;
    // A=0 is already present to show that a list entry replaces an existing setting in place and
    // adds no second one.
    ASSERT_EQ(DUVA_SUCCESS, duva_argv_append_nosize(&env, "A=0"));
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_process_env_list(&env));
    EXPECT_THAT(Strings(env), ElementsAre("A=1", "B=2", "DUVA_TEST_PRESENT=present", "K=V"));
    // Adds the entry of the internal list, C=3, after those that are already there.
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_process_env_list_from_file(&env));
    EXPECT_THAT(Strings(env), ElementsAre("A=1", "B=2", "DUVA_TEST_PRESENT=present", "K=V", "C=3"));
    duva_argv_free(env);
}

// Processing stops at the entry it cannot resolve: X=1 before it is kept and Y=2 after it is
// dropped. The call still returns success, so the message is the sign of the problem.
TEST_F(VarTest, EnvironmentListErrorsStopTheList)
{
    setenv("DUVA_MCA_mca_base_env_list", "X=1;DUVA_TEST_NOT_SET;Y=2", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
    char **env = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_process_env_list(&env));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(VarHelp("incorrect-env-list-param", "DUVA_TEST_NOT_SET",
                                  "X=1;DUVA_TEST_NOT_SET;Y=2")));
    EXPECT_THAT(Strings(env), ElementsAre("X=1"));
    duva_argv_free(env);
    // The system has to be closed here so that the next init reads the delimiter from the
    // environment.
    duva_mca_base_var_finalize();

    // A delimiter of two characters is refused before an entry is used, so the array stays null,
    // again with a success code.
    setenv("DUVA_MCA_mca_base_env_list_delimiter", "ab", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
    env = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_var_process_env_list(&env));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr(VarHelp("incorrect-env-list-sep", "ab")));
    EXPECT_EQ(nullptr, env);
}

TEST_F(VarTest, ChildEnvironmentNamesCommandLineAndOverrideSources)
{
    WriteFile(OverrideFile(), "test_comp_forced = 4\n");
    setenv("DUVA_MCA_test_comp_value", "5", 1);
    // The companion variable turns the source from environment into command line, which is why the
    // child environment below carries a source entry for this parameter.
    setenv("DUVA_MCA_SOURCE_test_comp_value", "COMMAND_LINE", 1);
    int value = 0;
    int forced = 0;
    int plain = 0;
    ASSERT_GE(RegisterInt("value", &value), 0);
    ASSERT_GE(RegisterInt("plain", &plain), 0);

    char **env = nullptr;
    int count = 0;
    // The parameter named plain still has its default, so it is left out: one value and its source
    // make a count of 2.
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_build_env(&env, &count, false));
    EXPECT_THAT(Strings(env), ElementsAre("DUVA_MCA_test_comp_value=5",
                                          "DUVA_MCA_SOURCE_test_comp_value=COMMAND_LINE"));
    EXPECT_EQ(2, count);
    duva_argv_free(env);

    // The override file's setting appears once its parameter is registered. Its source is handed
    // on as FILE: plus the path.
    ASSERT_GE(RegisterInt("forced", &forced), 0);
    env = nullptr;
    count = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_build_env(&env, &count, false));
    EXPECT_THAT(Strings(env),
                ElementsAre("DUVA_MCA_test_comp_value=5",
                            "DUVA_MCA_SOURCE_test_comp_value=COMMAND_LINE",
                            "DUVA_MCA_test_comp_forced=4",
                            "DUVA_MCA_SOURCE_test_comp_forced=FILE:" + OverrideFile()));
    duva_argv_free(env);
}

// The internal list is set in both rounds, and the last argument of the build call decides whether
// it is handed on.
TEST_F(VarTest, ChildEnvironmentLeavesOutInternalParametersUnlessAsked)
{
    setenv("DUVA_MCA_mca_base_env_list_internal", "A=1", 1);
    setenv("DUVA_MCA_mca_base_env_list", "B=2", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_init());
    for (bool internal : {false, true}) {
        SCOPED_TRACE(internal);
        char **env = nullptr;
        int count = 0;
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_build_env(&env, &count, internal));
        std::vector<std::string> settings = Strings(env);
        EXPECT_THAT(settings, testing::Contains("DUVA_MCA_mca_base_env_list=B=2"));
        if (internal) {
            EXPECT_THAT(settings, testing::Contains("DUVA_MCA_mca_base_env_list_internal=A=1"));
        } else {
            EXPECT_THAT(settings, Not(testing::Contains(HasSubstr("env_list_internal"))));
        }
        duva_argv_free(env);
    }
}

TEST_F(VarTest, ChildEnvironmentRoundTripsThroughAChildProcess)
{
    WriteFile(UserFile(), "\n\ntest_comp_value = 6\n");
    int value = 0;
    ASSERT_GE(RegisterInt("value", &value), 0);
    ASSERT_EQ(6, value);
    char **env = nullptr;
    int count = 0;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_build_env(&env, &count, false));
    ASSERT_THAT(Strings(env), ElementsAre("DUVA_MCA_test_comp_value=6",
                                          "DUVA_MCA_SOURCE_test_comp_value=FILE:" + UserFile()));
    const std::string user_file = UserFile();
    const std::string empty_home = scratch_ + "/child-home";

    pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (0 == pid) {
        // The child sees only what the parent handed on: no parameter files.
        duva_mca_base_var_finalize();
        clearenv();
        setenv("HOME", empty_home.c_str(), 1);
        for (int i = 0; nullptr != env[i]; ++i) {
            // putenv stores the pointer and not a copy, so the strings must stay allocated for as
            // long as the child uses its environment.
            putenv(env[i]);
        }
        int child_value = 0;
        int idx = RegisterInt("value", &child_value);
        duva_mca_base_var_source_t source = DUVA_MCA_BASE_VAR_SOURCE_MAX;
        const char *file = nullptr;
        int bad = 0;
        // Test failures recorded in the child would not reach the parent, so the checks are packed
        // into the exit status, one bit for each. A wrong value together with a wrong source, for
        // example, gives 2 + 8 = 10.
        bad |= idx < 0 ? 1 : 0;
        bad |= 6 != child_value ? 2 : 0;
        bad |= DUVA_SUCCESS != duva_mca_base_var_get_value(idx, nullptr, &source, &file) ? 4 : 0;
        bad |= DUVA_MCA_BASE_VAR_SOURCE_FILE != source ? 8 : 0;
        bad |= (nullptr == file || user_file != file) ? 16 : 0;
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // program.
        _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    duva_argv_free(env);
}

TEST_F(VarTest, ChildEnvironmentFailureLeavesTheCallersArrayAlone)
{
    // Parameter a has a companion source and b has none, so a full build adds three entries: two
    // for a and one for b.
    setenv("DUVA_MCA_test_comp_a", "1", 1);
    setenv("DUVA_MCA_SOURCE_test_comp_a", "COMMAND_LINE", 1);
    setenv("DUVA_MCA_test_comp_b", "2", 1);
    int a = 0;
    int b = 0;
    ASSERT_GE(RegisterInt("a", &a), 0);
    ASSERT_GE(RegisterInt("b", &b), 0);

    for (bool start_empty : {false, true}) {
        SCOPED_TRACE(start_empty);
        int failures = 0;
        // Makes the first allocation fail, then the second, and so on, until a build gets through
        // without a failure.
        for (long nth = 1; nth < 64; ++nth) {
            SCOPED_TRACE(nth);
            char **env = nullptr;
            int count = 0;
            if (!start_empty) {
                ASSERT_EQ(DUVA_SUCCESS, duva_argv_append(&count, &env, "KEEP=1"));
            }
            duva_alloc_seam_fail_nth(nth);
            int rc = duva_mca_base_var_build_env(&env, &count, false);
            // Zero switches the failure off again, so that the checks and the next round's set-up
            // allocate normally.
            duva_alloc_seam_fail_nth(0);
            if (DUVA_SUCCESS == rc) {
                EXPECT_EQ(start_empty ? 3 : 4, count);
                duva_argv_free(env);
                break;
            }
            ++failures;
            EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, rc);
            if (start_empty) {
                EXPECT_EQ(nullptr, env);
                EXPECT_EQ(0, count);
            } else {
                EXPECT_THAT(Strings(env), ElementsAre("KEEP=1"));
                EXPECT_EQ(1, count);
            }
            duva_argv_free(env);
        }
        // Guards against a loop that succeeds at once and so has tested no failure path.
        EXPECT_GT(failures, 3);
    }
}

} // namespace
} // namespace duva::test
