/*
 * Request handlers whose work this library does not do yet: each answers
 * -47 (DUVA_ERR_NOT_SUPPORTED), which the message handler returns to the
 * requester at once.
 */
#include "server/server_ops.h"

extern "C" {

duva_status_t duva_server_abort(duva_peer_t *, duva_buffer_t *, duva_op_cbfunc_t, void *) noexcept
{
    return DUVA_ERR_NOT_SUPPORTED;
}

duva_status_t duva_server_commit(duva_peer_t *, duva_buffer_t *) noexcept
{
    return DUVA_ERR_NOT_SUPPORTED;
}

duva_status_t duva_server_fence(duva_server_caddy_t *, duva_buffer_t *, duva_modex_cbfunc_t,
                                duva_op_cbfunc_t) noexcept
{
    return DUVA_ERR_NOT_SUPPORTED;
}

void modex_cbfunc(duva_status_t, const char *, size_t, void *, duva_release_cbfunc_t relfn,
                  void *relcbd) noexcept
{
    if (nullptr != relfn) {
        relfn(relcbd);
    }
}

duva_status_t duva_server_get(duva_buffer_t *, duva_modex_cbfunc_t, void *) noexcept
{
    return DUVA_ERR_NOT_SUPPORTED;
}

} // extern "C"
