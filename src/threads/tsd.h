/*
 * Thread-specific data keys whose values the library destroys at shutdown.
 *
 * Keys created on the main thread (recorded with duva_thread_set_main) are
 * registered with their destructors; duva_tsd_keys_destruct runs each
 * destructor on the calling thread's value and deletes the keys. Code that
 * caches a key can compare duva_tsd_generation() with the generation it saw
 * when creating the key to learn that the key has been deleted since.
 */
#ifndef DUVA_THREADS_TSD_H
#define DUVA_THREADS_TSD_H

#include <pthread.h>

#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_key_t duva_tsd_key_t;
typedef void (*duva_tsd_destructor_t)(void *value);

/* Records the calling thread as the main thread. */
void duva_thread_set_main(void) DUVA_NOEXCEPT;

/* Creates a key with an optional destructor (also run by POSIX when a thread
 * with a value ends). Keys created on the main thread are registered for
 * duva_tsd_keys_destruct. Returns 0 or the system's error number, in which
 * case nothing is registered. */
int duva_tsd_key_create(duva_tsd_key_t *key, duva_tsd_destructor_t destructor) DUVA_NOEXCEPT;

/* For every registered key in creation order: runs its destructor on the
 * calling thread's value (when both exist), clears the value and deletes the
 * key. Empties the registry. Returns 0. */
int duva_tsd_keys_destruct(void) DUVA_NOEXCEPT;

/* Counts the calls of duva_tsd_keys_destruct. */
unsigned duva_tsd_generation(void) DUVA_NOEXCEPT;

static inline void *duva_tsd_getspecific(duva_tsd_key_t key)
{
    return pthread_getspecific(key);
}

static inline int duva_tsd_setspecific(duva_tsd_key_t key, void *value)
{
    return pthread_setspecific(key, value);
}

#ifdef __cplusplus
}
#endif

#endif /* DUVA_THREADS_TSD_H */
