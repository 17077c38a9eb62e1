#include "mca/base/mca_base_var.h"
#include "mca/psec/base/base.h"
#include "mca/psec/native/psec_native.h"

namespace
{

int native_open(void)
{
    return DUVA_SUCCESS;
}

int native_close(void)
{
    return DUVA_SUCCESS;
}

int native_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = 10;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_native_module);
    return DUVA_SUCCESS;
}

int native_register(void);

duva_psec_module_t *native_assign_module(void)
{
    return &duva_native_module;
}

} // namespace

extern "C" {

bool duva_psec_native_allow_unverified = false;

DUVA_MCA_COMPONENT_EXPORT extern const duva_psec_base_component_t mca_psec_native_component;
const duva_psec_base_component_t mca_psec_native_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(psec, 1, 0, 0, native, native_open, native_close, native_query,
                                 native_register),
    nullptr, native_assign_module};

} // extern "C"

namespace
{

int native_register(void)
{
    duva_psec_native_allow_unverified = false;
    int rc = duva_mca_base_component_var_register(
        &mca_psec_native_component.base, "allow_unverified",
        "Accept a TCP peer whose socket owner the kernel cannot confirm (a peer on another "
        "host), trusting the user and group ids it claims (default: false)",
        DUVA_MCA_BASE_VAR_TYPE_BOOL, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_4,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_psec_native_allow_unverified);
    return rc < 0 ? rc : DUVA_SUCCESS;
}

} // namespace
