#include <cstdlib>
#include <cstring>

#include "mca/pnet/base/base.h"
#include "mca/pnet/base/pnet_base_envcache.h"
#include "util/output.h"

namespace
{

duva::pnet::EnvCaches *caches()
{
    return static_cast<duva::pnet::EnvCaches *>(duva_pnet_globals.caches);
}

bool no_modules()
{
    return !duva_pnet_globals.opened || duva_list_is_empty(&duva_pnet_globals.actives);
}

void debug(int level, const char *text, const char *arg = nullptr)
{
    duva_output_verbose(level, duva_pnet_base_framework.framework_output, text, arg);
}

bool goes_on(duva_status_t rc)
{
    return DUVA_SUCCESS == rc || DUVA_ERR_TAKE_NEXT_OPTION == rc || DUVA_ERR_NOT_AVAILABLE == rc;
}

// Calls every active module's slot, stopping where done says so; the
// status that stopped the walk, or 0.
template <typename Call, typename Done> duva_status_t walk(Call call, Done done)
{
    duva_pnet_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_pnet_globals.actives, duva_pnet_base_active_module_t)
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

// The tracker of a fabric: the one its module field names, else the last
// whose index or name matches.
duva_pnet_fabric_t *tracker_of(duva_fabric_t *fabric)
{
    if (nullptr != fabric->module) {
        return static_cast<duva_pnet_fabric_t *>(fabric->module);
    }
    duva_pnet_fabric_t *found = nullptr;
    duva_pnet_fabric_t *t;
    DUVA_LIST_FOREACH(t, &duva_pnet_globals.fabrics, duva_pnet_fabric_t)
    {
        if (t->index == fabric->index ||
            (nullptr != t->name && nullptr != fabric->name && 0 == strcmp(t->name, fabric->name))) {
            found = t;
        }
    }
    return found;
}

} // namespace

extern "C" {

duva_pnet_API_module_t duva_pnet = {duva_pnet_base_allocate,
                                    duva_pnet_base_setup_local_network,
                                    duva_pnet_base_setup_fork,
                                    duva_pnet_base_child_finalized,
                                    duva_pnet_base_local_app_finalized,
                                    duva_pnet_base_deregister_nspace,
                                    duva_pnet_base_collect_inventory,
                                    duva_pnet_base_deliver_inventory,
                                    duva_pnet_base_register_fabric,
                                    duva_pnet_base_update_fabric,
                                    duva_pnet_base_deregister_fabric};

duva_server_fabric_fn_t duva_pnet_host_fabric = nullptr;

duva_status_t duva_pnet_base_allocate(const char *nspace, const duva_info_t info[], size_t ninfo,
                                      duva_list_t *ilist) noexcept
{
    debug(2, "pnet:allocate called");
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
        [&](duva_pnet_module_t *m) -> duva_status_t {
            return nullptr == m->allocate ? DUVA_SUCCESS : m->allocate(nptr, info, ninfo, ilist);
        },
        [](duva_status_t rc) { return !goes_on(rc); });
}

duva_status_t duva_pnet_base_setup_local_network(const char *nspace, const duva_info_t info[],
                                                 size_t ninfo) noexcept
{
    debug(2, "pnet: setup_local_network called");
    if (nullptr == nspace || '\0' == *nspace) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (no_modules()) {
        return DUVA_SUCCESS;
    }
    return caches()->fill(nspace, [&](duva_nspace_env_cache_t *cache) {
        return walk(
            [&](duva_pnet_module_t *m) -> duva_status_t {
                return nullptr == m->setup_local_network
                           ? DUVA_SUCCESS
                           : m->setup_local_network(cache, info, ninfo);
            },
            [](duva_status_t rc) { return !goes_on(rc); });
    });
}

duva_status_t duva_pnet_base_setup_fork(const char *nspace, char ***env) noexcept
{
    debug(2, "pnet: setup_fork called");
    if (nullptr == nspace || nullptr == env) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (!duva_pnet_globals.opened) {
        return DUVA_SUCCESS;
    }
    return caches()->setup_fork(nspace, env);
}

void duva_pnet_base_child_finalized(const duva_proc_t *peer) noexcept
{
    debug(2, "pnet: child_finalized called");
    if (nullptr == peer) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return;
    }
    if (!duva_pnet_globals.opened) {
        return;
    }
    (void) walk(
        [&](duva_pnet_module_t *m) -> duva_status_t {
            if (nullptr != m->child_finalized) {
                m->child_finalized(peer);
            }
            return DUVA_SUCCESS;
        },
        [](duva_status_t) { return false; });
}

