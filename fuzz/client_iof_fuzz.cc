// The tag-2 forwarded-output message as a client reads it from its server:
// source, channel, registration id, the count of entries, the entries and
// the output bytes, in either buffer type of the current wire version.
// Whatever the bytes, the reader must not read beyond them, allocate by a
// count the bytes cannot hold, leak, or crash; a message it accepts must
// have its entries' end marked.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bfrops_fuzz_common.h"
#include "client/duva_client.h"

using namespace duva_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte picks the buffer type; the rest is the message.
    static duva_peer_t *peer = [] {
        duva_peer_t *p = DUVA_NEW(duva_peer_t);
        p->nptr = DUVA_NEW(duva_namespace_t);
        p->nptr->bfrops = bfrops_module(Wire::v41);
        return p;
    }();
    const duva_bfrop_buffer_type_t bt =
        (data[0] & 1) ? DUVA_BFROP_BUFFER_FULLY_DESC : DUVA_BFROP_BUFFER_NON_DESC;
    peer->nptr->buffer_type = bt;
    duva_buffer_t *buf = buffer_with(bt, data + 1, size - 1);
    duva_client_iof_msg_t msg;
    if (DUVA_SUCCESS == duva_client_iof_unpack(peer, buf, &msg)) {
        if (0 < msg.ninfo && 0 == (msg.info[msg.ninfo - 1].flags & DUVA_INFO_ARRAY_END)) {
            abort();
        }
        duva_client_iof_msg_release(&msg);
    } else if (nullptr != msg.info || nullptr != msg.payload.bytes) {
        abort();
    }
    DUVA_RELEASE(buf);
    return 0;
}
