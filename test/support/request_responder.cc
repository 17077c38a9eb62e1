/*
 * Answers three kinds of client request by fixed rules, without consulting any server state. The
 * entry point reads the command from a copy of the request, has a helper build the reply buffer,
 * and sends that under the request's own tag. Plain answers are a lone packed status; a successful
 * get answer starts with the same status and appends a packed blob. A request whose command is
 * unreadable or unknown gets no reply and is reported as unhandled.
 */
#include "support/request_responder.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "mca/bfrops/base/base.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "server/server_message.h"

namespace duva_test
{

namespace
{

duva_buffer_t *status_reply(duva_peer_t *peer, duva_status_t status)
{
    duva_buffer_t *reply = DUVA_NEW(duva_buffer_t);
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, peer, reply, &status, 1, DUVA_STATUS);
    (void) rc;
    return reply;
}

// The get reply: status 0 and one blob of the process's key-value.
duva_buffer_t *get_reply(duva_peer_t *peer, duva_buffer_t *req)
{
    char *ns = nullptr;
    duva_rank_t rank = DUVA_RANK_UNDEF;
    size_t ninfo = 0;
    char *key = nullptr;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, req, &ns, &cnt, DUVA_STRING);
    if (DUVA_SUCCESS == rc) {
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, req, &rank, &cnt, DUVA_PROC_RANK);
    }
    if (DUVA_SUCCESS == rc) {
        cnt = 1;
        DUVA_BFROPS_UNPACK(rc, peer, req, &ninfo, &cnt, DUVA_SIZE);
    }
    if (DUVA_SUCCESS == rc && 0 < ninfo && ninfo < 64) {
        // The directives are unpacked only to move the read position past them to the key; their
        // values are dropped.
        auto *info = static_cast<duva_info_t *>(calloc(ninfo, sizeof(duva_info_t)));
        cnt = static_cast<int32_t>(ninfo);
        DUVA_BFROPS_UNPACK(rc, peer, req, info, &cnt, DUVA_INFO);
        for (size_t n = 0; n < ninfo; ++n) {
            duva_value_destruct(&info[n].value);
        }
        free(info);
    }
    if (DUVA_SUCCESS == rc) {
        cnt = 1;
        duva_status_t krc;
        DUVA_BFROPS_UNPACK(krc, peer, req, &key, &cnt, DUVA_STRING);
        (void) krc; // the key is optional
    }
    // An error here comes from a field before the key, since the key's own status goes to krc.
    if (DUVA_SUCCESS != rc) {
        free(ns);
        free(key);
        return status_reply(peer, rc);
    }
    duva_buffer_t blob;
    DUVA_CONSTRUCT(&blob, duva_buffer_t);
    duva_proc_t proc;
    memset(&proc, 0, sizeof(proc));
    snprintf(proc.nspace, sizeof(proc.nspace), "%s", (nullptr == ns) ? "" : ns);
    proc.rank = rank;
    DUVA_BFROPS_PACK(rc, peer, &blob, &proc, 1, DUVA_PROC);
    duva_kval_t kv;
    DUVA_CONSTRUCT(&kv, duva_kval_t);
    kv.key = strdup(nullptr == key ? "any" : key);
    kv.value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    // For key "color" and rank 3 the text is "color@3"; with no key it is "any@3".
    const std::string text = std::string(kv.key) + "@" + std::to_string(rank);
    duva_value_load(kv.value, text.c_str(), DUVA_STRING);
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, peer, &blob, &kv, 1, DUVA_KVAL);
    }
    DUVA_DESTRUCT(&kv);
    duva_buffer_t *reply = status_reply(peer, DUVA_SUCCESS);
    // bo borrows blob's memory without copying it, so blob must stay alive until the pack below is
    // done.
    duva_byte_object_t bo = {blob.base_ptr, blob.bytes_used};
    if (DUVA_SUCCESS == rc) {
        DUVA_BFROPS_PACK(rc, peer, reply, &bo, 1, DUVA_BYTE_OBJECT);
    }
    DUVA_DESTRUCT(&blob);
    free(ns);
    free(key);
    return reply;
}

} // namespace

bool respond_in_place_of_server(duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                                duva_status_t fence_status)
{
    // Unpacking moves a buffer's read position, so the command is read from a copy: when this
    // returns false, buf can still be parsed from where it stood.
    duva_buffer_t copy;
    DUVA_CONSTRUCT(&copy, duva_buffer_t);
    (void) peer->nptr->bfrops->copy_payload(&copy, buf);
    copy.type = buf->type;
    uint8_t cmd = 255;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, &copy, &cmd, &cnt, DUVA_COMMAND);
    duva_buffer_t *reply = nullptr;
    if (DUVA_SUCCESS == rc) {
        switch (cmd) {
        case 2:
            reply = status_reply(peer, DUVA_SUCCESS);
            break;
        case 3:
            reply = status_reply(peer, fence_status);
            break;
        case 4:
            // The copy's read position is now just past the command, where get_reply starts
            // reading.
            reply = get_reply(peer, &copy);
            break;
        default:
            break;
        }
    }
    DUVA_DESTRUCT(&copy);
    if (nullptr == reply) {
        return false;
    }
    (void) reply_to_peer(peer, hdr->tag, reply);
    return true;
}

} // namespace duva_test
