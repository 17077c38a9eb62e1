/*
 * Mutexes as objects of the class system: duva_mutex_t wraps one plain
 * POSIX mutex, duva_recursive_mutex_t one recursive mutex (same record).
 *
 * Lock and unlock are inline. Plain C so that C callers and plug-ins can
 * embed the records; C++ code also gets a scoped guard.
 */
#ifndef DUVA_THREADS_MUTEX_H
#define DUVA_THREADS_MUTEX_H

#include <pthread.h>

#include "class/duva_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_mutex_t {
    duva_object_t super;
    pthread_mutex_t m_lock_pthread;
} duva_mutex_t;

/* A recursive mutex has the record of a plain one; only its constructor
 * differs. */
typedef duva_mutex_t duva_recursive_mutex_t;

DUVA_CLASS_DECLARATION(duva_mutex_t);
DUVA_CLASS_DECLARATION(duva_recursive_mutex_t);

/* Initialiser of a statically allocated duva_mutex_t: its class, a count of
 * 1 and the mutex in its static initial state; no constructor needs to run. */
#define DUVA_MUTEX_STATIC_INIT                                                                     \
    {                                                                                              \
        DUVA_OBJ_STATIC_INIT(duva_mutex_t), PTHREAD_MUTEX_INITIALIZER                              \
    }

static inline void duva_mutex_lock(duva_mutex_t *m)
{
    (void) pthread_mutex_lock(&m->m_lock_pthread);
}

static inline void duva_mutex_unlock(duva_mutex_t *m)
{
    (void) pthread_mutex_unlock(&m->m_lock_pthread);
}

/* Returns 0 when the mutex was taken, non-zero when another thread holds it. */
static inline int duva_mutex_trylock(duva_mutex_t *m)
{
    return pthread_mutex_trylock(&m->m_lock_pthread);
}

#ifdef __cplusplus
}

namespace duva
{

/* Holds a duva_mutex_t for the lifetime of the guard. */
class MutexGuard
{
  public:
    explicit MutexGuard(duva_mutex_t *m) : m_(m) { duva_mutex_lock(m_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;
    ~MutexGuard() { duva_mutex_unlock(m_); }

  private:
    duva_mutex_t *m_;
};

} // namespace duva
#endif

#endif /* DUVA_THREADS_MUTEX_H */
