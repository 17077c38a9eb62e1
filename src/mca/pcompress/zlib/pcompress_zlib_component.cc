#include "mca/pcompress/base/base.h"
#include "mca/pcompress/zlib/pcompress_zlib.h"

namespace
{
constexpr auto query = &duva::mca::offer_module<duva_pcompress_zlib_module, 50>;
} // namespace

extern "C" {

const duva_compress_base_component_t mca_pcompress_zlib_component =
    DUVA_MCA_BASE_COMPONENT_INIT(pcompress, 2, 0, 0, zlib, nullptr, nullptr, query, nullptr);

} // extern "C"
