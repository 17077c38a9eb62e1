#include "mca/pgpu/amd/pgpu_amd.h"

extern "C" {

duva_pnet_family_t duva_pgpu_amd_family = {"pgpu",  "amd",   {{0x1022, 0x0302}, {0, 0}},
                                           false,   false,   false,
                                           nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr};

duva_pgpu_module_t duva_pgpu_amd_module = {
    "amd",
    nullptr,
    nullptr,
    [](duva_namespace_t *nptr, const duva_info_t info[], size_t ninfo,
       duva_list_t *ilist) noexcept {
        return duva_pnet_family_allocate(&duva_pgpu_amd_family, nptr, info, ninfo, ilist);
    },
    [](duva_nspace_env_cache_t *cache, const duva_info_t info[], size_t ninfo) noexcept {
        return duva_pnet_family_setup_local(&duva_pgpu_amd_family, cache, info, ninfo);
    },
    nullptr,
    nullptr,
    nullptr,
    [](const duva_info_t directives[], size_t ndirs, duva_list_t *inventory) noexcept {
        return duva_pnet_family_collect_inventory(&duva_pgpu_amd_family, directives, ndirs,
                                                  inventory);
    },
    [](const duva_info_t *, size_t, const duva_info_t *, size_t) noexcept {
        return static_cast<duva_status_t>(DUVA_SUCCESS);
    },
};

} // extern "C"
