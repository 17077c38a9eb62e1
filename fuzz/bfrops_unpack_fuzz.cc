// The wire versions "v3", "v21", "v20", "v12" and "v4" reading arbitrary
// bytes as a message of runs of one data type, item after item until the
// data ends or is refused: no read beyond the buffer, no leak, no crash;
// and whatever reads copies, prints like its copy and packs back to bytes
// that read and pack again alike.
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
    // The first byte picks the module (bits 0 and 2: "v3", "v21", "v20",
    // "v12"; bit 3 set: "v4", with bit 4 choosing its integer codec) and the
    // buffer type (bit 1), the second the data type; the rest is the
    // message.
    Wire wire;
    if (0 != (data[0] & 8u)) {
        wire = Wire::v4;
    } else {
        static const Wire fixed[] = {Wire::v3, Wire::v21, Wire::v20, Wire::v12};
        wire = fixed[(data[0] & 1u) | ((data[0] >> 1) & 2u)];
    }
    duva_bfrops_module_t *mod = bfrops_module(wire);
    duva_psquash = (data[0] & 16u) ? duva_psquash_native_module : duva_flex128_module;
    auto type = static_cast<duva_data_type_t>(data[1] % (DUVA_DATA_TYPE_MAX + 2));
    size_t width = duva::bfrops::element_size(type);
    alignas(16) static uint8_t area[4 * 1024];
    if (4 * width > sizeof(area)) {
        return 0;
    }
    const duva_bfrop_buffer_type_t bt =
        (data[0] & 2) ? DUVA_BFROP_BUFFER_FULLY_DESC : DUVA_BFROP_BUFFER_NON_DESC;
    duva_buffer_t *buf = buffer_with(bt, data + 2, size - 2);
    for (int items = 0; items < 64; ++items) {
        memset(area, 0, sizeof(area));
        int32_t n = 4;
        duva_status_t rc = mod->unpack(buf, area, &n, type);
        // A failed read leaves the elements owning nothing; a successful
        // (or short) one hands n of them over.
        if (DUVA_SUCCESS != rc && DUVA_ERR_UNPACK_INADEQUATE_SPACE != rc && 0 != n) {
            abort();
        }
        if (DUVA_SUCCESS == rc && 0 != width) {
            check_unpacked(mod, bt, area, n, type);
        }
        for (int32_t i = 0; i < n && 0 != width; ++i) {
            duva_bfrops_base_destruct_element(area + static_cast<size_t>(i) * width, type);
        }
        if (DUVA_SUCCESS != rc) {
            break;
        }
    }
    DUVA_RELEASE(buf);
    duva_psquash = duva_flex128_module;
    return 0;
}
