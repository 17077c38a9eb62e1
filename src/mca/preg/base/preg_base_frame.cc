/*
 * Sets up the preg framework on top of the shared active-module template: it registers the
 * expansion limit as a variable, builds frame around duva_preg_globals and lets frame do the
 * selection. The base functions read the same globals.
 */
#include "mca/base/base.h"
#include "mca/base/mca_base_var.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/preg/base/base.h"
#include "mca/preg/base/static_components.h"
#include "util/output.h"
#include "util/show_help.h"

extern "C" {

// The registration result is dropped, so a failure there does not keep the framework from opening.
// The stated default, 33554432, is 32 * 1024 * 1024 bytes.
static int duva_preg_register(duva_mca_base_register_flag_t) noexcept
{
    (void) duva_mca_base_framework_var_register(
        &duva_preg_base_framework, "expand_limit",
        "Most bytes the node names or ranks of one received regular expression may expand "
        "to; larger expansions are refused (default 33554432)",
        DUVA_MCA_BASE_VAR_TYPE_SIZE_T, nullptr, 0, DUVA_MCA_BASE_VAR_FLAG_NONE, DUVA_INFO_LVL_3,
        DUVA_MCA_BASE_VAR_SCOPE_READONLY, &duva_preg_base_expand_limit);
    return DUVA_SUCCESS;
}

} // extern "C"

namespace
{

// The member pointer gives the template the very flag the base functions test before they touch
// the list.
constexpr auto frame =
    duva::mca::active_frame<duva_preg_base_active_module_t, duva::mca::Finalize::none>(
        duva_preg_base_framework, duva_preg_globals, &duva_preg_globals_t::initialized, "preg",
        &duva_preg_base_active_module_t_class, nullptr, nullptr, "PREG");

} // namespace

extern "C" {

DUVA_MCA_ACTIVE_FRAMEWORK_DECLARE(preg, "DUVa Regex Operations", duva_preg_register, frame);

int duva_preg_base_select(void) noexcept
{
    return frame.select();
}

} // extern "C"
