/*
 * Describes the mpich model as data and binds a module table to the shared model functions. Each
 * lambda adds nothing but the address of duva_pmdl_mpich_model, because a table slot is a plain
 * function pointer with no room for context; whatever the calls share lives in that one object.
 */
#include "mca/pmdl/mpich/pmdl_mpich.h"

extern "C" {

// Values are positional and must follow the field order of duva_pmdl_model_t; the last five start
// NULL, for registration and init to fill.
duva_pmdl_model_t duva_pmdl_mpich_model = {"mpich",
                                           DUVA_PMDL_INFO_CONTAINS,
                                           DUVA_PMDL_KV_ELEMENT,
                                           DUVA_PMDL_SIZES_NO_APPS,
                                           DUVA_PMDL_FORK_MPICH,
                                           false,
                                           "MPIR_CVAR*",
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};

// The lone nullptr is setup_client. The lambdas capture nothing, which is what lets them convert
// to function pointers.
duva_pmdl_module_t duva_pmdl_mpich_module = {
    "mpich",
    []() noexcept { return duva_pmdl_model_init(&duva_pmdl_mpich_model); },
    []() noexcept { duva_pmdl_model_finalize(&duva_pmdl_mpich_model); },
    [](duva_namespace_t *nptr, const duva_info_t info[], size_t ninfo, duva_list_t *ilist,
       char ***priors) noexcept {
        return duva_pmdl_model_harvest_envars(&duva_pmdl_mpich_model, nptr, info, ninfo, ilist,
                                              priors);
    },
    [](duva_namespace_t *nptr, duva_info_t *info) noexcept {
        return duva_pmdl_model_setup_nspace(&duva_pmdl_mpich_model, nptr, info);
    },
    [](duva_namespace_t *nptr, duva_kval_t *kv) noexcept {
        return duva_pmdl_model_setup_nspace_kv(&duva_pmdl_mpich_model, nptr, kv);
    },
    [](duva_namespace_t *nptr) noexcept {
        return duva_pmdl_model_register_nspace(&duva_pmdl_mpich_model, nptr);
    },
    nullptr,
    [](const duva_proc_t *proc, char ***env, char ***priors) noexcept {
        return duva_pmdl_model_setup_fork(&duva_pmdl_mpich_model, proc, env, priors);
    },
    [](duva_namespace_t *nptr) noexcept {
        duva_pmdl_model_deregister_nspace(&duva_pmdl_mpich_model, nptr);
    }};

} // extern "C"
