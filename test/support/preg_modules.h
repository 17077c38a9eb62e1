/*
 * The regular-expression modules active as the runtime's selection leaves
 * them ("compress" over zlib, then "duva", then "raw"), for tests that
 * pack, unpack or copy DUVA_REGEX values without starting the runtime.
 */
#ifndef DUVA_TEST_SUPPORT_PREG_MODULES_H
#define DUVA_TEST_SUPPORT_PREG_MODULES_H

#include "mca/pcompress/zlib/pcompress_zlib.h"
#include "mca/preg/base/base.h"
#include "mca/preg/compress/preg_compress.h"
#include "mca/preg/native/preg_native.h"
#include "mca/preg/raw/preg_raw.h"

namespace duva_test
{

/* Activates the three modules once per process; later calls do nothing. */
inline void activate_preg_modules()
{
    if (duva_preg_globals.initialized) {
        return;
    }
    duva_compress = duva_pcompress_zlib_module;
    duva_compress_base.installed = true;
    DUVA_CONSTRUCT(&duva_preg_globals.actives, duva_list_t);
    duva_preg_globals.initialized = true;
    duva_preg_globals.selected = true;
    duva_preg_base_add_active(&duva_preg_compress_module, 100, nullptr);
    duva_preg_base_add_active(&duva_preg_native_module, 50, nullptr);
    duva_preg_base_add_active(&duva_preg_raw_module, 40, nullptr);
}

} // namespace duva_test

#endif
