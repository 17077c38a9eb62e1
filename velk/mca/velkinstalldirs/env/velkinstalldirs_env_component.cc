/*
 * Reads one environment variable per directory when the component is opened and leaves the results
 * in the component's own data for the base to pick up. Entries without a value stay null, which
 * lets the next component supply them. A variable may itself hold references: VELK_LIBDIR as
 * "${prefix}/lib64" becomes "/usr/local/lib64" when prefix is "/usr/local".
 */
#include <cstdlib>

#include "velk/core/constants.h"
#include "velk/mca/velkinstalldirs/env/velkinstalldirs_env.h"

namespace
{

// A variable that is set to the empty text counts as unset. The values
// point into the environment; the base copies them.
char *from_env(const char *name)
{
    char *value = getenv(name);
    return (nullptr == value || '\0' == value[0]) ? nullptr : value;
}

// Assigns all the fields on each open, so a variable removed since the last one leaves no old
// pointer behind.
int velkinstalldirs_env_open()
{
    velk_install_dirs_t &dirs = velk_velkinstalldirs_env_component.install_dirs_data;
    dirs.prefix = from_env("VELK_PREFIX");
    dirs.exec_prefix = from_env("VELK_EXEC_PREFIX");
    dirs.bindir = from_env("VELK_BINDIR");
    dirs.sbindir = from_env("VELK_SBINDIR");
    dirs.libexecdir = from_env("VELK_LIBEXECDIR");
    dirs.datarootdir = from_env("VELK_DATAROOTDIR");
    dirs.datadir = from_env("VELK_DATADIR");
    dirs.sysconfdir = from_env("VELK_SYSCONFDIR");
    dirs.sharedstatedir = from_env("VELK_SHAREDSTATEDIR");
    dirs.localstatedir = from_env("VELK_LOCALSTATEDIR");
    dirs.libdir = from_env("VELK_LIBDIR");
    dirs.includedir = from_env("VELK_INCLUDEDIR");
    dirs.infodir = from_env("VELK_INFODIR");
    dirs.mandir = from_env("VELK_MANDIR");
    dirs.pkgdatadir = from_env("VELK_PKGDATADIR");
    dirs.pkglibdir = from_env("VELK_PKGLIBDIR");
    dirs.pkgincludedir = from_env("VELK_PKGINCLUDEDIR");
    return VELK_SUCCESS;
}

} // namespace

// The data is null until the open callback has run.
velk_velkinstalldirs_base_component_t velk_velkinstalldirs_env_component = {
    {2, 1, 0, "velk", 3, 0, 0, "velkinstalldirs", 2, 0, 0, "env", 3, 0, 0, velkinstalldirs_env_open,
     nullptr, nullptr, nullptr},
    {}};
