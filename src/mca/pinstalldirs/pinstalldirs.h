/*
 * The installation directories: the process-wide record of the directories
 * the library was installed into, and the pinstalldirs framework that fills
 * it at start-up, first from the attributes and the environment (component
 * env), then from the layout fixed when the library was built (component
 * config, whose prefix follows the library's location), and expands
 * references such as "${prefix}" between the entries.
 *
 * Until duva_pinstalldirs_base_init runs every entry is NULL; afterwards
 * each entry is a text the record owns, or NULL.
 */
#ifndef DUVA_MCA_PINSTALLDIRS_H
#define DUVA_MCA_PINSTALLDIRS_H

#include <stddef.h>

#include "duva_common.h"
#include "duva_types.h"
#include "mca/mca.h"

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

extern duva_pinstall_dirs_t duva_pinstall_dirs;

/* Fills the component's own directory record (fields it does not know stay
 * NULL); info is the initialisation attributes. */
typedef void (*duva_pinstalldirs_init_fn_t)(duva_info_t *info, size_t ninfo);

/* Component record: the standard record, the component's directory values
 * (borrowed texts), and its init hook (may be NULL). */
typedef struct {
    duva_mca_base_component_t component;
    duva_pinstall_dirs_t install_dirs_data;
    duva_pinstalldirs_init_fn_t init;
} duva_pinstalldirs_base_component_t;
/* The directory record follows the 260-byte component record at the next
 * 8-byte boundary. */
DUVA_MCA_STATIC_ASSERT_(offsetof(duva_pinstalldirs_base_component_t, install_dirs_data) == 264,
                        "directory record after the component record");

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PINSTALLDIRS_H */
