/*
 * The component architecture's own calls: start-up and shut-down, finding,
 * filtering, closing and selecting components, and the list items that hold
 * components on a framework's lists.
 *
 * All of this runs on the thread that initialises or finalises the library;
 * there are no locks.
 */
#ifndef DUVA_MCA_BASE_BASE_H
#define DUVA_MCA_BASE_BASE_H

#include <stdbool.h>
#include <stdint.h>

#include "duva_common.h"
#include "class/duva_list.h"
#include "mca/mca.h"
#include "mca/base/mca_base_framework.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a framework's component list; the record is borrowed (a
 * built-in record is static, a plug-in's belongs to the repository). */
typedef struct {
    duva_list_item_t super;
    const duva_mca_base_component_t *cli_component;
} duva_mca_base_component_list_item_t;
DUVA_CLASS_DECLARATION(duva_mca_base_component_list_item_t);

/* The same with a priority, -1 after construction. */
typedef struct {
    duva_mca_base_component_list_item_t super;
    int32_t cpli_priority;
} duva_mca_base_component_priority_list_item_t;
DUVA_CLASS_DECLARATION(duva_mca_base_component_priority_list_item_t);

/* Paths and switches of the component architecture, set by
 * duva_mca_base_open: the storage of the base parameters and the two
 * default component directories (each an owned text or NULL). */
extern char *duva_mca_base_component_path;
extern char *duva_mca_base_system_default_path;
extern char *duva_mca_base_user_default_path;
extern bool duva_mca_base_component_show_load_errors;
extern bool duva_mca_base_component_track_load_errors;
extern bool duva_mca_base_component_disable_dlopen;

/* Starts the component architecture once per process (later calls only
 * count up): registers the base parameters, re-opens output stream 0 from
 * the "verbose" parameter and initialises the component repository.
 * Returns 0, DUVA_ERR_OUT_OF_RESOURCE, or the repository's failure. */
int duva_mca_base_open(void) DUVA_NOEXCEPT;

/* Counts down; the last close releases the default paths, finalises the
 * repository and closes output stream 0. Returns 0. */
int duva_mca_base_close(void) DUVA_NOEXCEPT;

/*
 * Picks one component of a framework: every component of the list is
 * queried, the module of the strictly highest priority wins (the first found
 * on a tie) and every other component is closed and taken off the list.
 * *best_module and *best_component are cleared first; *priority_out (may be
 * NULL) receives the best priority, INT32_MIN when nothing was selected.
 * Returns 0, DUVA_ERR_NOT_FOUND when nothing was selected (every component is then
 * closed), or DUVA_ERR_FATAL passed on from a query (nothing closed).
 * The lines go to output_id at verbosity 10; type_name is only printed.
 */
int duva_mca_base_select(const char *type_name, int output_id, duva_list_t *components_available,
                         duva_mca_base_module_t **best_module,
                         const duva_mca_base_component_t **best_component,
                         int *priority_out) DUVA_NOEXCEPT;

/* Fills the framework's component list with its built-in components and,
 * when use_dynamic and loading is not disabled, the repository's plug-ins
 * of the framework (adding directory, when given, to the repository first),
 * both filtered by the selection parameter unless ignore_requested.
 * Returns 0, DUVA_ERROR for a malformed selection, DUVA_ERR_OUT_OF_RESOURCE. */
int duva_mca_base_component_find(const char *directory, duva_mca_base_framework_t *framework,
                                 bool ignore_requested, bool use_dynamic) DUVA_NOEXCEPT;

/* Parses a selection text: *include is true unless it begins with "^";
 * *requested becomes a new array of the names (NULL for an absent or empty
 * text), which the caller frees with duva_argv_free. A "^" after the
 * leading ones shows "framework-param:too-many-negates" and gives DUVA_ERROR. */
int duva_mca_base_component_parse_requested(const char *requested, bool *include,
                                            char ***requested_component_names) DUVA_NOEXCEPT;

/* Removes from the framework's list (unloading, not closing) every component
 * the selection excludes and, when filter_flags has bits, every component
 * whose flags lack them. Returns 0 or DUVA_ERROR for a malformed selection. */
int duva_mca_base_components_filter(duva_mca_base_framework_t *framework,
                                    uint32_t filter_flags) DUVA_NOEXCEPT;

/* Does nothing; returns 0. */
int duva_mca_base_component_find_finalize(void) DUVA_NOEXCEPT;

/* Calls the component's close function, deregisters its parameter group and
 * releases its repository item. Returns the release's result (non-zero for
 * a built-in component, which has no item). */
int duva_mca_base_component_close(const duva_mca_base_component_t *component,
                                  int output_id) DUVA_NOEXCEPT;

/* The same without calling the close function. */
int duva_mca_base_component_unload(const duva_mca_base_component_t *component,
                                   int output_id) DUVA_NOEXCEPT;

/* Closes every component of a list of duva_mca_base_component_list_item_t
 * except skip (may be NULL), taking each item off the list and releasing
 * it. Returns 0. */
int duva_mca_base_components_close(int output_id, duva_list_t *components,
                                   const duva_mca_base_component_t *skip) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

namespace duva::mca
{

/* One step (open or register) over a framework's components. */
struct ComponentStep {
    const char *prefix; /* of every message, e.g. "mca: base: components_open" */
    const char *step;   /* the hook's name in the messages: "open", "register" */
    /* The first message says "<prefix>: <intro> <framework> components". */
    const char *intro;
    int (*duva_mca_base_component_t::*hook)(void);
    /* Said at verbosity 10 of a component without the hook; NULL: nothing. */
    const char *no_hook;
    /* Of a component that stays (its hook succeeded or it has none); may
     * be NULL. */
    void (*kept)(const duva_mca_base_component_t *component);
    /* Of a component whose hook failed, before its item goes; may be
     * NULL. */
    void (*dropped)(const duva_mca_base_component_t *component, int output_id);
};

/* Runs the step's hook of every component on the framework's list, in
 * order. A component whose hook fails is reported (at verbosity 10, and on
 * the stream when load errors are shown, unless it answered
 * DUVA_ERR_NOT_AVAILABLE) and taken off the list. Returns 0. */
int run_components(duva_mca_base_framework_t *framework, const ComponentStep &how) noexcept;

} // namespace duva::mca
#endif

#endif /* DUVA_MCA_BASE_BASE_H */
