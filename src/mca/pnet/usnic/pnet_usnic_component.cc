#include "mca/mca.h"
#include "mca/pnet/usnic/pnet_usnic.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pnet_usnic_module, 10>;

int open_component()
{
    return duva_pnet_family_open(&duva_pnet_usnic_family);
}

int close_component()
{
    return duva_pnet_family_close(&duva_pnet_usnic_family);
}

int register_params();

} // namespace

extern "C" {

const duva_mca_base_component_t mca_pnet_usnic_component = DUVA_MCA_BASE_COMPONENT_INIT(
    pnet, 1, 0, 0, usnic, open_component, close_component, query, register_params);

} // extern "C"

namespace
{
int register_params()
{
    return duva_pnet_family_register(&duva_pnet_usnic_family, &mca_pnet_usnic_component);
}
} // namespace
