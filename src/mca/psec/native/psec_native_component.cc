/*
 * Builds the component record through which the framework reaches the native module, either by the
 * query hook or by the assign function, and both give the same static module. The register hook
 * ties the allow_unverified parameter to a global flag.
 */
#include "mca/base/mca_base_var.h"
#include "mca/psec/base/base.h"
#include "mca/psec/native/psec_native.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_native_module, 10>;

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
    DUVA_MCA_BASE_COMPONENT_INIT(psec, 1, 0, 0, native, duva::mca::nothing_to_do,
                                 duva::mca::nothing_to_do, query, native_register),
    nullptr, native_assign_module};

} // extern "C"

namespace
{

int native_register(void)
{
    // Set again before registering, so that a repeated registration starts from false and not from
    // an earlier value.
    duva_psec_native_allow_unverified = false;
    int rc = duva_mca_base_component_var_register(
        &mca_psec_native_component.base, "allow_unverified",
        "Accept a TCP peer whose socket owner the kernel cannot confirm (a peer on another "
        "host), trusting the user and group ids it claims (default: false)",
        DUVA_MCA_BASE_VAR_TYPE_BOOL, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_4,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_psec_native_allow_unverified);
    // Only a negative result is an error; any other, say 3, becomes DUVA_SUCCESS.
    return rc < 0 ? rc : DUVA_SUCCESS;
}

} // namespace
