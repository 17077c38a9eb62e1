/*
 * The environment caches of the fabric and GPU frameworks: per namespace,
 * the variables every child of that namespace gets. Filled on the progress
 * thread (local-support set-up), read on the host's thread (fork set-up),
 * dropped at deregistration; one lock guards the list and every cache.
 *
 * A cache matches a namespace name when both names are non-empty and equal
 * over the length a namespace may have: an empty name matches nothing, so
 * one job's variables never reach another's children.
 */
#ifndef DUVA_MCA_PNET_BASE_PNET_BASE_ENVCACHE_H
#define DUVA_MCA_PNET_BASE_PNET_BASE_ENVCACHE_H

#include <functional>
#include <mutex>
#include <new>

#include "duva_common.h"
#include "include/duva_globals.h"

namespace duva::pnet
{

class EnvCaches
{
  public:
    EnvCaches();
    ~EnvCaches();
    EnvCaches(const EnvCaches &) = delete;
    EnvCaches &operator=(const EnvCaches &) = delete;

    // Under the lock: finds or makes the namespace's cache (with a
    // reference to its namespace record, made and listed in the library's
    // namespaces when there is none) and runs fill on it. DUVA_ERR_NOMEM
    // when the cache cannot be made.
    duva_status_t fill(const char *nspace,
                       const std::function<duva_status_t(duva_nspace_env_cache_t *)> &fill);
    // Sets the cached variables in *env, overwriting; 0 or the failure.
    duva_status_t setup_fork(const char *nspace, char ***env);
    // Takes the namespace's cache off the list: the caller hands it to
    // release() when done with it; NULL when there is none.
    duva_nspace_env_cache_t *take(const char *nspace);
    static void release(duva_nspace_env_cache_t *cache);

  private:
    duva_nspace_env_cache_t *find(const char *nspace);
    std::mutex lock_;
    duva_list_t caches_;
};

// A framework's caches, kept behind the void pointer of its C globals: made
// at open (DUVA_ERR_NOMEM without memory) and deleted at close.
inline int make_caches(void **caches) noexcept
{
    *caches = new (std::nothrow) EnvCaches;
    return nullptr == *caches ? DUVA_ERR_NOMEM : DUVA_SUCCESS;
}
inline int delete_caches(void **caches) noexcept
{
    delete static_cast<EnvCaches *>(*caches);
    *caches = nullptr;
    return DUVA_SUCCESS;
}

// Whether the library's namespace list holds that exact name; otherwise a
// new record is made and listed. NULL without memory.
duva_namespace_t *find_or_add_nspace(const char *nspace);

} // namespace duva::pnet

#endif /* DUVA_MCA_PNET_BASE_PNET_BASE_ENVCACHE_H */
