/*
 * The process-wide record of the directories the library was installed
 * into. The pinstalldirs framework fills it at start-up; until then every
 * entry is NULL. After initialisation each entry is a text the record owns,
 * or NULL.
 */
#ifndef DUVA_MCA_PINSTALLDIRS_H
#define DUVA_MCA_PINSTALLDIRS_H

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char *prefix;
    char *exec_prefix;
    char *bindir;
    char *sbindir;
    char *libexecdir;
    char *datarootdir;
    char *datadir;
    char *sysconfdir;
    char *sharedstatedir;
    char *localstatedir;
    char *libdir;
    char *includedir;
    char *infodir;
    char *mandir;
    char *pkgdatadir;
    char *pkglibdir;
    char *pkgincludedir;
} duva_pinstall_dirs_t;

DUVA_EXPORT extern duva_pinstall_dirs_t duva_pinstall_dirs;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PINSTALLDIRS_H */
