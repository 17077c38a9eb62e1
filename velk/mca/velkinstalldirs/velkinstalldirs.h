/*
 * The runtime environment's installation directories: a process-wide record
 * of seventeen directories, filled at start-up from the framework's
 * components (the environment first, then the build-time values), with the
 * "${name}" and "@{name}" references between them expanded.
 */
#ifndef VELK_MCA_VELKINSTALLDIRS_VELKINSTALLDIRS_H
#define VELK_MCA_VELKINSTALLDIRS_VELKINSTALLDIRS_H

#include "velk/core/mca.h"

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
} velk_install_dirs_t;

/* The record; its texts are owned by the framework (freed at close). */
extern velk_install_dirs_t velk_install_dirs;

/* A component ends with the values it knows (NULL: unknown); they are the
 * component's own and are copied into the record. */
typedef struct {
    velk_mca_base_component_t component;
    velk_install_dirs_t install_dirs_data;
} velk_velkinstalldirs_base_component_t;

/* Expands the references in input to the record's entries. A new text the
 * caller frees, or NULL when memory runs out or the references do not come
 * to an end (a value that refers to itself). The _setup form also places
 * the result below VELK_DESTDIR when that is set, exactly once. */
char *velk_install_dirs_expand(const char *input);
char *velk_install_dirs_expand_setup(const char *input);

#endif /* VELK_MCA_VELKINSTALLDIRS_VELKINSTALLDIRS_H */
