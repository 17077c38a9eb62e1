/*
 * Keeps the file-movement framework's record and switches the operations table velk_filem. Select
 * copies in the chosen module and starts it; close stops it and restores the "none" table, so
 * callers can use velk_filem whether or not a component was found.
 */
#include "velk/core/constants.h"
#include "velk/mca/filem/base/base.h"
#include "velk/mca/filem/raw/filem_raw.h"

namespace
{

const velk_mca_base_component_t *static_components[] = {&velk_filem_raw_component.super, nullptr};

} // namespace

velk_mca_base_framework_t velk_filem_base_framework = {
    "velk", "filem", "VELK File Movement", static_components, -1, nullptr};

int velk_filem_base_open(void)
{
    return velk_mca_base_framework_components_open(&velk_filem_base_framework);
}

int velk_filem_base_select(void)
{
    velk_mca_base_module_t *module = nullptr;
    const velk_mca_base_component_t *component = nullptr;
    if (VELK_SUCCESS != velk_mca_base_select("filem", velk_filem_base_framework.framework_output,
                                             &velk_filem_base_framework, &module, &component)) {
        // Nothing to move files with: the "none" operations stay.
        return VELK_SUCCESS;
    }
    velk_filem = *reinterpret_cast<velk_filem_base_module_t *>(module);
    // The copy is made first, and the module is then started through it. A module without a
    // module_init counts as started.
    if (nullptr != velk_filem.module_init && VELK_SUCCESS != velk_filem.module_init()) {
        return VELK_ERROR;
    }
    return VELK_SUCCESS;
}

int velk_filem_base_close(void)
{
    // Must run before the table is replaced, which would lose the pointer. Its result is ignored
    // so that closing goes on.
    if (nullptr != velk_filem.module_finalize) {
        (void) velk_filem.module_finalize();
    }
    velk_filem = velk_filem_base_none_module;
    return velk_mca_base_framework_components_close(&velk_filem_base_framework);
}
