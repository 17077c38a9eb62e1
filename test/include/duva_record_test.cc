// The release policies of described records, each checked once on a record
// of this test that holds one field of every kind, and every described
// record of the roles and the transport made and released without keeping
// anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <event2/event.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "event/duva_attr_registry.h"
#include "event/duva_event.h"
#include "include/duva_record.h"
#include "mca/ptl/base/ptl_base_event.h"
#include "mca/ptl/ptl_types.h"
#include "server/core/server_records.h"
#include "support/heap_count.h"

namespace
{

// Filled by the releases below, in call order. Every test that releases or destructs a sample_t
// adds to it, so a test that reads it has to clear it first.
std::vector<std::string> order;

struct sample_t {
    duva_list_item_t super;
    int starts;            // Starts: 7
    char *text;            // Owned
    int *numbers;          // Counted with count
    size_t count;          //
    char **argv;           // Argv
    duva_list_item_t *ref; // Ref
    duva_list_t items;     // List
    duva_info_t *info;     // Infos with ninfo
    size_t ninfo;          //
    struct event ev;       // Event, armed while armed is set
    bool armed;            //
    duva_sync_lock_t lock; // Lock
    int sd;                // Socket
    int plain;             // not listed: zero
};

// Sits in the second slot of Apply, behind a nullptr, so it runs at release and leaves
// construction alone. SampleDesc lists it ahead of all the field policies and last behind them,
// which makes the order of release visible.
void first(sample_t &)
{
    order.emplace_back("first");
}
void last(sample_t &)
{
    order.emplace_back("last");
}

using namespace duva::record;
using SampleDesc =
    Desc<sample_t, duva_list_item_t, Apply<nullptr, first>, Starts<&sample_t::starts, 7>,
         Owned<&sample_t::text>, Counted<&sample_t::numbers, &sample_t::count>,
         Argv<&sample_t::argv>, Ref<&sample_t::ref>, List<&sample_t::items>,
         Infos<&sample_t::info, &sample_t::ninfo>, Event<&sample_t::ev, &sample_t::armed>,
         Lock<&sample_t::lock>, Socket<&sample_t::sd>, Apply<nullptr, last>>;

} // namespace

extern "C" {
DUVA_CLASS_DECLARATION(sample_t);
// Ties SampleDesc to the class with duva_list_item_t as parent, so making and releasing a sample_t
// runs the listed policies. A field added to the struct without a policy is zeroed but not
// released.
DUVA_RECORD_INSTANCE(sample_t, duva_list_item_t, SampleDesc);
}

