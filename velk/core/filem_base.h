/*
 * File movement: the table of operations velk_filem, which holds the "none"
 * operations (they move nothing and succeed) until a module is selected,
 * and the "raw" module the raw component offers.
 */
#ifndef VELK_CORE_FILEM_BASE_H
#define VELK_CORE_FILEM_BASE_H

#include "velk/core/records.h"

/* A request to move files (opaque here). */
typedef struct velk_filem_base_request_t velk_filem_base_request_t;
/* Completion of a preposition: status and argument. */
typedef void (*velk_filem_completion_cbfunc_t)(int status, void *cbdata);

typedef struct {
    int (*module_init)(void);
    int (*module_finalize)(void);
    int (*put)(velk_filem_base_request_t *request);
    int (*put_nb)(velk_filem_base_request_t *request);
    int (*get)(velk_filem_base_request_t *request);
    int (*get_nb)(velk_filem_base_request_t *request);
    int (*rm)(velk_filem_base_request_t *request);
    int (*rm_nb)(velk_filem_base_request_t *request);
    int (*wait)(velk_filem_base_request_t *request);
    int (*wait_all)(velk_list_t *requests);
    int (*preposition_files)(velk_job_t *job, velk_filem_completion_cbfunc_t cbfunc, void *cbdata);
    int (*link_local_files)(velk_job_t *job, void *app);
} velk_filem_base_module_t;

/* The operations in use; the "none" table until selection. */
extern velk_filem_base_module_t velk_filem;
/* The "none" table, and how often its operations were called. */
extern const velk_filem_base_module_t velk_filem_base_none_module;
extern int velk_filem_base_none_calls;
/* The raw module (it copies nothing in this core: the processes share the
 * node's files) and how often its module_init ran. */
extern velk_filem_base_module_t velk_filem_raw_module;
extern int velk_filem_raw_inits;

int velk_filem_base_module_init(void);
int velk_filem_base_module_finalize(void);
int velk_filem_base_none_put(velk_filem_base_request_t *request);
int velk_filem_base_none_put_nb(velk_filem_base_request_t *request);
int velk_filem_base_none_get(velk_filem_base_request_t *request);
int velk_filem_base_none_get_nb(velk_filem_base_request_t *request);
int velk_filem_base_none_rm(velk_filem_base_request_t *request);
int velk_filem_base_none_rm_nb(velk_filem_base_request_t *request);
int velk_filem_base_none_wait(velk_filem_base_request_t *request);
int velk_filem_base_none_wait_all(velk_list_t *requests);
/* Calls cbfunc with 0 at once. */
int velk_filem_base_none_preposition_files(velk_job_t *job, velk_filem_completion_cbfunc_t cbfunc,
                                           void *cbdata);
int velk_filem_base_none_link_local_files(velk_job_t *job, void *app);

#endif /* VELK_CORE_FILEM_BASE_H */
