// A reliable broadcast as a daemon receives it from a peer (tag 66): the
// compressed flag, the body (compressed or not) with its signature, tag and
// callback type, and the payload, here the error propagation's failure
// report. The bytes arrive through the daemon's own messaging; forwarded
// copies go back to it. Whatever the bytes, the daemon must not crash,
// index its callback table with an unchecked type, read beyond the bytes,
// allocate by a count they cannot hold, or leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <duva_server.h>

#include "fuzz_scratch_dir.h"
#include "velk/core/event.h"
#include "velk/core/rml.h"
#include "velk/core/runtime.h"
#include "velk/core/state.h"
#include "velk/mca/grpcomm/base/grpcomm_base.h"
#include "velk/mca/propagate/base/propagate_base.h"

namespace
{

struct Daemon {
    FuzzScratchDir dir{"velk-rbcast-fuzz"};
    Daemon()
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
        uint16_t port = 0;
        if (DUVA_SUCCESS != DUVa_server_init(nullptr, nullptr, 0) ||
            VELK_SUCCESS != velk_core_init("dvm", 3, 1, -1, &port)) {
            abort();
        }
        for (uint32_t r = 0; r < 3; ++r) {
            velk_rml_set_contact(r, port);
        }
        velk_enable_ft = true;
        // Activations (a forced exit after an unreadable broadcast) are
        // only looked at.
        velk_state_set_observer([](const velk_state_activation_t *, void *) {}, nullptr, false);
        velk_grpcomm_base_open();
        velk_grpcomm_base_select();
        velk_propagate_base_open();
        velk_propagate_base_select();
        velk_propagate.register_callback();
    }
    ~Daemon()
    {
        velk_propagate_base_close();
        velk_grpcomm_base_close();
        velk_core_finalize();
        DUVa_server_finalize();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Daemon daemon;
    duva_data_buffer_t *buf = velk_buffer_new();
    if (0 < size) {
        buf->base_ptr = static_cast<char *>(malloc(size));
        memcpy(buf->base_ptr, data, size);
    }
    buf->unpack_ptr = buf->base_ptr;
    buf->pack_ptr = buf->base_ptr + size;
    buf->bytes_allocated = buf->bytes_used = size;
    if (VELK_SUCCESS != velk_rml_send_buffer_nb(&velk_process_info.my_name, buf,
                                                VELK_RML_TAG_RBCAST, nullptr, nullptr)) {
        velk_buffer_free(buf);
    }
    for (int i = 0; i < 4; ++i) {
        velk_progress_drain();
    }
    return 0;
}
