/*
 * Holds the duva_pstat table that callers go through. It starts out filled with stubs that answer
 * DUVA_ERR_NOT_SUPPORTED, receives a copy of the chosen module's functions on select, and gets the
 * stubs back on close. Open has to come before select, which picks from the components held in the
 * framework record.
 */
#include "mca/base/base.h"
#include "mca/pstat/base/base.h"
#include "mca/pstat/test/pstat_test.h"

namespace
{

int unavailable_init()
{
    return DUVA_ERR_NOT_SUPPORTED;
}

int unavailable_query(pid_t, duva_proc_stats_t *, duva_node_stats_t *)
{
    return DUVA_ERR_NOT_SUPPORTED;
}

int unavailable_finalize()
{
    return DUVA_ERR_NOT_SUPPORTED;
}

constexpr duva_pstat_base_module_t kUnavailable = {unavailable_init, unavailable_query,
                                                   unavailable_finalize};

const duva_mca_base_component_t *mca_pstat_base_static_components[] = {&mca_pstat_test_component,
                                                                       nullptr};

} // namespace

extern "C" {

duva_pstat_base_module_t duva_pstat = kUnavailable;
const duva_pstat_base_component_t *duva_pstat_base_component = nullptr;

int duva_pstat_base_open(duva_mca_base_open_flag_t flags) noexcept
{
    return duva_mca_base_framework_components_open(&duva_pstat_base_framework, flags);
}

int duva_pstat_base_close(void) noexcept
{
    // With no module selected this runs the stub, whose DUVA_ERR_NOT_SUPPORTED is dropped, so
    // closing without a selection still closes the components normally.
    if (nullptr != duva_pstat.finalize) {
        duva_pstat.finalize();
    }
    // The module's code may leave with its component: the table must not
    // keep pointing into it.
    duva_pstat = kUnavailable;
    duva_pstat_base_component = nullptr;
    return duva_mca_base_framework_components_close(&duva_pstat_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pstat, "process statistics", nullptr, duva_pstat_base_open,
                                duva_pstat_base_close, mca_pstat_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

int duva_pstat_base_select(void) noexcept
{
    duva_mca_base_module_t *module = nullptr;
    const duva_mca_base_component_t *component = nullptr;
    if (DUVA_SUCCESS != duva_mca_base_select("pstat", duva_pstat_base_framework.framework_output,
                                             &duva_pstat_base_framework.framework_components,
                                             &module, &component, nullptr) ||
        nullptr == module) {
        // Nothing to report with: the unavailable answers stay.
        return DUVA_SUCCESS;
    }
    duva_pstat_base_component = component;
    // The table is copied before init runs. If init fails, its status goes to the caller but the
    // module stays installed, and the later close calls its finalize.
    duva_pstat = *reinterpret_cast<duva_pstat_base_module_t *>(module);
    return duva_pstat.init();
}

} // extern "C"
