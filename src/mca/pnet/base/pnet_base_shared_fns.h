/*
 * The base functions the fabric (pnet) and GPU (pgpu) frameworks share: the
 * calls that walk the active modules and the environment caches. C++ only.
 * A framework names its parts: its active-module class Active, its globals
 * (actives, caches, opened), its framework record (whose name prefixes the
 * debug lines and whose stream takes them) and its module's setup slot.
 * Each function behaves as its slot of the API tables describes
 * (DUVA_PNET_FAMILY_API_SLOTS in mca/pnet/pnet.h), with the threading of
 * mca/pnet/base/base.h.
 */
#ifndef DUVA_MCA_PNET_BASE_PNET_BASE_SHARED_FNS_H
#define DUVA_MCA_PNET_BASE_PNET_BASE_SHARED_FNS_H

#include <type_traits>

#include "include/duva_globals.h"
#include "mca/base/mca_base_framework.h"
#include "mca/pnet/base/pnet_base_envcache.h"
#include "util/output.h"

namespace duva::pnet
{

// Forwards each framework call to the active modules, or to the environment caches, using only
// static functions over the framework's Globals. Calls that return a module status go through
// walk, which can stop early; notifications go through each, which reaches every module.
// Allocation and local setup pass over modules that decline, while the inventory calls stop at the
// first status other than DUVA_SUCCESS. Every path tests opened, directly or through no_modules,
// before it uses the actives list or the caches.
template <typename Active, auto &Globals, duva_mca_base_framework_t &Framework, auto SetupLocal>
class SharedFns
{
  public:
    using Module = std::remove_pointer_t<decltype(Active::module)>;

    static duva_status_t allocate(const char *nspace, const duva_info_t info[], size_t ninfo,
                                  duva_list_t *ilist)
    {
        debug(2, "%s:allocate called", Framework.framework_name);
        if (nullptr == nspace || nullptr == ilist) {
            return DUVA_ERR_BAD_PARAM;
        }
        if (no_modules()) {
            return DUVA_SUCCESS;
        }
        // Done ahead of the server test, so a process that is not a server still gets the
        // namespace recorded, though no module is called.
        duva_namespace_t *nptr = find_or_add_nspace(nspace);
        if (nullptr == nptr) {
            return DUVA_ERR_NOMEM;
        }
        if (!am_server()) {
            return DUVA_SUCCESS;
        }
        return walk(
            [&](Module *m) -> duva_status_t {
                // Modules append to the same ilist in turn. If a later one fails, the walk returns
                // its status and does not take back entries that earlier modules added.
                return nullptr == m->allocate ? DUVA_SUCCESS
                                              : m->allocate(nptr, info, ninfo, ilist);
            },
            [](duva_status_t rc) { return !goes_on(rc); });
    }

    static duva_status_t setup_local(const char *nspace, const duva_info_t info[], size_t ninfo)
    {
        debug(2, "%s: setup_local_network called", Framework.framework_name);
        // An empty name is refused here as well as a null one; allocate refuses only null.
        if (nullptr == nspace || '\0' == *nspace) {
            return DUVA_ERR_BAD_PARAM;
        }
        if (no_modules()) {
            return DUVA_SUCCESS;
        }
        // The modules run inside fill, because each needs the namespace's cache to store its
        // variables in; the walk's status is handed back to fill.
        return caches()->fill(nspace, [&](duva_nspace_env_cache_t *cache) {
            return walk(
                [&](Module *m) -> duva_status_t {
                    auto slot = m->*SetupLocal;
                    return nullptr == slot ? DUVA_SUCCESS : slot(cache, info, ninfo);
                },
                [](duva_status_t rc) { return !goes_on(rc); });
        });
    }

    static duva_status_t setup_fork(const char *nspace, char ***env)
    {
        debug(2, "%s: setup_fork called", Framework.framework_name);
        if (nullptr == nspace || nullptr == env) {
            return DUVA_ERR_BAD_PARAM;
        }
        // Only opened matters here, not whether modules were selected: the answer comes from the
        // caches and no module is called.
        if (!Globals.opened) {
            return DUVA_SUCCESS;
        }
        return caches()->setup_fork(nspace, env);
    }

    static void child_finalized(const duva_proc_t *peer)
    {
        debug(2, "%s: child_finalized called", Framework.framework_name);
        if (nullptr == peer) {
            // The function returns nothing, so the log is the only sign of a null peer.
            DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
            return;
        }
        if (!Globals.opened) {
            return;
        }
        each([&](Module *m) {
            if (nullptr != m->child_finalized) {
                m->child_finalized(peer);
            }
        });
    }

    static void local_app_finalized(duva_namespace_t *nptr)
    {
        debug(2, "%s: local_app_finalized called", Framework.framework_name);
        if (nullptr == nptr || !Globals.opened) {
            return;
        }
        each([&](Module *m) {
            if (nullptr != m->local_app_finalized) {
                m->local_app_finalized(nptr);
            }
        });
    }

