/*
 * The last component and the directory part of a path.
 */
#ifndef DUVA_UTIL_BASENAME_H
#define DUVA_UTIL_BASENAME_H

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new malloc'd text (the caller frees it): the last component of the
 * path, ignoring trailing '/'; "/" for a path of only '/'; "" for "". NULL
 * for NULL or when memory runs out. */
char *duva_basename(const char *filename) DUVA_NOEXCEPT;

/* A new malloc'd text: the directory part of the path as dirname(3) gives
 * it. NULL for NULL or when memory runs out. */
char *duva_dirname(const char *filename) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_BASENAME_H */
