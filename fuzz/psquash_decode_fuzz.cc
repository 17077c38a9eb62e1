// Both squash codecs decode every integer code from arbitrary bytes: they
// must stay within the bytes given, and a value they accept must encode
// back to a form that decodes to the same value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mca/psquash/flex128/psquash_flex128.h"
#include "mca/psquash/native/psquash_native.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const duva_data_type_t kTypes[] = {DUVA_SIZE,   DUVA_INT,    DUVA_INT16,
                                              DUVA_INT32,  DUVA_INT64,  DUVA_UINT,
                                              DUVA_UINT16, DUVA_UINT32, DUVA_UINT64};
    for (const auto *m : {&duva_flex128_module, &duva_psquash_native_module}) {
        for (duva_data_type_t type : kTypes) {
            uint8_t value[8] = {};
            size_t used = 0;
            if (DUVA_SUCCESS != m->decode_int(type, data, size, value, &used)) {
                continue;
            }
            if (used > size) {
                abort();
            }
            uint8_t wire[16];
            size_t len = 0;
            uint8_t again[8] = {};
            size_t used2 = 0;
            if (DUVA_SUCCESS != m->encode_int(type, value, wire, &len) ||
                DUVA_SUCCESS != m->decode_int(type, wire, len, again, &used2) || used2 != len ||
                0 != memcmp(value, again, sizeof(value))) {
                abort();
            }
        }
    }
    return 0;
}
