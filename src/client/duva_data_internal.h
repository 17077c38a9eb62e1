/*
 * The data calls' way to learn a foreign namespace's wire version: they
 * fetch the key "duva.bfrops.mod" for the namespace's wildcard rank through
 * duva_data_get, which is DUVa_Get; tests put their own function in its
 * place.
 */
#ifndef DUVA_CLIENT_DUVA_DATA_INTERNAL_H
#define DUVA_CLIENT_DUVA_DATA_INTERNAL_H

#include <stddef.h>

#include "duva_common.h"
#include "duva_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fetches key for proc as a get does: on 0, *val is a new value the caller
 * releases (duva_value_destruct, then free); otherwise *val is none. */
typedef duva_status_t (*duva_data_get_fn_t)(const duva_proc_t *proc, const char *key,
                                            const duva_info_t info[], size_t ninfo,
                                            duva_value_t **val);

/* The fetch the data calls use; DUVa_Get unless a test replaced it. */
extern duva_data_get_fn_t duva_data_get;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLIENT_DUVA_DATA_INTERNAL_H */
