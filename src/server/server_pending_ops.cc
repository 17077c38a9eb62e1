/*
 * Request handlers whose work this library does not do yet: each answers
 * DUVA_ERR_NOT_SUPPORTED, which the message handler returns to the
 * requester at once.
 */
#include "server/server_ops.h"

// A handler that serves nothing yet: DUVA_ERR_NOT_SUPPORTED whatever it is given.
#define DUVA_PENDING_HANDLER(name, ...)                                                            \
    duva_status_t name(__VA_ARGS__) noexcept                                                       \
    {                                                                                              \
        return DUVA_ERR_NOT_SUPPORTED;                                                             \
    }

extern "C" {

DUVA_PENDING_HANDLER(duva_server_spawn, duva_peer_t *, duva_buffer_t *, duva_spawn_cbfunc_t, void *)
DUVA_PENDING_HANDLER(duva_server_job_ctrl, duva_peer_t *, duva_buffer_t *, duva_info_cbfunc_t,
                     void *)
DUVA_PENDING_HANDLER(duva_server_monitor, duva_peer_t *, duva_buffer_t *, duva_info_cbfunc_t,
                     void *)
DUVA_PENDING_HANDLER(duva_server_fabric_register, duva_server_caddy_t *, duva_buffer_t *,
                     duva_info_cbfunc_t)
DUVA_PENDING_HANDLER(duva_server_fabric_update, duva_server_caddy_t *, duva_buffer_t *,
                     duva_info_cbfunc_t)
DUVA_PENDING_HANDLER(duva_server_device_dists, duva_server_caddy_t *, duva_buffer_t *,
                     duva_dist_fn_t)

} // extern "C"
