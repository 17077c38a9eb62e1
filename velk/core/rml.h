/*
 * Messaging between the runtime environment's processes: framed messages
 * over loopback TCP, addressed by process name and tag.
 *
 * Each process listens on a socket of its own; the ports of the daemons'
 * job are known to every process (velk_rml_set_contact). A send opens a
 * connection to the peer on first use and keeps it; messages to one peer
 * arrive in the order they were sent. A message for this process itself is
 * delivered through the event base without a socket. A receive matches the
 * sender (or the wildcard name) and the tag; a message nobody receives yet
 * waits until a matching receive is posted.
 *
 * When the connection to a daemon fails or closes, the core treats the
 * daemon as lost, once: it activates process state 56 for it.
 */
#ifndef VELK_CORE_RML_H
#define VELK_CORE_RML_H

#include <stdint.h>

#include <duva_types.h>

#include "velk/core/constants.h"

/* Completion of a send or delivery of a message. The buffer is borrowed for
 * the call. */
typedef void (*velk_rml_callback_fn_t)(int status, velk_process_name_t *peer,
                                       duva_data_buffer_t *buffer, velk_rml_tag_t tag,
                                       void *cbdata);

/* The wildcard name: any namespace, any rank. */
extern velk_process_name_t velk_name_wildcard;

/* A new empty buffer, or NULL. */
duva_data_buffer_t *velk_buffer_new();
/* Frees buffer and its bytes; NULL is ignored. */
void velk_buffer_free(duva_data_buffer_t *buffer);

/* Starts listening on fd (a bound, or already listening, loopback TCP
 * socket; -1 to open one on an ephemeral port); gives the port. */
int velk_rml_listen(int fd, uint16_t *port);
/* The port of daemon rank vpid. */
void velk_rml_set_contact(velk_vpid_t vpid, uint16_t port);
/* Closes every connection and the listener, and drops the waiting
 * messages and the posted receives. */
void velk_rml_close();

/* Sends buffer to peer on tag. 0: the core owns the buffer, calls cbfunc
 * (if any) when the message is written or has failed, and frees it then.
 * Negative: nothing was sent and the buffer stays the caller's. */
int velk_rml_send_buffer_nb(const velk_process_name_t *peer, duva_data_buffer_t *buffer,
                            velk_rml_tag_t tag, velk_rml_callback_fn_t cbfunc, void *cbdata);
/* A send completion that does nothing more. */
void velk_rml_send_callback(int status, velk_process_name_t *peer, duva_data_buffer_t *buffer,
                            velk_rml_tag_t tag, void *cbdata);
/* Posts a receive; a persistent one stays until cancelled. */
void velk_rml_recv_buffer_nb(const velk_process_name_t *peer, velk_rml_tag_t tag, bool persistent,
                             velk_rml_callback_fn_t cbfunc, void *cbdata);
/* Cancels the receives posted for exactly this peer and tag. */
void velk_rml_recv_cancel(const velk_process_name_t *peer, velk_rml_tag_t tag);

/* True when the daemon was declared lost. */
bool velk_rml_peer_lost(velk_vpid_t vpid);

#endif /* VELK_CORE_RML_H */
