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

/* The head every framework's active-module class begins with, in this order,
 * with the framework's own module and component types; a framework may add
 * fields after it. The item borrows module and component. */
#define DUVA_MCA_BASE_ACTIVE_MODULE_HEAD(MODULE, COMPONENT)                                        \
    duva_list_item_t super;                                                                        \
    int32_t pri;                                                                                   \
    MODULE *module;                                                                                \
    const COMPONENT *component

typedef struct {
    DUVA_MCA_BASE_ACTIVE_MODULE_HEAD(void, duva_mca_base_component_t);
} duva_mca_base_active_module_t;

/* Declares the active-module class NAME of a framework whose items are the
 * head alone. */
#define DUVA_MCA_BASE_ACTIVE_MODULE_CLASS(NAME, MODULE, COMPONENT)                                 \
    typedef struct NAME {                                                                          \
        DUVA_MCA_BASE_ACTIVE_MODULE_HEAD(MODULE, COMPONENT);                                       \
    } NAME;                                                                                        \
    DUVA_CLASS_DECLARATION(NAME)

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

/* When the framework's verbosity reaches 5, prints "Final <label>
 * priorities" and one line per active module ("\t<label>: <component>
 * Priority: <n>") on stream 0. */
void duva_mca_base_print_active(const duva_mca_base_framework_t *framework,
                                const duva_list_t *actives, const char *label) DUVA_NOEXCEPT;

/* Removes and releases every item of actives. */
void duva_mca_base_release_active(duva_list_t *actives) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

#include "util/show_help.h"

