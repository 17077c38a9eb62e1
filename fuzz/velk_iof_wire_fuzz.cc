// The output-forwarding messages between the runtime environment's daemons
// and master, as each side reads them from a peer: standard input (master
// to daemon) and forwarded output or flow control (daemon to master). The
// first byte picks the reader; the rest is the message. Whatever the bytes,
// a reader must not read beyond them, take more than 4096 bytes, leak or
// crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <duva_server.h>

#include "fuzz_scratch_dir.h"
#include "velk/core/iof_master.h"
#include "velk/core/rml.h"
#include "velk/mca/iof/velkd/iof_velkd.h"

namespace
{

// The data calls need the library running.
struct Library {
    FuzzScratchDir dir{"velk-iof-fuzz"};
    Library()
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
        if (DUVA_SUCCESS != DUVa_server_init(nullptr, nullptr, 0)) {
            abort();
        }
    }
    ~Library() { (void) DUVa_server_finalize(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Library library;
    if (size < 1) {
        return 0;
    }
    duva_data_buffer_t *buf = velk_buffer_new();
    if (nullptr == buf) {
        abort();
    }
    buf->base_ptr = static_cast<char *>(malloc(size));
    memcpy(buf->base_ptr, data + 1, size - 1);
    buf->unpack_ptr = buf->base_ptr;
    buf->pack_ptr = buf->base_ptr + size - 1;
    buf->bytes_allocated = size;
    buf->bytes_used = size - 1;
    if (0 == (data[0] & 1)) {
        velk_process_name_t target;
        unsigned char bytes[VELK_IOF_BASE_MSG_MAX];
        int n = -1;
        if (0 == velk_iof_velkd_decode_stdin(buf, &target, bytes, &n) &&
            (n < 0 || n > VELK_IOF_BASE_MSG_MAX)) {
            abort();
        }
    } else {
        velk_iof_master_record_t record;
        if (0 == velk_iof_master_decode(buf, &record) &&
            record.bytes.size() > VELK_IOF_BASE_MSG_MAX) {
            abort();
        }
    }
    velk_buffer_free(buf);
    return 0;
}
