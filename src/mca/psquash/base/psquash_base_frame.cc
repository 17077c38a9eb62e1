/*
 * Holds the framework's record and the two flags that let open and close be called repeatedly: a
 * second open, or a close without an open, returns success and touches nothing.
 */
#include "mca/psquash/base/base.h"

#include "mca/psquash/base/static_components.h"

extern "C" {

duva_psquash_globals_t duva_psquash_globals = {false, false};

int duva_psquash_open(duva_mca_base_open_flag_t flags) noexcept
{
    if (duva_psquash_globals.initialized) {
        return DUVA_SUCCESS;
    }
    duva_psquash_globals.initialized = true;
    return duva_mca_base_framework_components_open(&duva_psquash_base_framework, flags);
}

int duva_psquash_close(void) noexcept
{
    if (!duva_psquash_globals.initialized) {
        return DUVA_SUCCESS;
    }
    duva_psquash_globals.initialized = false;
    // Without this, a select after a reopen would return at once and install nothing.
    duva_psquash_globals.selected = false;
    return duva_mca_base_framework_components_close(&duva_psquash_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, psquash, "DUVa Squash Operations", nullptr, duva_psquash_open,
                                duva_psquash_close, mca_psquash_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

} // extern "C"
