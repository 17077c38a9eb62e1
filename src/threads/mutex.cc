#include "threads/mutex.h"

#include <cstdio>
#include <cstdlib>

namespace
{

// A mutex that cannot be initialised leaves every later lock undefined; the
// process cannot go on safely, so this is a broken invariant, not an error.
[[noreturn]] void mutex_init_failed(int rc)
{
    fprintf(stderr, "duva: mutex initialisation failed (%d)\n", rc);
    abort();
}

void mutex_construct(duva_mutex_t *m)
{
    int rc = pthread_mutex_init(&m->m_lock_pthread, nullptr);
    if (0 != rc) {
        mutex_init_failed(rc);
    }
}

void recursive_mutex_construct(duva_mutex_t *m)
{
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (0 == rc) {
        rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        if (0 == rc) {
            rc = pthread_mutex_init(&m->m_lock_pthread, &attr);
        }
        pthread_mutexattr_destroy(&attr);
    }
    if (0 != rc) {
        mutex_init_failed(rc);
    }
}

void mutex_destruct(duva_mutex_t *m)
{
    pthread_mutex_destroy(&m->m_lock_pthread);
}

} // namespace

extern "C" {
DUVA_CLASS_INSTANCE(duva_mutex_t, duva_object_t, mutex_construct, mutex_destruct);
DUVA_CLASS_INSTANCE(duva_recursive_mutex_t, duva_object_t, recursive_mutex_construct,
                    mutex_destruct);
}
