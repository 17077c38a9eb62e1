/*
 * Security credentials: what a client or tool sends when it connects to a
 * server, and the server's check of it.
 *
 * There is no API table: every namespace record names the psec module
 * chosen for its peers (duva_psec_base_assign_module), and the transport
 * calls that module's operations directly. Two components exist: "native",
 * which proves the peer's effective user and group, and "none", which
 * proves nothing and is opened only when the selection parameter names it.
 *
 * Native credentials. On a TCP connection (protocol 2) the credential is 8
 * bytes: the sender's effective user id and group id as unsigned 32-bit
 * integers in the sender's byte order. The claim alone proves nothing, so
 * the server also asks the kernel who owns the peer's end of the socket
 * (psec_native_sockowner.h) and refuses a claim the kernel contradicts. On
 * a local socket (protocol 1) the credential is empty and the kernel's
 * peer credentials are read from the socket itself.
 *
 * Modules keep no state; create_cred and validate_cred run on the progress
 * thread as part of the connection handshake.
 */
#ifndef DUVA_MCA_PSEC_PSEC_H
#define DUVA_MCA_PSEC_PSEC_H

#include <stddef.h>

#include "duva_attributes.h"
#include "duva_common.h"
#include "duva_types.h"
#include "include/duva_globals.h"
#include "mca/mca.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connection protocols a peer record carries. */
#define DUVA_PROTOCOL_UNDEF 0
#define DUVA_PROTOCOL_V1 1 /* local socket: the kernel gives the peer's ids */
#define DUVA_PROTOCOL_V2 2 /* TCP: the credential carries the ids */

/* The attributes read here are in duva_attributes.h. */

/* Size of the native credential on a TCP connection. */
#define DUVA_PSEC_NATIVE_CRED_SIZE 8

typedef duva_status_t (*duva_psec_base_module_init_fn_t)(void);
typedef void (*duva_psec_base_module_fini_fn_t)(void);

/* Fills *cred for the connection to peer. cred is cleared first; on success
 * its bytes are a new allocation the caller frees. When info is given it
 * receives a new info array describing the credential (the caller destructs
 * the values and frees it) and *ninfo its length. */
typedef duva_status_t (*duva_psec_base_module_create_cred_fn_t)(duva_peer_t *peer,
                                                                const duva_info_t directives[],
                                                                size_t ndirs, duva_info_t **info,
                                                                size_t *ninfo,
                                                                duva_byte_object_t *cred);

/* Client side of a handshake a server asked for with DUVA_ERR_READY_FOR_HANDSHAKE. */
typedef duva_status_t (*duva_psec_base_module_client_hndshk_fn_t)(duva_peer_t *peer, int sd);

/* Checks a received credential (which may be NULL) against peer: 0 accepts,
 * DUVA_ERR_INVALID_CRED refuses, DUVA_ERR_NOT_SUPPORTED for a request the module does not serve.
 * The credential stays the caller's. When info is given it receives a new info array describing the
 * validated credential, as for create_cred. */
typedef duva_status_t (*duva_psec_base_module_validate_cred_fn_t)(duva_peer_t *peer,
                                                                  const duva_info_t directives[],
                                                                  size_t ndirs, duva_info_t **info,
                                                                  size_t *ninfo,
                                                                  const duva_byte_object_t *cred);

/* Server side of a handshake, for a module without validate_cred. */
typedef duva_status_t (*duva_psec_base_module_server_hndshk_fn_t)(int sd, duva_peer_t *peer);

typedef struct duva_psec_module_t {
    const char *name;
    duva_psec_base_module_init_fn_t init;
    duva_psec_base_module_fini_fn_t finalize;
    duva_psec_base_module_create_cred_fn_t create_cred;
    duva_psec_base_module_client_hndshk_fn_t client_handshake;
    duva_psec_base_module_validate_cred_fn_t validate_cred;
    duva_psec_base_module_server_hndshk_fn_t server_handshake;
} duva_psec_module_t;

/* Component record: the standard header, a finalize hook that close calls
 * for every active module when it is set, and assign_module, which returns
 * the component's module. */
typedef duva_psec_module_t *(*duva_psec_base_component_assign_module_fn_t)(void);
typedef void (*duva_psec_base_component_finalize_fn_t)(void);

typedef struct duva_psec_base_component_t {
    duva_mca_base_component_t base;
    duva_psec_base_component_finalize_fn_t finalize;
    duva_psec_base_component_assign_module_fn_t assign_module;
} duva_psec_base_component_t;

#ifdef __cplusplus
}

namespace duva::psec
{

/* The handshakes of a module that validates credentials itself: nothing to
 * exchange. */
inline duva_status_t no_client_handshake(duva_peer_t *, int) noexcept
{
    return DUVA_SUCCESS;
}
inline duva_status_t no_server_handshake(int, duva_peer_t *) noexcept
{
    return DUVA_SUCCESS;
}

/* The table of such a module. */
constexpr duva_psec_module_t validating_module(const char *name,
                                               duva_psec_base_module_init_fn_t init,
                                               duva_psec_base_module_fini_fn_t finalize,
                                               duva_psec_base_module_create_cred_fn_t create_cred,
                                               duva_psec_base_module_validate_cred_fn_t validate)
{
    return {name, init, finalize, create_cred, no_client_handshake, validate, no_server_handshake};
}

} // namespace duva::psec
#endif

#endif /* DUVA_MCA_PSEC_PSEC_H */
