/*
 * Frameworks: one kind of plug-in service (the transport, the data store,
 * the buffer operations, the loader, the service frameworks) described by one
 * static record that the framework's own code defines, usually with
 * DUVA_MCA_BASE_FRAMEWORK_DECLARE.
 *
 * A framework goes through registration (its selection and verbosity
 * parameters, its debug stream, its components' parameters), opening
 * (finding, filtering and opening its components) and closing. Register and
 * open each count up once; only the close that brings the count back to 0
 * does the work. Components come from the framework's static array and from
 * the plug-ins of the component repository.
 *
 * All of this runs on the thread that initialises or finalises the library;
 * there are no locks.
 */
#ifndef DUVA_MCA_BASE_MCA_BASE_FRAMEWORK_H
#define DUVA_MCA_BASE_MCA_BASE_FRAMEWORK_H

#include <stdbool.h>
#include <stdint.h>

#include "duva_common.h"
#include "class/duva_list.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags given to a framework's register function and to
 * duva_mca_base_framework_components_register. */
typedef enum {
    DUVA_MCA_BASE_REGISTER_DEFAULT = 0,
    /* Register every component, ignoring the selection parameter. */
    DUVA_MCA_BASE_REGISTER_ALL = 1,
    /* Built-in components only. */
    DUVA_MCA_BASE_REGISTER_STATIC_ONLY = 2
} duva_mca_base_register_flag_t;

/* Flags given to a framework's open function and to
 * duva_mca_base_framework_components_open. */
typedef enum {
    DUVA_MCA_BASE_OPEN_DEFAULT = 0,
    /* Find the components now. */
    DUVA_MCA_BASE_OPEN_FIND_COMPONENTS = 1,
    /* Built-in components only. */
    DUVA_MCA_BASE_OPEN_STATIC_ONLY = 2
} duva_mca_base_open_flag_t;

/* Flags of the framework record. */
typedef enum {
    DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT = 0,
    /* Registration only counts and marks; components are found at open. */
    DUVA_MCA_BASE_FRAMEWORK_FLAG_FIND_AT_OPEN = 0x1,
    /* Set by registration. */
    DUVA_MCA_BASE_FRAMEWORK_FLAG_REGISTERED = 0x2,
    /* Only built-in components are used. */
    DUVA_MCA_BASE_FRAMEWORK_FLAG_STATIC_ONLY = 0x4,
    /* Set by a successful open. */
    DUVA_MCA_BASE_FRAMEWORK_FLAG_OPEN = 0x8
} duva_mca_base_framework_flags_t;

typedef int (*duva_mca_base_framework_register_params_fn_t)(duva_mca_base_register_flag_t flags);
typedef int (*duva_mca_base_framework_open_fn_t)(duva_mca_base_open_flag_t flags);
typedef int (*duva_mca_base_framework_close_fn_t)(void);

typedef struct duva_mca_base_framework_t {
    /* "duva" */
    const char *framework_project;
    /* "ptl", "gds", "bfrops", "pdl", ... */
    const char *framework_name;
    /* Group description; may be NULL. */
    const char *framework_description;
    duva_mca_base_framework_register_params_fn_t framework_register; /* may be NULL */
    duva_mca_base_framework_open_fn_t framework_open;                /* may be NULL */
    duva_mca_base_framework_close_fn_t framework_close;              /* may be NULL */
    uint32_t framework_flags;
    /* Raised by every register and open, lowered by close. */
    int32_t framework_refcnt;
    /* Built-in components, NULL-terminated; may itself be NULL. */
    const duva_mca_base_component_t **framework_static_components;
    /* Value of the selection parameter (NULL for none); owned by the
     * parameter system. */
    char *framework_selection;
    /* Value of the verbosity parameter. */
    int32_t framework_verbose;
    /* Debug output stream, -1 for none. */
    int32_t framework_output;
    /* duva_mca_base_component_list_item_t: the components found or open. */
    duva_list_t framework_components;
    /* duva_mca_base_failed_component_t: plug-ins that failed to load. */
    duva_list_t framework_failed_components;
} duva_mca_base_framework_t;

