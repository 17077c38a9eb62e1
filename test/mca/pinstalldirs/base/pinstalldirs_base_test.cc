#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mca/pinstalldirs/base/base.h"
#include "mca/pinstalldirs/config/pinstalldirs_config.h"
#include "mca/base/mca_base_var.h"

namespace
{

const char *const variables[] = {
    "DUVA_PREFIX",         "DUVA_EXEC_PREFIX",   "DUVA_BINDIR",     "DUVA_SBINDIR",
    "DUVA_LIBEXECDIR",     "DUVA_DATAROOTDIR",   "DUVA_DATADIR",    "DUVA_SYSCONFDIR",
    "DUVA_SHAREDSTATEDIR", "DUVA_LOCALSTATEDIR", "DUVA_LIBDIR",     "DUVA_INCLUDEDIR",
    "DUVA_INFODIR",        "DUVA_MANDIR",        "DUVA_PKGDATADIR", "DUVA_PKGLIBDIR",
    "DUVA_PKGINCLUDEDIR",  "DUVA_DESTDIR",
};

std::string str(const char *s)
{
    return nullptr == s ? "(null)" : s;
}

const duva_pinstall_dirs_t &built()
{
    return mca_pinstalldirs_config_component.install_dirs_data;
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

    void init(duva_info_t *info = nullptr, size_t ninfo = 0)
    {
        ASSERT_EQ(DUVA_SUCCESS, duva_mca_base_framework_open(&duva_pinstalldirs_base_framework,
                                                             DUVA_MCA_BASE_OPEN_DEFAULT));
        ASSERT_EQ(DUVA_SUCCESS, duva_pinstalldirs_base_init(info, ninfo));
    }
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
    EXPECT_EQ(std::string(built().datarootdir) + "/duva", str(duva_pinstall_dirs.pkgdatadir));
    EXPECT_EQ(std::string(built().datarootdir) + "/man", str(duva_pinstall_dirs.mandir));
    EXPECT_EQ(std::string(built().libdir) + "/duva", str(duva_pinstall_dirs.pkglibdir));
    EXPECT_EQ(std::string(built().includedir) + "/duva", str(duva_pinstall_dirs.pkgincludedir));
}

TEST_F(InstallDirsTest, EnvironmentAndAttributes)
{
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
        info.value.data.string = const_cast<char *>(c.attr_prefix);
        init(nullptr == c.attr_prefix ? nullptr : &info, nullptr == c.attr_prefix ? 0 : 1);

        const std::string prefix = nullptr != c.prefix ? c.prefix : built().prefix;
        EXPECT_EQ(prefix, str(duva_pinstall_dirs.prefix));
        EXPECT_EQ(prefix, str(duva_pinstall_dirs.exec_prefix));
        EXPECT_EQ(nullptr != c.sysconfdir ? c.sysconfdir : prefix + "/etc",
                  str(duva_pinstall_dirs.sysconfdir));
        // Absolute build values do not follow the prefix.
        if (nullptr == c.destdir) {
            EXPECT_EQ(str(built().bindir), str(duva_pinstall_dirs.bindir));
        } else {
            EXPECT_EQ(std::string(c.destdir) + built().bindir, str(duva_pinstall_dirs.bindir));
        }
        close();
    }
}

TEST_F(InstallDirsTest, SelfReferenceEndsWithoutAValue)
{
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
    ASSERT_NE(nullptr, duva_pinstall_dirs.prefix);
    close();
    EXPECT_EQ(nullptr, duva_pinstall_dirs.prefix);
    EXPECT_EQ(nullptr, duva_pinstall_dirs.pkgincludedir);
}

} // namespace
