/*
 * The transport's wire header, tags and message records.
 *
 * Every message is a 16-byte header followed by the payload bytes of one
 * duva_buffer_t:
 *
 *     offset 0  pindex  sender's peer index   (32-bit big-endian)
 *     offset 4  tag                            (32-bit big-endian)
 *     offset 8  nbytes  payload bytes that follow (32-bit big-endian)
 *     offset 12 four zero bytes
 *
 * Tags: 0 event notifications, 1 heartbeats, 2 forwarded output, 1-99
 * fixed service tags (messages kept until a receive is posted), 100 to
 * 0xFFFFFFFE one per request that expects a reply, 0xFFFFFFFF the wildcard
 * of posted receives (never a message's tag).
 *
 * All records are reference counted; their events are bound to the progress
 * thread's event base and they are touched only on that thread once handed
 * over (see mca/ptl/base/base.h).
 */
#ifndef DUVA_MCA_PTL_PTL_TYPES_H
#define DUVA_MCA_PTL_PTL_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "duva_common.h"
#include "duva_types.h"
#include "class/duva_list.h"
#include "class/duva_object.h"
#include "include/duva_globals.h"
#include "mca/bfrops/bfrops_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t duva_ptl_tag_t;

#define DUVA_PTL_TAG_NOTIFY 0u
#define DUVA_PTL_TAG_HEARTBEAT 1u
#define DUVA_PTL_TAG_IOF 2u
/* Tags below this are fixed service tags. */
#define DUVA_PTL_TAG_DYNAMIC 100u
/* The last dynamic tag; the one after it is DUVA_PTL_TAG_DYNAMIC again. */
#define DUVA_PTL_TAG_DYNAMIC_MAX 0xFFFFFFFEu
#define DUVA_PTL_TAG_ANY 0xFFFFFFFFu

/* Size of the header on the wire. */
#define DUVA_PTL_HDR_SIZE 16

/* The message header. A send record keeps it in network byte order, a
 * receive record in host order. */
typedef struct duva_ptl_hdr_t {
    int32_t pindex;
    duva_ptl_tag_t tag;
    uint32_t nbytes;
    uint32_t padding; /* always 0 */
} duva_ptl_hdr_t;

/* Receive callback: the sending peer, the header in host order, a buffer
 * over the payload and the data given when the receive was posted. The
 * callback may unpack from the buffer but must not keep it; it runs on the
 * progress thread and must not block. */
typedef void (*duva_ptl_cbfunc_t)(struct duva_peer_t *peer, duva_ptl_hdr_t *hdr, duva_buffer_t *buf,
                                  void *cbdata);

/* One outgoing message. */
typedef struct duva_ptl_send_t {
    duva_list_item_t super;
    duva_event_t ev;
    duva_ptl_hdr_t hdr;  /* network order; tag 0xFFFFFFFF at construction */
    duva_buffer_t *data; /* reference */
    bool hdr_sent;       /* the whole header is written */
    char *sdptr;         /* next byte to write */
    size_t sdbytes;      /* bytes left in the current segment */
} duva_ptl_send_t;
DUVA_CLASS_DECLARATION(duva_ptl_send_t);

/* One incoming message. */
typedef struct duva_ptl_recv_t {
    duva_list_item_t super;
    duva_event_t ev;
    duva_peer_t *peer; /* reference */
    int sd;
    duva_ptl_hdr_t hdr; /* host order; tag 0xFFFFFFFF at construction */
    char *data;         /* owned until handed to a delivery buffer */
    bool hdr_recvd;
    char *rdptr;    /* next byte to read */
    size_t rdbytes; /* bytes still to read */
} duva_ptl_recv_t;
DUVA_CLASS_DECLARATION(duva_ptl_recv_t);

/* One posted receive. A reply receive (dynamic tag) also names the peer
 * the request went to, so that a request from another peer that happens to
 * carry the same tag never reaches it. */
