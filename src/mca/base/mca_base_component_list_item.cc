/*
 * Gives new component list items their starting values, no component and priority -1; neither
 * class has a destructor of its own, so the component is left alone.
 */
#include "mca/base/base.h"

namespace
{

void cli_constructor(duva_mca_base_component_list_item_t *cli)
{
    cli->cli_component = nullptr;
}

void cpli_constructor(duva_mca_base_component_priority_list_item_t *cpli)
{
    cpli->cpli_priority = -1;
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_mca_base_component_list_item_t, duva_list_item_t, cli_constructor,
                    nullptr);
DUVA_CLASS_INSTANCE(duva_mca_base_component_priority_list_item_t,
                    duva_mca_base_component_list_item_t, cpli_constructor, nullptr);
}
