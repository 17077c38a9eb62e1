/*
 * Joining path components.
 */
#ifndef DUVA_UTIL_OS_PATH_H
#define DUVA_UTIL_OS_PATH_H

#include <stdbool.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Joins the components that follow (ended by NULL) into a new malloc'd path
 * the caller frees: "." first when relative is true, and a '/' before every
 * component that does not start with one. With no components: "./" or "/".
 * NULL when the path would exceed 4096 characters or memory runs out. */
char *duva_os_path(bool relative, ...) DUVA_NOEXCEPT __attribute__((sentinel));

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_OS_PATH_H */
