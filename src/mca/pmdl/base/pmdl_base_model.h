/*
 * What the programming-model components share: one description of a model
 * (its name, how its jobs are recognised, which sizes it needs, what it
 * puts into a child's environment) and the operations every component runs
 * over its description. A component is its description, its parameters and
 * a module table whose slots call these functions; so the same component
 * source builds into the library or as a plug-in that reaches the library
 * through these exported functions only.
 *
 * Per-job records are kept per model and guarded by the model's lock: they
 * are written on the progress thread (recognition, registration) and read
 * by the fork set-up on the host's thread.
 */
#ifndef DUVA_MCA_PMDL_BASE_PMDL_BASE_MODEL_H
#define DUVA_MCA_PMDL_BASE_PMDL_BASE_MODEL_H

#include <stdbool.h>

#include "duva_common.h"
#include "mca/mca.h"
#include "mca/pmdl/pmdl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How an attribute names the model: its text contains the model's name,
 * or one of its ','-separated elements equals the name. */
typedef enum { DUVA_PMDL_INFO_CONTAINS, DUVA_PMDL_INFO_ELEMENT } duva_pmdl_info_test_t;

/* How a stored key-value names it: an element equal to the name, or the
 * first element beginning with the name decides (exactly the name, or the
 * name followed by a release number of 5 or more). */
typedef enum { DUVA_PMDL_KV_ELEMENT, DUVA_PMDL_KV_RELEASE } duva_pmdl_kv_test_t;

/* Which per-job values registration fetches. */
typedef enum {
    DUVA_PMDL_SIZES_ALL,      /* universe, job, applications, local size, application lists */
    DUVA_PMDL_SIZES_NO_APPS,  /* the same without the lists; a missing local size is fine */
    DUVA_PMDL_SIZES_APPS_ONLY /* the number of applications and their lists */
} duva_pmdl_sizes_t;

/* Which variables a child gets. */
typedef enum { DUVA_PMDL_FORK_NONE, DUVA_PMDL_FORK_ZENA, DUVA_PMDL_FORK_MPICH } duva_pmdl_fork_t;

typedef struct duva_pmdl_model_t {
    /* The description, fixed by the component. */
    const char *name;
    duva_pmdl_info_test_t info_test;
    duva_pmdl_kv_test_t kv_test;
    duva_pmdl_sizes_t sizes;
    duva_pmdl_fork_t fork;
    bool param_files;            /* harvest the model's own parameter files */
    const char *default_include; /* default of the include_envars parameter */
    /* Parameter storage and the lists split from it. */
    char *include_text;
    char *exclude_text;
    char **include;
    char **exclude;
    /* The per-job records and their lock, made by init. */
    void *state;
} duva_pmdl_model_t;

/* Registers the component's include_envars and exclude_envars parameters
 * and splits them at ','. Returns 0. */
DUVA_INTERNAL_EXPORT int
duva_pmdl_model_register(duva_pmdl_model_t *model,
                         const duva_mca_base_component_t *component) DUVA_NOEXCEPT;
/* Frees the split lists (at the component's close). Returns 0. */
DUVA_INTERNAL_EXPORT int duva_pmdl_model_close(duva_pmdl_model_t *model) DUVA_NOEXCEPT;

/* The module operations over one model; see pmdl.h for their contracts. */
DUVA_INTERNAL_EXPORT duva_status_t duva_pmdl_model_init(duva_pmdl_model_t *model) DUVA_NOEXCEPT;
DUVA_INTERNAL_EXPORT void duva_pmdl_model_finalize(duva_pmdl_model_t *model) DUVA_NOEXCEPT;
DUVA_INTERNAL_EXPORT duva_status_t duva_pmdl_model_harvest_envars(duva_pmdl_model_t *model,
                                                                  duva_namespace_t *nptr,
                                                                  const duva_info_t info[],
                                                                  size_t ninfo, duva_list_t *ilist,
                                                                  char ***priors) DUVA_NOEXCEPT;
DUVA_INTERNAL_EXPORT duva_status_t duva_pmdl_model_setup_nspace(duva_pmdl_model_t *model,
                                                                duva_namespace_t *nptr,
                                                                duva_info_t *info) DUVA_NOEXCEPT;
DUVA_INTERNAL_EXPORT duva_status_t duva_pmdl_model_setup_nspace_kv(duva_pmdl_model_t *model,
                                                                   duva_namespace_t *nptr,
                                                                   duva_kval_t *kv) DUVA_NOEXCEPT;
DUVA_INTERNAL_EXPORT duva_status_t
duva_pmdl_model_register_nspace(duva_pmdl_model_t *model, duva_namespace_t *nptr) DUVA_NOEXCEPT;
DUVA_INTERNAL_EXPORT duva_status_t duva_pmdl_model_setup_fork(duva_pmdl_model_t *model,
                                                              const duva_proc_t *proc, char ***env,
                                                              char ***priors) DUVA_NOEXCEPT;
DUVA_INTERNAL_EXPORT void duva_pmdl_model_deregister_nspace(duva_pmdl_model_t *model,
                                                            duva_namespace_t *nptr) DUVA_NOEXCEPT;

/* Whether the model holds a record for the namespace (for tests and
 * diagnostics). */
bool duva_pmdl_model_has_job(duva_pmdl_model_t *model, const char *nspace) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

namespace duva::pmdl
{

/* A model component's close and parameter registration, each calling the
 * shared functions above with Model. */
template <duva_pmdl_model_t *Model, const duva_mca_base_component_t *Component>
struct ModelComponent {
    static int close() noexcept { return duva_pmdl_model_close(Model); }
    static int register_params() noexcept { return duva_pmdl_model_register(Model, Component); }
};

} // namespace duva::pmdl

/* Defines the record of the model component COMPONENT, described by MODEL,
 * whose query offers MODULE at PRIORITY. */
#define DUVA_PMDL_MODEL_COMPONENT(COMPONENT, MODEL, MODULE, PRIORITY)                              \
    namespace                                                                                      \
    {                                                                                              \
    using ModelParts = duva::pmdl::ModelComponent<&MODEL, &mca_pmdl_##COMPONENT##_component>;      \
    }                                                                                              \
    DUVA_MCA_MODULE_COMPONENT(pmdl, 1, COMPONENT, MODULE, PRIORITY, duva::mca::nothing_to_do,      \
                              ModelParts::close, ModelParts::register_params)
#endif

#endif /* DUVA_MCA_PMDL_BASE_PMDL_BASE_MODEL_H */
