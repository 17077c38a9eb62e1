/*
 * Describes the hydra personality as a component record whose query callback hands out the
 * module's address, cast to the generic module type, with a fixed priority of 5.
 */
#include "velk/core/constants.h"
#include "velk/mca/schizo/hydra/schizo_hydra.h"
#include "velk/mca/schizo/hydra/schizo_hydra_component.h"

namespace
{

int hydra_query(velk_mca_base_module_t **module, int *priority)
{
    *priority = 5;
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_schizo_hydra_module);
    return VELK_SUCCESS;
}

} // namespace

velk_mca_base_component_t velk_schizo_hydra_component = {
    2, 1,       0, "velk", 3, 0,       0,       "schizo",    1,      0,
    0, "hydra", 3, 0,      0, nullptr, nullptr, hydra_query, nullptr};
