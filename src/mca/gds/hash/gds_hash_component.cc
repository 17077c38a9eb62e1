/*
 * Defines the hash component's record and manages its two global lists: open constructs them,
 * close empties then destructs them, and query hands out the module with its priority.
 */
#include "mca/gds/hash/gds_hash.h"

namespace
{

int hash_component_open(void)
{
    DUVA_CONSTRUCT(&mca_gds_hash_component.mysessions, duva_list_t);
    DUVA_CONSTRUCT(&mca_gds_hash_component.myjobs, duva_list_t);
    return DUVA_SUCCESS;
}

int hash_component_close(void)
{
    duva_list_release_items(&mca_gds_hash_component.mysessions);
    duva_list_item_t *item;
    // Each job is unlinked before its release, so the list never points at a job already handed
    // over.
    while (nullptr != (item = duva_list_remove_first(&mca_gds_hash_component.myjobs))) {
        duva_gds_hash_release_job(reinterpret_cast<duva_job_t *>(item));
    }
    DUVA_DESTRUCT(&mca_gds_hash_component.mysessions);
    DUVA_DESTRUCT(&mca_gds_hash_component.myjobs);
    return DUVA_SUCCESS;
}

int hash_component_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = mca_gds_hash_component.priority;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_hash_module);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

// The two lists start zeroed here and become usable only once open has constructed them.
duva_gds_hash_component_t mca_gds_hash_component = {
    DUVA_MCA_BASE_COMPONENT_INIT(gds, 1, 0, 0, hash, hash_component_open, hash_component_close,
                                 hash_component_query, nullptr),
    10,
    {},
    {}};

} // extern "C"
