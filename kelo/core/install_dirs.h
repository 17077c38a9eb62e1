/*
 * Where the kelo layer was installed: fixed when it was built.
 */
#ifndef KELO_CORE_INSTALL_DIRS_H
#define KELO_CORE_INSTALL_DIRS_H

#include "kelo/core/kelo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char *prefix;
    const char *datadir;
    /* The package's data directory, which holds the help files. */
    const char *pkgdatadir;
} kelo_install_dirs_t;

KELO_EXPORT extern const kelo_install_dirs_t kelo_install_dirs;

#ifdef __cplusplus
}
#endif

#endif /* KELO_CORE_INSTALL_DIRS_H */
