// The "v41" wire version reading arbitrary bytes as runs of every data type
// it carries: no read beyond the buffer, no leak, no crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/psquash/flex128/psquash_flex128.h"
#include "mca/psquash/native/psquash_native.h"

namespace
{

duva_pointer_array_t *v41()
{
    static duva_pointer_array_t *types = [] {
        static duva_pointer_array_t t;
        DUVA_CONSTRUCT(&t, duva_pointer_array_t);
        duva_pointer_array_init(&t, 50, INT32_MAX, 16);
        if (DUVA_SUCCESS != duva41_register_types(&t)) {
            abort();
        }
        return &t;
    }();
    return types;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first byte picks the codec and the buffer type, the second the
    // data type; the rest is the packed data.
    duva_psquash = (data[0] & 1) ? duva_psquash_native_module : duva_flex128_module;
    duva_pointer_array_t *types = v41();
    auto type = static_cast<duva_data_type_t>(1 + data[1] % DUVA_STOR_ACCESS_TYPE);
    if (nullptr == duva_bfrops_base_lookup(types, type) || DUVA_POINTER == type ||
        DUVA_BUFFER == type || DUVA_KVAL == type) {
        return 0;
    }
    duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
    buf->type = (data[0] & 2) ? DUVA_BFROP_BUFFER_FULLY_DESC : DUVA_BFROP_BUFFER_NON_DESC;
    if (size > 2) {
        char *dst = duva_bfrop_buffer_extend(buf, size - 2);
        memcpy(dst, data + 2, size - 2);
        buf->pack_ptr += size - 2;
        buf->bytes_used += size - 2;
    }
    size_t width = duva::bfrops::element_size(type);
    // Room for four elements of the largest record.
    alignas(16) static uint8_t area[4 * 1024];
    if (0 == width || 4 * width > sizeof(area)) {
        DUVA_RELEASE(buf);
        return 0;
    }
    memset(area, 0, sizeof(area));
    int32_t n = 4;
    duva_bfrops_base_unpack(types, buf, area, &n, type);
    // What was filled belongs to us, also after a failure part-way.
    for (int32_t i = 0; i < 4; ++i) {
        duva_bfrops_base_destruct_element(area + static_cast<size_t>(i) * width, type);
    }
    DUVA_RELEASE(buf);
    duva_psquash = duva_flex128_module;
    return 0;
}
