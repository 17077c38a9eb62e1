/*
 * NULL-terminated arrays of owned texts.
 */
#ifndef KELO_CORE_ARGV_H
#define KELO_CORE_ARGV_H

#include "kelo/core/kelo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends a copy of arg to *argv, creating the array when *argv is NULL.
 * Returns 0, or -1 when memory runs out (the array is then unchanged). */
KELO_EXPORT int kelo_argv_append_nosize(char ***argv, const char *arg) KELO_NOEXCEPT;

/* Number of entries before the terminating NULL; 0 for NULL. */
KELO_EXPORT int kelo_argv_count(char **argv) KELO_NOEXCEPT;

/* Frees every entry and the array; NULL is harmless. */
KELO_EXPORT void kelo_argv_free(char **argv) KELO_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KELO_CORE_ARGV_H */
