/*
 * The buffer-operations framework: its record, process-wide state,
 * parameters, open and close.
 */
#include <cstring>

#include "mca/base/base.h"
#include "mca/base/mca_base_framework.h"
#include "mca/base/mca_base_var.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/static_components.h"

extern "C" {

// Process-wide record shared by the register, open and close functions below. Registration fills
// in the sizes and the default buffer type, open constructs the list of actives and sets the first
// flag, and close undoes what open did but leaves the parameter values alone.
duva_bfrops_globals_t duva_bfrops_globals = {
    {DUVA_OBJ_STATIC_INIT(duva_list_t), {{nullptr, 0}, nullptr, nullptr, 0}, 0},
    false,
    false,
    DUVA_BFROPS_DEFAULT_INITIAL_SIZE,
    DUVA_BFROPS_DEFAULT_THRESHOLD_SIZE,
    DUVA_BFROP_BUFFER_NON_DESC};

int duva_bfrops_base_output = -1;

duva_status_t duva_bfrops_base_register(void)
{
    // Assigned again despite the static initializer, so that a repeated registration starts from
    // the built-in default and not from a value left by an earlier pass.
    duva_bfrops_globals.initial_size = DUVA_BFROPS_DEFAULT_INITIAL_SIZE;
    (void) duva_mca_base_var_register(
        "duva", "bfrops", "base", "initial_size", "Initial size of a buffer",
        DUVA_MCA_BASE_VAR_TYPE_SIZE_T, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_1,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_bfrops_globals.initial_size);
    duva_bfrops_globals.threshold_size = DUVA_BFROPS_DEFAULT_THRESHOLD_SIZE;
    (void) duva_mca_base_var_register(
        "duva", "bfrops", "base", "threshold_size",
        "Size at which we switch from extending a buffer by doubling to extending by a smaller "
        "value",
        DUVA_MCA_BASE_VAR_TYPE_SIZE_T, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_1,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_bfrops_globals.threshold_size);
    /* The parameter system stores an int; the record keeps one byte. */
    static int default_type = DUVA_BFROP_BUFFER_NON_DESC;
    // The variable is static because its address is handed to the parameter system, and a static
    // initializer runs only once, hence this explicit reset on each call.
    default_type = DUVA_BFROP_BUFFER_NON_DESC;
    (void) duva_mca_base_var_register("duva", "bfrops", "base", "default_type",
                                      "Default type for buffers", DUVA_MCA_BASE_VAR_TYPE_INT,
                                      nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_1,
                                      DUVA_MCA_BASE_VAR_SCOPE_READONLY, &default_type);
    /* Only the two buffer types exist; anything else means the default. */
    duva_bfrops_globals.default_type = (DUVA_BFROP_BUFFER_FULLY_DESC == default_type)
                                           ? DUVA_BFROP_BUFFER_FULLY_DESC
                                           : DUVA_BFROP_BUFFER_NON_DESC;
    // The results of the registrations above are discarded, so callers get success even if one of
    // them fails.
    return DUVA_SUCCESS;
}

// Adapts the function above to the callback signature the framework expects; the flags are
// ignored.
static int register_fn(duva_mca_base_register_flag_t)
{
    return duva_bfrops_base_register();
}

int duva_bfrops_base_open(duva_mca_base_open_flag_t flags)
{
    // Set before the components are opened, so a close after a failed open still drains and
    // destructs the list.
    duva_bfrops_globals.initialized = true;
    DUVA_CONSTRUCT(&duva_bfrops_globals.actives, duva_list_t);
    int rc = duva_mca_base_framework_components_open(&duva_bfrops_base_framework, flags);
    // Copied whether or not the open succeeded; until then the stream id is -1.
    duva_bfrops_base_output = duva_bfrops_base_framework.framework_output;
    return rc;
}

int duva_bfrops_base_close(void)
{
    // Makes a second close, or a close without an open, a harmless no-op that never touches an
    // unconstructed list.
    if (!duva_bfrops_globals.initialized) {
        return DUVA_SUCCESS;
    }
    duva_bfrops_globals.initialized = false;
    duva_bfrops_globals.selected = false;
    duva_list_item_t *item;
    // Each entry is unlinked before its reference is dropped, and the list must be empty before it
    // is destructed.
    while (nullptr != (item = duva_list_remove_first(&duva_bfrops_globals.actives))) {
        DUVA_RELEASE(item);
    }
    DUVA_DESTRUCT(&duva_bfrops_globals.actives);
    // Components are closed last, once the list no longer holds entries.
    return duva_mca_base_framework_components_close(&duva_bfrops_base_framework, nullptr);
}

// Defines the framework object that open and close refer to, binding the three callbacks to the
// table of static components.
DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, bfrops, "DUVa Buffer Operations", register_fn,
                                duva_bfrops_base_open, duva_bfrops_base_close,
                                mca_bfrops_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

} // extern "C"
