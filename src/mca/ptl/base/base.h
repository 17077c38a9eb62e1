/*
 * The transport base: the framework record, the process-wide transport
 * record duva_ptl_base, and the send and receive engine.
 *
 * Engine. Outgoing messages are queued per peer and written when the socket
 * is writable (header and payload in one gathered write, resumed where a
 * short write stopped); incoming messages are read in two steps, header then
 * payload, across as many readable events as the bytes take, and each
 * complete message is handed to the receive posted for its tag. A request
 * that expects a reply takes a fresh tag, and the reply receive for that tag
 * and that peer is posted before the request is queued.
 *
 * Threading: register, open, select and close run on the thread that starts
 * or ends the library, before the progress thread runs or after it stopped.
 * Everything else here runs on the progress thread; other threads fill a
 * duva_ptl_sr_t, duva_ptl_queue_t or duva_ptl_posted_recv_t and shift it
 * there (DUVA_PTL_SEND_RECV, DUVA_PTL_SEND_ONEWAY, DUVA_PTL_POST_RECV,
 * DUVA_PTL_CANCEL_RECV).
 */
#ifndef DUVA_MCA_PTL_BASE_BASE_H
#define DUVA_MCA_PTL_BASE_BASE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "include/duva_status.h"
#include "duva_common.h"
#include "class/duva_list.h"
#include "include/duva_globals.h"
#include "mca/base/mca_base_framework.h"
#include "mca/ptl/ptl.h"
#include "mca/ptl/ptl_types.h"
#include "runtime/progress_threads.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_mca_base_framework_t duva_ptl_base_framework;

/* The transport's process-wide record. */
typedef struct duva_ptl_base_t {
    bool initialized;            /* set by open, cleared by close */
    bool selected;               /* set by the first select */
    duva_list_t posted_recvs;    /* duva_ptl_posted_recv_t */
    duva_list_t unexpected_msgs; /* duva_ptl_recv_t on fixed tags, arrival order */
    int stop_thread[2];          /* the listener's stop pipe */
    bool listen_thread_active;
    duva_listener_t listener;            /* constructed by open */
    struct sockaddr_storage *connection; /* owned; zeroed by open */
    duva_ptl_tag_t current_tag;          /* last dynamic tag handed out; 100 */
    size_t max_msg_size;                 /* largest accepted payload, bytes */
    char *session_tmpdir;                /* owned */
    char *system_tmpdir;                 /* owned */
    char *report_uri;                    /* parameter storage */
    char *uri;                           /* owned */
    char *urifile;                       /* owned */
    char *system_filename;               /* owned */
    char *session_filename;              /* owned */
    char *nspace_filename;               /* owned */
    char *pid_filename;                  /* owned */
    char *rendezvous_filename;           /* owned */
    bool created_rendezvous_file;
    bool created_session_tmpdir;
    bool created_system_tmpdir;
    bool created_system_filename;
    bool created_session_filename;
    bool created_nspace_filename;
    bool created_pid_filename;
    bool created_urifile;
    bool remote_connections;
    bool system_tool;
    bool session_tool;
    bool tool_support;
    char *if_include; /* parameter storage */
    char *if_exclude; /* parameter storage */
    int ipv4_port;
    bool disable_ipv4_family;
    int ipv6_port;
    bool disable_ipv6_family;
    int max_retries;
    int wait_to_connect;
    int handshake_wait_time;
    int handshake_max_retries;
    /* Seconds an accepted connection has to deliver its whole connect
     * message before it is closed (parameter accept_wait_time). */
    int accept_wait_time;
    /* Most messages on fixed tags kept for one peer while no receive is
     * posted for them; a peer that sends more loses its connection. */
    int max_unexpected_msgs;
    /* Most bytes queued for writing to one peer before its messages are no
     * longer read; reading resumes once half of them are written. */
    size_t max_queued_bytes;
} duva_ptl_base_t;

extern duva_ptl_base_t duva_ptl_base;

/* The framework's debug stream (-1 until open). */
extern int duva_ptl_base_output;

/* Registers the parameters; 0, or DUVA_ERR_NOT_AVAILABLE when both interface lists are set
 * (help topic "include-exclude"). */
DUVA_NODISCARD duva_status_t duva_ptl_base_register(duva_mca_base_register_flag_t flags)
    DUVA_NOEXCEPT;

/* Prepares duva_ptl_base and opens the components. */
DUVA_NODISCARD duva_status_t duva_ptl_base_open(duva_mca_base_open_flag_t flags) DUVA_NOEXCEPT;

