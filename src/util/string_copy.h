/*
 * Bounded text copy.
 */
#ifndef DUVA_UTIL_STRING_COPY_H
#define DUVA_UTIL_STRING_COPY_H

#include <stddef.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies src into dest, at most dest_len bytes including the terminator:
 * a longer text is cut to dest_len - 1 characters and terminated. A
 * dest_len of 0 writes nothing. */
void duva_string_copy(char *dest, const char *src, size_t dest_len) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_STRING_COPY_H */
