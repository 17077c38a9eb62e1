/*
 * Formatted printing into newly allocated or bounded text.
 *
 * The allocating forms hand the caller a malloc'd text (the caller frees it)
 * and return its length, or -1 with errno ENOMEM and no text when memory
 * runs out. The bounded forms return the length the whole text has, so a
 * result not below the size means the text was cut. Plain C.
 */
#ifndef DUVA_UTIL_PRINTF_H
#define DUVA_UTIL_PRINTF_H

#include <stdarg.h>
#include <stddef.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

int duva_asprintf(char **ptr, const char *fmt, ...) DUVA_NOEXCEPT
    __attribute__((format(printf, 2, 3)));
int duva_vasprintf(char **ptr, const char *fmt, va_list ap) DUVA_NOEXCEPT
    __attribute__((format(printf, 2, 0)));

/* Writes at most size - 1 characters and a terminator into str (nothing when
 * str is NULL or size is 0). */
int duva_snprintf(char *str, size_t size, const char *fmt, ...) DUVA_NOEXCEPT
    __attribute__((format(printf, 3, 4)));
int duva_vsnprintf(char *str, size_t size, const char *fmt, va_list ap) DUVA_NOEXCEPT
    __attribute__((format(printf, 3, 0)));

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_PRINTF_H */