/* Tears everything down; the status of closing the components. */
DUVA_NODISCARD duva_status_t duva_ptl_base_close(void) DUVA_NOEXCEPT;

/* Chooses the module into duva_ptl; 0, or DUVA_ERR_SILENT after the help topic
 * "no-plugins" when none qualifies. */
DUVA_NODISCARD duva_status_t duva_ptl_base_select(void) DUVA_NOEXCEPT;

/* Takes the next dynamic tag into current_tag and returns it: 101 first,
 * 100 after 0xFFFFFFFE. */
duva_ptl_tag_t duva_ptl_base_next_tag(void) DUVA_NOEXCEPT;

/* ---- handlers run on the progress thread (event-library signature) ---- */

/* cbdata: a duva_ptl_sr_t, whose reference the handler takes over. */
void duva_ptl_base_send_recv(int sd, short flags, void *cbdata) DUVA_NOEXCEPT;
/* cbdata: a duva_ptl_queue_t, whose reference the handler takes over. */
void duva_ptl_base_send(int sd, short flags, void *cbdata) DUVA_NOEXCEPT;
/* The peer's write event; cbdata is the peer. */
void duva_ptl_base_send_handler(int sd, short flags, void *cbdata) DUVA_NOEXCEPT;
/* The peer's read event; cbdata is the peer. */
void duva_ptl_base_recv_handler(int sd, short flags, void *cbdata) DUVA_NOEXCEPT;
/* Delivery of one complete duva_ptl_recv_t, whose reference it takes. */
void duva_ptl_base_process_msg(int sd, short flags, void *cbdata) DUVA_NOEXCEPT;
/* Posts a duva_ptl_posted_recv_t (the list takes the reference) and hands
 * it the kept messages of its tag, in arrival order. */
void duva_ptl_base_post_recv(int sd, short flags, void *cbdata) DUVA_NOEXCEPT;
/* The same, ahead of every receive already posted, so that it takes its
 * tag's messages before a receive of every tag does. */
void duva_ptl_base_post_recv_first(int sd, short flags, void *cbdata) DUVA_NOEXCEPT;
/* Removes and releases the first posted receive of exactly the request's
 * tag, then releases the request (a duva_ptl_posted_recv_t). */
void duva_ptl_base_cancel_recv(int sd, short flags, void *cbdata) DUVA_NOEXCEPT;

/* Reads until *remain is 0: 0, DUVA_ERR_RESOURCE_BUSY (would block) or DUVA_ERR_UNREACH (closed or
 * failed). *ptr and *remain always reflect what was read. */
DUVA_NODISCARD duva_status_t duva_ptl_base_msg_recv(int sd, char **ptr,
                                                    size_t *remain) DUVA_NOEXCEPT;

/* Prepares a send record of buf on tag from this process: the header in
 * network order, sdptr at the header, sdbytes 16. The record takes over the
 * caller's reference to buf. The one place a header is put in wire order;
 * duva_ptl_base_hdr_to_host is its reverse. */
void duva_ptl_base_prepare_send(duva_ptl_send_t *snd, duva_buffer_t *buf,
                                duva_ptl_tag_t tag) DUVA_NOEXCEPT;

/* Turns a header read off the wire into host order. */
void duva_ptl_base_hdr_to_host(duva_ptl_hdr_t *hdr) DUVA_NOEXCEPT;

/* Puts a prepared send record (header in network order, sdptr at the
 * header, sdbytes 16) on the peer's queue, taking over the caller's
 * reference, and arms the write event when the socket is open. */
void duva_ptl_base_queue_send(duva_peer_t *peer, duva_ptl_send_t *snd) DUVA_NOEXCEPT;

/* Posts the permanent receive on tag 0 at the head of posted_recvs; 0 or
 * DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_ptl_base_post_notification_recv(duva_ptl_cbfunc_t cbfunc)
    DUVA_NOEXCEPT;

/* Starts reading and writing a connected peer on the progress thread: makes
 * its socket non-blocking and binds its persistent read event and its write
 * event to the progress thread's base; arms the read event. Progress thread
 * only. */
DUVA_NODISCARD duva_status_t duva_ptl_base_start_peer(duva_peer_t *peer) DUVA_NOEXCEPT;

/* True when the peer's version is below major.minor.release (255 in an
 * argument means any). */
bool duva_ptl_base_peer_is_earlier(const duva_peer_t *peer, uint8_t major, uint8_t minor,
                                   uint8_t release) DUVA_NOEXCEPT;

