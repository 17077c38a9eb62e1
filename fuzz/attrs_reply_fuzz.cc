// A server's answer to a client's forwarded attribute query: status, count
// and entries, in either buffer type of the current wire version. Whatever
// the bytes, the reader must not read beyond them, allocate by a count they
// cannot hold, leak, or crash; it calls the query's callback exactly once,
// and entries it hands over have their end marked.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bfrops_fuzz_common.h"
#include "event/duva_attr_query.h"

using namespace duva_fuzz;

namespace
{

int calls = 0;

void answered(duva_status_t status, duva_info_t *info, size_t ninfo, void *,
              duva_release_fn_t release, void *release_data)
{
    ++calls;
    if (DUVA_SUCCESS != status && nullptr != info) {
        abort();
    }
    if (nullptr != info && (0 == ninfo || 0 == (info[ninfo - 1].flags & DUVA_INFO_ARRAY_END))) {
        abort();
    }
    if (nullptr != release) {
        release(release_data);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte picks the buffer type; the rest is the reply.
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
    duva_query_caddy_t *cd = DUVA_NEW(duva_query_caddy_t);
    cd->cbfunc = answered;
    calls = 0;
    duva_attrs_server_answer(peer, nullptr, buf, cd);
    if (1 != calls) {
        abort();
    }
    DUVA_RELEASE(buf);
    return 0;
}
