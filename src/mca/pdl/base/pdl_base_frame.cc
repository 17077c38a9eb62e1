#include "mca/pdl/base/base.h"

#include "mca/base/base.h"
#include "mca/pdl/base/static_components.h"

namespace
{

// Forgets the selected module before the components go, so that the
// wrappers answer "not supported" instead of calling into a closed
// component.
int duva_pdl_base_close()
{
    duva_pdl = nullptr;
    duva_pdl_base_selected_component = nullptr;
    return duva_mca_base_framework_components_close(&duva_pdl_base_framework, nullptr);
}

} // namespace

extern "C" {

duva_pdl_base_module_t *duva_pdl = nullptr;
duva_pdl_base_component_t *duva_pdl_base_selected_component = nullptr;

int duva_pdl_base_open(duva_mca_base_open_flag_t flags) noexcept
{
    return duva_mca_base_framework_components_open(&duva_pdl_base_framework, flags);
}

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pdl, "Dynamic loader framework", nullptr, duva_pdl_base_open,
                                duva_pdl_base_close, mca_pdl_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_STATIC_ONLY);
}
