#include "include/duva_client_globals.h"

#include <initializer_list>

#include "runtime/duva_rte.h"

extern "C" {

duva_client_globals_t duva_client_globals = {
    .singleton = false,
    .pending_requests = {},
    .peers = {},
    .constructed = false,
    .get_output = -1,
    .get_verbose = 0,
    .connect_output = -1,
    .connect_verbose = 0,
    .fence_output = -1,
    .fence_verbose = 0,
    .pub_output = -1,
    .pub_verbose = 0,
    .spawn_output = -1,
    .spawn_verbose = 0,
    .event_output = -1,
    .event_verbose = 0,
    .iof_output = -1,
    .iof_verbose = 0,
    .base_output = -1,
    .base_verbose = 0,
};

duva_status_t duva_client_globals_init(void) noexcept
{
    duva_client_globals_t &g = duva_client_globals;
    if (!g.constructed) {
        DUVA_CONSTRUCT(&g.pending_requests, duva_list_t);
        DUVA_CONSTRUCT(&g.peers, duva_pointer_array_t);
        if (DUVA_SUCCESS != duva_pointer_array_init(&g.peers, 1, INT32_MAX, 1)) {
            DUVA_DESTRUCT(&g.peers);
            DUVA_DESTRUCT(&g.pending_requests);
            return DUVA_ERR_NOMEM;
        }
        g.constructed = true;
    }
    const duva_runtime_params_t &p = duva_runtime_params;
    g.get_verbose = p.client_get_verbose;
    g.get_output = p.client_get_output;
    g.connect_verbose = p.client_connect_verbose;
    g.connect_output = p.client_connect_output;
    g.fence_verbose = p.client_fence_verbose;
    g.fence_output = p.client_fence_output;
    g.pub_verbose = p.client_pub_verbose;
    g.pub_output = p.client_pub_output;
    g.spawn_verbose = p.client_spawn_verbose;
    g.spawn_output = p.client_spawn_output;
    g.event_verbose = p.client_event_verbose;
    g.event_output = p.client_event_output;
    g.iof_verbose = p.client_iof_verbose;
    g.iof_output = p.client_iof_output;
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
    for (int *id : {&g.get_output, &g.connect_output, &g.fence_output, &g.pub_output,
                    &g.spawn_output, &g.event_output, &g.iof_output, &g.base_output}) {
        *id = -1;
    }
}

} // extern "C"
