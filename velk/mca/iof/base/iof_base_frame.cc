/*
 * Selects one output-forwarding module and keeps a copy of its function table in velk_iof. Open
 * makes the components available, selection copies the winner and runs its init, and close runs
 * finalize through the same copy before the components go.
 */
#include "velk/core/output.h"
#include "velk/mca/iof/base/base.h"
#include "velk/mca/iof/hnp/iof_hnp.h"
#include "velk/mca/iof/velkd/iof_velkd.h"

namespace
{

const velk_mca_base_component_t *static_components[] = {&velk_iof_hnp_component,
                                                        &velk_iof_velkd_component.super, nullptr};

} // namespace

velk_iof_base_module_t velk_iof = {};

velk_mca_base_framework_t velk_iof_base_framework = {
    "velk", "iof", "VELK I/O Forwarding", static_components, -1, nullptr};

int velk_iof_base_open(void)
{
    return velk_mca_base_framework_components_open(&velk_iof_base_framework);
}

int velk_iof_base_select(void)
{
    velk_mca_base_module_t *module = nullptr;
    const velk_mca_base_component_t *component = nullptr;
    if (VELK_SUCCESS != velk_mca_base_select("iof", velk_iof_base_framework.framework_output,
                                             &velk_iof_base_framework, &module, &component)) {
        return VELK_ERR_NOT_FOUND;
    }
    velk_iof = *reinterpret_cast<velk_iof_base_module_t *>(module);
    // A module without an init counts as selected and ready.
    if (nullptr == velk_iof.init) {
        return VELK_SUCCESS;
    }
    const int rc = velk_iof.init();
    // VELK_ERR_SILENT still goes back to the caller as a failure; it is only kept out of the log.
    if (VELK_SUCCESS != rc && VELK_ERR_SILENT != rc) {
        VELK_ERROR_LOG(rc);
    }
    return rc;
}

int velk_iof_base_close(void)
{
    if (nullptr != velk_iof.finalize) {
        (void) velk_iof.finalize();
    }
    // Emptied so that a repeated close finds no finalize to run.
    velk_iof = {};
    return velk_mca_base_framework_components_close(&velk_iof_base_framework);
}
