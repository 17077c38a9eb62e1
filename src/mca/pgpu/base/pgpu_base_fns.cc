#include "mca/pgpu/base/base.h"
#include "mca/pnet/base/pnet_base_shared_fns.h"

namespace
{

struct Pgpu {
    using Module = duva_pgpu_module_t;
    using Active = duva_pgpu_base_active_module_t;
    static constexpr const char *kName = "pgpu";
    static constexpr auto kSetupLocal = &duva_pgpu_module_t::setup_local;
    static duva_pgpu_globals_t &globals() { return duva_pgpu_globals; }
    static int output() { return duva_pgpu_base_framework.framework_output; }
};

using Fns = duva::pnet::SharedFns<Pgpu>;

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
    return Fns::allocate(nspace, info, ninfo, ilist);
}

duva_status_t duva_pgpu_base_setup_local(const char *nspace, const duva_info_t info[],
                                         size_t ninfo) noexcept
{
    return Fns::setup_local(nspace, info, ninfo);
}

duva_status_t duva_pgpu_base_setup_fork(const char *nspace, char ***env) noexcept
{
    return Fns::setup_fork(nspace, env);
}

void duva_pgpu_base_child_finalized(const duva_proc_t *peer) noexcept
{
    Fns::child_finalized(peer);
}

void duva_pgpu_base_local_app_finalized(duva_namespace_t *nptr) noexcept
{
    Fns::local_app_finalized(nptr);
}

void duva_pgpu_base_deregister_nspace(const char *nspace) noexcept
{
    Fns::deregister_nspace(nspace);
}

duva_status_t duva_pgpu_base_collect_inventory(const duva_info_t directives[], size_t ndirs,
                                               duva_list_t *inventory) noexcept
{
    return Fns::collect_inventory(directives, ndirs, inventory);
}

duva_status_t duva_pgpu_base_deliver_inventory(const duva_info_t info[], size_t ninfo,
                                               const duva_info_t directives[],
                                               size_t ndirs) noexcept
{
    return Fns::deliver_inventory(info, ninfo, directives, ndirs);
}

} // extern "C"
