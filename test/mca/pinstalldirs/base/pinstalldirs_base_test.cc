/*
 * Checks how the installation directories are worked out from built-in values, environment
 * variables and a caller's attribute, and how a prefix is derived from the place of a library
 * file. The fixture clears the environment, opens the framework and runs its init step, after
 * which the result is read from the global record duva_pinstall_dirs. Expected values are computed
 * from the built-in entries instead of being written out, so the tests hold for different
 * configured prefixes. The location tests call their functions directly and need no open
 * framework.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "mca/pinstalldirs/base/base.h"
#include "mca/pinstalldirs/config/pinstalldirs_config.h"
#include "mca/base/mca_base_var.h"

namespace
{

// The environment variables that can override a directory, plus DUVA_DESTDIR. SetUp unsets them,
// so neither the caller's shell nor an earlier test leaks into the results.
const char *const variables[] = {
    "DUVA_PREFIX",         "DUVA_EXEC_PREFIX",   "DUVA_BINDIR",     "DUVA_SBINDIR",
    "DUVA_LIBEXECDIR",     "DUVA_DATAROOTDIR",   "DUVA_DATADIR",    "DUVA_SYSCONFDIR",
    "DUVA_SHAREDSTATEDIR", "DUVA_LOCALSTATEDIR", "DUVA_LIBDIR",     "DUVA_INCLUDEDIR",
    "DUVA_INFODIR",        "DUVA_MANDIR",        "DUVA_PKGDATADIR", "DUVA_PKGLIBDIR",
    "DUVA_PKGINCLUDEDIR",  "DUVA_DESTDIR",
};

// Building a std::string from a null pointer is undefined, so a null directory becomes a visible
// text that can be compared and printed.
std::string str(const char *s)
{
    return nullptr == s ? "(null)" : s;
}

// The entries as configured, with references such as "${prefix}" still in them; the tests expand
// these themselves through follow().
const duva_pinstall_dirs_t &built()
{
    return mca_pinstalldirs_config_component.install_dirs_data;
}

// A built-in entry ("${prefix}/share", or an absolute directory) as it
// reads once the prefix is known.
std::string follow(const char *entry, const std::string &prefix)
{
    std::string text = entry;
    // Both references give the same text because exec_prefix equals prefix in these tests. Only a
    // reference at the very start is replaced, and just once: "${prefix}/share" with "/p" gives
    // "/p/share", while an absolute entry comes back unchanged.
    for (const std::string ref : {"${exec_prefix}", "${prefix}"}) {
        if (0 == text.rfind(ref, 0)) {
            return prefix + text.substr(ref.size());
        }
    }
    return text;
}

class InstallDirsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        for (const char *v : variables) {
            unsetenv(v);
        }
    }
    void TearDown() override { close(); }

    // Opens the framework before the init step that fills the record. A failing ASSERT here leaves
    // init() but not the test that called it.
    void init(duva_info_t *info = nullptr, size_t ninfo = 0)
    {
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_pinstalldirs_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_pinstalldirs_base_init(info, ninfo));
    }
    // Some tests call this themselves and TearDown then calls it again, so both steps have to cope
    // with a framework that is already closed.
    void close()
    {
        duva_mca_base_framework_close(&duva_pinstalldirs_base_framework);
        duva_mca_base_var_finalize();
    }
};

TEST_F(InstallDirsTest, BuildValuesExpanded)
{
    init();
    const std::string prefix = built().prefix;
    EXPECT_EQ(prefix, str(duva_pinstall_dirs.prefix));
    EXPECT_EQ(prefix, str(duva_pinstall_dirs.exec_prefix));
    EXPECT_EQ(prefix + "/etc", str(duva_pinstall_dirs.sysconfdir));
    EXPECT_EQ(prefix + "/sbin", str(duva_pinstall_dirs.sbindir));
    // The expected value is taken from datarootdir, so it holds even if the build moved the data
    // directory away from "${prefix}/share".
    EXPECT_EQ(follow(built().datarootdir, prefix) + "/duva", str(duva_pinstall_dirs.pkgdatadir));
    EXPECT_EQ(follow(built().datarootdir, prefix) + "/man", str(duva_pinstall_dirs.mandir));
    EXPECT_EQ(follow(built().libdir, prefix) + "/duva", str(duva_pinstall_dirs.pkglibdir));
    EXPECT_EQ(follow(built().includedir, prefix) + "/duva", str(duva_pinstall_dirs.pkgincludedir));
    EXPECT_EQ(follow(built().bindir, prefix), str(duva_pinstall_dirs.bindir));
}

// A program with the static library linked in is no installed library: the
// configured prefix holds, and the help files' default directory is below
// it.
TEST_F(InstallDirsTest, StaticProgramUsesTheConfiguredPrefix)
{
    const std::string configured = built().prefix;
    // Asked before init(), so the answer does not depend on a filled record.
    EXPECT_EQ(configured, duva_pinstalldirs_base_located_prefix());
    init();
    EXPECT_EQ(configured, str(duva_pinstall_dirs.prefix));
    EXPECT_EQ(str(duva_pinstall_dirs.pkgdatadir), duva_pinstalldirs_base_default_pkgdatadir());
}

TEST(InstallDirsLocate, PrefixFromLibrary)
{
    // The directory of the file has to end in libdir, component by component, and what stands
    // before it is the prefix: "/usr/lib/x86_64-linux-gnu" less "lib/x86_64-linux-gnu" leaves
    // "/usr". Both sides are tidied first, so "//", "." and ".." do not matter, and "x86/../lib"
    // counts as "lib". A libdir that is absolute, climbs out with "..", or comes to nothing, as
    // "lib/.." does, gives null. If nothing stands before libdir, the prefix is "/".
    const struct {
        const char *file;
        const char *libdir;
        const char *prefix; // nullptr: not an installed layout
    } cases[] = {
        {"/opt/x/lib/libprocmgmt.so.5", "lib", "/opt/x"},
        {"/usr/lib/x86_64-linux-gnu/libprocmgmt.so", "lib/x86_64-linux-gnu", "/usr"},
        {"/opt/x/lib/libprocmgmt.so", "lib/", "/opt/x"},
        {"/opt//x/./lib/libprocmgmt.so", "lib", "/opt/x"},
        {"/opt/x/lib/sub/../libprocmgmt.so", "lib", "/opt/x"},
        {"/../opt/x/lib/libprocmgmt.so", "lib", "/opt/x"},
        {"/opt/x/lib/libprocmgmt.so", "x86/../lib", "/opt/x"},
        {"/opt/x/lib/libprocmgmt.so", "lib/.", "/opt/x"},
        {"/opt/x/lib/libprocmgmt.so", "lib/..", nullptr},
        {"/lib/libprocmgmt.so", "lib", "/"},
        {"/opt/x/lib64/libprocmgmt.so", "lib", nullptr},
        {"/opt/x/build/libprocmgmt.so", "lib", nullptr},
        {"/opt/x/lib/sub/libprocmgmt.so", "lib", nullptr},
        {"/x/libprocmgmt.so", "lib/x86_64-linux-gnu", nullptr},
        {"/opt/x/lib/libprocmgmt.so", "/opt/x/lib", nullptr},
        {"/opt/x/lib/libprocmgmt.so", "../lib", nullptr},
        {"/opt/x/lib/libprocmgmt.so", "", nullptr},
        {"", "lib", nullptr},
        {nullptr, "lib", nullptr},
        {"/opt/x/lib/libprocmgmt.so", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(str(c.file)) + " in " + str(c.libdir));
        char *prefix = duva_pinstalldirs_base_prefix_from_library(c.file, c.libdir);
        EXPECT_EQ(str(c.prefix), str(prefix));
        // The caller owns the returned string. For the rows without a prefix it is null, which
        // free() accepts.
        free(prefix);
    }
    // A relative file name counts from the current directory.
    char *cwd = getcwd(nullptr, 0);
    ASSERT_NE(nullptr, cwd);
    // With a current directory of "/w" the file counts as "/w/lib/libprocmgmt.so", and taking off
    // "lib" leaves "/w".
    char *prefix = duva_pinstalldirs_base_prefix_from_library("lib/libprocmgmt.so", "lib");
    EXPECT_EQ(std::string(cwd), str(prefix));
    free(prefix);
    free(cwd);
}

// The help directories a program's own place gives: the first is the one
// beside the directory it lies in, which for a test program is the build
// tree's copy of the help files.
TEST(InstallDirsLocate, HelpDirectoriesFollowTheProgram)
{
    const std::string prefix = duva_pinstalldirs_base_located_prefix();
    // Cuts the prefix and the slash after it from the default directory: "/opt/x/share/duva" with
    // the prefix "/opt/x" gives "share/duva". The same relative path is then looked for under the
    // build directory.
    const std::string name =
        std::string(duva_pinstalldirs_base_default_pkgdatadir()).substr(prefix.size() + 1);
    // Resolves symbolic links, so that a build tree reached through a link still compares equal to
    // the located directory.
    char *build = realpath(DUVA_TEST_BINARY_DIR, nullptr);
    ASSERT_NE(nullptr, build);
    const std::string copy = std::string(build) + "/" + name;
    free(build);
    const char *const *dirs = duva_pinstalldirs_base_located_pkgdatadirs();
    // Has to be an ASSERT, since the comparison below would read a string through a null pointer.
    ASSERT_NE(nullptr, dirs[0]);
    EXPECT_EQ(copy, dirs[0]);
    EXPECT_EQ(0, access((copy + "/help-duva-runtime.txt").c_str(), R_OK));
}

TEST_F(InstallDirsTest, EnvironmentAndAttributes)
{
    // In the last two columns null stands for the built-in prefix and for "/etc" below the prefix.
    // The "/stage" row guards against adding the destination directory at each expansion:
    // sysconfdir is built on prefix, and a second addition would give "/stage/stage/p/etc". The
    // reference rows show that "@{...}" and "${...}" are both expanded in a value from the
    // environment.
    const struct {
        const char *what;
        const char *env_prefix;
        const char *attr_prefix;
        const char *destdir;
        const char *sysconfdir_env;
        const char *prefix;
        const char *sysconfdir;
    } cases[] = {
        {"prefix from the environment", "/p", nullptr, nullptr, nullptr, "/p", "/p/etc"},
        {"attribute wins", "/p", "/attr", nullptr, nullptr, "/attr", "/attr/etc"},
        {"empty counts as unset", "", nullptr, nullptr, "", nullptr, nullptr},
        {"destination directory once", "/p", nullptr, "/stage", nullptr, "/stage/p",
         "/stage/p/etc"},
        {"at-sign reference", "/p", nullptr, nullptr, "@{prefix}/cfg", "/p", "/p/cfg"},
        {"dollar reference", "/p", nullptr, nullptr, "${exec_prefix}/cfg", "/p", "/p/cfg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous row set; rows without a destdir or sysconfdir leave those
        // variables alone and would inherit them.
        SetUp();
        setenv("DUVA_PREFIX", c.env_prefix, 1);
        if (nullptr != c.destdir) {
            setenv("DUVA_DESTDIR", c.destdir, 1);
        }
        if (nullptr != c.sysconfdir_env) {
            setenv("DUVA_SYSCONFDIR", c.sysconfdir_env, 1);
        }
        duva_info_t info;
        memset(&info, 0, sizeof(info));
        strcpy(info.key, "duva.prefix");
        info.value.type = DUVA_STRING;
        // The value borrows the literal from the table, so it must not be destructed; info just
        // has to outlive the init() call.
        info.value.data.string = const_cast<char *>(c.attr_prefix);
        // Without an attribute the call passes no array at all, not an entry holding a null
        // string.
        init(nullptr == c.attr_prefix ? nullptr : &info, nullptr == c.attr_prefix ? 0 : 1);

        const std::string prefix = nullptr != c.prefix ? c.prefix : built().prefix;
        EXPECT_EQ(prefix, str(duva_pinstall_dirs.prefix));
        EXPECT_EQ(prefix, str(duva_pinstall_dirs.exec_prefix));
        EXPECT_EQ(nullptr != c.sysconfdir ? c.sysconfdir : prefix + "/etc",
                  str(duva_pinstall_dirs.sysconfdir));
        // The built-in layout follows the prefix.
        EXPECT_EQ(follow(built().bindir, prefix), str(duva_pinstall_dirs.bindir));
        // The next row needs a fresh open to read its environment.
        close();
    }
}

TEST_F(InstallDirsTest, SelfReferenceEndsWithoutAValue)
{
    // Expanding this gives "${prefix}/x/x" and so on, always with a reference left over. The
    // libdir value even doubles its references each time. The expansion has to give up, and the
    // field is then null instead of a half-expanded text.
    setenv("DUVA_PREFIX", "${prefix}/x", 1);
    setenv("DUVA_LIBDIR", "${libdir}${libdir}", 1);
    ::testing::internal::CaptureStderr();
    init();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, duva_pinstall_dirs.prefix);
    EXPECT_EQ(nullptr, duva_pinstall_dirs.libdir);
}

TEST_F(InstallDirsTest, CloseClearsTheRecord)
{
    init();
    // Makes sure there was a value to clear; otherwise the checks after close() would pass on a
    // record that was never filled.
    ASSERT_NE(nullptr, duva_pinstall_dirs.prefix);
    close();
    EXPECT_EQ(nullptr, duva_pinstall_dirs.prefix);
    EXPECT_EQ(nullptr, duva_pinstall_dirs.pkgincludedir);
}

} // namespace
