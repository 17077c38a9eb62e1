#include "mca/pcompress/base/base.h"
#include "mca/pcompress/zlib/pcompress_zlib.h"

namespace
{

int zlib_query(duva_mca_base_module_t **module, int *priority)
{
    *priority = 50;
    *module = reinterpret_cast<duva_mca_base_module_t *>(&duva_pcompress_zlib_module);
    return DUVA_SUCCESS;
}

} // namespace

extern "C" {

const duva_compress_base_component_t mca_pcompress_zlib_component =
    DUVA_MCA_BASE_COMPONENT_INIT(pcompress, 2, 0, 0, zlib, nullptr, nullptr, zlib_query, nullptr);

} // extern "C"
