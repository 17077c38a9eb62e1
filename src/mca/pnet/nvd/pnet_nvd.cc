#include "mca/pnet/nvd/pnet_nvd.h"

extern "C" {

duva_pnet_family_t duva_pnet_nvd_family = {"pnet",
                                           "nvd",
                                           {{0x15b3, 0x0207}, {0x10de, 0x0207}},
                                           false,
                                           false,
                                           true,
                                           "UCX_*,HCOLL_*,UCC_*,SHARP_*,NCCL_*",
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};

duva_pnet_module_t duva_pnet_nvd_module = {
    "nvd",
    nullptr,
    nullptr,
    [](duva_namespace_t *nptr, const duva_info_t info[], size_t ninfo,
       duva_list_t *ilist) noexcept {
        return duva_pnet_family_allocate(&duva_pnet_nvd_family, nptr, info, ninfo, ilist);
    },
    [](duva_nspace_env_cache_t *cache, const duva_info_t info[], size_t ninfo) noexcept {
        return duva_pnet_family_setup_local(&duva_pnet_nvd_family, cache, info, ninfo);
    },
    nullptr,
    nullptr,
    nullptr,
    [](const duva_info_t directives[], size_t ndirs, duva_list_t *inventory) noexcept {
        return duva_pnet_family_collect_inventory(&duva_pnet_nvd_family, directives, ndirs,
                                                  inventory);
    },
    [](const duva_info_t *, size_t, const duva_info_t *, size_t) noexcept {
        return static_cast<duva_status_t>(DUVA_SUCCESS);
    },
    nullptr,
    nullptr,
    nullptr};

} // extern "C"
