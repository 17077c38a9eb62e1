/*
 * The job description of a process that runs without one from a server:
 * a one-process job of its own namespace, stored in its own data store so
 * that gets of the basic job keys answer locally.
 */
#ifndef DUVA_CLIENT_DUVA_SINGLETON_H
#define DUVA_CLIENT_DUVA_SINGLETON_H

#include "include/duva_status.h"
#include "duva_common.h"
#include "duva_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the one-process job data through the own namespace's data-store
 * module in internal scope: job-wide keys for the own namespace's wildcard
 * rank, the process's own keys for its own identity, and the server's name
 * when a server peer with a named rank record exists. Returns 0 or the
 * status of the first store that failed (the keys before it stay stored).
 * The caller holds duva_global_lock. */
DUVA_NODISCARD duva_status_t duva_client_singleton_job_data(void) DUVA_NOEXCEPT;

struct duva_gds_base_module_t;
struct duva_kval_t;

/* A new key-value holding a copy of key and an empty value (the caller's
 * reference), or NULL without memory. */
struct duva_kval_t *duva_client_new_kval(const char *key) DUVA_NOEXCEPT;

/* Stores one datum for proc in internal scope through the data-store
 * module gds, which takes its own copy. 0 or the store's failure, which
 * the caller reports. */
DUVA_NODISCARD duva_status_t duva_client_store_internal(struct duva_gds_base_module_t *gds,
                                                        const duva_proc_t *proc, const char *key,
                                                        const void *data,
                                                        duva_data_type_t type) DUVA_NOEXCEPT;

/* Stores the name of this process's server ("duva.srv.nspace" and
 * "duva.srv.rank") among the process's own data. 0 or the first failure,
 * which the caller reports. */
DUVA_NODISCARD duva_status_t duva_client_store_server_name(const char *nspace,
                                                           duva_rank_t rank) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLIENT_DUVA_SINGLETON_H */