    static void deregister_nspace(const char *nspace)
    {
        debug(2, "%s: deregister_nspace called", Framework.framework_name);
        if (nullptr == nspace || !Globals.opened) {
            return;
        }
        duva_nspace_env_cache_t *cache = caches()->take(nspace);
        // Without a cache there is no namespace object to pass on, so the modules are not told.
        if (nullptr == cache) {
            return;
        }
        each([&](Module *m) {
            if (nullptr != m->deregister_nspace) {
                m->deregister_nspace(cache->nptr);
            }
        });
        // Released last, because the modules are handed cache->nptr in the loop above.
        EnvCaches::release(cache);
    }

    static duva_status_t collect_inventory(const duva_info_t directives[], size_t ndirs,
                                           duva_list_t *inventory)
    {
        if (no_modules()) {
            return DUVA_SUCCESS;
        }
        return walk(
            [&](Module *m) -> duva_status_t {
                if (nullptr == m->collect_inventory) {
                    return DUVA_SUCCESS;
                }
                debug(5, "COLLECTING %s", m->name);
                // Any status but DUVA_SUCCESS ends this walk: a DUVA_ERR_NOT_AVAILABLE that
                // allocate would pass over is returned here, and later modules are not asked.
                return m->collect_inventory(directives, ndirs, inventory);
            },
            [](duva_status_t rc) { return DUVA_SUCCESS != rc; });
    }

    static duva_status_t deliver_inventory(const duva_info_t info[], size_t ninfo,
                                           const duva_info_t directives[], size_t ndirs)
    {
        if (no_modules()) {
            return DUVA_SUCCESS;
        }
        return walk(
            [&](Module *m) -> duva_status_t {
                if (nullptr == m->deliver_inventory) {
                    return DUVA_SUCCESS;
                }
                debug(5, "DELIVERING TO %s", m->name);
                return m->deliver_inventory(info, ninfo, directives, ndirs);
            },
            [](duva_status_t rc) { return DUVA_SUCCESS != rc; });
    }

    // No module to call: the framework is closed or selected none.
    static bool no_modules() { return !Globals.opened || duva_list_is_empty(&Globals.actives); }

    // The API table Api whose shared slots (its setup slot ApiSetupLocal)
    // are these functions; any other slot stays empty.
    template <typename Api, auto ApiSetupLocal> static constexpr Api api()
    {
        Api table{};
        table.allocate = allocate;
        // The slot is given as a member pointer because its name depends on the framework; pnet
        // passes setup_local_network.
        table.*ApiSetupLocal = setup_local;
        table.setup_fork = setup_fork;
        table.child_finalized = child_finalized;
        table.local_app_finalized = local_app_finalized;
        table.deregister_nspace = deregister_nspace;
        table.collect_inventory = collect_inventory;
        table.deliver_inventory = deliver_inventory;
        return table;
    }

  private:
    // The cast is unchecked, so Globals.caches must hold the EnvCaches made at open; callers test
    // opened first.
    static EnvCaches *caches() { return static_cast<EnvCaches *>(Globals.caches); }

    static void debug(int level, const char *format, const char *arg)
    {
        // Exactly one argument is passed on, so a format must hold one %s and nothing else that
        // consumes an argument.
        duva_output_verbose(level, Framework.framework_output, format, arg);
    }

    static bool goes_on(duva_status_t rc)
    {
        // The last two statuses mean that a module has nothing to contribute, which must not keep
        // the others from being called.
        return DUVA_SUCCESS == rc || DUVA_ERR_TAKE_NEXT_OPTION == rc ||
               DUVA_ERR_NOT_AVAILABLE == rc;
    }

    // Calls every active module's slot, stopping where done says so; the
    // status that stopped the walk, or 0.
    template <typename Call, typename Done> static duva_status_t walk(Call call, Done done)
    {
        Active *active;
        DUVA_LIST_FOREACH(active, &Globals.actives, Active)
        {
            duva_status_t rc = call(active->module);
            // With the goes_on rule, modules answering DUVA_ERR_TAKE_NEXT_OPTION, DUVA_SUCCESS,
            // DUVA_ERR_NOMEM give DUVA_ERR_NOMEM, and a fourth is not called.
            if (done(rc)) {
                return rc;
            }
        }
        // Statuses that were passed over are dropped, so a walk in which every module declined
        // still reports success.
        return DUVA_SUCCESS;
    }

    // Calls every active module's slot.
    template <typename Call> static void each(Call call)
    {
        Active *active;
        DUVA_LIST_FOREACH(active, &Globals.actives, Active)
        {
            call(active->module);
        }
    }

    static bool am_server()
    {
        // The type is a set of flags, so the server bit is masked out rather than compared;
        // without a mypeer the answer is false.
        return nullptr != duva_globals.mypeer &&
               0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_SERVER);
    }
};

} // namespace duva::pnet

#endif /* DUVA_MCA_PNET_BASE_PNET_BASE_SHARED_FNS_H */
