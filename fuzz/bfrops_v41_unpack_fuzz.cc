// The "v41" wire version reading arbitrary bytes as runs of every data type
// it carries, buffers (26), key/values (28) and pointers (31) included: no
// read beyond the buffer, no leak, no crash; and whatever reads copies,
// prints like its copy and packs back to bytes that read and pack again
// alike.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bfrops_fuzz_common.h"

using namespace duva_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first byte picks the codec and the buffer type, the second the
    // data type; the rest is the packed data.
    duva_bfrops_module_t *mod = bfrops_module(Wire::v41);
    duva_psquash = (data[0] & 1) ? duva_psquash_native_module : duva_flex128_module;
    auto type = static_cast<duva_data_type_t>(1 + data[1] % DUVA_STOR_ACCESS_TYPE);
    size_t width = duva::bfrops::element_size(type);
    // Room for four elements of the largest record.
    alignas(16) static uint8_t area[4 * 1024];
    if (0 == width || 4 * width > sizeof(area)) {
        return 0;
    }
    const duva_bfrop_buffer_type_t bt =
        (data[0] & 2) ? DUVA_BFROP_BUFFER_FULLY_DESC : DUVA_BFROP_BUFFER_NON_DESC;
    duva_buffer_t *buf = buffer_with(bt, data + 2, size - 2);
    memset(area, 0, sizeof(area));
    int32_t n = 4;
    duva_status_t rc = mod->unpack(buf, area, &n, type);
    if (DUVA_SUCCESS == rc) {
        check_unpacked(mod, bt, area, n, type);
    }
    // What was filled belongs to us, also after a failure part-way.
    destruct_elements(area, 4, type);
    DUVA_RELEASE(buf);
    duva_psquash = duva_flex128_module;
    return 0;
}
