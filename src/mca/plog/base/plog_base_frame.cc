/*
 * Manages the life of the logging channels: registers the order parameter, opens the components,
 * selects and orders their modules, and tears everything down. Registration splits the parameter
 * into duva_plog_globals.channels, open prepares the actives array, and selection moves modules
 * from a temporary candidate list into that array. The array then owns them until close, which
 * finalises and releases them.
 */
#include <strings.h>
#include <string.h>

#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/base/mca_base_var.h"
#include "mca/plog/base/base.h"
#include "util/argv.h"
#include "util/output.h"
#include "util/show_help.h"

namespace
{

// Receives the value of the order parameter; duva_plog_register reads it right after registering.
char *order_param = nullptr;

// Constructor of the active module class: a module is optional and on no request's channel list
// until selection or a request says otherwise.
void acon(duva_plog_base_active_module_t *p)
{
    p->reqd = false;
    p->added = false;
}

// Releases every item of the actives array, finalising its module.
void release_actives()
{
    duva_pointer_array_t *actives = &duva_plog_globals.actives;
    for (int32_t i = 0; i < actives->size; ++i) {
        auto *active =
            static_cast<duva_plog_base_active_module_t *>(duva_pointer_array_get_item(actives, i));
        if (nullptr == active) {
            continue;
        }
        if (nullptr != active->module->finalize) {
            active->module->finalize();
        }
        // The slot is cleared before the release so that the array never holds a pointer to a
        // released item.
        duva_pointer_array_set_item(actives, i, nullptr);
        DUVA_RELEASE(active);
    }
}

} // namespace

#include "mca/plog/base/static_components.h"

