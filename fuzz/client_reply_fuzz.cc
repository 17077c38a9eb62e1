// The server's answers to a client's fabric requests and device-distance
// request as the client reads them: a status, then, on success, a count and
// that many attributes (fabric) or distances, in either buffer type of the
// current wire version. The first byte picks the buffer type (bit 0) and
// which answer it is (bit 1: distances). Whatever the bytes, the reader must
// not read beyond them, allocate by a count the bytes cannot hold, leak, or
// crash; a fabric description it accepts must have its last entry marked.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bfrops_fuzz_common.h"
#include "client/duva_client.h"

using namespace duva_fuzz;

namespace
{

void free_description(duva_fabric_t *f)
{
    for (size_t n = 0; nullptr != f->info && n < f->ninfo; ++n) {
        duva_value_destruct(&f->info[n].value);
    }
    free(f->info);
    f->info = nullptr;
    f->ninfo = 0;
}

} // namespace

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
    duva_ptl_hdr_t hdr{};
    auto *cb = DUVA_NEW(duva_cb_t);
    if (0 == (data[0] & 2)) {
        duva_fabric_t fabric;
        memset(&fabric, 0, sizeof(fabric));
        cb->fabric = &fabric;
        // The reply calls the callback and releases one reference; the
        // status is read afterwards from the one kept here.
        cb->cbfunc.opfn = [](duva_status_t, void *) {};
        DUVA_RETAIN(cb);
        duva_client_fabric_reply(peer, &hdr, buf, cb);
        if (DUVA_SUCCESS == cb->status && 0 < fabric.ninfo &&
            0 == (fabric.info[fabric.ninfo - 1].flags & DUVA_INFO_ARRAY_END)) {
            abort();
        }
        if (DUVA_SUCCESS != cb->status && nullptr != fabric.info) {
            abort();
        }
        free_description(&fabric);
        DUVA_RELEASE(cb);
    } else {
        // Without a callback the reply releases the record with its
        // distances.
        duva_client_dist_reply(peer, &hdr, buf, cb);
    }
    DUVA_RELEASE(buf);
    return 0;
}
