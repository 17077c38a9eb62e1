/*
 * Storage queries: questions about storage systems, offered to every
 * active storage module. Results that modules deliver, at once or later
 * through a callback from any thread, are gathered and handed to the
 * caller's callback.
 *
 * The two components of this library, "lustre" and "vfs", know no storage
 * system yet: both answer DUVA_ERR_NOT_FOUND, so a storage query ends with DUVA_ERR_NOT_FOUND at
 * once.
 */
#ifndef DUVA_MCA_PSTRG_PSTRG_H
#define DUVA_MCA_PSTRG_PSTRG_H

#include <stddef.h>

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One module's results: an own list of entries (duva_infolist_t), released
 * with it. */
typedef struct {
    duva_list_item_t super;
    duva_list_t results;
} duva_pstrg_query_results_t;
DUVA_CLASS_DECLARATION(duva_pstrg_query_results_t);

/* Delivers a module's results: status and a list whose items the receiver
 * takes over (the list itself stays the sender's); results may be NULL. */
typedef void (*duva_pstrg_query_cbfunc_t)(duva_status_t status, duva_list_t *results, void *cbdata);

/* Answers a query: 0, DUVA_ERR_NOT_SUPPORTED or DUVA_ERR_TAKE_NEXT_OPTION (nothing to add),
 * DUVA_OPERATION_SUCCEEDED (answered in results at once), DUVA_OPERATION_IN_PROGRESS (cbfunc
 * follows exactly once, from any thread), or a failure. */
typedef duva_status_t (*duva_pstrg_base_module_query_fn_t)(duva_query_t queries[], size_t nqueries,
                                                           duva_list_t *results,
                                                           duva_pstrg_query_cbfunc_t cbfunc,
                                                           void *cbdata);

typedef struct duva_pstrg_base_module_t {
    const char *name;
    duva_status_t (*init)(void);
    void (*finalize)(void);
    duva_pstrg_base_module_query_fn_t query;
} duva_pstrg_base_module_t;

/* The API table. */
typedef struct {
    duva_pstrg_base_module_query_fn_t query;
} duva_pstrg_API_module_t;

extern duva_pstrg_API_module_t duva_pstrg;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSTRG_PSTRG_H */
