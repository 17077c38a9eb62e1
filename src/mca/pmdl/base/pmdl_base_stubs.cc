/*
 * Passes each programming-model call to the active modules through one shared walk. The base
 * functions differ only in the slot they name and the arguments their lambda forwards; offer()
 * alone decides who is asked and when to stop. The framework must be open first, and a result of 0
 * does not say whether any module acted.
 */
#include "mca/pmdl/base/base.h"

namespace
{

// Offers an item to every active module that has the slot, in priority
// order; the first result other than 0 and DUVA_ERR_TAKE_NEXT_OPTION ends the walk.
template <typename Slot, typename Call> duva_status_t offer(Slot slot, Call call)
{
    if (!duva_pmdl_globals.opened) {
        return DUVA_ERR_INIT;
    }
    duva_pmdl_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_pmdl_globals.actives, duva_pmdl_base_active_module_t)
    {
        // A table may leave a slot NULL: mpich and oshmem have no setup_client, so that call
        // passes them by and still returns 0 when no other module fails.
        if (nullptr == active->module->*slot) {
            continue;
        }
        duva_status_t rc = call(active->module);
        // With results DUVA_ERR_TAKE_NEXT_OPTION, 0 and DUVA_ERR_NOMEM, the third is returned and
        // a fourth module is not asked.
        if (DUVA_SUCCESS != rc && DUVA_ERR_TAKE_NEXT_OPTION != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

duva_pmdl_API_module_t duva_pmdl = {duva_pmdl_base_harvest_envars, duva_pmdl_base_setup_nspace,
                                    duva_pmdl_base_setup_nspace_kv, duva_pmdl_base_setup_client};

duva_status_t duva_pmdl_base_harvest_envars(char *nspace, const duva_info_t info[], size_t ninfo,
                                            duva_list_t *ilist) noexcept
{
    return offer(&duva_pmdl_module_t::harvest_envars, [&](duva_pmdl_module_t *m) {
        return m->harvest_envars(nspace, info, ninfo, ilist);
    });
}

duva_status_t duva_pmdl_base_setup_nspace(duva_namespace_t *nptr, duva_info_t *info) noexcept
{
    return offer(&duva_pmdl_module_t::setup_nspace,
                 [&](duva_pmdl_module_t *m) { return m->setup_nspace(nptr, info); });
}

duva_status_t duva_pmdl_base_setup_nspace_kv(duva_namespace_t *nptr, duva_kval_t *kv) noexcept
{
    return offer(&duva_pmdl_module_t::setup_nspace_kv,
                 [&](duva_pmdl_module_t *m) { return m->setup_nspace_kv(nptr, kv); });
}

duva_status_t duva_pmdl_base_setup_client(duva_namespace_t *nptr, duva_rank_t rank,
                                          uint32_t appnum) noexcept
{
    return offer(&duva_pmdl_module_t::setup_client,
                 [&](duva_pmdl_module_t *m) { return m->setup_client(nptr, rank, appnum); });
}

} // extern "C"
