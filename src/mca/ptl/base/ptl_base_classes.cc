#include <cstdlib>
#include <cstring>

#include <event2/event.h>

#include <sys/socket.h>
#include <unistd.h>

#include "mca/bfrops/bfrops_types.h"
#include "mca/ptl/ptl_types.h"

namespace
{

// Drops one reference held in a field and clears it.
template <typename T> void release_field(T *&field)
{
    if (nullptr != field) {
        DUVA_RELEASE(field);
        field = nullptr;
    }
}

template <typename T> void free_field(T *&field)
{
    free(field);
    field = nullptr;
}

void clear_header(duva_ptl_hdr_t *hdr)
{
    hdr->pindex = 0;
    hdr->tag = DUVA_PTL_TAG_ANY;
    hdr->nbytes = 0;
    hdr->padding = 0;
}

void send_construct(duva_ptl_send_t *p)
{
    memset(&p->ev, 0, sizeof(p->ev));
    clear_header(&p->hdr);
    p->data = nullptr;
    p->hdr_sent = false;
    p->sdptr = nullptr;
    p->sdbytes = 0;
}
void send_destruct(duva_ptl_send_t *p)
{
    release_field(p->data);
}

void recv_construct(duva_ptl_recv_t *p)
{
    memset(&p->ev, 0, sizeof(p->ev));
    p->peer = nullptr;
    p->sd = -1;
    clear_header(&p->hdr);
    p->data = nullptr;
    p->hdr_recvd = false;
    p->rdptr = nullptr;
    p->rdbytes = 0;
}
void recv_destruct(duva_ptl_recv_t *p)
{
    release_field(p->peer);
    free_field(p->data);
}

void posted_construct(duva_ptl_posted_recv_t *p)
{
    memset(&p->ev, 0, sizeof(p->ev));
    p->tag = DUVA_PTL_TAG_ANY;
    p->peer = nullptr;
    p->cbfunc = nullptr;
    p->cbdata = nullptr;
}
void posted_destruct(duva_ptl_posted_recv_t *p)
{
    release_field(p->peer);
}

void sr_construct(duva_ptl_sr_t *p)
{
    memset(&p->ev, 0, sizeof(p->ev));
    p->peer = nullptr;
    p->bfr = nullptr;
    p->cbfunc = nullptr;
    p->cbdata = nullptr;
}
void sr_destruct(duva_ptl_sr_t *p)
{
    release_field(p->peer);
    release_field(p->bfr);
}

void queue_construct(duva_ptl_queue_t *p)
{
    memset(&p->ev, 0, sizeof(p->ev));
    p->peer = nullptr;
    p->buf = nullptr;
    p->tag = DUVA_PTL_TAG_ANY;
}
void queue_destruct(duva_ptl_queue_t *p)
{
    release_field(p->peer);
    release_field(p->buf);
}

void pending_construct(duva_pending_connection_t *p)
{
    memset(&p->ev, 0, sizeof(p->ev));
    p->protocol = 0;
    p->sd = -1;
    p->need_id = false;
    p->flag = 0;
    memset(p->nspace, 0, sizeof(p->nspace));
    p->rank = DUVA_RANK_UNDEF;
    p->info = nullptr;
    p->ninfo = 0;
    memset(&p->addr, 0, sizeof(p->addr));
    p->peer = nullptr;
    p->version = nullptr;
    p->bfrops = nullptr;
    p->psec = nullptr;
    p->gds = nullptr;
    p->buffer_type = 0;
    p->cred = nullptr;
    p->len = 0;
    p->uid = 0;
    p->gid = 0;
    p->proc_type.type = 0;
    p->proc_type.major = UINT8_MAX;
    p->proc_type.minor = UINT8_MAX;
    p->proc_type.release = UINT8_MAX;
    p->proc_type.flag = 0;
    memset(p->hdr, 0, sizeof(p->hdr));
    p->msg = nullptr;
    p->msglen = 0;
    p->got = 0;
    p->reading = false;
    p->deadline_ms = 0;
}
void pending_destruct(duva_pending_connection_t *p)
{
    if (nullptr != p->info) {
        for (size_t n = 0; n < p->ninfo; ++n) {
            duva_value_destruct(&p->info[n].value);
        }
        free_field(p->info);
        p->ninfo = 0;
    }
    release_field(p->peer);
    free_field(p->version);
    free_field(p->bfrops);
    free_field(p->psec);
    free_field(p->gds);
    free_field(p->cred);
    free_field(p->msg);
    if (p->reading) {
        event_del(&p->ev);
        p->reading = false;
    }
    if (0 <= p->sd) {
        shutdown(p->sd, SHUT_RDWR);
        close(p->sd);
        p->sd = -1;
    }
}

void listener_construct(duva_listener_t *p)
{
    p->protocol = 0;
    p->socket = -1;
    p->varname = nullptr;
    p->uri = nullptr;
    p->cbfunc = nullptr;
}
void listener_destruct(duva_listener_t *p)
{
    if (0 <= p->socket) {
        shutdown(p->socket, SHUT_RDWR);
        close(p->socket);
        p->socket = -1;
    }
    free_field(p->varname);
    free_field(p->uri);
}

void connection_construct(duva_connection_t *p)
{
    p->nspace = nullptr;
    p->rank = DUVA_RANK_INVALID;
    p->uri = nullptr;
    p->version = nullptr;
}
void connection_destruct(duva_connection_t *p)
{
    free_field(p->nspace);
    free_field(p->uri);
    free_field(p->version);
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_ptl_send_t, duva_list_item_t, send_construct, send_destruct);
DUVA_CLASS_INSTANCE(duva_ptl_recv_t, duva_list_item_t, recv_construct, recv_destruct);
DUVA_CLASS_INSTANCE(duva_ptl_posted_recv_t, duva_list_item_t, posted_construct, posted_destruct);
DUVA_CLASS_INSTANCE(duva_ptl_sr_t, duva_object_t, sr_construct, sr_destruct);
DUVA_CLASS_INSTANCE(duva_ptl_queue_t, duva_object_t, queue_construct, queue_destruct);
DUVA_CLASS_INSTANCE(duva_pending_connection_t, duva_object_t, pending_construct, pending_destruct);
DUVA_CLASS_INSTANCE(duva_listener_t, duva_list_item_t, listener_construct, listener_destruct);
DUVA_CLASS_INSTANCE(duva_connection_t, duva_list_item_t, connection_construct, connection_destruct);

} // extern "C"
