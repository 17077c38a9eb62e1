/*
 * A wait for several threads at once, each on its own countdown: the
 * waiters form one process-wide queue; the first spins on its count while
 * every other sleeps on its own condition variable, and a leaving first
 * waiter wakes the next, which takes over the spinning.
 *
 * The side that completes the work lowers the count atomically (release
 * order) and signals the condition, both while holding the waiter's mutex
 * (duva_wait_sync_update): a waiter may destroy the object as soon as its
 * wait returns, and a returning waiter passes through that mutex first.
 *
 * Lock order: wait_sync_lock, then a waiter's mutex; a waiter never takes
 * wait_sync_lock while holding its own mutex.
 *
 * Built as a separate object, outside libprocmgmt.
 */
#ifndef DUVA_THREADS_WAIT_SYNC_H
#define DUVA_THREADS_WAIT_SYNC_H

#include <pthread.h>
#include <stdint.h>

#include "duva_common.h"
#include "threads/mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_wait_sync_t {
    int32_t count;  /* outstanding completions; read atomically */
    int32_t status; /* non-zero when the awaited work failed */
    pthread_cond_t condition;
    pthread_mutex_t lock;
    struct duva_wait_sync_t *next;
    struct duva_wait_sync_t *prev;
} duva_wait_sync_t;

/* The queue of waiters (NULL when empty) and its lock. */
extern duva_wait_sync_t *wait_sync_list;
extern duva_mutex_t wait_sync_lock;

/* Sets up a wait object for count completions. */
void duva_wait_sync_init(duva_wait_sync_t *sync, int32_t count) DUVA_NOEXCEPT;
/* Releases its mutex and condition; the object must not be waited on. */
void duva_wait_sync_destroy(duva_wait_sync_t *sync) DUVA_NOEXCEPT;

/* The completing side: records a non-zero status, lowers the count by
 * updates and wakes the waiter in case it sleeps. */
void duva_wait_sync_update(duva_wait_sync_t *sync, int32_t updates, int32_t status) DUVA_NOEXCEPT;

/* Returns when the object's count is 0 or less: 0 when its status is 0,
 * else DUVA_ERROR. */
int duva_sync_wait_mt(duva_wait_sync_t *sync) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_THREADS_WAIT_SYNC_H */
