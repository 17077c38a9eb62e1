/*
 * Builds the pnet API table: SharedFns, bound here to pnet's globals, fills the shared slots, and
 * three fabric calls are added. Registration offers a fabric to the active modules in list order
 * and records the one that accepts it in a tracker on duva_pnet_globals.fabrics. Update and
 * deregister find that tracker through tracker_of and call only its module, so they need a
 * registration that ended in DUVA_OPERATION_SUCCEEDED.
 */
#include <cstdlib>
#include <cstring>

#include "mca/pnet/base/base.h"
#include "mca/pnet/base/pnet_base_shared_fns.h"

namespace
{

using Fns =
    duva::pnet::SharedFns<duva_pnet_base_active_module_t, duva_pnet_globals,
                          duva_pnet_base_framework, &duva_pnet_module_t::setup_local_network>;

// The tracker of a fabric: the one its module field names, else the last
// whose index or name matches.
duva_pnet_fabric_t *tracker_of(duva_fabric_t *fabric)
{
    // This shortcut skips the list, so the field must be null or point to a tracker that is still
    // alive.
    if (nullptr != fabric->module) {
        return static_cast<duva_pnet_fabric_t *>(fabric->module);
    }
    duva_pnet_fabric_t *found = nullptr;
    duva_pnet_fabric_t *t;
    DUVA_LIST_FOREACH(t, &duva_pnet_globals.fabrics, duva_pnet_fabric_t)
    {
        // There is no break on a match: with trackers (1, "a") then (2, "b"), a fabric of index 1
        // and name "b" gets the second.
        if (t->index == fabric->index ||
            (nullptr != t->name && nullptr != fabric->name && 0 == strcmp(t->name, fabric->name))) {
            found = t;
        }
    }
    return found;
}

} // namespace

extern "C" {

duva_server_fabric_fn_t duva_pnet_host_fabric = nullptr;

duva_status_t duva_pnet_base_register_fabric(duva_fabric_t *fabric, const duva_info_t directives[],
                                             size_t ndirs, duva_op_cbfunc_t cbfunc,
                                             void *cbdata) noexcept
{
    if (nullptr == fabric) {
        return DUVA_ERR_BAD_PARAM;
    }
    // Cleared ahead of the module check, so even a DUVA_ERR_NOT_SUPPORTED answer leaves no stale
    // tracker pointer for tracker_of to follow.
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
        // DUVA_SUCCESS leaves here too, without a tracker; whatever the status, the remaining
        // modules are not asked.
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
        // Read after the module's call, so an index the module wrote into the fabric is the one
        // recorded.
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
    // The fabrics list is constructed when the framework opens, so opened is tested before
    // tracker_of may walk it.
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

namespace
{

constexpr duva_pnet_API_module_t pnet_api()
{
    auto table = Fns::api<duva_pnet_API_module_t, &duva_pnet_API_module_t::setup_local_network>();
    table.register_fabric = duva_pnet_base_register_fabric;
    table.update_fabric = duva_pnet_base_update_fabric;
    table.deregister_fabric = duva_pnet_base_deregister_fabric;
    return table;
}

} // namespace

extern "C" {

// constinit requires the table to be built at compile time, so its slots are filled before any
// dynamic initializer runs.
constinit duva_pnet_API_module_t duva_pnet = pnet_api();

} // extern "C"
