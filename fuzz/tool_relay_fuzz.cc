// The relay of a launcher tool: a client's request, of which the server's
// message handler already read a part, is copied whole for the tool's own
// server, and that server's answer, of which nothing was read, is copied
// for the client. Whatever the bytes and however much of the request was
// read, the copies hold exactly the bytes they must, in the buffer type of
// their receiver, without reading beyond the message or leaking.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bfrops_fuzz_common.h"
#include "tool/duva_tool.h"

using namespace duva_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    static duva_peer_t *client = [] {
        duva_peer_t *p = DUVA_NEW(duva_peer_t);
        p->nptr = DUVA_NEW(duva_namespace_t);
        p->nptr->bfrops = bfrops_module(Wire::v41);
        return p;
    }();
    static duva_peer_t *own = [] {
        duva_peer_t *p = DUVA_NEW(duva_peer_t);
        p->nptr = DUVA_NEW(duva_namespace_t);
        p->nptr->bfrops = bfrops_module(Wire::v41);
        return p;
    }();
    duva_globals.mypeer = own;
    // The first byte: the buffer types of client and tool, and how much of
    // the request the message handler read.
    const duva_bfrop_buffer_type_t bt =
        (data[0] & 1) ? DUVA_BFROP_BUFFER_FULLY_DESC : DUVA_BFROP_BUFFER_NON_DESC;
    client->nptr->buffer_type = bt;
    own->nptr->buffer_type =
        (data[0] & 2) ? DUVA_BFROP_BUFFER_FULLY_DESC : DUVA_BFROP_BUFFER_NON_DESC;
    const uint8_t *msg = data + 1;
    const size_t len = size - 1;
    const size_t read = (data[0] >> 2) % (len + 1);

    duva_buffer_t *req = buffer_with(bt, msg, len);
    req->unpack_ptr += read;
    duva_buffer_t *out = nullptr;
    if (DUVA_SUCCESS == duva_tool_relay_copy(client, req, &out)) {
        if (out->bytes_used != len || (0 < len && 0 != memcmp(out->base_ptr, msg, len)) ||
            out->type != bt) {
            abort();
        }
        DUVA_RELEASE(out);
    }
    DUVA_RELEASE(req);

    duva_buffer_t *reply = buffer_with(own->nptr->buffer_type, msg, len);
    out = nullptr;
    if (DUVA_SUCCESS == duva_tool_relay_reply_copy(reply, &out)) {
        if (out->bytes_used != len || (0 < len && 0 != memcmp(out->base_ptr, msg, len)) ||
            out->type != own->nptr->buffer_type) {
            abort();
        }
        DUVA_RELEASE(out);
    }
    DUVA_RELEASE(reply);
    duva_globals.mypeer = nullptr;
    return 0;
}
