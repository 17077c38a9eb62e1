/*
 * Offers the compress module for selection at priority 100, but only when a compression module is
 * installed.
 */
#include "mca/preg/base/base.h"
#include "mca/preg/compress/preg_compress.h"
#include "mca/pcompress/pcompress.h"

namespace
{

int compress_query(duva_mca_base_module_t **module, int *priority)
{
    // Without a compression module every compressed form would be refused.
    if (!duva_compress_base.installed) {
        *module = nullptr;
        // The priority stays unwritten on this path; the null module and the status carry the
        // refusal.
        return DUVA_ERR_NOT_AVAILABLE;
    }
    *priority = 100;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_preg_compress_module);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

const duva_preg_base_component_t mca_preg_compress_component =
    DUVA_MCA_BASE_COMPONENT_INIT(preg, 1, 0, 0, compress, duva::mca::nothing_to_do,
                                 duva::mca::nothing_to_do, compress_query, nullptr);

} // extern "C"