/* Quiets and closes the peer's socket, drops what was left to write on it
 * and does what this process's role requires when a connection is lost.
 * Progress thread only. */
void duva_ptl_base_lost_connection(duva_peer_t *peer) DUVA_NOEXCEPT;

/* Answers every reply this process still waits for, from any peer, with an
 * empty reply, as a lost connection does: each request's callback runs once
 * with the status its call reports for a lost connection (DUVA_ERR_UNREACH
 * for most) and releases the request's record. Each receive is removed
 * before it is called; receives of fixed tags stay. A finalizing process
 * runs it before its progress thread pauses, as no reply will reach it
 * afterwards. Progress thread only. */
void duva_ptl_base_abandon_replies(void) DUVA_NOEXCEPT;

/* ---- connections: the listener, the handshake on both sides ---- */

/* The variables a child of a server finds the contact text in. */
#define DUVA_PTL_URI_VARNAMES                                                                      \
    "DUVA_SERVER_URI41:DUVA_SERVER_URI4:DUVA_SERVER_URI3:DUVA_SERVER_URI2:DUVA_SERVER_URI21"
/* The version text of rendezvous and report files. */
#define DUVA_PTL_FILE_VERSION "5.1.0a1"
/* The version text every connect message carries. */
#define DUVA_PTL_CONNECT_VERSION "5.0.0a1"
/* Largest connect-message body a server reads. */
#define DUVA_PTL_MAX_CONNECT_BODY 131072u
/* Default of accept_wait_time, the handshake time of an accepted socket,
 * and its largest value. */
#define DUVA_PTL_DEFAULT_ACCEPT_WAIT 5
#define DUVA_PTL_MAX_ACCEPT_WAIT 3600

/* Sets up the listener once (the selected module's setup_listener with
 * info), then starts the listener thread with a new stop pipe. 0, the set-up's
 * status, DUVA_ERR_OUT_OF_RESOURCE (pipe) or DUVA_ERROR (thread). Caller's thread, before or while
 * the progress thread runs. */
DUVA_NODISCARD duva_status_t duva_ptl_base_start_listening(duva_info_t *info,
                                                           size_t ninfo) DUVA_NOEXCEPT;
/* Stops the listener thread (within one 2-second wait at most), joins it
 * and closes the listening socket. */
void duva_ptl_base_stop_listening(void) DUVA_NOEXCEPT;
/* Test seam: the passes the listener threads of this process have made
 * through their loop, each a wait that ended (a connection to accept, a
 * time-out, room made) and what followed it: one accept() at most. */
uint64_t duva_ptl_base_listener_passes(void) DUVA_NOEXCEPT;
/* Chooses the interface, opens the listening socket, builds and reports the
 * contact text and writes the rendezvous files the flags of duva_ptl_base
 * ask for. 0 or a failure; on failure the socket is closed. */
DUVA_NODISCARD duva_status_t duva_ptl_base_setup_listener(void) DUVA_NOEXCEPT;
/* Writes the five-line rendezvous file. The file is created with mode 0640
 * and never through a symbolic link; an existing file that is not a regular
 * file is refused. Its directory is created (0755) when missing and then
 * *created_dir is set. A file that held the contact of another server that
 * still runs is written over, said so (help topic "rendezvous-taken"), and
 * what it held is kept for duva_ptl_base_remove_rendezvous_file. 0 or
 * DUVA_ERR_FILE_OPEN_FAILURE. */
DUVA_NODISCARD duva_status_t duva_ptl_base_write_rendezvous_file(const char *filename,
                                                                 const char *uri,
                                                                 bool *created_dir) DUVA_NOEXCEPT;
/* Removes a file this process wrote (a rendezvous or report file) if it
 * still holds uri, this process's contact, as its first line; if the file
 * held another server's contact before and that server still runs, its
 * contact is written back instead. A file that holds anything else now is
 * left in place and said so (help topic "rendezvous-left"). */
void duva_ptl_base_remove_rendezvous_file(const char *filename, const char *uri) DUVA_NOEXCEPT;
/* Removes a temporary directory this process created and everything in it,
 * except the rendezvous files of other servers that still run (a contact
 * other than uri, naming a live process), which stay with the directory
 * and are said so. */
void duva_ptl_base_destroy_tmpdir(const char *dir, const char *uri) DUVA_NOEXCEPT;
/* Applies the listening attributes the server module and the tool module
 * accept; the tool module passes all_keys false (interface and port keys
 * only). 0, or DUVA_ERR_SILENT when both interface lists end up set. */
