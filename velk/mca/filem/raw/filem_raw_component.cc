/*
 * Offers the core's raw module through a component whose open and close have nothing to do.
 * Registration ties the flatten flag to a parameter, and the query hands out the module
 * unconditionally at priority 0.
 */
#include "velk/core/constants.h"
#include "velk/core/filem_base.h"
#include "velk/mca/filem/raw/filem_raw.h"

namespace
{

int raw_register()
{
    // Set before the variable is registered with this field as its storage, so the default cannot
    // overwrite a value that registration puts there.
    velk_filem_raw_component.flatten_trees = false;
    (void) velk_mca_base_component_var_register(
        &velk_filem_raw_component.super, "flatten_directory_trees",
        "Put all files in the working directory instead of creating their respective directory "
        "trees",
        VELK_MCA_VAR_BOOL, &velk_filem_raw_component.flatten_trees);
    return VELK_SUCCESS;
}

int raw_open()
{
    return VELK_SUCCESS;
}

int raw_close()
{
    return VELK_SUCCESS;
}

int raw_query(velk_mca_base_module_t **module, int *priority)
{
    *priority = 0;
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_filem_raw_module);
    return VELK_SUCCESS;
}

} // namespace

velk_filem_raw_component_t velk_filem_raw_component = {{2, 1, 0, "velk", 3, 0, 0, "filem", 2, 0, 0,
                                                        "raw", 3, 0, 0, raw_open, raw_close,
                                                        raw_query, raw_register},
                                                       false};
