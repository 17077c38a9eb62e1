/*
 * Offers the dlopen-based module to the pdl framework and keeps the suffix list that module tries.
 * Registration publishes the comma-separated parameter and splits its value into an array in the
 * global component record. The module's open reads that array when asked to add suffixes, so
 * registration has to come before such an open, and close must come after the last one. The query
 * hands out the module with the record's fixed priority, 80.
 */
#include "mca/pdl/pdlopen/pdl_pdlopen.h"

#include "mca/base/mca_base_var.h"
#include "util/argv.h"

namespace
{

int pdlopen_component_register();
int pdlopen_component_close();
int pdlopen_component_query(duva_mca_base_module_t **module, int *priority);

} // namespace

extern "C" {

duva_pdl_pdlopen_component_t mca_pdl_pdlopen_component = {
    {DUVA_MCA_BASE_COMPONENT_INIT(pdl, 1, 0, 0, pdlopen, duva::mca::nothing_to_do,
                                  pdlopen_component_close, pdlopen_component_query,
                                  pdlopen_component_register),
     80},
    nullptr,
    nullptr};
}

namespace
{

int pdlopen_component_register()
{
    // A value still held from an earlier registration belongs to the
    // parameter system, which takes it as the default again.
    if (nullptr == mca_pdl_pdlopen_component.filename_suffixes_mcaparam) {
        mca_pdl_pdlopen_component.filename_suffixes_mcaparam =
            const_cast<char *>(".so,.dylib,.dll,.sl");
    }
    int ret = duva_mca_base_component_var_register(
        &mca_pdl_pdlopen_component.base.base, "filename_suffixes",
        "Comma-delimited list of filename suffixes that the pdlopen component will try",
        DUVA_MCA_BASE_VAR_TYPE_STRING, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_5,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &mca_pdl_pdlopen_component.filename_suffixes_mcaparam);
    // Only a negative answer is a failure; zero and positive values go on to the split.
    if (ret < 0) {
        return ret;
    }
    // Registration may run again, so the array of an earlier run is freed before it is replaced.
    duva_argv_free(mca_pdl_pdlopen_component.filename_suffixes);
    mca_pdl_pdlopen_component.filename_suffixes =
        duva_argv_split(mca_pdl_pdlopen_component.filename_suffixes_mcaparam, ',');
    return DUVA_SUCCESS;
}

int pdlopen_component_close()
{
    duva_argv_free(mca_pdl_pdlopen_component.filename_suffixes);
    // Cleared so that a later registration does not free the array twice and an open with suffixes
    // answers DUVA_ERROR.
    mca_pdl_pdlopen_component.filename_suffixes = nullptr;
    return DUVA_SUCCESS;
}

int pdlopen_component_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = mca_pdl_pdlopen_component.base.priority;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_pdl_pdlopen_module);
    return DUVA_SUCCESS;
}

} // namespace
