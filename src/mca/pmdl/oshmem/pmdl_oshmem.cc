/*
 * Describes the oshmem model and binds its module table to the shared model functions, each lambda
 * supplying the model's address that a plain function pointer cannot carry. Only application
 * counts and lists are requested for a job, and no fork operation is offered.
 */
#include "mca/pmdl/oshmem/pmdl_oshmem.h"

extern "C" {

// By the release test "oshmem" and "oshmem5" name this model and "oshmem4" does not; an attribute
// needs an element equal to the name.
duva_pmdl_model_t duva_pmdl_oshmem_model = {"oshmem",
                                            DUVA_PMDL_INFO_ELEMENT,
                                            DUVA_PMDL_KV_RELEASE,
                                            DUVA_PMDL_SIZES_APPS_ONLY,
                                            DUVA_PMDL_FORK_NONE,
                                            false,
                                            "SHMEM_*,SMA_*",
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr};

// The two nullptr slots are setup_client and setup_fork, in that order; dropping either would
// shift the operation after them.
duva_pmdl_module_t duva_pmdl_oshmem_module = {
    "oshmem",
    []() noexcept { return duva_pmdl_model_init(&duva_pmdl_oshmem_model); },
    []() noexcept { duva_pmdl_model_finalize(&duva_pmdl_oshmem_model); },
    [](duva_namespace_t *nptr, const duva_info_t info[], size_t ninfo, duva_list_t *ilist,
       char ***priors) noexcept {
        return duva_pmdl_model_harvest_envars(&duva_pmdl_oshmem_model, nptr, info, ninfo, ilist,
                                              priors);
    },
    [](duva_namespace_t *nptr, duva_info_t *info) noexcept {
        return duva_pmdl_model_setup_nspace(&duva_pmdl_oshmem_model, nptr, info);
    },
    [](duva_namespace_t *nptr, duva_kval_t *kv) noexcept {
        return duva_pmdl_model_setup_nspace_kv(&duva_pmdl_oshmem_model, nptr, kv);
    },
    [](duva_namespace_t *nptr) noexcept {
        return duva_pmdl_model_register_nspace(&duva_pmdl_oshmem_model, nptr);
    },
    nullptr,
    nullptr,
    [](duva_namespace_t *nptr) noexcept {
        duva_pmdl_model_deregister_nspace(&duva_pmdl_oshmem_model, nptr);
    }};

} // extern "C"