namespace duva::mca
{

/* The init_of of a framework whose Module has an init slot that may be
 * empty. */
template <typename Module> duva_mca_base_module_init_fn_t init_slot_of(void *module) noexcept
{
    if (nullptr == static_cast<Module *>(module)->init) {
        return nullptr;
    }
    return [](void *m) -> int { return static_cast<Module *>(m)->init(); };
}

/* Whose finalize runs for each active module at close: the module's, the
 * component's (where a framework keeps it there) or nobody's. */
enum class Finalize { module, component, none };

/* A framework step with nothing of the framework's own to do. */
struct NoWork {
    int operator()() const noexcept { return DUVA_SUCCESS; }
};

/*
 * The open, select and close steps of a framework that keeps a list of
 * active modules of class Item (which begins with the head above, with the
 * framework's own module and component types), over the list and the flags
 * the framework's globals hold. A framework describes itself once in a
 * constant of this type, adds its own work through the hooks and keeps only
 * what differs.
 */
template <typename Item, Finalize Fini = Finalize::module> struct ActiveFrame {
    static_assert(offsetof(Item, pri) == offsetof(duva_mca_base_active_module_t, pri) &&
                      offsetof(Item, module) == offsetof(duva_mca_base_active_module_t, module) &&
                      offsetof(Item, component) ==
                          offsetof(duva_mca_base_active_module_t, component),
                  "the active-module item begins with the shared head");

    duva_mca_base_framework_t *framework;
    duva_mca_base_active_select_t how;
    const char *label; /* of the printed list */
    duva_list_t *actives;
    bool *opened;
    bool *selected;
    /* When set, the framework's name for the help text: the list must not
     * stay empty. */
    const char *required = nullptr;

    /* The first call runs prepare (whose failure is returned with nothing
     * else done), constructs the list and opens the components; later calls
     * answer 0. */
    template <typename Prepare = NoWork>
    int open(duva_mca_base_open_flag_t flags, Prepare prepare = {}) const noexcept
    {
        if (*opened) {
            return DUVA_SUCCESS;
        }
        if (const int rc = prepare(); DUVA_SUCCESS != rc) {
            return rc;
        }
        *opened = true;
        DUVA_CONSTRUCT(actives, duva_list_t);
        return duva_mca_base_framework_components_open(framework, flags);
    }

    /* After open: finalizes and releases every active module, highest
     * priority first, runs teardown and closes the components, whose status
     * it returns. 0 when not open. */
    template <typename Teardown = NoWork> int close(Teardown teardown = {}) const noexcept
    {
        if (!*opened) {
            return DUVA_SUCCESS;
        }
        *opened = false;
        *selected = false;
        duva_list_item_t *item;
        while (nullptr != (item = duva_list_remove_first(actives))) {
            auto *active = reinterpret_cast<Item *>(item);
            if constexpr (Finalize::module == Fini) {
                if (nullptr != active->module->finalize) {
                    active->module->finalize();
                }
            } else if constexpr (Finalize::component == Fini) {
                if (nullptr != active->component->finalize) {
                    active->component->finalize();
                }
            }
            DUVA_RELEASE(active);
        }
        DUVA_DESTRUCT(actives);
        (void) teardown();
        return duva_mca_base_framework_components_close(framework, nullptr);
    }

    /* The first call queries the components into the list and prints it
     * (duva_mca_base_print_active); later calls answer 0. Without required
     * the answer is always 0: a framework that may have no module selects
     * what it can. With required the list must not stay empty: then the
     * help "no-plugins" is shown and DUVA_ERR_SILENT returned, and a failed
     * query is returned before anything is printed. */
    int select() const noexcept
    {
        if (*selected) {
            return DUVA_SUCCESS;
        }
        *selected = true;
        const int rc = duva_mca_base_select_active(framework, &how, actives);
        if (nullptr != required) {
            if (DUVA_SUCCESS != rc) {
                return rc;
            }
            if (duva_list_is_empty(actives)) {
                duva_show_help("help-duva-runtime.txt", "no-plugins", 1, required);
                return DUVA_ERR_SILENT;
            }
        }
        duva_mca_base_print_active(framework, actives, label);
        return DUVA_SUCCESS;
    }
};

/* The ActiveFrame of a framework whose globals hold the list as "actives",
 * whether it is open in the member opened and "selected". Its selection is
 * labelled label (print_label in the printed list, when given), makes items
 * of item_class and initialises modules through init_of. A framework that
 * requires a module (required) also reports the modules that fail to
 * initialise. */
template <typename Item, Finalize Fini = Finalize::module, typename Globals>
constexpr ActiveFrame<Item, Fini>
active_frame(duva_mca_base_framework_t &framework, Globals &globals, bool Globals::*opened,
             const char *label, duva_class_t *item_class,
             duva_mca_base_module_init_fn_t (*init_of)(void *), const char *print_label = nullptr,
             const char *required = nullptr)
{
    return {&framework,
            {label, item_class, init_of, nullptr != required},
            nullptr != print_label ? print_label : label,
            &globals.actives,
            &(globals.*opened),
            &globals.selected,
            required};
}

/* The framework record's open and close of a framework with no work of its
 * own there, over its ActiveFrame constant Frame. */
template <const auto &Frame> int open_of(duva_mca_base_open_flag_t flags) noexcept
{
    return Frame.open(flags);
}
template <const auto &Frame> int close_of() noexcept
{
    return Frame.close();
}

} // namespace duva::mca

/* The record duva_<NAME>_base_framework of a framework that keeps a list of
 * active modules, described by its ActiveFrame constant FRAME, with its
 * REGISTER function (or nullptr) and its built-in components. */
#define DUVA_MCA_ACTIVE_FRAMEWORK_DECLARE(NAME, DESCRIPTION, REGISTER, FRAME)                      \
    DUVA_MCA_BASE_FRAMEWORK_DECLARE(                                                               \
        duva, NAME, DESCRIPTION, REGISTER, duva::mca::open_of<FRAME>, duva::mca::close_of<FRAME>,  \
        mca_##NAME##_base_static_components, DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT)
#endif

#endif /* DUVA_MCA_BASE_SELECT_ACTIVE_H */