/*
 * Defines the record duva_<name>_base_framework of one framework:
 *
 *     DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pdl, "Dynamic loader framework",
 *                                     NULL, duva_pdl_base_open, NULL,
 *                                     mca_pdl_base_static_components,
 *                                     DUVA_MCA_BASE_FRAMEWORK_FLAG_STATIC_ONLY);
 *
 * The component lists are constructed by registration; the record starts
 * with no output stream.
 */
#define DUVA_MCA_BASE_FRAMEWORK_DECLARE(PROJECT, NAME, DESCRIPTION, REGISTER, OPEN, CLOSE,         \
                                        STATIC_COMPONENTS, FLAGS)                                  \
    duva_mca_base_framework_t duva_##NAME##_base_framework = {                                     \
        #PROJECT,           #NAME, DESCRIPTION,       REGISTER, OPEN, CLOSE,                       \
        (uint32_t) (FLAGS), 0,     STATIC_COMPONENTS, NULL,     0,    -1}

/* Every framework of this build, in declaration order, ending with NULL;
 * registered or not. */
duva_mca_base_framework_t *const *duva_mca_base_frameworks(void) DUVA_NOEXCEPT;

/* Whether DUVA_MCA_BASE_FRAMEWORK_FLAG_REGISTERED, respectively _OPEN, is set. */
bool duva_mca_base_framework_is_registered(duva_mca_base_framework_t *framework) DUVA_NOEXCEPT;
bool duva_mca_base_framework_is_open(duva_mca_base_framework_t *framework) DUVA_NOEXCEPT;

/* Registers the framework's group, selection and verbosity parameters, opens
 * its debug stream when the verbosity is above 0, calls its register
 * function and registers its components' parameters. Counts up; a second
 * registration only counts. Returns 0 or the first failure. */
int duva_mca_base_framework_register(duva_mca_base_framework_t *framework,
                                     duva_mca_base_register_flag_t flags) DUVA_NOEXCEPT;

/* Registers (counting up), then, on the first open, makes the framework's
 * own parameters unsettable and opens the components through the
 * framework's open function or duva_mca_base_framework_components_open. A
 * failure undoes the count of this call and is returned. */
int duva_mca_base_framework_open(duva_mca_base_framework_t *framework,
                                 duva_mca_base_open_flag_t flags) DUVA_NOEXCEPT;

/* Counts down; the last close deregisters the framework's parameters,
 * closes (or, for a framework only registered, unloads) its components,
 * releases the lists and closes the debug stream. Returns 0 or the failure
 * of the framework's close function (flags then stay as they are). */
int duva_mca_base_framework_close(duva_mca_base_framework_t *framework) DUVA_NOEXCEPT;

/* Finds the components (all of them with flag 1, built-in only with flag 2)
 * and runs each one's register function; one that fails is dropped, one
 * that stays gets its three version parameters. Returns 0, or the failure of
 * finding. */
int duva_mca_base_framework_components_register(duva_mca_base_framework_t *framework,
                                                duva_mca_base_register_flag_t flags) DUVA_NOEXCEPT;

/* Finds the components when flag 1 is given (built-in only with flag 2),
 * filters them by the selection parameter and runs each one's open
 * function; one that fails is closed and dropped. Returns 0, or the failure
 * of finding or filtering. */
int duva_mca_base_framework_components_open(duva_mca_base_framework_t *framework,
                                            duva_mca_base_open_flag_t flags) DUVA_NOEXCEPT;

/* Closes every component of the framework's list except keep (which may be
 * NULL) and releases its item. Returns 0. */
int duva_mca_base_framework_components_close(duva_mca_base_framework_t *framework,
                                             const duva_mca_base_component_t *keep) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_BASE_MCA_BASE_FRAMEWORK_H */
