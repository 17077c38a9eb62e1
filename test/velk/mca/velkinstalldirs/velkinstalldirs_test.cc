// The runtime environment's installation directories: expansion of the
// references between them (with and without a destination directory), and
// the record filled from the environment and the build-time values.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "velk/mca/velkinstalldirs/base/base.h"

namespace
{

// The variables cleared around each test, so that neither the caller's environment nor an earlier
// test leaks in. A test that sets a further variable must add it here.
const char *const env_names[] = {"VELK_PREFIX",        "VELK_EXEC_PREFIX",   "VELK_BINDIR",
                                 "VELK_SBINDIR",       "VELK_LIBEXECDIR",    "VELK_DATAROOTDIR",
                                 "VELK_DATADIR",       "VELK_SYSCONFDIR",    "VELK_SHAREDSTATEDIR",
                                 "VELK_LOCALSTATEDIR", "VELK_LIBDIR",        "VELK_INCLUDEDIR",
                                 "VELK_INFODIR",       "VELK_MANDIR",        "VELK_PKGDATADIR",
                                 "VELK_PKGLIBDIR",     "VELK_PKGINCLUDEDIR", "VELK_DESTDIR"};

class VelkInstallDirs : public testing::Test
{
  protected:
    void SetUp() override
    {
        for (const char *v : env_names) {
            unsetenv(v);
        }
    }
    void TearDown() override
    {
        for (const char *v : env_names) {
            unsetenv(v);
        }
        // Drops the pointers without freeing them, since tests point entries at their own local
        // arrays.
        velk_install_dirs = {};
    }
    // Takes ownership of an expansion result and frees it. Null becomes "(null)", because a
    // std::string cannot be built from a null pointer and the comparison should fail readably.
    static std::string take(char *text)
    {
        std::string s = nullptr == text ? "(null)" : text;
        free(text);
        return s;
    }
};

TEST_F(VelkInstallDirs, ReferencesExpand)
{
    char prefix[] = "/opt/x";
    // The entries refer to each other, so one pass is not enough: libdir leads to exec_prefix,
    // which leads to prefix, and ends as "/opt/x/lib".
    char exec_prefix[] = "${prefix}";
    char libdir[] = "${exec_prefix}/lib";
    char datadir[] = "@{prefix}/share";
    velk_install_dirs.prefix = prefix;
    velk_install_dirs.exec_prefix = exec_prefix;
    velk_install_dirs.libdir = libdir;
    velk_install_dirs.datadir = datadir;
    struct Case {
        const char *in;
        const char *out;
    };
    // Both "${" and "@{" open a reference. A known entry without a value counts as empty, so
    // "${mandir}/man1" gives "/man1", while an unknown name stays as written. A "$" or "@" without
    // a brace is plain text.
    const Case cases[] = {
        {"${prefix}/lib", "/opt/x/lib"},          {"@{libdir}", "/opt/x/lib"},
        {"${libdir}/velk", "/opt/x/lib/velk"},    {"${datadir}", "/opt/x/share"},
        {"${prefix}:${prefix}", "/opt/x:/opt/x"}, {"${mandir}/man1", "/man1"},
        {"${unknown}/x", "${unknown}/x"},         {"/plain/path", "/plain/path"},
        {"cost $5 @home", "cost $5 @home"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, take(velk_install_dirs_expand(c.in)));
        // Without a destination directory set-up mode is the same.
        EXPECT_EQ(c.out, take(velk_install_dirs_expand_setup(c.in)));
    }
    EXPECT_EQ(nullptr, velk_install_dirs_expand(nullptr));
    // The record still points at this function's arrays, so it is emptied before they go out of
    // scope.
    velk_install_dirs = {};
}

TEST_F(VelkInstallDirs, DestinationDirectoryIsAppliedOnce)
{
    // Read at the time of a call and not kept from an earlier one: the test empties the variable
    // further down and expects the next expansion to follow.
    setenv("VELK_DESTDIR", "/stage", 1);
    // Entries already expanded in set-up mode lie below the destination.
    char prefix[] = "/stage/opt/x";
    char libdir[] = "/stage/opt/x/lib";
    char sysconfdir[] = "/etc/velk";
    velk_install_dirs.prefix = prefix;
    velk_install_dirs.libdir = libdir;
    velk_install_dirs.sysconfdir = sysconfdir;
    struct Case {
        const char *in;
        const char *setup;
        const char *plain;
    };
    // Set-up mode adds "/stage" only where it is lacking: "${prefix}/lib" already expands to
    // "/stage/opt/x/lib" and must not become "/stage/stage/opt/x/lib", whereas "/etc/velk" gets it
    // in front. Plain mode adds nothing, but keeps a "/stage" that an entry carries.
    const Case cases[] = {
        {"${prefix}/lib", "/stage/opt/x/lib", "/stage/opt/x/lib"},
        {"${libdir}/velk", "/stage/opt/x/lib/velk", "/stage/opt/x/lib/velk"},
        // A text without references gets the destination too.
        {"/usr/share/velk", "/stage/usr/share/velk", "/usr/share/velk"},
        // A value not below the destination keeps all of its characters.
        {"${sysconfdir}", "/stage/etc/velk", "/etc/velk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.setup, take(velk_install_dirs_expand_setup(c.in)));
        EXPECT_EQ(c.plain, take(velk_install_dirs_expand(c.in)));
    }
    // An empty destination is none.
    setenv("VELK_DESTDIR", "", 1);
    EXPECT_EQ("/usr/share/velk", take(velk_install_dirs_expand_setup("/usr/share/velk")));
    velk_install_dirs = {};
}

// Replacing the reference yields another one each time, "${prefix}/x", then "${prefix}/x/x", so
// expansion has to detect the cycle and give null with a message instead of running on.
TEST_F(VelkInstallDirs, SelfReferenceEndsWithoutAValue)
{
    char prefix[] = "${prefix}/x";
    velk_install_dirs.prefix = prefix;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, velk_install_dirs_expand("${prefix}"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("refers to itself"));
    velk_install_dirs = {};
}

TEST_F(VelkInstallDirs, OpenFillsTheRecordFromTheEnvironmentThenTheBuild)
{
    setenv("VELK_PREFIX", "/opt/velk", 1);
    // A value from the environment may hold references itself. VELK_EXEC_PREFIX is unset, so
    // exec_prefix comes from the build value, which here resolves to the prefix.
    setenv("VELK_LIBDIR", "${exec_prefix}/lib64", 1);
    // An empty variable counts as unset: mandir is expected to fall back to "/opt/velk/share/man".
    setenv("VELK_MANDIR", "", 1);
    ASSERT_EQ(0, velk_velkinstalldirs_base_open());
    EXPECT_STREQ("/opt/velk", velk_install_dirs.prefix);
    EXPECT_STREQ("/opt/velk", velk_install_dirs.exec_prefix);
    EXPECT_STREQ("/opt/velk/lib64", velk_install_dirs.libdir);
    EXPECT_STREQ("/opt/velk/bin", velk_install_dirs.bindir);
    EXPECT_STREQ("/opt/velk/share/man", velk_install_dirs.mandir);
    // Follows the libdir from the environment, lib64, although VELK_PKGLIBDIR itself is unset.
    EXPECT_STREQ("/opt/velk/lib64/velk", velk_install_dirs.pkglibdir);
    EXPECT_STREQ("/opt/velk/share/velk", velk_install_dirs.pkgdatadir);
    EXPECT_EQ(0, velk_velkinstalldirs_base_close());
    // Close has to empty the record; the second open below must fill it anew with the destination
    // in place.
    EXPECT_EQ(nullptr, velk_install_dirs.prefix);

    // With a destination directory every entry lies below it exactly once.
    setenv("VELK_DESTDIR", "/stage", 1);
    ASSERT_EQ(0, velk_velkinstalldirs_base_open());
    EXPECT_STREQ("/stage/opt/velk", velk_install_dirs.prefix);
    EXPECT_STREQ("/stage/opt/velk/lib64", velk_install_dirs.libdir);
    // Built through libdir, exec_prefix and prefix, each of which could bring in the destination;
    // the result must still hold "/stage" once.
    EXPECT_STREQ("/stage/opt/velk/lib64/velk", velk_install_dirs.pkglibdir);
    EXPECT_STREQ("/stage/opt/velk/etc", velk_install_dirs.sysconfdir);
    EXPECT_EQ(0, velk_velkinstalldirs_base_close());
}

} // namespace
