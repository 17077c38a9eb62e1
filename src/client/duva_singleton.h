/*
 * The job description of a process that runs without one from a server:
 * a one-process job of its own namespace, stored in its own data store so
 * that gets of the basic job keys answer locally.
 */
#ifndef DUVA_CLIENT_DUVA_SINGLETON_H
#define DUVA_CLIENT_DUVA_SINGLETON_H

#include "include/duva_status.h"
#include "duva_common.h"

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

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLIENT_DUVA_SINGLETON_H */
