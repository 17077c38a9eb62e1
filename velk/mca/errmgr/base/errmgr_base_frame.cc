/*
 * Keeps the error manager's live function table, velk_errmgr, and swaps its contents as the
 * framework moves through its life. Open puts the default functions in, select copies the chosen
 * module's table over them and runs its init, and close runs that module's finalize and goes back
 * to the defaults. Log and abort calls through the table therefore work before a module is
 * selected and after it is gone.
 */
#include "velk/mca/errmgr/base/errmgr_base.h"

#include "velk/core/errmgr_fns.h"
#include "velk/mca/errmgr/detector/errmgr_detector.h"
#include "velk/mca/errmgr/dvm/errmgr_dvm.h"
#include "velk/mca/errmgr/velkd/errmgr_velkd.h"

// The null slots are init, finalize and enable_detector, so callers have to test these before
// calling them.
velk_errmgr_base_module_t velk_errmgr_default_fns = {
    nullptr, nullptr, velk_errmgr_base_log, velk_errmgr_base_abort, velk_errmgr_base_abort_peers,
    nullptr};
velk_errmgr_base_module_t velk_errmgr = velk_errmgr_default_fns;
velk_list_t velk_errmgr_base;

namespace
{

const velk_mca_base_component_t *static_components[] = {
    &velk_errmgr_dvm_component.super, &velk_errmgr_velkd_component.super,
    &velk_errmgr_detector_component.super, nullptr};

} // namespace

velk_mca_base_framework_t velk_errmgr_base_framework = {
    "velk", "errmgr", "VELK Error Manager", static_components, 0, nullptr};

int velk_errmgr_base_open()
{
    velk_errmgr = velk_errmgr_default_fns;
    VELK_CONSTRUCT(&velk_errmgr_base, velk_list_t);
    return velk_mca_base_framework_components_open(&velk_errmgr_base_framework);
}

int velk_errmgr_base_close()
{
    // Must come before the table is reset, which would lose the module's finalize pointer.
    if (nullptr != velk_errmgr.finalize) {
        velk_errmgr.finalize();
    }
    velk_errmgr = velk_errmgr_default_fns;
    velk_list_release_items(&velk_errmgr_base);
    VELK_DESTRUCT(&velk_errmgr_base);
    return velk_mca_base_framework_components_close(&velk_errmgr_base_framework);
}

int velk_errmgr_base_select()
{
    velk_mca_base_module_t *module = nullptr;
    const velk_mca_base_component_t *component = nullptr;
    if (VELK_SUCCESS != velk_mca_base_select("errmgr", velk_errmgr_base_framework.framework_output,
                                             &velk_errmgr_base_framework, &module, &component)) {
        return VELK_ERROR;
    }
    // Copied before init runs, so after a failed init the module's table stays in place and a
    // later close still calls its finalize.
    velk_errmgr = *reinterpret_cast<velk_errmgr_base_module_t *>(module);
    if (nullptr != velk_errmgr.init && VELK_SUCCESS != velk_errmgr.init()) {
        return VELK_ERROR;
    }
    return VELK_SUCCESS;
}
