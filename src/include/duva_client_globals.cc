/*
 * Defines the process-wide client record, its set-up and its tear-down. The constructed flag links
 * the two: init builds the request list and peer array only while it is false, finalize empties
 * them only while it is true. Streams and verbosities sit outside that guard.
 */
#include "include/duva_client_globals.h"

#include <initializer_list>

#include "include/duva_runtime_params.h"

extern "C" {

// clang-format off
duva_client_globals_t duva_client_globals = {
    .singleton = false,
    .pending_requests = {},
    .peers = {},
    .constructed = false,
#define NO_STREAM(area) .area##_output = -1, .area##_verbose = 0,
    DUVA_DEBUG_AREAS(NO_STREAM)
    NO_STREAM(base)
#undef NO_STREAM
};
// clang-format on

duva_status_t duva_client_globals_init(void) noexcept
{
    duva_client_globals_t &g = duva_client_globals;
    if (!g.constructed) {
        DUVA_CONSTRUCT(&g.pending_requests, duva_list_t);
        DUVA_CONSTRUCT(&g.peers, duva_pointer_array_t);
        // On failure both containers are undone and constructed stays false, so finalize skips
        // them and a later init starts afresh.
        if (DUVA_SUCCESS != duva_pointer_array_init(&g.peers, 1, INT32_MAX, 1)) {
            DUVA_DESTRUCT(&g.peers);
            DUVA_DESTRUCT(&g.pending_requests);
            return DUVA_ERR_NOMEM;
        }
        g.constructed = true;
    }
    const duva_runtime_params_t &p = duva_runtime_params;
#define TAKE_STREAM(area)                                                                          \
    g.area##_verbose = p.client_##area##_verbose;                                                  \
    g.area##_output = p.client_##area##_output;
    // Runs on repeated calls too, picking up the current parameters without rebuilding the
    // containers.
    DUVA_DEBUG_AREAS(TAKE_STREAM)
#undef TAKE_STREAM
    g.base_verbose = p.client_base_verbose;
    return DUVA_SUCCESS;
}

void duva_client_globals_finalize(void) noexcept
{
    duva_client_globals_t &g = duva_client_globals;
    if (g.constructed) {
        duva_list_release_and_destruct(&g.pending_requests);
        for (int32_t i = 0; i < g.peers.size; ++i) {
            void *peer = duva_pointer_array_get_item(&g.peers, i);
            if (nullptr != peer) {
                // Emptying the slot before the release keeps the array from holding a pointer to a
                // freed peer.
                duva_pointer_array_set_item(&g.peers, i, nullptr);
                DUVA_RELEASE(peer);
            }
        }
        DUVA_DESTRUCT(&g.peers);
        g.constructed = false;
    }
    if (nullptr != duva_globals.myserver) {
        DUVA_RELEASE(duva_globals.myserver);
        duva_globals.myserver = nullptr;
    }
    g.singleton = false;
#define STREAM_ID(area) &g.area##_output,
    // STREAM_ID ends in a comma, so base_output must come first; a braced list accepts the
    // trailing comma.
    for (int *id : {&g.base_output, DUVA_DEBUG_AREAS(STREAM_ID)}) {
#undef STREAM_ID
        *id = -1;
    }
}

} // extern "C"
