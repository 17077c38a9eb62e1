/*
 * Fills one constant record with install paths that the build supplies as macros.
 */
#include "kelo/core/install_dirs.h"

extern "C" {

const kelo_install_dirs_t kelo_install_dirs = {
    KELO_INSTALL_PREFIX,
    KELO_INSTALL_DATADIR,
    KELO_INSTALL_DATADIR "/duva",
};

} // extern "C"