extern "C" {

// Deriving from the list item lets one object sit first on the candidate list and later in the
// actives array.
DUVA_CLASS_INSTANCE(duva_plog_base_active_module_t, duva_list_item_t, acon, nullptr);

duva_plog_globals_t duva_plog_globals = {};

static int duva_plog_register(duva_mca_base_register_flag_t)
{
    int rc = duva_mca_base_framework_var_register(
        &duva_plog_base_framework, "order", "Comma-delimited, prioritized list of logging channels",
        DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_1,
        DUVA_MCA_BASE_VAR_SCOPE_ALL, &order_param);
    if (rc < 0) {
        return rc;
    }
    // The old list is freed first so that registering again replaces it. An unset or empty
    // parameter leaves channels null, which selection reads as "keep the candidates' own order";
    // "syslog:req,default" gives the two entries "syslog:req" and "default".
    duva_argv_free(duva_plog_globals.channels);
    duva_plog_globals.channels = nullptr;
    if (nullptr != order_param && '\0' != order_param[0]) {
        duva_plog_globals.channels = duva_argv_split(order_param, ',');
    }
    return DUVA_SUCCESS;
}

static int duva_plog_open(duva_mca_base_open_flag_t flags)
{
    // Set before the array is initialised, so that a close after a failure here still destructs
    // the array.
    duva_plog_globals.initialized = true;
    DUVA_CONSTRUCT(&duva_plog_globals.actives, duva_pointer_array_t);
    if (DUVA_SUCCESS != duva_pointer_array_init(&duva_plog_globals.actives, 1, INT32_MAX, 1)) {
        return DUVA_ERR_NOMEM;
    }
    return duva_mca_base_framework_components_open(&duva_plog_base_framework, flags);
}

static int duva_plog_close(void)
{
    // Without this check a close before open, or a second close, would destruct an array that is
    // not constructed.
    if (!duva_plog_globals.initialized) {
        return DUVA_SUCCESS;
    }
    duva_plog_globals.initialized = false;
    duva_plog_globals.selected = false;
    // Modules are finalised while their components are still open; the components are closed last.
    release_actives();
    DUVA_DESTRUCT(&duva_plog_globals.actives);
    duva_argv_free(duva_plog_globals.channels);
    duva_plog_globals.channels = nullptr;
    return duva_mca_base_framework_components_close(&duva_plog_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, plog, "DUVa Logging Operations", duva_plog_register,
                                duva_plog_open, duva_plog_close, mca_plog_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

// Adapts the typed init hook to the untyped signature the shared selection calls.
static int plog_call_init(void *module)
{
    return static_cast<duva_plog_module_t *>(module)->init();
}

static duva_mca_base_module_init_fn_t plog_init_of(void *module)
{
    // A module without an init hook yields null here, so plog_call_init is never handed one and
    // cannot call through a null pointer.
    return nullptr == static_cast<duva_plog_module_t *>(module)->init ? nullptr : plog_call_init;
}

// Releases a candidate that found no place, finalising its module.
static void drop_candidate(duva_plog_base_active_module_t *c)
{
    if (nullptr != c->module->finalize) {
        c->module->finalize();
    }
    DUVA_RELEASE(c);
}

// Leaves the list empty, so draining the same list again does nothing.
static void drop_candidates(duva_list_t *candidates)
{
    duva_list_item_t *item;
    while (nullptr != (item = duva_list_remove_first(candidates))) {
        drop_candidate(reinterpret_cast<duva_plog_base_active_module_t *>(item));
    }
}

// Places the candidates in the order the channels name them.
static duva_status_t place_by_order(duva_list_t *candidates)
{
    // The default module, if there is one, stands in for channels that match no candidate.
    duva_plog_base_active_module_t *deflt = nullptr;
    bool default_added = false;
    duva_plog_base_active_module_t *c;
    DUVA_LIST_FOREACH(c, candidates, duva_plog_base_active_module_t)
    {
        if (0 == strcmp("default", c->module->name)) {
            deflt = c;
            break;
        }
    }
    for (char **entry = duva_plog_globals.channels; nullptr != *entry; ++entry) {
        // The text after the last colon is a qualifier, and only its first three letters count, in
        // any case. "syslog:required" gives a name length of 6 and marks the channel required;
        // without a colon the whole entry is the name.
        const char *colon = strrchr(*entry, ':');
        size_t namelen = (nullptr == colon) ? strlen(*entry) : static_cast<size_t>(colon - *entry);
        bool reqd = (nullptr != colon && 0 == strncasecmp(colon + 1, "req", 3));
        duva_plog_base_active_module_t *found = nullptr;
        DUVA_LIST_FOREACH(c, candidates, duva_plog_base_active_module_t)
        {
            if (0 == strncasecmp(c->module->name, *entry, namelen)) {
                found = c;
                break;
            }
        }
        if (nullptr != found) {
            // Taken off the list before it joins the array, because whatever is still on the list
            // at the end is finalised and released.
            duva_list_remove_item(candidates, &found->super);
            found->reqd = reqd;
            if (found == deflt) {
                default_added = true;
            }
            duva_pointer_array_add(&duva_plog_globals.actives, found);
        } else if (nullptr != deflt) {
            // The default is placed once, at the position of the first unmatched channel. With
            // only the default module available, "a,b:req" adds it for "a" as optional, and
            // "b:req" then just turns its required mark on.
            if (!default_added) {
                duva_list_remove_item(candidates, &deflt->super);
                deflt->reqd = reqd;
                duva_pointer_array_add(&duva_plog_globals.actives, deflt);
                default_added = true;
            } else if (reqd) {
                deflt->reqd = true;
            }
        } else if (reqd) {
            duva_show_help("help-duva-plog.txt", "reqd-not-found", 1, *entry);
            drop_candidates(candidates);
            release_actives();
            return DUVA_ERR_NOT_FOUND;
        }
    }
    // Modules the order parameter did not name are not used.
    drop_candidates(candidates);
    return DUVA_SUCCESS;
}

duva_status_t duva_plog_base_select(void) noexcept
{
    if (duva_plog_globals.selected) {
        return DUVA_SUCCESS;
    }
    // Set before the query, so the components are queried at most once until close clears the
    // flag.
    duva_plog_globals.selected = true;
    duva_list_t candidates;
    DUVA_CONSTRUCT(&candidates, duva_list_t);
    static const duva_mca_base_active_select_t how = {"plog", &duva_plog_base_active_module_t_class,
                                                      plog_init_of, false};
    duva_status_t rc = duva_mca_base_select_active(&duva_plog_base_framework, &how, &candidates);
    if (DUVA_SUCCESS == rc) {
        // With no order parameter the modules move over in the order the shared selection listed
        // them.
        if (nullptr == duva_plog_globals.channels) {
            duva_list_item_t *item;
            while (nullptr != (item = duva_list_remove_first(&candidates))) {
                duva_pointer_array_add(&duva_plog_globals.actives, item);
            }
        } else {
            rc = place_by_order(&candidates);
        }
    }
    // Both placement paths have already emptied the list; this releases anything left on it when
    // the shared selection itself fails.
    drop_candidates(&candidates);
    DUVA_DESTRUCT(&candidates);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (duva_output_check_verbosity(5, duva_plog_base_framework.framework_output)) {
        duva_output(0, "Final plog order");
        for (int32_t i = 0; i < duva_plog_globals.actives.size; ++i) {
            auto *active = static_cast<duva_plog_base_active_module_t *>(
                duva_pointer_array_get_item(&duva_plog_globals.actives, i));
            if (nullptr != active) {
                duva_output(0, "\tplog[%d]: %s", i, active->component->duva_mca_component_name);
            }
        }
    }
    return DUVA_SUCCESS;
}

} // extern "C"
