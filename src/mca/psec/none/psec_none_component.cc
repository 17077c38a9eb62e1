/*
 * Lets the none module be used only when asked for: opening fails unless the selection contains
 * "none", and assign_module then hands out the one static module table.
 */
#include <string.h>

#include "mca/psec/base/base.h"
#include "mca/psec/none/psec_none.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_none_module, 0>;

// Opens only when the selection parameter asks for "none" by name.
int none_open(void)
{
    const char *selection = duva_psec_base_framework.framework_selection;
    // No selection at all counts as a refusal, and strstr must not be given a null pointer.
    if (nullptr == selection || '\0' == selection[0] || nullptr == strstr(selection, "none")) {
        return DUVA_ERROR;
    }
    return DUVA_SUCCESS;
}

duva_psec_module_t *none_assign_module(void)
{
    return &duva_none_module;
}

} // namespace

extern "C" {

DUVA_MCA_COMPONENT_EXPORT extern const duva_psec_base_component_t mca_psec_none_component;
const duva_psec_base_component_t mca_psec_none_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(psec, 1, 0, 0, none, none_open, duva::mca::nothing_to_do, query,
                                 nullptr),
    nullptr, none_assign_module};

} // extern "C"
