/*
 * Checks how duva_mca_base_open() and duva_mca_base_close() set up and tear down the MCA base, how
 * the mca_base_verbose setting steers output stream 0, and what duva_mca_base_var_dump() prints.
 * Tests put their settings into the environment before they open, since the open reads them; the
 * fixture then closes what a test left open and finalizes the variables. The last test replaces
 * the global operator new to make a chosen allocation fail, and arms its counter only around the
 * dump call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mca/base/base.h"
#include "mca/base/mca_base_var.h"
#include "mca/pdl/base/base.h"
#include "mca/pinstalldirs/pinstalldirs.h"
#include "support/scratch_dir.h"
#include "util/output.h"

namespace
{

// Builds the text that duva_output() puts before a line on stream 0, with the process id padded to
// five digits: host node1 and pid 42 give "[node1:00042] ".
std::string stream0_prefix()
{
    char host[64] = {0};
    gethostname(host, sizeof(host) - 1);
    char prefix[128];
    snprintf(prefix, sizeof(prefix), "[%s:%05d] ", host, (int) getpid());
    return prefix;
}

// Takes ownership of a NULL-terminated array from duva_mca_base_var_dump(): each string and then
// the array are freed, so the caller must not follow the pointer again until another dump sets it.
// A null array gives an empty vector.
std::vector<std::string> take_lines(char **lines)
{
    std::vector<std::string> out;
    for (char **l = lines; nullptr != l && nullptr != *l; ++l) {
        out.emplace_back(*l);
        free(*l);
    }
    free(lines);
    return out;
}

class MCABaseOpenTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fixed installed component directory and home make the default
        // component path predictable.
        duva_pinstall_dirs.pkglibdir = strdup("/opt/duva/lib/duva");
        setenv("HOME", "/home/tester", 1);
        // A path inherited from the environment would replace the default that the path and dump
        // tests compare with.
        unsetenv("DUVA_MCA_mca_base_component_path");
    }
    void TearDown() override
    {
        // Tests end with differing numbers of opens outstanding, and duva_pdl turns null with the
        // last close. The bound keeps a close that fails to clear it from hanging the run.
        for (int i = 0; i < 4 && nullptr != duva_pdl; ++i) {
            duva_mca_base_close();
        }
        duva_mca_base_var_finalize();
        free(duva_pinstall_dirs.pkglibdir);
        duva_pinstall_dirs.pkglibdir = nullptr;
    }
};

TEST_F(MCABaseOpenTest, VerboseSendsStreamZeroWhereAsked)
{
    setenv("DUVA_MCA_mca_base_verbose", "stdout,level:5", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
    EXPECT_EQ(5, duva_output_get_verbosity(0));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    duva_output(0, "hello %d", 42);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Both streams are captured, so the empty stderr proves that stdout replaces the default
    // target rather than adding to it.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stream0_prefix() + "hello 42\n", out);
    EXPECT_EQ("", err);
}

TEST_F(MCABaseOpenTest, VerboseElements)
{
    // A level without a number counts as 0, element names match in either case, and stderr is the
    // target when no element names one.
    const struct {
        const char *text;
        int level;
        bool to_stderr;
    } cases[] = {
        {"level", 0, true},          {"level:7", 7, true}, {"", 0, true},
        {"LEVEL:3,STDERR", 3, true}, {"stdout", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        setenv("DUVA_MCA_mca_base_verbose", c.text, 1);
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
        EXPECT_EQ(c.level, duva_output_get_verbosity(0));
        ::testing::internal::CaptureStderr();
        duva_output(0, "x");
        EXPECT_EQ(c.to_stderr ? stream0_prefix() + "x\n" : "",
                  ::testing::internal::GetCapturedStderr());
        // Closing in each round lets the next open read the new text; a nested open would only be
        // counted.
        duva_mca_base_close();
    }
}

TEST_F(MCABaseOpenTest, VerboseFileWritesToTheNamedSuffix)
{
    duva_test::ScratchDir dir;
    ASSERT_TRUE(duva_output_init());
    char *olddir = nullptr;
    char *oldprefix = nullptr;
    // Set before the open, so that the log lands in the scratch directory. The null prefix leaves
    // the current one in force, and the call hands that one back, which is why the file name is
    // put together from oldprefix and mylog.
    duva_output_file_location(dir.path().c_str(), nullptr, &olddir, &oldprefix);
    setenv("DUVA_MCA_mca_base_verbose", "file:mylog", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
    duva_output(0, "to the file");
    std::ifstream in(dir.join(std::string(oldprefix) + "mylog"));
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(stream0_prefix() + "to the file\n", content.str());
    free(olddir);
    free(oldprefix);
}

TEST_F(MCABaseOpenTest, SyslogIsReportedOnceAndIgnored)
{
    setenv("DUVA_MCA_mca_base_verbose", "syslog,stderr", 1);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
    duva_output(0, "after");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = "syslog support requested but not available on this system\n";
    const size_t at = err.find(line);
    EXPECT_NE(std::string::npos, at) << err;
    // Searching from one past the first hit finds a repeat. Had the first search failed, npos + 1
    // wraps to 0 and this merely searches the whole text again.
    EXPECT_EQ(std::string::npos, err.find(line, at + 1)) << err;
    EXPECT_NE(std::string::npos, err.find(stream0_prefix() + "after\n")) << err;
}

TEST_F(MCABaseOpenTest, DeprecatedVerboseNameStillWorks)
{
    setenv("DUVA_MCA_mca_verbose", "stdout", 1);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("mca_base_verbose")) << err;
    ::testing::internal::CaptureStdout();
    duva_output(0, "y");
    EXPECT_EQ(stream0_prefix() + "y\n", ::testing::internal::GetCapturedStdout());
}

TEST_F(MCABaseOpenTest, OpenIsCountedAndOnlyTheLastCloseTearsDown)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
    ASSERT_NE(nullptr, duva_pdl);
    // Taken after the first open: an equal count after the second shows that nothing was
    // registered twice.
    const int count = duva_mca_base_var_get_count();
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
    EXPECT_EQ(count, duva_mca_base_var_get_count());
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_close());
    // Two opens and one close leave one user, so duva_pdl and the default paths must survive; the
    // next close drops the count to 0 and clears them.
    EXPECT_NE(nullptr, duva_pdl);
    EXPECT_NE(nullptr, duva_mca_base_system_default_path);
    EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_close());
    EXPECT_EQ(nullptr, duva_pdl);
    EXPECT_EQ(nullptr, duva_mca_base_system_default_path);
}

TEST_F(MCABaseOpenTest, DefaultComponentPath)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
    EXPECT_STREQ("/opt/duva/lib/duva", duva_mca_base_system_default_path);
    EXPECT_STREQ("/home/tester/.duva/components", duva_mca_base_user_default_path);
    EXPECT_STREQ("/opt/duva/lib/duva:/home/tester/.duva/components", duva_mca_base_component_path);
}

TEST_F(MCABaseOpenTest, DumpOfTheComponentPath)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
    int idx = -1;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_find_by_name("mca_base_component_path", &idx));
    const std::string path = "/opt/duva/lib/duva:/home/tester/.duva/components";
    const std::string p = "mca:mca:base:param:mca_base_component_path:";

    char **lines = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_dump(idx, &lines, DUVA_MCA_BASE_VAR_DUMP_PARSABLE));
    EXPECT_EQ((std::vector<std::string>{
                  p + "value:\"" + path + "\"",
                  p + "source:default",
                  p + "status:writeable",
                  p + "level:9",
                  p + "help:Path where to look for additional components",
                  p + "deprecated:no",
                  p + "type:string",
                  p + "synonym:name:mca_component_path",
              }),
              take_lines(lines));

    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_dump(idx, &lines, DUVA_MCA_BASE_VAR_DUMP_READABLE));
    EXPECT_EQ((std::vector<std::string>{
                  "parameter \"mca_base_component_path\" (current value: \"" + path +
                      "\", data source: default, level: 9 dev/all, type: string, synonyms: "
                      "mca_component_path)",
                  "Path where to look for additional components",
              }),
              take_lines(lines));

    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_dump(idx, &lines, DUVA_MCA_BASE_VAR_DUMP_SIMPLE));
    EXPECT_EQ((std::vector<std::string>{"mca_base_component_path=" + path + " (default)"}),
              take_lines(lines));
}

TEST_F(MCABaseOpenTest, DumpOfASynonymAndOfABoolean)
{
    setenv("DUVA_MCA_mca_base_component_show_load_errors", "yes", 1);
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
    // The value was read during the open, so the environment entry can go at once and does not
    // reach later tests.
    unsetenv("DUVA_MCA_mca_base_component_show_load_errors");
    int idx = -1;
    // Finding the synonym gives the synonym's own index, so the dump carries its name, marks it
    // deprecated and names the original in synonym_of.
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_find_by_name("mca_component_show_load_errors", &idx));
    const std::string p = "mca:mca:base:param:mca_component_show_load_errors:";
    char **lines = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_dump(idx, &lines, DUVA_MCA_BASE_VAR_DUMP_PARSABLE));
    EXPECT_EQ((std::vector<std::string>{
                  p + "value:true",
                  p + "source:environment",
                  p + "status:writeable",
                  p + "level:9",
                  p + "help:Whether to show errors for components that failed to load or not",
                  p + "enumerator:value:0:false",
                  p + "enumerator:value:1:true",
                  p + "deprecated:yes",
                  p + "type:bool",
                  p + "synonym_of:name:mca_base_component_show_load_errors",
              }),
              take_lines(lines));

    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_dump(idx, &lines, DUVA_MCA_BASE_VAR_DUMP_READABLE));
    EXPECT_EQ((std::vector<std::string>{
                  "parameter \"mca_component_show_load_errors\" (current value: \"true\", data "
                  "source: environment, level: 9 dev/all, type: bool, deprecated, synonym of: "
                  "mca_base_component_show_load_errors)",
                  "Whether to show errors for components that failed to load or not",
                  "Valid values: 0: f|false|disabled|no, 1: t|true|enabled|yes",
              }),
              take_lines(lines));

    // An index below zero or past the registered variables is refused. lines is not taken
    // afterwards, since the last take_lines() freed what it pointed to.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              duva_mca_base_var_dump(-1, &lines, DUVA_MCA_BASE_VAR_DUMP_SIMPLE));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              duva_mca_base_var_dump(100000, &lines, DUVA_MCA_BASE_VAR_DUMP_SIMPLE));
}

} // namespace

// Allocation failures of C++ code (std::string, containers) reach the C
// caller as -29 through the boundary guard: each operator new of a dump is
// failed in turn, and every attempt either succeeds or reports -29 with the
// lines formed so far (a NULL-terminated array the caller frees, as after a
// failed strdup); nothing leaks.
namespace
{
// Allocations to let through before one fails; -1: none fails, -2: one did.
std::atomic<long> new_calls_until_failure{-1};
} // namespace

void *operator new(std::size_t size)
{
    long left = new_calls_until_failure.load();
    // A failed exchange reloads left, so two threads cannot use up the same count. Starting from
    // 2, the first two calls pass (2 to 1 to 0) and the third sees 0 and throws. Negative values
    // are left alone, which lets allocations through normally.
    while (left >= 0 && !new_calls_until_failure.compare_exchange_weak(left, left - 1)) {
    }
    if (0 == left) {
        new_calls_until_failure = -2;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would be mistaken for a failure here, while operator new
    // has to return a non-null pointer even for size 0.
    void *p = std::malloc(0 == size ? 1 : size);
    if (nullptr == p) {
        throw std::bad_alloc();
    }
    return p;
}

// The replacement pair allocates with malloc and releases with free; g++
// cannot see that they belong together where it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

TEST_F(MCABaseOpenTest, DumpReportsEveryFailedAllocationAsOutOfResource)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_open());
    int idx = -1;
    ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_var_find_by_name("mca_base_component_path", &idx));
    int failures = 0;
    for (long n = 0; n < 1000; ++n) {
        SCOPED_TRACE(n);
        // A non-null junk start value shows that the dump sets lines even when it fails; if it did
        // not, take_lines() would walk the address of n.
        char **lines = reinterpret_cast<char **>(&n);
        // Armed just before the dump and disarmed right after it, so that allocations of the test
        // framework, such as those for the trace above, are not the ones that fail. The outcome is
        // read before the reset overwrites it.
        new_calls_until_failure = n;
        int rc = duva_mca_base_var_dump(idx, &lines, DUVA_MCA_BASE_VAR_DUMP_PARSABLE);
        const bool failed_one = -2 == new_calls_until_failure.load();
        new_calls_until_failure = -1;
        if (!failed_one) {
            // Fewer allocations than n: the dump ran through.
            ASSERT_EQ(DUVA_SUCCESS, rc);
            EXPECT_EQ(8u, take_lines(lines).size());
            break;
        }
        ++failures;
        EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, rc);
        EXPECT_GT(8u, take_lines(lines).size());
    }
    // Guards against a pass without effect: if the dump did not reach the replaced operator new,
    // the first round would already leave the loop.
    EXPECT_GT(failures, 5);
}
