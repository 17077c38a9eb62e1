// The client-call record: stream ids start empty, take the runtime's client
// streams and verbosities, and finalisation releases what it holds.
#include <gtest/gtest.h>

#include "include/duva_client_globals.h"
#include "runtime/duva_rte.h"

namespace
{

TEST(ClientGlobalsTest, StreamsFollowTheRuntimeAndFinaliseReleases)
{
    duva_client_globals_t &g = duva_client_globals;
    // These must be read before duva_client_globals_init, which overwrites them with the runtime's
    // values.
    for (int id : {g.get_output, g.connect_output, g.fence_output, g.pub_output, g.spawn_output,
                   g.event_output, g.iof_output, g.base_output}) {
        EXPECT_EQ(-1, id);
    }
    duva_runtime_params.client_event_verbose = 3;
    duva_runtime_params.client_event_output = 7;
    duva_runtime_params.client_get_verbose = 1;
    duva_runtime_params.client_get_output = 9;
    // The fence stream stays at -1 in the runtime while get has 9, so the checks below cover both
    // a stream that is set and one that is not.
    duva_runtime_params.client_fence_output = -1;
    ASSERT_EQ(DUVA_SUCCESS, duva_client_globals_init());
    EXPECT_EQ(3, g.event_verbose);
    EXPECT_EQ(7, g.event_output);
    EXPECT_EQ(9, g.get_output);
    EXPECT_EQ(-1, g.fence_output);
    EXPECT_TRUE(g.constructed);
    EXPECT_TRUE(duva_list_is_empty(&g.pending_requests));

    // The server hangs on duva_globals, the second peer on the peers array and the callback object
    // on the pending list. The test releases none of them itself: their references go to the
    // records that finalisation clears.
    duva_peer_t *server = DUVA_NEW(duva_peer_t);
    duva_peer_t *extra = DUVA_NEW(duva_peer_t);
    duva_globals.myserver = server;
    int32_t slot = duva_pointer_array_add(&g.peers, extra);
    ASSERT_LE(0, slot);
    duva_cb_t *cb = DUVA_NEW(duva_cb_t);
    duva_list_append(&g.pending_requests, &cb->super);
    g.singleton = true;

    duva_client_globals_finalize();
    EXPECT_EQ(nullptr, duva_globals.myserver);
    EXPECT_FALSE(g.singleton);
    EXPECT_FALSE(g.constructed);
    EXPECT_EQ(-1, g.event_output);
    EXPECT_EQ(-1, g.get_output);
}

} // namespace
