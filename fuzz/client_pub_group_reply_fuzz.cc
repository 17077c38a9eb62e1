// A server's answer to a client's publish, unpublish or lookup request, or
// to a group request, in either buffer type of the current wire version:
// the first byte picks the buffer type and the reader, the rest is the
// reply. Whatever the bytes, the
// reader must not read beyond them, allocate by a count they cannot hold,
// leak or crash, and it hands out records only with a status of 0.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bfrops_fuzz_common.h"
#include "client/duva_client_group.h"
#include "client/duva_client_publish.h"
#include "mca/ptl/base/ptl_base_request.h"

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
    switch ((data[0] >> 1) % 3) {
    case 0:
        (void) duva::ptl::reply_status(peer, buf);
        break;
    case 1: {
        duva_pdata_t *recs = nullptr;
        size_t n = 0;
        const duva_status_t rc = duva_client_lookup_reply(peer, buf, &recs, &n);
        if ((DUVA_SUCCESS != rc && (nullptr != recs || 0 != n)) ||
            ((nullptr == recs) != (0 == n))) {
            abort();
        }
        duva_client_pdata_free(recs, n);
        break;
    }
    case 2: {
        size_t ctxid = 0;
        bool has = false;
        (void) duva_client_group_reply(peer, buf, &ctxid, &has);
        break;
    }
    }
    DUVA_RELEASE(buf);
    return 0;
}