typedef struct duva_ptl_posted_recv_t {
    duva_list_item_t super;
    duva_event_t ev;
    duva_ptl_tag_t tag; /* 0xFFFFFFFF at construction: matches every tag */
    duva_peer_t *peer;  /* reference: the peer a reply must come from, or none */
    duva_ptl_cbfunc_t cbfunc;
    void *cbdata; /* borrowed */
} duva_ptl_posted_recv_t;
DUVA_CLASS_DECLARATION(duva_ptl_posted_recv_t);

/* A send that expects a reply, on its way to the progress thread. */
typedef struct duva_ptl_sr_t {
    duva_object_t super;
    duva_event_t ev;
    duva_peer_t *peer;  /* reference */
    duva_buffer_t *bfr; /* reference, passed on to the send record */
    duva_ptl_cbfunc_t cbfunc;
    void *cbdata;
} duva_ptl_sr_t;
DUVA_CLASS_DECLARATION(duva_ptl_sr_t);

/* A one-way send on its way to the progress thread. */
typedef struct duva_ptl_queue_t {
    duva_object_t super;
    duva_event_t ev;
    duva_peer_t *peer;  /* reference */
    duva_buffer_t *buf; /* reference, passed on to the send record */
    duva_ptl_tag_t tag; /* 0xFFFFFFFF at construction */
} duva_ptl_queue_t;
DUVA_CLASS_DECLARATION(duva_ptl_queue_t);

/* Callback of the listener for one accepted socket. */
typedef void (*duva_ptl_listener_cbfunc_t)(int incoming_sd, short flags, void *cbdata);

/* An accepted socket waiting for its connect message. */
typedef struct duva_pending_connection_t {
    duva_object_t super;
    duva_event_t ev;
    uint16_t protocol;
    int sd;
    bool need_id;
    uint8_t flag;
    char nspace[DUVA_MAX_NSLEN + 1];
    duva_rank_t rank;  /* 0xFFFFFFFF at construction */
    duva_info_t *info; /* owned: values destructed, array freed */
    size_t ninfo;
    struct sockaddr_storage addr;
    duva_peer_t *peer; /* reference */
    char *version;     /* owned */
    char *bfrops;      /* owned */
    char *psec;        /* owned */
    char *gds;         /* owned */
    uint8_t buffer_type;
    char *cred; /* owned */
    size_t len;
    uid_t uid;
    gid_t gid;
    duva_proc_type_t proc_type; /* type 0, version 255.255.255 */
    /* Reading the connect message without blocking the progress thread:
     * the header, then the body into msg, bounded by the handshake time. */
    char hdr[DUVA_PTL_HDR_SIZE];
    char *msg; /* owned */
    size_t msglen;
    size_t got;          /* bytes of the header, then of the body, read so far */
    bool reading;        /* ev is the armed read event */
    int64_t deadline_ms; /* monotonic time the whole message must be in by */
    /* While reading: its place among the connections still reading, oldest
     * first, and the monotonic time it started to read. */
    struct duva_pending_connection_t *older;
    struct duva_pending_connection_t *newer;
    int64_t accepted_ms;
} duva_pending_connection_t;
DUVA_CLASS_DECLARATION(duva_pending_connection_t);

/* The listening socket. The destructor shuts a socket of 0 or more down and
 * closes it. */
typedef struct duva_listener_t {
    duva_list_item_t super;
    uint16_t protocol;
    int socket;    /* -1 at construction */
    char *varname; /* owned */
    char *uri;     /* owned */
    duva_ptl_listener_cbfunc_t cbfunc;
} duva_listener_t;
DUVA_CLASS_DECLARATION(duva_listener_t);

/* A server found in a rendezvous file. */
typedef struct duva_connection_t {
    duva_list_item_t super;
    char *nspace;     /* owned */
    duva_rank_t rank; /* 0xFFFFFFFC at construction */
    char *uri;        /* owned */
    char *version;    /* owned */
    uid_t server_uid; /* the user the server must run as */
} duva_connection_t;
DUVA_CLASS_DECLARATION(duva_connection_t);

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PTL_PTL_TYPES_H */
