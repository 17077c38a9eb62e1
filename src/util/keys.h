/*
 * Attribute keys are compared over at most 511 characters, the longest key
 * a record holds, so a key without its terminator is read no further.
 */
#ifndef DUVA_UTIL_KEYS_H
#define DUVA_UTIL_KEYS_H

#include <stdbool.h>
#include <string.h>

#include "duva_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* True when key equals want; a NULL key equals nothing. want is not NULL. */
static inline bool duva_key_is(const char *key, const char *want)
{
    return NULL != key && 0 == strncmp(key, want, DUVA_MAX_KEYLEN);
}

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_KEYS_H */