DUVA_NODISCARD duva_status_t duva_ptl_base_apply_listener_info(const duva_info_t *info,
                                                               size_t ninfo,
                                                               bool all_keys) DUVA_NOEXCEPT;

/* The connection flag for this process's type; adds the identity block's
 * size to *sz. */
uint8_t duva_ptl_base_set_flag(size_t *sz) DUVA_NOEXCEPT;
/* Builds the connect message for peer->proc_type.flag into *msg (a new heap
 * block the caller frees), *sz in: the identity-block size plus 1, out: the
 * whole message length. info (may be NULL) is packed as an information
 * block. 0, DUVA_ERR_NOT_SUPPORTED (flag), DUVA_ERR_OUT_OF_RESOURCE (memory) or the credential's
 * failure. */
DUVA_NODISCARD duva_status_t duva_ptl_base_construct_message(duva_peer_t *peer, char **msg,
                                                             size_t *sz, duva_info_t *info,
                                                             size_t ninfo) DUVA_NOEXCEPT;
/* Parses "tcp4://a.b.c.d:port" or "tcp6://[addr]:port". 0, DUVA_ERR_BAD_PARAM or DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_ptl_base_setup_connection(const char *uri,
                                                            struct sockaddr_storage *connection,
                                                            size_t *len) DUVA_NOEXCEPT;
/* Connects a new stream socket (at most 11 attempts). 0 or DUVA_ERR_UNREACH. */
DUVA_NODISCARD duva_status_t duva_ptl_base_connect(struct sockaddr_storage *addr, socklen_t len,
                                                   int *fd) DUVA_NOEXCEPT;
/* The connecting side of the handshake on peer (the server's record): on
 * success peer->sd is open and blocking and the server's identity (tools)
 * or duva_globals.pindex (clients) recorded. DUVA_ERR_TEMP_UNAVAILABLE when no reply came within
 * handshake_wait_time on any of handshake_max_retries attempts; DUVA_ERR_READY_FOR_HANDSHAKE when
 * the server asks for a security handshake, which no module performs. */
DUVA_NODISCARD duva_status_t duva_ptl_base_make_connection(duva_peer_t *peer, const char *uri,
                                                           duva_info_t *info,
                                                           size_t ninfo) DUVA_NOEXCEPT;
/* The same, for a server found through a rendezvous file: when server_uid
 * is not NULL, the kernel's owner of the server's end of the socket must be
 * that user before anything is sent (DUVA_ERR_UNREACH otherwise). */
DUVA_NODISCARD duva_status_t
duva_ptl_base_make_checked_connection(duva_peer_t *peer, const char *uri, duva_info_t *info,
                                      size_t ninfo, const uid_t *server_uid) DUVA_NOEXCEPT;
/* Whether a server answered the latest connection this process made with
 * the two calls above: something took the connection and then replied or
 * ended it. Nothing taking the connection at the address, or no reply
 * within the handshake wait, is no answer. Cleared at the start of each
 * such connection and by duva_ptl_base_clear_server_answered, which a
 * connect that may fail before it reaches the socket calls first. The
 * client's start-up report reads it: only a server that answered can have
 * refused the process. */
bool duva_ptl_base_server_answered(void) DUVA_NOEXCEPT;
void duva_ptl_base_clear_server_answered(void) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_ptl_base_client_handshake(duva_peer_t *peer,
                                                            duva_status_t rc) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_ptl_base_tool_handshake(duva_peer_t *peer,
                                                          duva_status_t rc) DUVA_NOEXCEPT;
/* Records the server in peer, stores the contact text, sets the connected
 * flag and hands the socket to the progress thread's event base. */
void duva_ptl_base_complete_connection(duva_peer_t *peer, const char *nspace, duva_rank_t rank,
                                       const char *uri) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_ptl_base_set_timeout(duva_peer_t *peer, struct timeval *save,
                                                       socklen_t *sz, bool *sockopt) DUVA_NOEXCEPT;
void duva_ptl_base_setup_socket(duva_peer_t *peer) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_ptl_base_set_nonblocking(int sd) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_ptl_base_set_blocking(int sd) DUVA_NOEXCEPT;
/* Write or read exactly size bytes on a blocking socket. send: 0 or DUVA_ERR_UNREACH;
 * recv: 0, DUVA_ERR_UNREACH (closed or failed) or DUVA_ERR_TEMP_UNAVAILABLE (receive time-out). */
