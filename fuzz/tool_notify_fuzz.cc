// The tag-0 notification message as a tool reads it from one of its
// servers: command, status, source, the count of entries and the entries,
// in either buffer type of the current wire version. Whatever the bytes,
// the reader must not read beyond them, allocate by a count the bytes
// cannot hold, leak, or crash; a message it accepts yields a chain with
// two spare entries, ready for the tool's local handlers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bfrops_fuzz_common.h"
#include "tool/duva_tool.h"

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
    duva_event_chain_t *chain = nullptr;
    if (DUVA_SUCCESS == duva_tool_read_notification(peer, buf, &chain)) {
        if (chain->nallocated != chain->ninfo + 2 ||
            0 == (chain->info[chain->nallocated - 1].flags & DUVA_INFO_ARRAY_END) ||
            chain->final_cbdata != chain) {
            abort();
        }
        DUVA_RELEASE(chain);
    } else if (nullptr != chain) {
        abort();
    }
    DUVA_RELEASE(buf);
    return 0;
}
