/*
 * Ties the zlib module table to its pcompress component record.
 */
#include "mca/pcompress/base/base.h"
#include "mca/pcompress/zlib/pcompress_zlib.h"

DUVA_MCA_MODULE_COMPONENT(pcompress, 2, zlib, duva_pcompress_zlib_module, 50, nullptr, nullptr,
                          nullptr);
