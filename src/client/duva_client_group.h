/*
 * The group calls' record and the reader of the server's answer to a
 * construct, destruct or leave request, apart from the calls so that the
 * reader can be exercised on its own bytes.
 */
#ifndef DUVA_CLIENT_DUVA_CLIENT_GROUP_H
#define DUVA_CLIENT_DUVA_CLIENT_GROUP_H

#include <stdbool.h>
#include <stddef.h>

#include "duva_server.h"
#include "include/duva_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One group operation's state. */
typedef struct duva_group_tracker_t {
    duva_object_t super;
    size_t ref;           /* registration reference of an invitation's handler */
    size_t accepted;      /* listed invitees counted so far */
    size_t expected;      /* listed invitees an invitation waits for */
    duva_proc_t *invited; /* owned: the listed processes of an invitation */
    bool *counted;        /* owned: which of them were counted */
    size_t ninvited;
    bool done;         /* the invitation completed */
    duva_info_t *info; /* owned: the invitation's event attributes */
    size_t ninfo;
    duva_op_cbfunc_t opcbfunc;
    duva_info_cbfunc_t infocbfunc;
    void *cbdata;
} duva_group_tracker_t;
DUVA_CLASS_DECLARATION(duva_group_tracker_t);

/* Reads a group reply from peer: its status and, when the reply carries
 * one, the context identifier (*has_ctxid tells). The status is
 * DUVA_ERR_BAD_PARAM without a buffer, DUVA_ERR_UNREACH for the empty reply
 * of a lost connection, else the reply's status or the decoding failure. */
duva_status_t duva_client_group_reply(duva_peer_t *peer, duva_buffer_t *buf, size_t *ctxid,
                                      bool *has_ctxid) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLIENT_DUVA_CLIENT_GROUP_H */
