/*
 * Offers the velk module at a fixed priority; the same query records whether this process is a
 * master, so it must run before define_cli reads that flag.
 */
#include "velk/core/records.h"
#include "velk/mca/schizo/velk/schizo_velk.h"
#include "velk/mca/schizo/velk/schizo_velk_component.h"

namespace
{

int velk_query(velk_mca_base_module_t **module, int *priority)
{
    velk_schizo_velk_is_master = 0 != (velk_process_info.proc_type & VELK_PROC_TYPE_MASTER);
    *priority = VELK_SCHIZO_VELK_PRIORITY;
    *module = reinterpret_cast<velk_mca_base_module_t *>(&velk_schizo_velk_module);
    return VELK_SUCCESS;
}

} // namespace

velk_mca_base_component_t velk_schizo_velk_component = {
    2, 1,      0, "velk", 3, 0,       0,       "schizo",   1,      0,
    0, "velk", 3, 0,      0, nullptr, nullptr, velk_query, nullptr};
