/*
 * Defines the process-wide directory record, zero-initialised so that every entry starts as NULL.
 */
#include "mca/pinstalldirs/pinstalldirs.h"

extern "C" {

duva_pinstall_dirs_t duva_pinstall_dirs = {};

} // extern "C"