namespace
{

// Every field owns something.
void fill(sample_t *s)
{
    s->text = strdup("text");
    // The count is set along with the array because the Counted policy is given both fields; Infos
    // pairs info with ninfo in the same way.
    s->count = 3;
    s->numbers = static_cast<int *>(calloc(s->count, sizeof(int)));
    // Three slots for two strings: calloc leaves argv[2] null, which ends the vector.
    s->argv = static_cast<char **>(calloc(3, sizeof(char *)));
    s->argv[0] = strdup("a");
    s->argv[1] = strdup("b");
    // The record takes over the only reference, so its release has to free this object, as it does
    // the two list items below.
    s->ref = DUVA_NEW(duva_list_item_t);
    duva_list_append(&s->items, DUVA_NEW(duva_list_item_t));
    duva_list_append(&s->items, DUVA_NEW(duva_list_item_t));
    s->ninfo = 2;
    s->info = static_cast<duva_info_t *>(calloc(s->ninfo, sizeof(duva_info_t)));
    for (size_t n = 0; n < s->ninfo; ++n) {
        duva_value_load(&s->info[n].value, "value", DUVA_STRING);
    }
}

TEST(RecordDescription, ConstructionClearsAllButTheParentAndStartsTheListedFields)
{
    alignas(sample_t) unsigned char storage[sizeof(sample_t)];
    // Fills every byte with a nonzero pattern, so a zero or null read after construction was
    // written by construction and is not left over from the stack.
    memset(storage, 0xA5, sizeof(storage));
    auto *s = reinterpret_cast<sample_t *>(storage);
    DUVA_CONSTRUCT(s, sample_t);
    EXPECT_EQ(7, s->starts);
    EXPECT_EQ(nullptr, s->text);
    EXPECT_EQ(nullptr, s->numbers);
    EXPECT_EQ(0u, s->count);
    EXPECT_EQ(nullptr, s->ref);
    EXPECT_TRUE(duva_list_is_empty(&s->items));
    EXPECT_FALSE(s->armed);
    EXPECT_TRUE(s->lock.active);
    // A socket starts at -1 and not at zero, since 0 is a valid descriptor and releasing an empty
    // record could otherwise close it.
    EXPECT_EQ(-1, s->sd);
    EXPECT_EQ(0, s->plain);
    // The record lives in a stack buffer, so it is destructed in place; DUVA_RELEASE belongs to
    // records made with DUVA_NEW.
    DUVA_DESTRUCT(s);
}

TEST(RecordDescription, DestructionReleasesEveryOwnedFieldBackwards)
{
    if (!duva_test::heap_counted()) {
        GTEST_SKIP() << "the sanitizer's leak checker judges this build";
    }
    order.clear();
    // Room for eight entries exceeds the four pushed below, so the vector does not grow while
    // blocks are being counted.
    order.reserve(8); // the record's blocks alone are counted
    const long kept = duva_test::heap_kept([] {
        sample_t *s = DUVA_NEW(sample_t);
        fill(s);
        DUVA_RELEASE(s);
    });
    EXPECT_EQ(0, kept);
    // Each Apply ran once per release, the last listed first.
    ASSERT_EQ(4u, order.size());
    // One release pushes "last" and then "first". Four entries therefore mean that heap_kept ran
    // the lambda twice, and indexes 2 and 3 belong to the second run.
    EXPECT_EQ("last", order[2]);
    EXPECT_EQ("first", order[3]);
}

TEST(RecordDescription, AReferenceIsDroppedOnceAndTheObjectStaysWithItsOtherHolders)
{
    duva_list_item_t *shared = DUVA_NEW(duva_list_item_t);
    sample_t *s = DUVA_NEW(sample_t);
    // Storing a pointer in ref does not count it, so the retain supplies the reference the record
    // will drop: the count goes from 1 to 2 here and back to 1 at the release.
    DUVA_RETAIN(shared);
    s->ref = shared;
    duva_list_item_t *listed = DUVA_NEW(duva_list_item_t);
    DUVA_RETAIN(listed);
    duva_list_append(&s->items, listed);
    DUVA_RELEASE(s);
    // Reading the count is valid only because the test still holds its own reference. A policy
    // that dropped the object twice would already have freed it.
    EXPECT_EQ(1, shared->super.obj_reference_count);
    EXPECT_EQ(1, listed->super.obj_reference_count);
    DUVA_RELEASE(shared);
    DUVA_RELEASE(listed);
}

TEST(RecordDescription, AnArmedEventIsDeletedAndTheSocketClosed)
{
    event_base *base = event_base_new();
    ASSERT_NE(nullptr, base);
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    sample_t *s = DUVA_NEW(sample_t);
    s->sd = sv[0];
    evtimer_assign(
        &s->ev, base, [](evutil_socket_t, short, void *) {}, nullptr);
    // An hour ahead, and the loop is never run, so only the record's release can take the timer
    // off the base.
    struct timeval later = {3600, 0};
    ASSERT_EQ(0, evtimer_add(&s->ev, &later));
    // The test sets the flag by hand after adding the timer, because the Event policy goes by
    // armed to tell whether there is an event to delete.
    s->armed = true;
    EXPECT_EQ(1, event_base_get_num_events(base, EVENT_BASE_COUNT_ADDED));
    DUVA_RELEASE(s);
    EXPECT_EQ(0, event_base_get_num_events(base, EVENT_BASE_COUNT_ADDED));
    // fcntl fails with -1 on a descriptor that is no longer open.
    EXPECT_EQ(-1, fcntl(sv[0], F_GETFD));
    char c;
    EXPECT_EQ(0, read(sv[1], &c, 1)); // the other end sees the close
    close(sv[1]);
    // The base is freed after the record, since deleting the armed event still needs it.
    event_base_free(base);
}

// Every described record of the roles and the transport, made and released
// empty, keeps no block: what construction makes, destruction releases.
TEST(RecordDescription, EveryDescribedRecordReleasesWhatItsConstructionMade)
{
    if (!duva_test::heap_counted()) {
        GTEST_SKIP() << "the sanitizer's leak checker judges this build";
    }
    struct Case {
        const char *name;
        void (*make_and_release)();
    };
// A macro because DUVA_NEW takes a type name. The lambda captures nothing, so it converts to the
// plain function pointer in Case.
#define DUVA_CASE(T)                                                                               \
    {                                                                                              \
#T, [] { DUVA_RELEASE(DUVA_NEW(T)); }                                                      \
    }
    const Case cases[] = {
        DUVA_CASE(duva_server_trkr_t),
        DUVA_CASE(duva_server_caddy_t),
        DUVA_CASE(duva_setup_caddy_t),
        DUVA_CASE(duva_dmdx_remote_t),
        DUVA_CASE(duva_dmdx_request_t),
        DUVA_CASE(duva_dmdx_local_t),
        DUVA_CASE(duva_peer_events_info_t),
        DUVA_CASE(duva_regevents_info_t),
        DUVA_CASE(duva_group_t),
        DUVA_CASE(duva_iof_cache_t),
        DUVA_CASE(duva_pset_t),
        DUVA_CASE(rank_blob_t),
        DUVA_CASE(duva_active_code_t),
        DUVA_CASE(duva_event_hdlr_t),
        DUVA_CASE(duva_rshift_caddy_t),
        DUVA_CASE(duva_event_chain_t),
        DUVA_CASE(duva_attribute_trk_t),
        DUVA_CASE(duva_ptl_send_t),
        DUVA_CASE(duva_ptl_recv_t),
        DUVA_CASE(duva_ptl_posted_recv_t),
        DUVA_CASE(duva_ptl_sr_t),
        DUVA_CASE(duva_ptl_queue_t),
        DUVA_CASE(duva_pending_connection_t),
        DUVA_CASE(duva_listener_t),
        DUVA_CASE(duva_connection_t),
        DUVA_CASE(duva_ptl_cached_event_t),
    };
#undef DUVA_CASE
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0, duva_test::heap_kept(c.make_and_release));
    }
}

} // namespace
