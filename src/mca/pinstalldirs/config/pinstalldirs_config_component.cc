#include "mca/pinstalldirs/config/pinstalldirs_config.h"

#include "duva_install_layout.h"
#include "mca/pinstalldirs/base/base.h"

namespace
{

char *text(const char *value)
{
    return const_cast<char *>(value);
}

// The prefix is where the library lies now (see
// duva_pinstalldirs_base_located_prefix); every other entry refers to it,
// unless the build configured it as an absolute directory.
void pinstalldirs_config_init(duva_info_t *, size_t)
{
    mca_pinstalldirs_config_component.install_dirs_data.prefix =
        text(duva_pinstalldirs_base_located_prefix());
}

} // namespace

extern "C" {

duva_pinstalldirs_base_component_t mca_pinstalldirs_config_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(pinstalldirs, 1, 0, 0, config, nullptr, nullptr, nullptr, nullptr),
    {
        text(DUVA_LAYOUT_PREFIX),       // prefix, until init locates it
        text("${prefix}"),              // exec_prefix
        text(DUVA_LAYOUT_BINDIR),       // bindir
        text("${exec_prefix}/sbin"),    // sbindir
        text("${exec_prefix}/libexec"), // libexecdir
        text(DUVA_LAYOUT_DATAROOTDIR),  // datarootdir
        text("${datarootdir}"),         // datadir
        text("${prefix}/etc"),          // sysconfdir
        text("${prefix}/com"),          // sharedstatedir
        text("${prefix}/var"),          // localstatedir
        text(DUVA_LAYOUT_LIBDIR),       // libdir
        text(DUVA_LAYOUT_INCLUDEDIR),   // includedir
        text("${datarootdir}/info"),    // infodir
        text("${datarootdir}/man"),     // mandir
        text("${datadir}/duva"),        // pkgdatadir
        text("${libdir}/duva"),         // pkglibdir
        text("${includedir}/duva"),     // pkgincludedir
    },
    pinstalldirs_config_init};
}
