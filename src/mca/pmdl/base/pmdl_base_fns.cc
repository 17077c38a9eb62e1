/*
 * Passes programming-model calls on to the active modules and finds or creates the namespace
 * records those calls refer to. Each entry point of the duva_pmdl table first checks that the
 * framework is open, then most hand their arguments to offer, which walks the active list until a
 * module reports a real failure. A module that answers success does not stop the walk, so
 * harvesting and fork setup also pass along a list of names through which modules can see who has
 * already served the call. Deregistering walks the modules itself, since that slot returns
 * nothing.
 */
#include <cstdlib>
#include <cstring>

#include "mca/pmdl/base/base.h"
#include "util/argv.h"
#include "util/harvest.h"
#include "util/output.h"

namespace
{

// Offers a call to every active module that has the slot, in priority
// order; the first result other than 0 and DUVA_ERR_TAKE_NEXT_OPTION ends the walk.
template <typename Slot, typename Call> duva_status_t offer(Slot slot, Call call)
{
    duva_pmdl_base_active_module_t *active;
    DUVA_LIST_FOREACH(active, &duva_pmdl_globals.actives, duva_pmdl_base_active_module_t)
    {
        // A module may leave a slot null; testing it here spares the entry points a test of their
        // own.
        if (nullptr == active->module->*slot) {
            continue;
        }
        duva_status_t rc = call(active->module);
        // With answers of 0, DUVA_ERR_TAKE_NEXT_OPTION and DUVA_ERR_NOMEM, the third is returned
        // and a fourth module is not called.
        if (DUVA_SUCCESS != rc && DUVA_ERR_TAKE_NEXT_OPTION != rc) {
            return rc;
        }
    }
    // Reached when no module failed, even if the list was empty or all of them declined, so
    // success does not tell the caller that a model was found.
    return DUVA_SUCCESS;
}

// The models served within one base call; freed when the call ends.
struct Served {
    char **names = nullptr;
    Served() = default;
    // Copying is ruled out because two objects would free the same array.
    Served(const Served &) = delete;
    Served &operator=(const Served &) = delete;
    ~Served() { duva_argv_free(names); }
};

void debug(const char *text)
{
    duva_output_verbose(2, duva_pmdl_base_framework.framework_output, "%s", text);
}

// The namespace record of that exact name, made and listed when the library
// has none; NULL without memory.
duva_namespace_t *find_or_add_nspace(const char *name)
{
    duva_namespace_t *ns;
    DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
    {
        if (nullptr != ns->nspace && 0 == strcmp(ns->nspace, name)) {
            return ns;
        }
    }
    ns = DUVA_NEW(duva_namespace_t);
    if (nullptr == ns) {
        return nullptr;
    }
    ns->nspace = strdup(name);
    if (nullptr == ns->nspace) {
        // The record is not listed yet, so releasing it here undoes the whole attempt.
        DUVA_RELEASE(ns);
        return nullptr;
    }
    duva_list_append(&duva_globals.nspaces, &ns->super);
    return ns;
}

} // namespace