DUVA_NODISCARD duva_status_t duva_ptl_base_send_blocking(int sd, const char *ptr,
                                                         size_t size) DUVA_NOEXCEPT;
DUVA_NODISCARD duva_status_t duva_ptl_base_recv_blocking(int sd, char *data,
                                                         size_t size) DUVA_NOEXCEPT;
/* The command this process was started as; a new text, or NULL. */
char *duva_ptl_base_get_cmd_line(void) DUVA_NOEXCEPT;

/* The temporary directories of a server or launcher: the transport's open
 * takes copies of them there (NULL: none) instead of reading
 * DUVA_SERVER_TMPDIR and DUVA_SYSTEM_TMPDIR. The texts are borrowed until
 * the open; the server sets them at its start-up and clears them at its
 * end. */
void duva_ptl_base_set_server_tmpdirs(const char *session, const char *system) DUVA_NOEXCEPT;

/* The listener's callback for one accepted socket (cbdata: the
 * duva_pending_connection_t, whose reference it takes). Progress thread. */
void duva_ptl_base_connection_handler(int sd, short flags, void *cbdata) DUVA_NOEXCEPT;
/* Reading a connect message as it arrives: where the next bytes go (*dst,
 * at most *want of them: the rest of the 16-byte header, then of the body
 * it announces). */
void duva_ptl_base_connect_space(duva_pending_connection_t *pnd, char **dst,
                                 size_t *want) DUVA_NOEXCEPT;
/* Takes n bytes written where duva_ptl_base_connect_space said: 0 once the
 * whole message is in (the body in pnd->msg, pnd->msglen bytes),
 * DUVA_ERR_RESOURCE_BUSY while more is to come, DUVA_ERR_BAD_PARAM for a
 * header announcing more than DUVA_PTL_MAX_CONNECT_BODY, DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_ptl_base_connect_take(duva_pending_connection_t *pnd,
                                                        size_t n) DUVA_NOEXCEPT;
/* Parses a connect-message body of len bytes into pnd: flag, process type
 * and version, identity, module names, buffer type and a copy of the
 * credential. *blob and *nblob receive the bytes after the data-store name
 * (the information block and the closing zero byte; they point into body).
 * Reads only inside the bytes given. 0, DUVA_ERR_BAD_PARAM (malformed), DUVA_ERR_NOT_SUPPORTED
 * (flag above 9) or DUVA_ERR_NOMEM. */
DUVA_NODISCARD duva_status_t duva_ptl_base_parse_connect(const char *body, size_t len,
                                                         duva_pending_connection_t *pnd,
                                                         const char **blob,
                                                         size_t *nblob) DUVA_NOEXCEPT;

#ifdef __cplusplus
}

namespace duva::ptl
{

/* Makes a new Record of class cls, has fill set its fields and activates
 * its event once, so that handler takes it over on the progress thread.
 * 0, or DUVA_ERR_NOMEM with fill not run. */
template <typename Record, typename Fill>
duva_status_t shift_new(duva_class_t *cls, void (*handler)(int, short, void *), Fill fill) noexcept
{
    auto *record = reinterpret_cast<Record *>(duva_obj_new_(cls));
    if (nullptr == record) {
        return DUVA_ERR_NOMEM;
    }
    fill(record);
    DUVA_THREADSHIFT(record, handler);
    return DUVA_SUCCESS;
}

} // namespace duva::ptl

/* Shifting onto the progress thread. Each macro sets rc to the status of
 * duva::ptl::shift_new; on success the new record holds a reference to the
 * peer and has taken over the caller's reference to the buffer, which the
 * caller no longer touches. */
#define DUVA_PTL_SEND_RECV(rc, p, b, cb, d)                                                        \
    (rc) = duva::ptl::shift_new<duva_ptl_sr_t>(&duva_ptl_sr_t_class, duva_ptl_base_send_recv,      \
                                               [&](duva_ptl_sr_t *sr_) {                           \
                                                   DUVA_RETAIN(p);                                 \
                                                   sr_->peer = (p);                                \
                                                   sr_->bfr = (b);                                 \
                                                   sr_->cbfunc = (cb);                             \
                                                   sr_->cbdata = (d);                              \
                                               })
#define DUVA_PTL_SEND_ONEWAY(rc, p, b, t)                                                          \
    (rc) = duva::ptl::shift_new<duva_ptl_queue_t>(&duva_ptl_queue_t_class, duva_ptl_base_send,     \
                                                  [&](duva_ptl_queue_t *q_) {                      \
                                                      DUVA_RETAIN(p);                              \
                                                      q_->peer = (p);                              \
                                                      q_->buf = (b);                               \
                                                      q_->tag = (t);                               \
                                                  })