void duva_pnet_base_local_app_finalized(duva_namespace_t *nptr) noexcept
{
    debug(2, "pnet: local_app_finalized called");
    if (nullptr == nptr || !duva_pnet_globals.opened) {
        return;
    }
    (void) walk(
        [&](duva_pnet_module_t *m) -> duva_status_t {
            if (nullptr != m->local_app_finalized) {
                m->local_app_finalized(nptr);
            }
            return DUVA_SUCCESS;
        },
        [](duva_status_t) { return false; });
}

void duva_pnet_base_deregister_nspace(const char *nspace) noexcept
{
    debug(2, "pnet: deregister_nspace called");
    if (nullptr == nspace || !duva_pnet_globals.opened) {
        return;
    }
    duva_nspace_env_cache_t *cache = caches()->take(nspace);
    if (nullptr == cache) {
        return;
    }
    (void) walk(
        [&](duva_pnet_module_t *m) -> duva_status_t {
            if (nullptr != m->deregister_nspace) {
                m->deregister_nspace(cache->nptr);
            }
            return DUVA_SUCCESS;
        },
        [](duva_status_t) { return false; });
    duva::pnet::EnvCaches::release(cache);
}

duva_status_t duva_pnet_base_collect_inventory(const duva_info_t directives[], size_t ndirs,
                                               duva_list_t *inventory) noexcept
{
    if (no_modules()) {
        return DUVA_SUCCESS;
    }
    return walk(
        [&](duva_pnet_module_t *m) -> duva_status_t {
            if (nullptr == m->collect_inventory) {
                return DUVA_SUCCESS;
            }
            debug(5, "COLLECTING %s", m->name);
            return m->collect_inventory(directives, ndirs, inventory);
        },
        [](duva_status_t rc) { return DUVA_SUCCESS != rc; });
}

duva_status_t duva_pnet_base_deliver_inventory(const duva_info_t info[], size_t ninfo,
                                               const duva_info_t directives[],
                                               size_t ndirs) noexcept
{
    if (no_modules()) {
        return DUVA_SUCCESS;
    }
    return walk(
        [&](duva_pnet_module_t *m) -> duva_status_t {
            if (nullptr == m->deliver_inventory) {
                return DUVA_SUCCESS;
            }
            debug(5, "DELIVERING TO %s", m->name);
            return m->deliver_inventory(info, ninfo, directives, ndirs);
        },
        [](duva_status_t rc) { return DUVA_SUCCESS != rc; });
}

duva_status_t duva_pnet_base_register_fabric(duva_fabric_t *fabric, const duva_info_t directives[],
                                             size_t ndirs, duva_op_cbfunc_t cbfunc,
                                             void *cbdata) noexcept
{
    if (nullptr == fabric) {
        return DUVA_ERR_BAD_PARAM;
    }
    fabric->info = nullptr;
    fabric->ninfo = 0;
    fabric->module = nullptr;
    if (no_modules()) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_pnet_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_pnet_globals.actives, duva_pnet_base_active_module_t)
    {
        duva_pnet_module_t *m = active->module;
        if (nullptr == m->register_fabric) {
            continue;
        }
        duva_status_t rc = m->register_fabric(fabric, directives, ndirs, cbfunc, cbdata);
        if (DUVA_ERR_TAKE_NEXT_OPTION == rc) {
            continue;
        }
        if (DUVA_OPERATION_SUCCEEDED != rc) {
            return rc;
        }
        auto *t = DUVA_NEW(duva_pnet_fabric_t);
        if (nullptr == t ||
            (nullptr != fabric->name && nullptr == (t->name = strdup(fabric->name)))) {
            if (nullptr != t) {
                DUVA_RELEASE(t);
            }
            return DUVA_ERR_NOMEM;
        }
        t->index = fabric->index;
        t->module = m;
        duva_list_append(&duva_pnet_globals.fabrics, &t->super);
        // Later updates of this fabric go straight to its tracker.
        fabric->module = t;
        return DUVA_OPERATION_SUCCEEDED;
    }
    return DUVA_ERR_NOT_FOUND;
}

duva_status_t duva_pnet_base_update_fabric(duva_fabric_t *fabric) noexcept
{
    if (nullptr == fabric || !duva_pnet_globals.opened) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_pnet_fabric_t *t = tracker_of(fabric);
    if (nullptr == t) {
        return DUVA_ERR_BAD_PARAM;
    }
    return (nullptr == t->module->update_fabric) ? DUVA_SUCCESS : t->module->update_fabric(fabric);
}

duva_status_t duva_pnet_base_deregister_fabric(duva_fabric_t *fabric) noexcept
{
    if (nullptr == fabric || !duva_pnet_globals.opened) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_pnet_fabric_t *t = tracker_of(fabric);
    if (nullptr == t) {
        return DUVA_ERR_BAD_PARAM;
    }
    return (nullptr == t->module->deregister_fabric) ? DUVA_SUCCESS
                                                     : t->module->deregister_fabric(fabric);
}

} // extern "C"
