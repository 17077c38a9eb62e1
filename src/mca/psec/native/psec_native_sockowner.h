/*
 * Who owns the other end of a TCP connection, as the kernel sees it.
 *
 * A peer on this host (in this network namespace) has its end of the
 * connection in the kernel's socket tables. The peer's end is the socket
 * whose local end is our remote end and whose remote end is our local end.
 * A peer on another host has no such socket, so its owner cannot be known.
 *
 * The kernel is asked for exactly that socket through its socket
 * diagnostics (a NETLINK_SOCK_DIAG request naming the four addresses and
 * ports), which it answers from its connection hash table: the cost does
 * not grow with the number of open connections. Only where that interface
 * cannot answer (a kernel built without it, a sandbox that forbids netlink,
 * a peer end that is still a half-open request, for which it records no
 * owner) are the kernel's socket tables read instead, /proc/net/tcp and
 * /proc/net/tcp6, whose entries name the local and remote address and port
 * of every socket and the user id that owns it.
 *
 * Addresses are compared in the IPv6 form: an IPv4 address is held as its
 * IPv4-mapped IPv6 address, so a peer reached over an IPv6 socket through
 * an IPv4-mapped address is found in either table.
 */
#ifndef DUVA_MCA_PSEC_NATIVE_PSEC_NATIVE_SOCKOWNER_H
#define DUVA_MCA_PSEC_NATIVE_PSEC_NATIVE_SOCKOWNER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "duva_common.h"
#include "include/duva_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a kernel socket table. Address words are kept as the bytes
 * of the address in network order, as in struct in6_addr. */
typedef struct {
    uint8_t local_addr[16];
    uint16_t local_port;
    uint8_t remote_addr[16];
    uint16_t remote_port;
    uint8_t state; /* the kernel's TCP state number */
    uid_t uid;
} duva_psec_sock_entry_t;

/* TCP states that matter here. */
#define DUVA_PSEC_TCP_ESTABLISHED 0x01
#define DUVA_PSEC_TCP_SYN_RECV 0x03
#define DUVA_PSEC_TCP_FIN_WAIT2 0x05
#define DUVA_PSEC_TCP_TIME_WAIT 0x06
#define DUVA_PSEC_TCP_LISTEN 0x0A

/* Parses one line of /proc/net/tcp (v6 false) or /proc/net/tcp6 (v6 true)
 * of len bytes (no terminator needed). False for the header line and for
 * anything malformed; *entry is then unspecified. */
bool duva_psec_native_parse_sock_line(const char *line, size_t len, bool v6,
                                      duva_psec_sock_entry_t *entry) DUVA_NOEXCEPT;

/* What a reply of the kernel's socket diagnostics holds. */
typedef enum {
    DUVA_PSEC_DIAG_SOCKET,   /* the description of one socket */
    DUVA_PSEC_DIAG_ERROR,    /* the kernel's refusal, with its errno */
    DUVA_PSEC_DIAG_MALFORMED /* neither, or cut short */
} duva_psec_diag_reply_t;

/* Decodes len bytes received on a NETLINK_SOCK_DIAG socket in answer to
 * the request numbered seq for one TCP socket. Messages of other numbers
 * are passed over. For DUVA_PSEC_DIAG_SOCKET, *entry holds the socket's
 * ends (in the IPv6 form, as above), state and owner, and *inode the number
 * of its socket file (0 when no process holds the socket any longer, or
 * not yet); for DUVA_PSEC_DIAG_ERROR, *error holds the positive errno. */
duva_psec_diag_reply_t duva_psec_native_parse_diag_reply(const void *buf, size_t len, uint32_t seq,
                                                         duva_psec_sock_entry_t *entry,
                                                         uint32_t *inode, int *error) DUVA_NOEXCEPT;

/* Finds the owner of the peer end of the connected TCP socket sd. 0 and
 * *uid when the kernel lists it; DUVA_ERR_NOT_FOUND when neither table holds the peer's
 * end (a peer on another host, or one whose end is gone or in TIME_WAIT,
 * where the kernel no longer records an owner); DUVA_ERR_BAD_PARAM when sd is not a
 * connected IPv4 or IPv6 socket; DUVA_ERR_IN_ERRNO when no table can be read. */
DUVA_NODISCARD duva_status_t duva_psec_native_peer_owner(int sd, uid_t *uid) DUVA_NOEXCEPT;

/* The directory that stands for /proc in the lookups above; NULL restores
 * "/proc". Tests point it at a captured tree; while another directory than
 * "/proc" is set, the socket tables there are read and the kernel is not
 * asked through its socket diagnostics. The text is copied. */
void duva_psec_native_set_proc_root(const char *root) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_MCA_PSEC_NATIVE_PSEC_NATIVE_SOCKOWNER_H */
