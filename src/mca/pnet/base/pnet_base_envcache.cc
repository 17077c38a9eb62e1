/*
 * Holds the per-namespace variable lists and copies them into child environments. fill(),
 * setup_fork() and take() each lock and then use find(), which relies on its caller for that. A
 * cache owns a reference to its namespace record from fill() until release(), so the record stays
 * valid even if the library's list drops its own.
 */
#include "mca/pnet/base/pnet_base_envcache.h"

#include <cstdlib>
#include <cstring>

#include "util/environ.h"

namespace duva::pnet
{

// Compares whole names and takes no lock. The result is borrowed from the list, so whoever keeps
// it must retain it, as fill() does.
duva_namespace_t *find_or_add_nspace(const char *nspace)
{
    duva_namespace_t *ns;
    DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
    {
        if (nullptr != ns->nspace && 0 == strcmp(ns->nspace, nspace)) {
            return ns;
        }
    }
    ns = DUVA_NEW(duva_namespace_t);
    if (nullptr == ns) {
        return nullptr;
    }
    ns->nspace = strdup(nspace);
    if (nullptr == ns->nspace) {
        DUVA_RELEASE(ns);
        return nullptr;
    }
    duva_list_append(&duva_globals.nspaces, &ns->super);
    return ns;
}

EnvCaches::EnvCaches()
{
    DUVA_CONSTRUCT(&caches_, duva_list_t);
}

EnvCaches::~EnvCaches()
{
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(&caches_))) {
        release(reinterpret_cast<duva_nspace_env_cache_t *>(item));
    }
    DUVA_DESTRUCT(&caches_);
}

// Must be called with lock_ held; std::mutex is not recursive, so locking again here would
// deadlock.
duva_nspace_env_cache_t *EnvCaches::find(const char *nspace)
{
    if (nullptr == nspace || '\0' == *nspace) {
        return nullptr;
    }
    duva_nspace_env_cache_t *c;
    DUVA_LIST_FOREACH(c, &caches_, duva_nspace_env_cache_t)
    {
        const char *name = (nullptr == c->nptr) ? nullptr : c->nptr->nspace;
        if (nullptr != name && '\0' != *name && 0 == strncmp(name, nspace, DUVA_MAX_NSLEN)) {
            return c;
        }
    }
    return nullptr;
}

duva_status_t EnvCaches::fill(const char *nspace,
                              const std::function<duva_status_t(duva_nspace_env_cache_t *)> &fill)
{
    std::lock_guard<std::mutex> guard(lock_);
    duva_nspace_env_cache_t *c = find(nspace);
    if (nullptr == c) {
        duva_namespace_t *ns = find_or_add_nspace(nspace);
        if (nullptr == ns || nullptr == (c = DUVA_NEW(duva_nspace_env_cache_t))) {
            return DUVA_ERR_NOMEM;
        }
        DUVA_RETAIN(ns);
        c->nptr = ns;
        duva_list_append(&caches_, &c->super);
    }
    // A failing callback leaves the cache listed with what it added so far. It runs under lock_
    // and must not call back into these caches.
    return fill(c);
}

duva_status_t EnvCaches::setup_fork(const char *nspace, char ***env)
{
    std::lock_guard<std::mutex> guard(lock_);
    duva_nspace_env_cache_t *c = find(nspace);
    if (nullptr == c) {
        return DUVA_SUCCESS;
    }
    duva_envar_list_item_t *e;
    DUVA_LIST_FOREACH(e, &c->envars, duva_envar_list_item_t)
    {
        // Entries are replayed in list order, so the last of two with one name wins; a failure
        // keeps those already set.
        duva_status_t rc =
            duva_setenv(e->variable, (nullptr == e->value) ? "" : e->value, true, env);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_nspace_env_cache_t *EnvCaches::take(const char *nspace)
{
    std::lock_guard<std::mutex> guard(lock_);
    duva_nspace_env_cache_t *c = find(nspace);
    if (nullptr != c) {
        // Once unlinked here, the cache can no longer be found by another thread, so release()
        // needs no lock.
        duva_list_remove_item(&caches_, &c->super);
    }
    return c;
}

void EnvCaches::release(duva_nspace_env_cache_t *cache)
{
    if (nullptr != cache->nptr) {
        DUVA_RELEASE(cache->nptr);
        cache->nptr = nullptr;
    }
    DUVA_RELEASE(cache);
}

} // namespace duva::pnet