/* A posted receive for tag t (the first of its tag's list with _FIRST), and
 * the cancellation of the one for tag t. */
#define DUVA_PTL_POST_RECV_AT_(rc, t, cb, d, handler)                                              \
    (rc) = duva::ptl::shift_new<duva_ptl_posted_recv_t>(&duva_ptl_posted_recv_t_class, handler,    \
                                                        [&](duva_ptl_posted_recv_t *r_) {          \
                                                            r_->tag = (t);                         \
                                                            r_->cbfunc = (cb);                     \
                                                            r_->cbdata = (d);                      \
                                                        })
#define DUVA_PTL_POST_RECV(rc, t, cb, d)                                                           \
    DUVA_PTL_POST_RECV_AT_(rc, t, cb, d, duva_ptl_base_post_recv)
#define DUVA_PTL_POST_RECV_FIRST(rc, t, cb, d)                                                     \
    DUVA_PTL_POST_RECV_AT_(rc, t, cb, d, duva_ptl_base_post_recv_first)
#define DUVA_PTL_CANCEL_RECV(rc, t)                                                                \
    (rc) = duva::ptl::shift_new<duva_ptl_posted_recv_t>(                                           \
        &duva_ptl_posted_recv_t_class, duva_ptl_base_cancel_recv,                                  \
        [&](duva_ptl_posted_recv_t *r_) { r_->tag = (t); })

/* The query every component runs: its module and priority when the own
 * process type ANDed with Mask equals Want; otherwise DUVA_ERR_TAKE_NEXT_OPTION with no module
 * and FailPriority. */
template <uint32_t Mask, uint32_t Want, int Priority, int FailPriority>
int duva_ptl_base_query_by_type(duva_ptl_module_t *module, duva_mca_base_module_t **out, int *pri)
{
    const uint32_t type =
        (nullptr == duva_globals.mypeer) ? 0 : duva_globals.mypeer->proc_type.type;
    if (Want == (type & Mask)) {
        *out = reinterpret_cast<duva_mca_base_module_t *>(module);
        *pri = Priority;
        return DUVA_SUCCESS;
    }
    *out = nullptr;
    *pri = FailPriority;
    return DUVA_ERR_TAKE_NEXT_OPTION;
}

namespace duva::ptl
{

/* The setup_listener of a listening module: applies the listening
 * attributes (a server's when Server) and then sets the listener up. */
template <bool Server> duva_status_t listen(duva_info_t info[], size_t ninfo) noexcept
{
    duva_status_t rc = duva_ptl_base_apply_listener_info(info, ninfo, Server);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return duva_ptl_base_setup_listener();
}

/* The module table named name with its connect, listener and fork set-up
 * slots; the others stay empty. */
constexpr duva_ptl_module_t module(const char *name, duva_ptl_connect_to_peer_fn_t connect,
                                   duva_ptl_setup_listener_fn_t setup_listener,
                                   duva_ptl_setup_fork_fn_t setup_fork)
{
    duva_ptl_module_t m{};
    m.name = name;
    m.connect_to_peer = connect;
    m.setup_listener = setup_listener;
    m.setup_fork = setup_fork;
    return m;
}

} // namespace duva::ptl

/* The record mca_ptl_<NAME>_component, whose query offers MODULE at PRIORITY
 * to a process whose type ANDed with MASK equals WANT (see
 * duva_ptl_base_query_by_type). */
#define DUVA_PTL_COMPONENT(NAME, MODULE, MASK, WANT, PRIORITY, FAIL_PRIORITY)                      \
    namespace                                                                                      \
    {                                                                                              \
    int NAME##_query(duva_mca_base_module_t **module, int *priority)                               \
    {                                                                                              \
        return duva_ptl_base_query_by_type<MASK, WANT, PRIORITY, FAIL_PRIORITY>(&MODULE, module,   \
                                                                                priority);         \
    }                                                                                              \
    }                                                                                              \
    extern "C" const duva_ptl_base_component_t mca_ptl_##NAME##_component = {                      \
        DUVA_MCA_BASE_COMPONENT_INIT_NAMED("ptl", 2, 0, 0, #NAME, nullptr, nullptr, NAME##_query,  \
                                           nullptr, DUVA_MCA_BASE_METADATA_PARAM_NONE),            \
        PRIORITY}
#endif

#endif /* DUVA_MCA_PTL_BASE_BASE_H */
