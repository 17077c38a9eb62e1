/*
 * Peers, namespaces, ranks and the per-namespace caches: their constructors
 * and destructors.
 */
#include "include/duva_globals.h"

#include <cstdlib>
#include <cstring>

#include "include/duva_globals_internal.h"

using namespace duva::records;

namespace
{

/* ---- peers, namespaces, ranks ---- */

void peer_construct(duva_peer_t *p)
{
    p->nptr = nullptr;
    p->info = nullptr;
    p->proc_type.type = 0;
    // The version parts start at UINT8_MAX rather than 0, so a peer whose version was never filled
    // in does not look like version 0.0.0.
    p->proc_type.major = UINT8_MAX;
    p->proc_type.minor = UINT8_MAX;
    p->proc_type.release = UINT8_MAX;
    p->proc_type.flag = 0;
    p->protocol = 0;
    p->proc_cnt = 0;
    p->index = 0;
    // 0 is a valid descriptor, so "no socket" has to be negative; duva_peer_close_socket closes
    // whatever is 0 or above.
    p->sd = -1;
    p->finalized = false;
    p->send_ev = nullptr;
    p->send_ev_active = false;
    memset(&p->recv_ev, 0, sizeof(p->recv_ev));
    p->recv_ev_active = false;
    p->recv_paused = false;
    p->queued_bytes = 0;
    p->send_first = nullptr;
    p->send_last = nullptr;
    p->send_msg = nullptr;
    p->recv_msg = nullptr;
    p->commit_cnt = 0;
    duva_epilog_construct(&p->epilog);
    p->bfrops = nullptr;
    p->buffer_type = DUVA_BFROP_BUFFER_UNDEF;
}

// The object pointers are tested and cleared one by one, so a peer that was only partly filled in
// can be destructed. bfrops is not released here: the peer only borrows it.
void peer_destruct(duva_peer_t *p)
{
    // Must come before the free below: closing the socket also deletes an armed send event, and
    // event_del needs that event's memory.
    duva_peer_close_socket(p);
    free(p->send_ev);
    p->send_ev = nullptr;
    if (nullptr != p->info) {
        DUVA_RELEASE(p->info);
        p->info = nullptr;
    }
    // Each item is unlinked before its release, because the queue's links live inside the items
    // themselves.
    for (duva_list_item_t *item; nullptr != (item = duva_peer_next_send(p));) {
        DUVA_RELEASE(item);
    }
    if (nullptr != p->send_msg) {
        DUVA_RELEASE(p->send_msg);
        p->send_msg = nullptr;
    }
    if (nullptr != p->recv_msg) {
        DUVA_RELEASE(p->recv_msg);
        p->recv_msg = nullptr;
    }
    // The epilogue runs with the socket closed and info and the messages already gone, but with
    // nptr still held. The namespace reference goes last, as dropping it may destroy the
    // namespace.
    duva_execute_epilog(&p->epilog);
    duva_epilog_destruct(&p->epilog);
    if (nullptr != p->nptr) {
        DUVA_RELEASE(p->nptr);
        p->nptr = nullptr;
    }
}

void namespace_construct(duva_namespace_t *ns)
{
    ns->nspace = nullptr;
    ns->version.major = 0;
    ns->version.minor = 0;
    ns->version.release = 0;
    ns->nprocs = 0;
    // SIZE_MAX means the count has not been set, which keeps it apart from a namespace that really
    // has 0 local processes.
    ns->nlocalprocs = SIZE_MAX;
    ns->num_waiting = 0;
    ns->all_registered = false;
    ns->jobinfo_cached = false;
    ns->jobbkt = nullptr;
    ns->ndelivered = 0;
    ns->nfinalized = 0;
    DUVA_CONSTRUCT(&ns->ranks, duva_list_t);
    ns->buffer_type = 0;
    ns->bfrops = nullptr;
    ns->psec = nullptr;
    ns->gds = nullptr;
    duva_epilog_construct(&ns->epilog);
    clear_iof_flags(&ns->iof_flags);
    DUVA_CONSTRUCT(&ns->sinks, duva_list_t);
}

void namespace_destruct(duva_namespace_t *ns)
{
    free(ns->nspace);
    ns->nspace = nullptr;
    if (nullptr != ns->jobbkt) {
        DUVA_RELEASE(ns->jobbkt);
        ns->jobbkt = nullptr;
    }
    release_and_destruct_list(&ns->ranks);
    // By now the name, jobbkt and the ranks are gone, so nothing the epilogue does can rely on
    // them; the sinks and the output texts still exist.
    duva_execute_epilog(&ns->epilog);
    duva_epilog_destruct(&ns->epilog);
    free_iof_flag_texts(&ns->iof_flags);
    release_and_destruct_list(&ns->sinks);
}

void rank_info_construct(duva_rank_info_t *info)
{
    info->peerid = -1;
    info->departed = false;
    info->departed_finalized = false;
    info->deregistered = false;
    info->pname.nspace = nullptr;
    info->pname.rank = DUVA_RANK_UNDEF;
    info->uid = 0;
    info->gid = 0;
    info->committed = false;
    info->proc_cnt = 0;
    info->server_object = nullptr;
}

// pname.nspace must be a heap text of the record's own, since it is freed here. server_object is
// left untouched.
void rank_info_destruct(duva_rank_info_t *info)
{
    free(info->pname.nspace);
    info->pname.nspace = nullptr;
}

void nspace_caddy_construct(duva_nspace_caddy_t *c)
{
    // Whoever sets ns must take a reference for the caddy, because the destructor gives one back.
    c->ns = nullptr;
}

void nspace_caddy_destruct(duva_nspace_caddy_t *c)
{
    if (nullptr == c->ns) {
        return;
    }
    // The caddy holds the namespace only: the payload kept for the
    // namespace's clients stays the namespace's own.
    DUVA_RELEASE(c->ns);
    c->ns = nullptr;
}

void envar_item_construct(duva_envar_list_item_t *e)
{
    e->variable = nullptr;
    e->value = nullptr;
    e->separator = '\0';
}

void envar_item_destruct(duva_envar_list_item_t *e)
{
    free(e->variable);
    free(e->value);
    e->variable = nullptr;
    e->value = nullptr;
}

void nspace_env_cache_construct(duva_nspace_env_cache_t *c)
{
    c->nptr = nullptr;
    DUVA_CONSTRUCT(&c->envars, duva_list_t);
}

// Only the envars items are released; nptr is left alone, so no namespace reference is dropped
// here.
void nspace_env_cache_destruct(duva_nspace_env_cache_t *c)
{
    release_and_destruct_list(&c->envars);
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_peer_t, duva_object_t, peer_construct, peer_destruct);

// The flag guards event_del, so calling this with nothing armed, or twice, does nothing. The
// event's memory stays allocated until the peer is destructed.
void duva_peer_disarm_send(duva_peer_t *peer) noexcept
{
    if (peer->send_ev_active) {
        event_del(peer->send_ev);
        peer->send_ev_active = false;
    }
}

// Both events are deleted before the descriptor is closed; otherwise the event base would still
// watch a number the system may hand to another file. Repeated calls are harmless, and queued
// messages stay queued.
void duva_peer_close_socket(duva_peer_t *peer) noexcept
{
    if (peer->recv_ev_active) {
        event_del(&peer->recv_ev);
        peer->recv_ev_active = false;
    }
    duva_peer_disarm_send(peer);
    if (0 <= peer->sd) {
        shutdown(peer->sd, SHUT_RDWR);
        close(peer->sd);
        peer->sd = -1;
    }
}

// Appends at the tail without taking a reference: the caller's reference passes to the queue. The
// item must not be on another list, as its links are overwritten. Queuing A then B gives
// send_first = A, A's next = B, B's previous = A and send_last = B. queued_bytes is not changed
// here.
void duva_peer_queue_send(duva_peer_t *peer, duva_list_item_t *item) noexcept
{
    item->duva_list_next = nullptr;
    item->duva_list_prev = peer->send_last;
    if (nullptr == peer->send_last) {
        peer->send_first = item;
    } else {
        peer->send_last->duva_list_next = item;
    }
    peer->send_last = item;
}

// Takes the oldest item off the queue, or returns nullptr when it is empty. The reference the
// queue held passes to the caller, who must release it.
duva_list_item_t *duva_peer_next_send(duva_peer_t *peer) noexcept
{
    duva_list_item_t *item = peer->send_first;
    if (nullptr == item) {
        return nullptr;
    }
    peer->send_first = item->duva_list_next;
    if (nullptr == peer->send_first) {
        // The last item has left, so the tail must be cleared too; otherwise the next
        // duva_peer_queue_send would link its item behind one no longer queued.
        peer->send_last = nullptr;
    } else {
        peer->send_first->duva_list_prev = nullptr;
    }
    item->duva_list_next = nullptr;
    item->duva_list_prev = nullptr;
    return item;
}
DUVA_CLASS_INSTANCE(duva_namespace_t, duva_list_item_t, namespace_construct, namespace_destruct);
DUVA_CLASS_INSTANCE(duva_rank_info_t, duva_list_item_t, rank_info_construct, rank_info_destruct);
DUVA_CLASS_INSTANCE(duva_nspace_caddy_t, duva_list_item_t, nspace_caddy_construct,
                    nspace_caddy_destruct);
DUVA_CLASS_INSTANCE(duva_envar_list_item_t, duva_list_item_t, envar_item_construct,
                    envar_item_destruct);
DUVA_CLASS_INSTANCE(duva_nspace_env_cache_t, duva_list_item_t, nspace_env_cache_construct,
                    nspace_env_cache_destruct);

} // extern "C"
