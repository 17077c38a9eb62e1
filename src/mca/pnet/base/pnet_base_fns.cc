#include <cstdlib>
#include <cstring>

#include "mca/pnet/base/base.h"
#include "mca/pnet/base/pnet_base_shared_fns.h"

namespace
{

struct Pnet {
    using Module = duva_pnet_module_t;
    using Active = duva_pnet_base_active_module_t;
    static constexpr const char *kName = "pnet";
    static constexpr auto kSetupLocal = &duva_pnet_module_t::setup_local_network;
    static duva_pnet_globals_t &globals() { return duva_pnet_globals; }
    static int output() { return duva_pnet_base_framework.framework_output; }
};

using Fns = duva::pnet::SharedFns<Pnet>;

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
    return Fns::allocate(nspace, info, ninfo, ilist);
}

duva_status_t duva_pnet_base_setup_local_network(const char *nspace, const duva_info_t info[],
                                                 size_t ninfo) noexcept
{
    return Fns::setup_local(nspace, info, ninfo);
}

duva_status_t duva_pnet_base_setup_fork(const char *nspace, char ***env) noexcept
{
    return Fns::setup_fork(nspace, env);
}

void duva_pnet_base_child_finalized(const duva_proc_t *peer) noexcept
{
    Fns::child_finalized(peer);
}

void duva_pnet_base_local_app_finalized(duva_namespace_t *nptr) noexcept
{
    Fns::local_app_finalized(nptr);
}

void duva_pnet_base_deregister_nspace(const char *nspace) noexcept
{
    Fns::deregister_nspace(nspace);
}

duva_status_t duva_pnet_base_collect_inventory(const duva_info_t directives[], size_t ndirs,
                                               duva_list_t *inventory) noexcept
{
    return Fns::collect_inventory(directives, ndirs, inventory);
}

duva_status_t duva_pnet_base_deliver_inventory(const duva_info_t info[], size_t ninfo,
                                               const duva_info_t directives[],
                                               size_t ndirs) noexcept
{
    return Fns::deliver_inventory(info, ninfo, directives, ndirs);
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
    if (Fns::no_modules()) {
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
