/*
 * Selection of a list of active modules, shared by every service framework
 * that keeps several modules and fans its calls out over them.
 *
 * Each opened component of the framework is queried in the order the
 * components were found; every module returned (and, where the framework's
 * modules have one, successfully initialised) becomes one item of the
 * framework's own active-module class. The list runs from the highest
 * priority down; equal priorities keep the order the components were found.
 */
#ifndef DUVA_MCA_BASE_SELECT_ACTIVE_H
#define DUVA_MCA_BASE_SELECT_ACTIVE_H

#include <stdbool.h>
#include <stdint.h>

#include "duva_common.h"
#include "class/duva_list.h"
#include "class/duva_object.h"
#include "mca/base/mca_base_framework.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The head every framework's active-module class begins with, in this order;
 * a framework may add fields after it. The item borrows module and
 * component. */
typedef struct {
    duva_list_item_t super;
    int32_t pri;
    void *module;
    const duva_mca_base_component_t *component;
} duva_mca_base_active_module_t;

/* Initialises a module; a non-zero result drops it. */
typedef int (*duva_mca_base_module_init_fn_t)(void *module);

/* How one framework selects. */
typedef struct {
    const char *label;        /* names the framework in "mca:%s:select: ..." */
    duva_class_t *item_class; /* the framework's active-module class */
    /* Returns the module's init operation, or NULL when it has none; NULL
     * here means the framework's modules have no init at all. */
    duva_mca_base_module_init_fn_t (*init_of)(void *module);
    bool report_init_failure; /* print "Skipping component [%s]. Failed to init" */
} duva_mca_base_active_select_t;

/* Queries every opened component of framework and inserts an item per
 * module into actives (which the caller owns and has constructed). The
 * messages go to the framework's stream at verbosity 5. Returns 0, or DUVA_ERR_OUT_OF_RESOURCE
 * when an item cannot be made. */
int duva_mca_base_select_active(duva_mca_base_framework_t *framework,
                                const duva_mca_base_active_select_t *how,
                                duva_list_t *actives) DUVA_NOEXCEPT;

/* Inserts item in front of the first item of strictly lower priority, or at
 * the end. The list takes over the caller's reference. */
void duva_mca_base_insert_active(duva_list_t *actives,
                                 duva_mca_base_active_module_t *item) DUVA_NOEXCEPT;

/* When the framework's verbosity reaches 5, prints title and one line per
 * active module ("\t<label>: <component> Priority: <n>") on stream 0. */
void duva_mca_base_print_active(const duva_mca_base_framework_t *framework,
                                const duva_list_t *actives, const char *title,
                                const char *label) DUVA_NOEXCEPT;

/* Removes and releases every item of actives. */
void duva_mca_base_release_active(duva_list_t *actives) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BASE_SELECT_ACTIVE_H */