extern "C" {

// The initialisers are positional, so their order has to follow the slots of
// duva_pmdl_API_module_t.
duva_pmdl_API_module_t duva_pmdl = {duva_pmdl_base_harvest_envars,   duva_pmdl_base_setup_nspace,
                                    duva_pmdl_base_setup_nspace_kv,  duva_pmdl_base_register_nspace,
                                    duva_pmdl_base_setup_client,     duva_pmdl_base_setup_fork,
                                    duva_pmdl_base_deregister_nspace};

duva_status_t duva_pmdl_base_harvest_envars(const char *nspace, const duva_info_t info[],
                                            size_t ninfo, duva_list_t *ilist) noexcept
{
    if (!duva_pmdl_globals.opened) {
        return DUVA_ERR_INIT;
    }
    debug("pmdl:harvest envars called");
    if (nullptr == ilist) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_namespace_t *nptr = nullptr;
    // A null nspace is accepted and reaches the modules as a null record; only a name that could
    // not be recorded is an error.
    if (nullptr != nspace && nullptr == (nptr = find_or_add_nspace(nspace))) {
        return DUVA_ERR_NOMEM;
    }
    Served served;
    duva_status_t rc = offer(&duva_pmdl_module_t::harvest_envars, [&](duva_pmdl_module_t *m) {
        return m->harvest_envars(nptr, info, ninfo, ilist, &served.names);
    });
    // A module's failure also skips the library's own parameters, and nothing added to ilist so
    // far is taken back here.
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    // The library's own parameters travel to every launched process.
    char *mca[] = {const_cast<char *>("DUVA_MCA_"), nullptr};
    return duva_util_harvest_envars(mca, nullptr, ilist);
}

duva_status_t duva_pmdl_base_setup_nspace(duva_namespace_t *nptr, duva_info_t *info) noexcept
{
    if (!duva_pmdl_globals.opened) {
        return DUVA_ERR_INIT;
    }
    debug("pmdl:setup_nspace called");
    return offer(&duva_pmdl_module_t::setup_nspace,
                 [&](duva_pmdl_module_t *m) { return m->setup_nspace(nptr, info); });
}

duva_status_t duva_pmdl_base_setup_nspace_kv(duva_namespace_t *nptr, duva_kval_t *kv) noexcept
{
    if (!duva_pmdl_globals.opened) {
        return DUVA_ERR_INIT;
    }
    debug("pmdl:setup_nspace called");
    return offer(&duva_pmdl_module_t::setup_nspace_kv,
                 [&](duva_pmdl_module_t *m) { return m->setup_nspace_kv(nptr, kv); });
}

duva_status_t duva_pmdl_base_register_nspace(duva_namespace_t *nptr) noexcept
{
    if (!duva_pmdl_globals.opened) {
        return DUVA_ERR_INIT;
    }
    debug("pmdl:register_nspace called");
    return offer(&duva_pmdl_module_t::register_nspace,
                 [&](duva_pmdl_module_t *m) { return m->register_nspace(nptr); });
}

duva_status_t duva_pmdl_base_setup_client(duva_namespace_t *nptr, duva_rank_t rank,
                                          uint32_t appnum) noexcept
{
    if (!duva_pmdl_globals.opened) {
        return DUVA_ERR_INIT;
    }
    debug("pmdl: setup_client called");
    return offer(&duva_pmdl_module_t::setup_client,
                 [&](duva_pmdl_module_t *m) { return m->setup_client(nptr, rank, appnum); });
}

duva_status_t duva_pmdl_base_setup_fork(const duva_proc_t *proc, char ***env) noexcept
{
    if (!duva_pmdl_globals.opened) {
        return DUVA_ERR_INIT;
    }
    // The list starts out null for each fork, so a model served for one process is served again
    // for the next.
    Served served;
    return offer(&duva_pmdl_module_t::setup_fork,
                 [&](duva_pmdl_module_t *m) { return m->setup_fork(proc, env, &served.names); });
}

void duva_pmdl_base_deregister_nspace(const char *nspace) noexcept
{
    if (!duva_pmdl_globals.opened || nullptr == nspace) {
        return;
    }
    duva_namespace_t *ns;
    DUVA_LIST_FOREACH(ns, &duva_globals.nspaces, duva_namespace_t)
    {
        // Names are compared over at most DUVA_MAX_NSLEN characters here, whereas
        // find_or_add_nspace compares them in full.
        if (nullptr != ns->nspace && 0 == strncmp(ns->nspace, nspace, DUVA_MAX_NSLEN)) {
            duva_pmdl_base_active_module_t *active;
            DUVA_LIST_FOREACH(active, &duva_pmdl_globals.actives, duva_pmdl_base_active_module_t)
            {
                // There is no result to look at, so one module cannot keep the others from being
                // told.
                if (nullptr != active->module->deregister_nspace) {
                    active->module->deregister_nspace(ns);
                }
            }
            // Only the first matching record is announced, and it stays in the library's list.
            return;
        }
    }
}

} // extern "C"
