// The fixed-width wire versions "v3", "v21", "v20" and "v12" reading
// arbitrary bytes as a message of runs of one data type, item after item
// until the data ends or is refused: no read beyond the buffer, no leak, no
// crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/v12/bfrops_v12.h"
#include "mca/bfrops/v20/bfrops_v20.h"
#include "mca/bfrops/v21/bfrops_v21.h"
#include "mca/bfrops/v3/bfrops_v3.h"

namespace
{

/* 0 "v3", 1 "v21", 2 "v20", 3 "v12". */
duva_bfrops_module_t *module(unsigned which)
{
    static duva_bfrops_module_t *const modules[] = {
        &duva_bfrops_duva3_module, &duva_bfrops_duva21_module, &duva_bfrops_duva20_module,
        &duva_bfrops_duva12_module};
    static const bool ready = [] {
        for (duva_bfrops_base_component_t *c :
             {&mca_bfrops_v3_component, &mca_bfrops_v21_component, &mca_bfrops_v20_component,
              &mca_bfrops_v12_component}) {
            c->base.duva_mca_open_component();
        }
        for (duva_bfrops_module_t *m : modules) {
            if (DUVA_SUCCESS != m->init()) {
                abort();
            }
        }
        return true;
    }();
    (void) ready;
    return modules[which & 3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first byte picks the module (bits 0 and 2) and the buffer type
    // (bit 1), the second the data type; the rest is the message.
    duva_bfrops_module_t *mod = module((data[0] & 1u) | ((data[0] >> 1) & 2u));
    auto type = static_cast<duva_data_type_t>(data[1] % (DUVA_DATA_TYPE_MAX + 2));
    size_t width = duva::bfrops::element_size(type);
    alignas(16) static uint8_t area[4 * 1024];
    if (4 * width > sizeof(area)) {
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
    for (int items = 0; items < 64; ++items) {
        memset(area, 0, sizeof(area));
        int32_t n = 4;
        duva_status_t rc = mod->unpack(buf, area, &n, type);
        // A failed read leaves the elements owning nothing; a successful
        // (or short) one hands n of them over.
        if (DUVA_SUCCESS != rc && DUVA_ERR_UNPACK_INADEQUATE_SPACE != rc && 0 != n) {
            abort();
        }
        for (int32_t i = 0; i < n && 0 != width; ++i) {
            duva_bfrops_base_destruct_element(area + static_cast<size_t>(i) * width, type);
        }
        if (DUVA_SUCCESS != rc) {
            break;
        }
    }
    DUVA_RELEASE(buf);
    return 0;
}
