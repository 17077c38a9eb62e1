/*
 * Supplies the directory texts fixed at build time, used for entries the environment leaves unset.
 * Since all but the prefix are references, an override carries through: with only VELK_PREFIX set,
 * to "/opt/v", bindir ends up as "/opt/v/bin".
 */
#include "velk/mca/velkinstalldirs/config/velkinstalldirs_config.h"

#ifndef VELK_INSTALL_PREFIX
#define VELK_INSTALL_PREFIX "/usr/local"
#endif

namespace
{

char prefix[] = VELK_INSTALL_PREFIX;
char exec_prefix[] = "${prefix}";
char bindir[] = "${exec_prefix}/bin";
char sbindir[] = "${exec_prefix}/sbin";
char libexecdir[] = "${exec_prefix}/libexec";
char datarootdir[] = "${prefix}/share";
char datadir[] = "${datarootdir}";
char sysconfdir[] = "${prefix}/etc";
char sharedstatedir[] = "${prefix}/com";
char localstatedir[] = "${prefix}/var";
char libdir[] = "${exec_prefix}/lib";
char includedir[] = "${prefix}/include";
char infodir[] = "${datarootdir}/info";
char mandir[] = "${datarootdir}/man";
char pkgdatadir[] = "${datadir}/velk";
char pkglibdir[] = "${libdir}/velk";
char pkgincludedir[] = "${includedir}/velk";

} // namespace

// The texts are matched by position and share one type, so the compiler would not notice two
// swapped; keep the order of velk_install_dirs_t.
velk_velkinstalldirs_base_component_t velk_velkinstalldirs_config_component = {
    {2, 1, 0, "velk", 3, 0, 0, "velkinstalldirs", 2, 0, 0, "config", 3, 0, 0, nullptr, nullptr,
     nullptr, nullptr},
    {prefix, exec_prefix, bindir, sbindir, libexecdir, datarootdir, datadir, sysconfdir,
     sharedstatedir, localstatedir, libdir, includedir, infodir, mandir, pkgdatadir, pkglibdir,
     pkgincludedir}};
