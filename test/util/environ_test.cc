/*
 * Exercises setting, removing and merging environment entries, and the lookup of temporary and
 * home directories. Most tests build a private array with make_env(), pass it to the function,
 * compare it as a vector through to_vector() and free it. Others pass the process's own environ
 * and check the result with getenv(), because some outcomes differ there. The directory tests
 * change real process variables such as TMPDIR and HOME, and do not restore them.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/alloc_seam.h"
#include "util/argv.h"
#include "util/environ.h"

// POSIX leaves it to the program to declare environ.
extern char **environ;

namespace
{

using Env = std::vector<std::string>;

// A malloc'd environment array from a list of texts.
char **make_env(const Env &entries)
{
    // Stays null for an empty list, so the cases that start from {} also test creating the array.
    // The caller frees the result with duva_argv_free().
    char **env = nullptr;
    for (const std::string &e : entries) {
        EXPECT_EQ(DUVA_SUCCESS, duva_argv_append_nosize(&env, e.c_str()));
    }
    return env;
}

// A null array and one without entries both give an empty vector, so a test that must tell them
// apart has to look at the pointer.
Env to_vector(char **env)
{
    Env out;
    for (char **e = env; nullptr != e && nullptr != *e; ++e) {
        out.emplace_back(*e);
    }
    return out;
}

// A name matches only up to its '=': setting AB leaves ABC=1 alone and appends AB=2. A null value
// is stored as an empty one, an existing name without overwrite gives DUVA_EXISTS and no change,
// and of two equal names just the first is replaced.
TEST(Setenv, ArrayTable)
{
    struct Case {
        const char *what;
        Env before;
        const char *name;
        const char *value;
        bool overwrite;
        duva_status_t rc;
        Env after;
    };
    const Case cases[] = {
        {"exists, no overwrite", {"A=0", "B=2"}, "A", "1", false, DUVA_EXISTS, {"A=0", "B=2"}},
        {"exists, overwrite", {"A=0", "B=2"}, "A", "1", true, DUVA_SUCCESS, {"A=1", "B=2"}},
        {"prefix of another name", {"ABC=1"}, "AB", "2", true, DUVA_SUCCESS, {"ABC=1", "AB=2"}},
        {"no value into empty", {}, "NAME", nullptr, true, DUVA_SUCCESS, {"NAME="}},
        {"no value replaces", {"X=1"}, "X", nullptr, true, DUVA_SUCCESS, {"X="}},
        {"appended last", {"A=1"}, "Z", "26", false, DUVA_SUCCESS, {"A=1", "Z=26"}},
        {"value with equals", {}, "K", "a=b", true, DUVA_SUCCESS, {"K=a=b"}},
        {"first of two replaced", {"A=1", "A=2"}, "A", "3", true, DUVA_SUCCESS, {"A=3", "A=2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char **env = make_env(c.before);
        // The array goes in by address because the call may have to create it or move it to make
        // room.
        EXPECT_EQ(c.rc, duva_setenv(c.name, c.value, c.overwrite, &env));
        EXPECT_EQ(c.after, to_vector(env));
        duva_argv_free(env);
    }
}

TEST(Setenv, AFailedAllocationLeavesTheArrayAsItWas)
{
    struct Case {
        const char *what;
        Env before;
        const char *name;
        Env after;
    };
    const Case cases[] = {
        {"into no array", {}, "A", {"A=v"}},
        {"appended", {"A=1", "B=2"}, "C", {"A=1", "B=2", "C=v"}},
        {"replaced", {"A=1", "B=2"}, "B", {"A=1", "B=v"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char **env = make_env(c.before);
        // Each allocation the call makes fails in turn, until none does.
        duva_status_t rc = DUVA_ERROR;
        // The array is not rebuilt between rounds, so each failure must leave it fit for the next
        // try. If a call makes two allocations, nth 1 and 2 fail and nth 3 succeeds and ends the
        // loop. The bound of 10 stops a call that never succeeds; the check after the loop then
        // reports it.
        for (long nth = 1; DUVA_SUCCESS != rc && nth < 10; ++nth) {
            duva_alloc_seam_fail_nth(nth);
            rc = duva_setenv(c.name, "v", true, &env);
            // Switched off before the checks, so that a failure still pending cannot hit a later
            // allocation.
            duva_alloc_seam_fail_nth(0);
            if (DUVA_SUCCESS != rc) {
                EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, rc) << nth;
                EXPECT_EQ(c.before, to_vector(env)) << nth;
            }
        }
        EXPECT_EQ(DUVA_SUCCESS, rc);
        EXPECT_EQ(c.after, to_vector(env));
        duva_argv_free(env);
    }
}

TEST(Setenv, ValueLengthLimitAndMissingArray)
{
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_setenv("A", "1", true, nullptr));
    char **env = nullptr;
    // The limit applies to the value alone: 99999 characters pass although "LONG=" brings the
    // entry to 100004, and 100000 are refused.
    std::string ok(99999, 'v');
    EXPECT_EQ(DUVA_SUCCESS, duva_setenv("LONG", ok.c_str(), true, &env));
    EXPECT_EQ("LONG=" + ok, to_vector(env).at(0));
    std::string too_long(100000, 'v');
    // The refusal also prints an error line, which is captured here to check its text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_setenv("LONG", too_long.c_str(), true, &env));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("DUVA ERROR: BAD-PARAM in file environ.cc at line"))
        << err;
    // The refused call keeps the earlier value, even with overwrite set.
    EXPECT_EQ("LONG=" + ok, to_vector(env).at(0));
    duva_argv_free(env);
}

TEST(Setenv, ProcessEnvironmentGoesThroughThePlatform)
{
    // Passing environ itself selects the process environment, so getenv() sees the change.
    EXPECT_EQ(DUVA_SUCCESS, duva_setenv("DUVA_TEST_VAR", "one", true, &environ));
    EXPECT_STREQ("one", getenv("DUVA_TEST_VAR"));
    // The platform keeps the old value when overwrite is clear and says 0.
    EXPECT_EQ(DUVA_SUCCESS, duva_setenv("DUVA_TEST_VAR", "two", false, &environ));
    EXPECT_STREQ("one", getenv("DUVA_TEST_VAR"));
    // No value unsets the variable in the process environment.
    EXPECT_EQ(DUVA_SUCCESS, duva_setenv("DUVA_TEST_VAR", nullptr, true, &environ));
    // This differs from a private array, where a null value leaves "X=" in place.
    EXPECT_EQ(nullptr, getenv("DUVA_TEST_VAR"));
}

TEST(Setenv, ProcessEnvironmentFailureIsReported)
{
    // The platform refuses names with '=' or empty names; that failure is
    // reported, never turned into success.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_setenv("BAD=NAME", "1", true, &environ));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_setenv("", "1", true, &environ));
    // Another variable holding the process environment counts as it too.
    char **alias = environ;
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_setenv("BAD=NAME", "1", true, &alias));
}

// Removal keeps the order of the other entries, needs the whole name to match, and takes out just
// the first of two equal names, so A=2 remains.
TEST(Unsetenv, Table)
{
    struct Case {
        const char *what;
        Env before;
        const char *name;
        duva_status_t rc;
        Env after;
    };
    const Case cases[] = {
        {"middle", {"A=1", "B=2", "D=3"}, "B", DUVA_SUCCESS, {"A=1", "D=3"}},
        {"last", {"A=1", "B=2"}, "B", DUVA_SUCCESS, {"A=1"}},
        {"absent", {"A=1", "B=2", "D=3"}, "E", DUVA_ERR_NOT_FOUND, {"A=1", "B=2", "D=3"}},
        {"prefix only", {"AB=1"}, "A", DUVA_ERR_NOT_FOUND, {"AB=1"}},
        {"first of two", {"A=1", "A=2"}, "A", DUVA_SUCCESS, {"A=2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char **env = make_env(c.before);
        EXPECT_EQ(c.rc, duva_unsetenv(c.name, &env));
        EXPECT_EQ(c.after, to_vector(env));
        duva_argv_free(env);
    }
    char **none = nullptr;
    // No array at all counts as success, while a name absent from an existing array gives
    // DUVA_ERR_NOT_FOUND.
    EXPECT_EQ(DUVA_SUCCESS, duva_unsetenv("A", &none));

    setenv("DUVA_TEST_GONE", "x", 1);
    EXPECT_EQ(DUVA_SUCCESS, duva_unsetenv("DUVA_TEST_GONE", &environ));
    EXPECT_EQ(nullptr, getenv("DUVA_TEST_GONE"));
    // The platform's unsetenv reports success for an absent name, so this status cannot come from
    // its return value.
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, duva_unsetenv("DUVA_TEST_GONE", &environ));
}

TEST(EnvironMerge, MajorWins)
{
    char **minor = make_env({"A=1", "D=3", "FLAG"});
    char **major = make_env({"A=9", "B=2"});
    char **merged = duva_environ_merge(minor, major);
    // A is in both, so major's 9 wins. Major's entries come first, then those found in minor
    // alone. FLAG has no '=' and gains one on being merged.
    EXPECT_EQ((Env{"A=9", "B=2", "D=3", "FLAG="}), to_vector(merged));
    duva_argv_free(merged);

    merged = duva_environ_merge(minor, nullptr);
    // With one side null the other is copied as it stands, so FLAG stays without '='. The copy is
    // freed apart from its source.
    EXPECT_EQ(to_vector(minor), to_vector(merged));
    duva_argv_free(merged);
    EXPECT_EQ(nullptr, duva_environ_merge(nullptr, nullptr));
    merged = duva_environ_merge(nullptr, major);
    EXPECT_EQ(to_vector(major), to_vector(merged));
    duva_argv_free(merged);
    duva_argv_free(minor);
    duva_argv_free(major);
}

// The order is TMPDIR, TEMP, TMP, then /tmp. A variable set to the empty string still counts as
// set: the last case gives "" and not /var/t.
TEST(Tmpdir, FirstSetVariableWins)
{
    struct Case {
        const char *tmpdir;
        const char *temp;
        const char *tmp;
        const char *expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "/tmp"}, {nullptr, "/var/t", nullptr, "/var/t"},
        {nullptr, "/var/t", "/x", "/var/t"}, {"/a", "/var/t", "/x", "/a"},
        {nullptr, nullptr, "/x", "/x"},      {"", "/var/t", nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        const char *names[] = {"TMPDIR", "TEMP", "TMP"};
        const char *values[] = {c.tmpdir, c.temp, c.tmp};
        for (int i = 0; i < 3; ++i) {
            if (nullptr == values[i]) {
                // Removed rather than set to "", which would count as set; this also clears what
                // the previous case left.
                unsetenv(names[i]);
            } else {
                setenv(names[i], values[i], 1);
            }
        }
        EXPECT_STREQ(c.expected, duva_util_tmpdir());
    }
}

TEST(HomeDirectory, HomeForMeAndTheUserDatabaseForOthers)
{
    setenv("HOME", "/home/somewhere", 1);
    EXPECT_STREQ("/home/somewhere", duva_home_directory(geteuid()));
    // Root's record exists on every system this runs on.
    if (0 != geteuid()) {
        // Skipped for root, because id 0 would then be the caller itself and HOME would answer
        // instead of the user database.
        const char *root_home = duva_home_directory(0);
        ASSERT_NE(nullptr, root_home);
        EXPECT_STREQ("/root", root_home);
    }
    unsetenv("HOME");
    // Without HOME, the caller's own directory has to come from another source.
    EXPECT_NE(nullptr, duva_home_directory(geteuid()));
    // An id no record has gives no directory.
    EXPECT_EQ(nullptr, duva_home_directory(static_cast<uid_t>(4000000000u)));
}

} // namespace
