#include "mca/pinstalldirs/config/pinstalldirs_config.h"

// The build passes the install prefix and the absolute directories of this
// platform's layout; the defaults below only serve a build that does not.
#ifndef DUVA_INSTALL_PREFIX
#define DUVA_INSTALL_PREFIX "/usr/local"
#endif
#ifndef DUVA_INSTALL_BINDIR
#define DUVA_INSTALL_BINDIR DUVA_INSTALL_PREFIX "/bin"
#endif
#ifndef DUVA_INSTALL_DATAROOTDIR
#define DUVA_INSTALL_DATAROOTDIR DUVA_INSTALL_PREFIX "/share"
#endif
#ifndef DUVA_INSTALL_LIBDIR
#define DUVA_INSTALL_LIBDIR DUVA_INSTALL_PREFIX "/lib"
#endif
#ifndef DUVA_INSTALL_INCLUDEDIR
#define DUVA_INSTALL_INCLUDEDIR DUVA_INSTALL_PREFIX "/include"
#endif

namespace
{

char *text(const char *value)
{
    return const_cast<char *>(value);
}

} // namespace

extern "C" {

duva_pinstalldirs_base_component_t mca_pinstalldirs_config_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(pinstalldirs, 1, 0, 0, config, nullptr, nullptr, nullptr, nullptr),
    {
        text(DUVA_INSTALL_PREFIX),      // prefix
        text("${prefix}"),              // exec_prefix
        text(DUVA_INSTALL_BINDIR),      // bindir
        text("${exec_prefix}/sbin"),    // sbindir
        text("${exec_prefix}/libexec"), // libexecdir
        text(DUVA_INSTALL_DATAROOTDIR), // datarootdir
        text("${datarootdir}"),         // datadir
        text("${prefix}/etc"),          // sysconfdir
        text("${prefix}/com"),          // sharedstatedir
        text("${prefix}/var"),          // localstatedir
        text(DUVA_INSTALL_LIBDIR),      // libdir
        text(DUVA_INSTALL_INCLUDEDIR),  // includedir
        text("${datarootdir}/info"),    // infodir
        text("${datarootdir}/man"),     // mandir
        text("${datadir}/duva"),        // pkgdatadir
        text("${libdir}/duva"),         // pkglibdir
        text("${includedir}/duva"),     // pkgincludedir
    },
    nullptr};
}
