/*
 * The "client" transport module, offered to a client that is not a tool (type AND 0x5 equals 0x1).
 */
#ifndef DUVA_MCA_PTL_CLIENT_PTL_CLIENT_H
#define DUVA_MCA_PTL_CLIENT_PTL_CLIENT_H

#include "include/duva_status.h"
#include "mca/ptl/ptl.h"

#ifdef __cplusplus
extern "C" {
#endif

extern duva_ptl_module_t duva_ptl_client_module;

/* The connect_to_peer slot: the server of the "duva.srvr.uri" attribute
 * ("VARNAMES;contact"), else of the first server-address variable set,
 * else the node's system server from its rendezvous file. 0; DUVA_ERR_UNREACH when no
 * server is found or reached (this process then runs as a singleton); DUVA_ERR_BAD_PARAM
 * for a malformed attribute; a parse or handshake failure of a server
 * named by attribute or variable. Caller's thread only, never the
 * progress thread. */
DUVA_NODISCARD duva_status_t duva_ptl_client_connect_to_peer(duva_peer_t *peer, duva_info_t info[],
                                                             size_t ninfo) DUVA_NOEXCEPT;
DUVA_MCA_COMPONENT_EXPORT extern const duva_ptl_base_component_t mca_ptl_client_component;

#ifdef __cplusplus
}
#endif

#endif
