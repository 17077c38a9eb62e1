/*
 * Supplies installation directories from the initialisation attributes and the environment. The
 * init hook rewrites every field of the component's own record on each call, so nothing from an
 * earlier call remains. A field without a source stays null, which leaves it for another component
 * to fill.
 */
#include "duva_attributes.h"
#include "mca/pinstalldirs/env/pinstalldirs_env.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Declared ahead because the component record needs the hook's address, while the hook's body
// writes into that record.
void pinstalldirs_env_init(duva_info_t *info, size_t ninfo);

} // namespace

extern "C" {

duva_pinstalldirs_base_component_t mca_pinstalldirs_env_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(pinstalldirs, 1, 0, 0, env, nullptr, nullptr, nullptr, nullptr),
    {},
    pinstalldirs_env_init};
}

namespace
{

// A variable that is set to the empty text counts as unset.
char *from_env(const char *name)
{
    char *value = getenv(name);
    return (nullptr == value || '\0' == value[0]) ? nullptr : value;
}

void pinstalldirs_env_init(duva_info_t *info, size_t ninfo)
{
    duva_pinstall_dirs_t &dirs = mca_pinstalldirs_env_component.install_dirs_data;
    // Cleared first, because the loop and the fallback below both take null to mean that no prefix
    // has been found yet.
    dirs.prefix = nullptr;
    for (size_t i = 0; nullptr != info && i < ninfo; ++i) {
        // The first attribute with this key ends the search, even when its value is not a string;
        // in that case the prefix still comes from DUVA_PREFIX in the environment.
        if (0 == strncmp(info[i].key, DUVA_PREFIX, DUVA_MAX_KEYLEN)) {
            if (DUVA_STRING == info[i].value.type) {
                dirs.prefix = info[i].value.data.string;
            }
            break;
        }
    }
    // The attribute takes precedence; the environment is asked only when it gave nothing.
    if (nullptr == dirs.prefix) {
        dirs.prefix = from_env("DUVA_PREFIX");
    }
    dirs.exec_prefix = from_env("DUVA_EXEC_PREFIX");
    dirs.bindir = from_env("DUVA_BINDIR");
    dirs.sbindir = from_env("DUVA_SBINDIR");
    dirs.libexecdir = from_env("DUVA_LIBEXECDIR");
    dirs.datarootdir = from_env("DUVA_DATAROOTDIR");
    dirs.datadir = from_env("DUVA_DATADIR");
    dirs.sysconfdir = from_env("DUVA_SYSCONFDIR");
    dirs.sharedstatedir = from_env("DUVA_SHAREDSTATEDIR");
    dirs.localstatedir = from_env("DUVA_LOCALSTATEDIR");
    dirs.libdir = from_env("DUVA_LIBDIR");
    dirs.includedir = from_env("DUVA_INCLUDEDIR");
    dirs.infodir = from_env("DUVA_INFODIR");
    dirs.mandir = from_env("DUVA_MANDIR");
    dirs.pkgdatadir = from_env("DUVA_PKGDATADIR");
    dirs.pkglibdir = from_env("DUVA_PKGLIBDIR");
    dirs.pkgincludedir = from_env("DUVA_PKGINCLUDEDIR");
}

} // namespace
