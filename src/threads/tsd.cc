#include "threads/tsd.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace
{

struct Registered {
    duva_tsd_key_t key;
    duva_tsd_destructor_t destructor;
};

// Keys are normally registered only by the main thread during start-up, but
// a mutex keeps the registry sound if another thread creates a key then.
std::mutex registry_mutex;
std::vector<Registered> *registry = nullptr;
pthread_t main_thread;
bool have_main_thread = false;
std::atomic<unsigned> generation{0};

} // namespace

extern "C" {

void duva_thread_set_main(void) noexcept
{
    std::lock_guard<std::mutex> g(registry_mutex);
    main_thread = pthread_self();
    have_main_thread = true;
}

int duva_tsd_key_create(duva_tsd_key_t *key, duva_tsd_destructor_t destructor) noexcept
{
    int rc = pthread_key_create(key, destructor);
    if (0 != rc) {
        return rc;
    }
    std::lock_guard<std::mutex> g(registry_mutex);
    if (have_main_thread && 0 != pthread_equal(main_thread, pthread_self())) {
        if (nullptr == registry) {
            registry = new (std::nothrow) std::vector<Registered>();
        }
        if (nullptr != registry) {
            try {
                registry->push_back({*key, destructor});
            } catch (...) {
                // Unregistered keys are only not cleaned up at shutdown.
            }
        }
    }
    return 0;
}

int duva_tsd_keys_destruct(void) noexcept
{
    std::vector<Registered> *taken;
    {
        std::lock_guard<std::mutex> g(registry_mutex);
        taken = registry;
        registry = nullptr;
        generation.fetch_add(1, std::memory_order_acq_rel);
    }
    if (nullptr == taken) {
        return 0;
    }
    for (const Registered &r : *taken) {
        // A key without a destructor keeps its value; like POSIX, a
        // destructor is never called for an absent value.
        void *value = pthread_getspecific(r.key);
        if (nullptr != r.destructor && nullptr != value) {
            r.destructor(value);
            pthread_setspecific(r.key, nullptr);
        }
        pthread_key_delete(r.key);
    }
    delete taken;
    return 0;
}

unsigned duva_tsd_generation(void) noexcept
{
    return generation.load(std::memory_order_acquire);
}

} // extern "C"
