#include <cstdlib>
#include <cstring>

#include "mca/pgpu/base/base.h"
#include "mca/pnet/base/pnet_base_envcache.h"
#include "util/output.h"

namespace
{

duva::pnet::EnvCaches *caches()
{
    return static_cast<duva::pnet::EnvCaches *>(duva_pgpu_globals.caches);
}

bool no_modules()
{
    return !duva_pgpu_globals.opened || duva_list_is_empty(&duva_pgpu_globals.actives);
}

void debug(int level, const char *text, const char *arg = nullptr)
{
    duva_output_verbose(level, duva_pgpu_base_framework.framework_output, text, arg);
}

bool goes_on(duva_status_t rc)
{
    return DUVA_SUCCESS == rc || DUVA_ERR_TAKE_NEXT_OPTION == rc || DUVA_ERR_NOT_AVAILABLE == rc;
}

// Calls every active module's slot, stopping where done says so; the
// status that stopped the walk, or 0.
template <typename Call, typename Done> duva_status_t walk(Call call, Done done)
{
    duva_pgpu_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_pgpu_globals.actives, duva_pgpu_base_active_module_t)
    {
        duva_status_t rc = call(active->module);
        if (done(rc)) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

bool am_server()
{
    return nullptr != duva_globals.mypeer &&
           0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_SERVER);
}

} // namespace

extern "C" {

duva_pgpu_API_module_t duva_pgpu = {duva_pgpu_base_allocate,
                                    duva_pgpu_base_setup_local,
                                    duva_pgpu_base_setup_fork,
                                    duva_pgpu_base_child_finalized,
                                    duva_pgpu_base_local_app_finalized,
                                    duva_pgpu_base_deregister_nspace,
                                    duva_pgpu_base_collect_inventory,
                                    duva_pgpu_base_deliver_inventory};

duva_status_t duva_pgpu_base_allocate(const char *nspace, const duva_info_t info[], size_t ninfo,
                                      duva_list_t *ilist) noexcept
{
    debug(2, "pgpu:allocate called");
    if (nullptr == nspace || nullptr == ilist) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (no_modules()) {
        return DUVA_SUCCESS;
    }
    duva_namespace_t *nptr = duva::pnet::find_or_add_nspace(nspace);
    if (nullptr == nptr) {
        return DUVA_ERR_NOMEM;
    }
    if (!am_server()) {
        return DUVA_SUCCESS;
    }
    return walk(
        [&](duva_pgpu_module_t *m) -> duva_status_t {
            return nullptr == m->allocate ? DUVA_SUCCESS : m->allocate(nptr, info, ninfo, ilist);
        },
        [](duva_status_t rc) { return !goes_on(rc); });
}

duva_status_t duva_pgpu_base_setup_local(const char *nspace, const duva_info_t info[],
                                         size_t ninfo) noexcept
{
    debug(2, "pgpu: setup_local_network called");
    if (nullptr == nspace || '\0' == *nspace) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (no_modules()) {
        return DUVA_SUCCESS;
    }
    return caches()->fill(nspace, [&](duva_nspace_env_cache_t *cache) {
        return walk(
            [&](duva_pgpu_module_t *m) -> duva_status_t {
                return nullptr == m->setup_local ? DUVA_SUCCESS
                                                 : m->setup_local(cache, info, ninfo);
            },
            [](duva_status_t rc) { return !goes_on(rc); });
    });
}

duva_status_t duva_pgpu_base_setup_fork(const char *nspace, char ***env) noexcept
{
    debug(2, "pgpu: setup_fork called");
    if (nullptr == nspace || nullptr == env) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (!duva_pgpu_globals.opened) {
        return DUVA_SUCCESS;
    }
    return caches()->setup_fork(nspace, env);
}

void duva_pgpu_base_child_finalized(const duva_proc_t *peer) noexcept
{
    debug(2, "pgpu: child_finalized called");
    if (nullptr == peer) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return;
    }
    if (!duva_pgpu_globals.opened) {
        return;
    }
    (void) walk(
        [&](duva_pgpu_module_t *m) -> duva_status_t {
            if (nullptr != m->child_finalized) {
                m->child_finalized(peer);
            }
            return DUVA_SUCCESS;
        },
        [](duva_status_t) { return false; });
}

void duva_pgpu_base_local_app_finalized(duva_namespace_t *nptr) noexcept
{
    debug(2, "pgpu: local_app_finalized called");
    if (nullptr == nptr || !duva_pgpu_globals.opened) {
        return;
    }
    (void) walk(
        [&](duva_pgpu_module_t *m) -> duva_status_t {
            if (nullptr != m->local_app_finalized) {
                m->local_app_finalized(nptr);
            }
            return DUVA_SUCCESS;
        },
        [](duva_status_t) { return false; });
}

void duva_pgpu_base_deregister_nspace(const char *nspace) noexcept
{
    debug(2, "pgpu: deregister_nspace called");
    if (nullptr == nspace || !duva_pgpu_globals.opened) {
        return;
    }
    duva_nspace_env_cache_t *cache = caches()->take(nspace);
    if (nullptr == cache) {
        return;
    }
    (void) walk(
        [&](duva_pgpu_module_t *m) -> duva_status_t {
            if (nullptr != m->deregister_nspace) {
                m->deregister_nspace(cache->nptr);
            }
            return DUVA_SUCCESS;
        },
        [](duva_status_t) { return false; });
    duva::pnet::EnvCaches::release(cache);
}

duva_status_t duva_pgpu_base_collect_inventory(const duva_info_t directives[], size_t ndirs,
                                               duva_list_t *inventory) noexcept
{
    if (no_modules()) {
        return DUVA_SUCCESS;
    }
    return walk(
        [&](duva_pgpu_module_t *m) -> duva_status_t {
            if (nullptr == m->collect_inventory) {
                return DUVA_SUCCESS;
            }
            debug(5, "COLLECTING %s", m->name);
            return m->collect_inventory(directives, ndirs, inventory);
        },
        [](duva_status_t rc) { return DUVA_SUCCESS != rc; });
}

duva_status_t duva_pgpu_base_deliver_inventory(const duva_info_t info[], size_t ninfo,
                                               const duva_info_t directives[],
                                               size_t ndirs) noexcept
{
    if (no_modules()) {
        return DUVA_SUCCESS;
    }
    return walk(
        [&](duva_pgpu_module_t *m) -> duva_status_t {
            if (nullptr == m->deliver_inventory) {
                return DUVA_SUCCESS;
            }
            debug(5, "DELIVERING TO %s", m->name);
            return m->deliver_inventory(info, ninfo, directives, ndirs);
        },
        [](duva_status_t rc) { return DUVA_SUCCESS != rc; });
}

} // extern "C"
