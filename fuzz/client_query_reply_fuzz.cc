// A server's answer to a client's query, allocation, job-control or
// monitoring request: status, then count and entries, in either buffer type
// of the current wire version; the first byte picks the buffer type (bit 0)
// and whether a reply may end after its status (bit 1, as job control and
// monitoring read it). Whatever the bytes, the reader must not read beyond
// them, allocate by a count they cannot hold, leak, or crash; it hands out
// entries only with status 0, with their end marked.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bfrops_fuzz_common.h"
#include "client/duva_query.h"
#include "include/duva_globals_internal.h"

using namespace duva_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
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
    duva_info_t *info = nullptr;
    size_t ninfo = 0;
    const duva_status_t rc = duva_query_unpack_reply(peer, buf, 0 != (data[0] & 2), &info, &ninfo);
    if ((DUVA_SUCCESS != rc && (nullptr != info || 0 != ninfo)) ||
        (nullptr == info) != (0 == ninfo)) {
        abort();
    }
    if (nullptr != info && 0 == (info[ninfo - 1].flags & DUVA_INFO_ARRAY_END)) {
        abort();
    }
    duva::records::free_info_array(info, ninfo);
    DUVA_RELEASE(buf);
    return 0;
}
