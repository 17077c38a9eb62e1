/*
 * Checks ownership and lifetime of the server's bookkeeping records: trackers, caddies, setup
 * caddies, event registrations and the global lists that hold them. The tests build records by
 * hand, release them, and then read reference counts, surviving strings or kept heap bytes to see
 * who let go of what. Two of the tests work on the shared duva_server_globals, so each calls
 * construct before touching its lists and destruct before it ends. The purge test depends on the
 * names that named_peer gives its peers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "server/core/server_records.h"
#include "support/heap_count.h"

namespace
{

// Returns a peer with one reference, which belongs to the caller. The namespace name is duplicated
// separately for nptr and for info, so the two records never share a string.
duva_peer_t *named_peer(duva_rank_t rank)
{
    duva_peer_t *p = DUVA_NEW(duva_peer_t);
    p->nptr = DUVA_NEW(duva_namespace_t);
    p->nptr->nspace = strdup("job");
    p->info = DUVA_NEW(duva_rank_info_t);
    p->info->pname.nspace = strdup("job");
    p->info->pname.rank = rank;
    return p;
}

// Releasing a tracker releases its caddies, which release their peers; a
// caddy that holds the tracker drops that reference once.
TEST(ServerRecords, TrackerAndCaddyReleaseWhatTheyHold)
{
    duva_peer_t *peer = named_peer(1);
    duva_server_trkr_t *trk = DUVA_NEW(duva_server_trkr_t);
    trk->pcs = static_cast<duva_proc_t *>(calloc(2, sizeof(duva_proc_t)));
    trk->npcs = 2;
    trk->info = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
    trk->ninfo = 1;
    const char *text = "kept";
    duva_value_load(&trk->info[0].value, text, DUVA_STRING);
    for (int n = 0; n < 2; ++n) {
        duva_server_caddy_t *cd = DUVA_NEW(duva_server_caddy_t);
        // The caddy gives up one reference when it is released, so one must be taken for each
        // caddy before the pointer is stored. Without it, releasing the tracker would take away
        // the test's own reference.
        DUVA_RETAIN(peer);
        cd->peer = peer;
        duva_list_append(&trk->local_cbs, &cd->super);
    }
    // One reference from creation plus one for each of the two caddies gives 3; releasing the
    // tracker brings it back to 1.
    EXPECT_EQ(3, peer->super.obj_reference_count);
    DUVA_RELEASE(trk);
    EXPECT_EQ(1, peer->super.obj_reference_count);

    duva_server_trkr_t *held = DUVA_NEW(duva_server_trkr_t);
    duva_server_caddy_t *cd = DUVA_NEW(duva_server_caddy_t);
    DUVA_RETAIN(held);
    cd->trk = held;
    EXPECT_EQ(2, held->super.super.obj_reference_count);
    DUVA_RELEASE(cd);
    EXPECT_EQ(1, held->super.super.obj_reference_count);
    DUVA_RELEASE(held);
    DUVA_RELEASE(peer);
}

TEST(ServerRecords, SetupCaddyFreesInfoOnlyWhenCopied)
{
    duva_info_t lent[1];
    memset(lent, 0, sizeof(lent));
    const char *text = "caller's";
    duva_value_load(&lent[0].value, text, DUVA_STRING);
    duva_setup_caddy_t *cd = DUVA_NEW(duva_setup_caddy_t);
    // Only info is set and info_copies stays unset, which marks the array as lent. It lives on the
    // stack here, so the caddy must not free it.
    cd->info = lent;
    cd->ninfo = 1;
    DUVA_RELEASE(cd);
    EXPECT_STREQ("caller's", lent[0].value.data.string);
    duva_value_destruct(&lent[0].value);

    // A caddy that copied them owns its infos and applications.
    EXPECT_EQ(0, duva_test::heap_kept([text] {
                  duva_setup_caddy_t *copy = DUVA_NEW(duva_setup_caddy_t);
                  copy->info_copies = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
                  // Both pointers name the same array: info is the one read, while info_copies
                  // marks it as owned. The applications below follow the same pattern.
                  copy->info = copy->info_copies;
                  copy->ninfo = 1;
                  duva_value_load(&copy->info[0].value, text, DUVA_STRING);
                  copy->napps = 1;
                  copy->app_copies = static_cast<duva_app_t *>(calloc(1, sizeof(duva_app_t)));
                  copy->apps = copy->app_copies;
                  copy->apps[0].cmd = strdup("a.out");
                  // Two zeroed slots for one argument leave argv[1] null as the terminator.
                  copy->apps[0].argv = static_cast<char **>(calloc(2, sizeof(char *)));
                  copy->apps[0].argv[0] = strdup("a.out");
                  DUVA_RELEASE(copy);
              }));
}

TEST(ServerRecords, GlobalsListsExistBetweenConstructAndDestruct)
{
    EXPECT_FALSE(duva_server_globals.constructed);
    EXPECT_EQ(1048576u, duva_server_globals.max_iof_cache);
    EXPECT_EQ(8388608u, duva_server_globals.max_iof_cache_bytes);
    EXPECT_TRUE(duva_server_globals.fence_localonly_opt);
    EXPECT_EQ(-1, duva_server_globals.fence_output);
    duva_server_globals_construct();
    // Construct calls are not counted: after this second one, a single destruct still leaves
    // constructed false.
    duva_server_globals_construct();
    EXPECT_EQ(INT32_MAX, duva_server_globals.clients.max_size);
    duva_peer_t *peer = named_peer(0);
    int idx = duva_pointer_array_add(&duva_server_globals.clients, peer);
    EXPECT_EQ(0, idx);
    duva_list_append(&duva_server_globals.collectives, &DUVA_NEW(duva_server_trkr_t)->super);
    duva_server_globals_destruct();
    EXPECT_FALSE(duva_server_globals.constructed);
}

// A departing peer's registrations go; a code nobody else registered for
// goes with them.
TEST(ServerRecords, PurgeRemovesTheDepartingPeersRegistrations)
{
    duva_server_globals_construct();
    duva_peer_t *a = named_peer(1);
    duva_peer_t *b = named_peer(2);
    // Registers one code for the given peers, taking a reference per registration. After both
    // calls below, a stands at 1 + 2 = 3 and b at 1 + 1 = 2.
    auto add = [](duva_status_t code, std::initializer_list<duva_peer_t *> peers) {
        duva_regevents_info_t *reg = DUVA_NEW(duva_regevents_info_t);
        reg->code = code;
        for (duva_peer_t *p : peers) {
            duva_peer_events_info_t *pr = DUVA_NEW(duva_peer_events_info_t);
            DUVA_RETAIN(p);
            pr->peer = p;
            duva_list_append(&reg->peers, &pr->super);
        }
        duva_list_append(&duva_server_globals.events, &reg->super);
    };
    add(-61, {a});
    add(DUVA_ERR_WILDCARD, {a, b});
    duva_server_purge_events(a, nullptr);
    ASSERT_EQ(1u, duva_list_get_size(&duva_server_globals.events));
    // The cast relies on super being at the start of the record, since the list stores the address
    // of that member.
    auto *left =
        reinterpret_cast<duva_regevents_info_t *>(duva_list_get_first(&duva_server_globals.events));
    EXPECT_EQ(DUVA_ERR_WILDCARD, left->code);
    EXPECT_EQ(1u, duva_list_get_size(&left->peers));
    EXPECT_EQ(1, a->super.obj_reference_count);

    // The second purge selects by process name instead of by peer. The wildcard rank covers every
    // rank of "job", so b's remaining registration (rank 2) matches and the list empties.
    duva_proc_t whole_job{};
    strcpy(whole_job.nspace, "job");
    whole_job.rank = DUVA_RANK_WILDCARD;
    duva_server_purge_events(nullptr, &whole_job);
    EXPECT_TRUE(duva_list_is_empty(&duva_server_globals.events));
    duva_server_globals_destruct();
    DUVA_RELEASE(a);
    DUVA_RELEASE(b);
}

} // namespace
