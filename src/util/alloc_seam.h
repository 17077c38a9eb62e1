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

/* The zlib component allocates through these two, also as a plug-in. */
DUVA_INTERNAL_EXPORT void *duva_malloc(size_t size) DUVA_NOEXCEPT;
DUVA_INTERNAL_EXPORT void *duva_calloc(size_t count, size_t size) DUVA_NOEXCEPT;
void *duva_realloc(void *ptr, size_t size) DUVA_NOEXCEPT;
char *duva_strdup(const char *text) DUVA_NOEXCEPT;
char *duva_strndup(const char *text, size_t length) DUVA_NOEXCEPT;

/* Test seam: the n-th allocation through the calls above from now on (n
 * counted from 1) fails once; the ones before and after it succeed. A failed
 * duva_realloc leaves its block untouched, like realloc. n <= 0 disarms the
 * seam. */
void duva_alloc_seam_fail_nth(long n) DUVA_NOEXCEPT;

/* What the calls above were asked for while a watch was on. */
typedef struct duva_alloc_seam_watch_t {
    size_t calls;   /* allocations asked for, failed ones included */
    size_t largest; /* the largest single request, in bytes */
    size_t refused; /* requests refused for being above the cap */
} duva_alloc_seam_watch_t;

/* Test seam: from now on every allocation through the calls above is
 * recorded, and one of more than cap bytes fails (0: no cap), so that a test
 * can show that input from a peer never makes the library ask for memory it
 * has no use for. Starting a watch clears the record. */
void duva_alloc_seam_watch_start(size_t cap) DUVA_NOEXCEPT;

/* Ends the watch and gives its record. */
duva_alloc_seam_watch_t duva_alloc_seam_watch_end(void) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_ALLOC_SEAM_H */
