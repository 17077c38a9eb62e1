/*
 * Allocation seam of the containers and utilities.
 *
 * The library's containers allocate through these calls instead of the C
 * library's directly, so that a test can make one chosen allocation fail and
 * check that the container is left valid and unchanged. Outside tests each
 * call costs one relaxed atomic load on top of the C library's own.
 *
 * Memory from these calls is ordinary C-library memory: release it with
 * free().
 */
#ifndef DUVA_UTIL_ALLOC_SEAM_H
#define DUVA_UTIL_ALLOC_SEAM_H

#include <stddef.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

void *duva_malloc(size_t size);
void *duva_calloc(size_t count, size_t size);
void *duva_realloc(void *ptr, size_t size);
char *duva_strdup(const char *text);
char *duva_strndup(const char *text, size_t length);

/* Test seam: the n-th allocation through the calls above from now on (n
 * counted from 1) fails once; the ones before and after it succeed. A failed
 * duva_realloc leaves its block untouched, like realloc. n <= 0 disarms the
 * seam. */
void duva_alloc_seam_fail_nth(long n);

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_ALLOC_SEAM_H */
