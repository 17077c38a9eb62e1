#include "mca/base/base.h"
#include "mca/base/mca_base_select_active.h"
#include "mca/pstrg/base/base.h"
#include "mca/pstrg/base/static_components.h"

namespace
{

void results_construct(duva_pstrg_query_results_t *r)
{
    DUVA_CONSTRUCT(&r->results, duva_list_t);
}

void results_destruct(duva_pstrg_query_results_t *r)
{
    duva_list_release_and_destruct(&r->results);
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_pstrg_active_module_t, duva_list_item_t, nullptr, nullptr);
DUVA_CLASS_INSTANCE(duva_pstrg_query_results_t, duva_list_item_t, results_construct,
                    results_destruct);

duva_pstrg_base_t duva_pstrg_base = {};

} // extern "C"

namespace
{

// Query failures and modules that fail to initialise are passed over; what
// is left may be nothing, and queries then answer DUVA_ERR_NOT_FOUND.
constexpr auto frame = duva::mca::active_frame<duva_pstrg_active_module_t>(
    duva_pstrg_base_framework, duva_pstrg_base, &duva_pstrg_base_t::opened, "pstrg",
    &duva_pstrg_active_module_t_class, duva::mca::init_slot_of<duva_pstrg_base_module_t>, "PSTRG");

// Only a framework that has selected has anything to close.
int duva_pstrg_close() noexcept
{
    return duva_pstrg_base.selected ? frame.close() : DUVA_SUCCESS;
}

} // namespace

extern "C" {

DUVA_MCA_BASE_FRAMEWORK_DECLARE(duva, pstrg, "DUVa Storage Support", nullptr,
                                duva::mca::open_of<frame>, duva_pstrg_close,
                                mca_pstrg_base_static_components,
                                DUVA_MCA_BASE_FRAMEWORK_FLAG_DEFAULT);

duva_status_t duva_pstrg_base_select(void) noexcept
{
    return frame.select();
}

} // extern "C"
