/*
 * A flag directive reads as set when it carries no value (the key alone) or
 * a true boolean.
 */
#ifndef DUVA_UTIL_INFO_FLAG_H
#define DUVA_UTIL_INFO_FLAG_H

#include <stdbool.h>

#include "duva_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether a flag's value says yes: untyped (the key alone) or a true
 * boolean. */
static inline bool duva_value_true(const duva_value_t *v)
{
    return DUVA_UNDEF == v->type || (DUVA_BOOL == v->type && v->data.flag);
}

/* Whether the flag directive info is set (duva_value_true of its value). */
static inline bool duva_info_true(const duva_info_t *info)
{
    return duva_value_true(&info->value);
}

#ifdef __cplusplus
}
#endif

#endif /* DUVA_UTIL_INFO_FLAG_H */
