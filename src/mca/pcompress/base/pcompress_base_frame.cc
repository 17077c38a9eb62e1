/*
 * Registers the compression parameters, opens and closes the pcompress components, and installs
 * the chosen module. The parameters are bound directly to fields of duva_compress_base, which the
 * compress and decompress functions read on each call. Selection needs the framework opened first,
 * since it searches the component list held there; it then overwrites the duva_compress table that
 * callers go through. Close works from that same table and clears the selection flags.
 */
#include "mca/base/base.h"
#include "mca/base/mca_base_var.h"
#include "mca/pcompress/base/base.h"
#include "mca/pcompress/base/static_components.h"

extern "C" {

static int duva_compress_base_register(duva_mca_base_register_flag_t flags) noexcept
{
    // The bound is inclusive: with the initial 4096, the zlib module turns down 4095 bytes and
    // tries 4096.
    duva_mca_base_framework_var_register(
        &duva_pcompress_base_framework, "limit", "Threshold beyond which data will be compressed",
        DUVA_MCA_BASE_VAR_TYPE_SIZE_T, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_3,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_compress_base.compress_limit);
    duva_mca_base_framework_var_register(
        &duva_pcompress_base_framework, "silence_warning", "Do not warn if compression unavailable",
        DUVA_MCA_BASE_VAR_TYPE_BOOL, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_3,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_compress_base.silent);
    duva_mca_base_framework_var_register(
        &duva_pcompress_base_framework, "decompress_limit",
        "Largest uncompressed size, in bytes, that a received compressed block may announce; "
        "larger blocks are refused (default 1073741824)",
        DUVA_MCA_BASE_VAR_TYPE_SIZE_T, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_3,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_compress_base.decompress_limit);
    return DUVA_SUCCESS;
}

static int duva_compress_base_open(duva_mca_base_open_flag_t flags) noexcept
{
    return duva_mca_base_framework_components_open(&duva_pcompress_base_framework, flags);
}

static int duva_compress_base_close(void) noexcept
{
    // The initial table and the zlib module both leave this slot null, so the check is needed.
    if (nullptr != duva_compress.finalize) {
        duva_compress.finalize();
    }
    // With this cleared, a later select searches again instead of returning at its first test.
    duva_compress_base.selected = false;
    duva_compress_base.installed = false;
    return duva_mca_base_framework_components_close(&duva_pcompress_base_framework, nullptr);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pcompress, "PCOMPRESS MCA", duva_compress_base_register,
                                duva_compress_base_open, duva_compress_base_close,
                                mca_pcompress_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

int duva_compress_base_select(void) noexcept
{
    if (duva_compress_base.selected) {
        return DUVA_SUCCESS;
    }
    duva_compress_base.selected = true;
    duva_mca_base_module_t *module = nullptr;
    const duva_mca_base_component_t *component = nullptr;
    if (DUVA_SUCCESS != duva_mca_base_select("pcompress",
                                             duva_pcompress_base_framework.framework_output,
                                             &duva_pcompress_base_framework.framework_components,
                                             &module, &component, nullptr) ||
        nullptr == module) {
        // Nothing to compress with: the "unavailable" answers stay.
        return DUVA_SUCCESS;
    }
    // The selector deals in generic module pointers; components of this framework must therefore
    // supply a duva_compress_base_module_t, or the slots are misread.
    auto *m = reinterpret_cast<duva_compress_base_module_t *>(module);
    // Runs before the copy below, so a failing init leaves the table and the installed flag as
    // they were.
    if (nullptr != m->init) {
        duva_status_t rc = m->init();
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    // A copy by value: calls go through duva_compress itself, and close finds the module's
    // finalize there.
    duva_compress = *m;
    duva_compress_base.installed = true;
    return DUVA_SUCCESS;
}

} // extern "C"
