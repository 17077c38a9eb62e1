// Registration with a server and the server's delivery of notifications,
// with the other end of every connection driven over a real socket: the
// test reads the requests the library sends (commands 13 and 14) and the
// notifications it delivers on tag 0, and answers like a server.
#include <gtest/gtest.h>

#include "event/event_fixture.h"
#include "event/event_probe.h"
#include "server/core/server_records.h"
#include "support/progress_shift.h"

using namespace duva_test;

namespace
{

// The status raised or registered in most tests here; tests that need other codes spell them out.
constexpr duva_status_t kCode = -100;

// Receives the outcome of one nonblocking registration. Its address is the cbdata, so it must stay
// alive until wait() has returned; status reads 1 until the callback has run.
struct RegResult {
    duva_sync_lock_t lock;
    duva_status_t status = 1;
    size_t ref = 0;
    RegResult() { duva_sync_lock_construct(&lock); }
    ~RegResult() { duva_sync_lock_destruct(&lock); }
    static void cb(duva_status_t st, size_t ref, void *cbdata)
    {
        auto *r = static_cast<RegResult *>(cbdata);
        // Both results are stored before the wakeup, because the waiting test may read them, and
        // destroy the object, as soon as the lock lets it go.
        r->status = st;
        r->ref = ref;
        duva_sync_lock_wakeup(&r->lock);
    }
    void wait() { duva_sync_lock_wait(&lock); }
};

// A request as the server reads it.
struct Request {
    // The tag is kept because the answer has to repeat it. The directive count is filled in for
    // registrations alone and stays 0 for a withdrawal.
    uint32_t tag = 0;
    uint8_t cmd = 0;
    std::vector<duva_status_t> codes;
    size_t ninfo = 0;
};

// The process under test is a client and the test plays its server on fd_, the far end of the
// connection. A test starts a library call, reads the request, answers with the same tag and only
// then waits for the callback, all on one thread.
class ClientRegTest : public EventFixture
{
  protected:
    void SetUp() override
    {
        EventFixture::SetUp();
        server_ = wire_peer("server-ns", 0, DUVA_PROC_SERVER);
        fd_ = connect_peer(server_, Wire::tcp);
        set_server(server_);
        // The library must also believe it is connected: with this flag off, a notification fails
        // as unreachable instead of being sent.
        duva_globals.connected = true;
    }

    Request read_request()
    {
        // A failed read is recorded by the expectation but does not stop the decoding, so later
        // mismatches in the same test may just follow from it.
        Request r;
        WireMsg m = read_msg(fd_);
        EXPECT_TRUE(m.ok);
        r.tag = m.tag;
        Reader rd(m.payload);
        r.cmd = rd.get<uint8_t>(DUVA_COMMAND);
        // The two requests differ in layout. A registration carries a count, that many codes and
        // then the number of directives; a withdrawal carries codes up to the end of the payload,
        // with no count ahead of them.
        if (DUVA_REGEVENTS_CMD == r.cmd) {
            size_t n = rd.get<size_t>(DUVA_SIZE);
            for (size_t i = 0; i < n; ++i) {
                r.codes.push_back(rd.get<duva_status_t>(DUVA_STATUS));
            }
            // Only the number of directives is decoded; the directives themselves are left unread
            // in the payload.
            r.ninfo = rd.get<size_t>(DUVA_SIZE);
        } else {
            r.codes = rd.rest_statuses();
        }
        return r;
    }

    // Answers a request with a single packed status. The header carries the request's tag, which
    // ties the answer to the call that is waiting for it.
    void reply(const Request &r, duva_status_t status)
    {
        Writer w;
        w.put(&status, 1, DUVA_STATUS);
        // The body is packed first because the header in front of it states its length.
        std::string body = w.bytes();
        write_all(fd_, wire_header(0, r.tag, static_cast<uint32_t>(body.size())) + body);
    }

    // A nonblocking registration answered by the test server with status.
    duva_status_t register_answered(std::vector<duva_status_t> codes, duva_status_t status,
                                    Request *seen, size_t *ref = nullptr,
                                    std::vector<duva_info_t> dirs = {})
    {
        // The registration has to be nonblocking: this same thread plays the server, so a blocking
        // call would wait for an answer that nobody is left to send. An empty code list goes in as
        // null with size 0, which registers a default handler.
        RegResult res;
        EXPECT_EQ(DUVA_SUCCESS,
                  DUVa_Register_event_handler(codes.empty() ? nullptr : codes.data(), codes.size(),
                                              dirs.empty() ? nullptr : dirs.data(), dirs.size(),
                                              probe_handler, RegResult::cb, &res));
        *seen = read_request();
        reply(*seen, status);
        // After this wait the callback has stored status and reference, and nothing in the library
        // points at res any more.
        res.wait();
        if (nullptr != ref) {
            *ref = res.ref;
        }
        return res.status;
    }

    duva_peer_t *server_ = nullptr;
    int fd_ = -1;
    Journal journal;
};

// Follows which requests reach the server as handlers come and go: the first handler for a code,
// or the first default handler, sends one, and the last one removed withdraws it. References count
// up from 0, so the default handler has 0 and the first kCode handler 1.
TEST_F(ClientRegTest, CodesAreRegisteredAndWithdrawnExactly)
{
    Request r;
    size_t ref = 0;
    // The first default handler asks for every code.
    ASSERT_EQ(DUVA_SUCCESS, register_answered({}, DUVA_SUCCESS, &r, &ref));
    EXPECT_EQ(DUVA_REGEVENTS_CMD, r.cmd);
    EXPECT_TRUE(r.codes.empty());
    EXPECT_EQ(0u, r.ninfo);
    EXPECT_EQ(0u, ref);

    // A new code is registered; a second handler for it sends nothing.
    ASSERT_EQ(DUVA_SUCCESS, register_answered({kCode}, DUVA_SUCCESS, &r));
    EXPECT_EQ((std::vector<duva_status_t>{kCode}), r.codes);
    duva_status_t code = kCode;
    // Without a callback the call blocks and returns the new reference, here 2 after 0 and 1. No
    // one answers on the socket meanwhile, so it can return only because it needs nothing from the
    // server.
    EXPECT_EQ(2,
              DUVa_Register_event_handler(&code, 1, nullptr, 0, probe_handler, nullptr, nullptr));
    // The progress thread gets through its pending work first; otherwise an unwanted request could
    // still be on its way when the socket is checked.
    drain_progress_thread();
    EXPECT_FALSE(readable(fd_, 0)) << "nothing was sent";

    // Removing the only default handler withdraws the wildcard.
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Deregister_event_handler(ref, nullptr, nullptr));
    // The removal has already returned success and gets no reply, so the library does not wait for
    // the server to confirm a withdrawal.
    r = read_request();
    EXPECT_EQ(DUVA_DEREGEVENTS_CMD, r.cmd);
    EXPECT_EQ((std::vector<duva_status_t>{DUVA_ERR_WILDCARD}), r.codes);

    // A new default handler makes the server deliver every code again.
    ASSERT_EQ(DUVA_SUCCESS, register_answered({}, DUVA_SUCCESS, &r));
    EXPECT_EQ(DUVA_REGEVENTS_CMD, r.cmd);
    EXPECT_TRUE(r.codes.empty());

    // The code stays active while one of its two handlers remains.
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Deregister_event_handler(2, nullptr, nullptr));
    // A removal that withdraws no code still sends a request, with an empty list. It has to be
    // read here, or the next read would return it in place of the one for handler 1.
    r = read_request();
    EXPECT_TRUE(r.codes.empty());
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Deregister_event_handler(1, nullptr, nullptr));
    r = read_request();
    EXPECT_EQ((std::vector<duva_status_t>{kCode}), r.codes);
}

// A registration the server refuses must leave no trace: no reference, no handler in the list and
// no active code that would keep a later request from being sent.
TEST_F(ClientRegTest, RefusalRemovesTheHandlerAndItsCount)
{
    Request r;
    size_t ref = 0;
    // The caller does not see the server's own status: the refusal for missing permissions arrives
    // as a failed server request.
    EXPECT_EQ(DUVA_ERR_SERVER_FAILED_REQUEST,
              register_answered({kCode}, DUVA_ERR_NO_PERMISSIONS, &r, &ref));
    EXPECT_EQ(DUVA_EVENT_NO_INDEX, ref);
    // Both start at 1, so the zeros expected below can only come from the lists themselves.
    size_t nsingle = 1, nactive = 1;
    // The lists are read on the progress thread, so the sizes are not taken in the middle of a
    // change made there.
    on_progress([&] {
        nsingle = duva_list_get_size(&duva_globals.events.single_events);
        nactive = duva_list_get_size(&duva_globals.events.actives);
    });
    EXPECT_EQ(0u, nsingle);
    EXPECT_EQ(0u, nactive);
    // The code was never active, so asking again reaches the server.
    EXPECT_EQ(DUVA_SUCCESS, register_answered({kCode}, DUVA_SUCCESS, &r));
    EXPECT_EQ((std::vector<duva_status_t>{kCode}), r.codes);
}

TEST_F(ClientRegTest, DirectivesPassedOnGoToTheServer)
{
    Request r;
    ASSERT_EQ(DUVA_SUCCESS, register_answered({kCode}, DUVA_SUCCESS, &r));
    duva_proc_t p = make_proc("job", 1);
    std::vector<duva_info_t> dirs = {info_proc(DUVA_EVENT_AFFECTED_PROC, &p),
                                     info_str(DUVA_EVENT_HDLR_NAME, "named")};
    // The code is known already, but a passed-on directive still goes out.
    ASSERT_EQ(DUVA_SUCCESS, register_answered({kCode}, DUVA_SUCCESS, &r, nullptr, dirs));
    EXPECT_EQ((std::vector<duva_status_t>{kCode}), r.codes);
    // Two directives were given and one reaches the server; the other is used up locally.
    EXPECT_EQ(1u, r.ninfo);
}

TEST_F(ClientRegTest, LocalOnlyHandlerIsNeverReported)
{
    duva_info_t dirs[] = {info_range(DUVA_RANGE_PROC_LOCAL)};
    // This too is a blocking call that returns without any answer from the test, with 0 as the
    // first reference.
    EXPECT_EQ(0, DUVa_Register_event_handler(nullptr, 0, dirs, 1, probe_handler, nullptr, nullptr));
    drain_progress_thread();
    EXPECT_FALSE(readable(fd_, 0)) << "nothing was sent";
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Deregister_event_handler(0, nullptr, nullptr));
    // The handler had no code counted, so nothing is withdrawn either.
    Request r = read_request();
    EXPECT_TRUE(r.codes.empty());
}

TEST_F(ClientRegTest, CachedNotificationReachesLateHandlerWithItsSource)
{
    // An event raised before anyone listens stays in the cache.
    duva_notify_caddy_t *cd = DUVA_NEW(duva_notify_caddy_t);
    cd->status = kCode;
    cd->source = make_proc("raiser", 5);
    cd->range = DUVA_RANGE_SESSION;
    on_progress([&] { ASSERT_EQ(DUVA_SUCCESS, duva_cache_notification(cd)); });
    ASSERT_EQ(1, cached());

    // With foreign set to false the probe completes inside the handler call, so no extra thread
    // has to be joined. The probe must outlive the call, since the registration carries only its
    // address.
    Probe p{"late", &journal, DUVA_SUCCESS, false};
    duva_info_t obj{};
    strcpy(obj.key, DUVA_EVENT_RETURN_OBJECT);
    obj.value.type = DUVA_POINTER;
    obj.value.data.ptr = &p;
    Request r;
    ASSERT_EQ(DUVA_SUCCESS, register_answered({kCode}, DUVA_SUCCESS, &r, nullptr, {obj}));
    // The end of the registration does not tell whether the cached event has been handled yet, so
    // the journal is polled.
    ASSERT_TRUE(eventually([&] { return 1u == journal.size(); }));
    const Call c = journal.calls()[0];
    EXPECT_EQ(kCode, c.status);
    EXPECT_STREQ("raiser", c.source.nspace);
    EXPECT_EQ(5u, c.source.rank);
    // Delivery to the late handler also takes the event out of the cache.
    EXPECT_EQ(0, cached());
}

TEST_F(ClientRegTest, NotifyTellsTheServerAndRunsLocalHandlersOnce)
{
    Probe p{"local", &journal, DUVA_SUCCESS, false};
    duva_info_t obj{};
    strcpy(obj.key, DUVA_EVENT_RETURN_OBJECT);
    obj.value.type = DUVA_POINTER;
    obj.value.data.ptr = &p;
    Request r;
    ASSERT_EQ(DUVA_SUCCESS, register_answered({kCode}, DUVA_SUCCESS, &r, nullptr, {obj}));

    // Both process types take the same path. The handler is registered once, before the loop, and
    // serves both rounds.
    for (uint32_t type : {DUVA_PROC_CLIENT, DUVA_PROC_TOOL}) {
        SCOPED_TRACE(type);
        // A new journal in each round lets the count start from zero. Its destructor waits for
        // handlers that are still completing, so it cannot vanish under one.
        Journal j;
        p.journal = &j;
        set_type(type);
        RegResult res;
        EXPECT_EQ(DUVA_SUCCESS,
                  DUVa_Notify_event(
                      kCode, nullptr, DUVA_RANGE_SESSION, nullptr, 0,
                      [](duva_status_t st, void *cbdata) { RegResult::cb(st, 0, cbdata); }, &res));
        WireMsg m = read_msg(fd_);
        ASSERT_TRUE(m.ok);
        // The fields must be read in the order they were packed: command, status, range and then
        // the number of entries, which is 0 here.
        Reader rd(m.payload);
        EXPECT_EQ(DUVA_NOTIFY_CMD, rd.get<uint8_t>(DUVA_COMMAND));
        EXPECT_EQ(kCode, rd.get<duva_status_t>(DUVA_STATUS));
        EXPECT_EQ(DUVA_RANGE_SESSION, rd.get<duva_data_range_t>(DUVA_DATA_RANGE));
        EXPECT_EQ(0u, rd.get<size_t>(DUVA_SIZE));
        // The answer needs nothing but the tag, so a request holding just that is enough.
        Request asked;
        asked.tag = m.tag;
        reply(asked, DUVA_ERR_TIMEOUT);
        res.wait();
        // Unlike a refused registration, the status the server gave reaches the callback
        // unchanged.
        EXPECT_EQ(DUVA_ERR_TIMEOUT, res.status);
        ASSERT_TRUE(eventually([&] { return 1u == j.size(); }));
        join_probe_threads();
        // One more pass through the progress thread gives a second, unwanted handler call the
        // chance to show up before the count is checked again.
        on_progress([] {});
        EXPECT_EQ(1u, j.size());
    }
}

TEST_F(ClientRegTest, NotifyFailsWhenNotConnected)
{
    duva_globals.connected = false;
    EXPECT_EQ(DUVA_ERR_UNREACH,
              DUVa_Notify_event(kCode, nullptr, DUVA_RANGE_SESSION, nullptr, 0, nullptr, nullptr));
    // A local-only event needs no server: it is cached.
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Notify_event(kCode, nullptr, DUVA_RANGE_PROC_LOCAL, nullptr, 0,
                                              nullptr, nullptr));
    // The count of 1 also shows that the event refused above was not cached.
    EXPECT_EQ(1, cached());
}

// A plain test without the fixture, so nothing has set the library up before these calls.
TEST(EventInitTest, CallsBeforeInitialisationAreRefused)
{
    EXPECT_EQ(DUVA_ERR_INIT,
              DUVa_Register_event_handler(nullptr, 0, nullptr, 0, probe_handler, nullptr, nullptr));
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_Deregister_event_handler(0, nullptr, nullptr));
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_Notify_event(kCode, nullptr, 0, nullptr, 0, nullptr, nullptr));
}

/* ---- the server's delivery ---- */

struct Done {
    // The counterpart of RegResult for operations that report a status and no reference. It must
    // likewise outlive the callback.
    duva_sync_lock_t lock;
    duva_status_t status = 1;
    Done() { duva_sync_lock_construct(&lock); }
    ~Done() { duva_sync_lock_destruct(&lock); }
    static void cb(duva_status_t st, void *cbdata)
    {
        auto *d = static_cast<Done *>(cbdata);
        d->status = st;
        duva_sync_lock_wakeup(&d->lock);
    }
    duva_status_t wait()
    {
        duva_sync_lock_wait(&lock);
        return status;
    }
};

// Here the process under test is the server, and the test holds the client ends of three
// connections. serve() enters registrations directly in the server's lists, notify() sends an
// event and waits for its completion, and received() or count() reads what arrived at one client.
class DeliveryTest : public EventFixture
{
  protected:
    // The notification cache holds three events, so a fourth has to push one out.
    int rooms() const override { return 3; }

    void SetUp() override
    {
        EventFixture::SetUp();
        set_type(DUVA_PROC_SERVER);
        for (int i = 0; i < 3; ++i) {
            // The rank equals the index: peer 2 is clients:2, which lets the tests name a source
            // or target by its index.
            peers[i] = wire_peer("clients", static_cast<duva_rank_t>(i), DUVA_PROC_CLIENT);
            fds[i] = connect_peer(peers[i], Wire::socketpair);
        }
    }

    // Registers peer i on the server for code (DUVA_ERR_WILDCARD: all).
    void serve(duva_status_t code, int i)
    {
        on_progress([&] {
            duva_regevents_info_t *reg = nullptr;
            duva_regevents_info_t *r;
            DUVA_LIST_FOREACH(r, &duva_server_globals.events, duva_regevents_info_t)
            {
                if (code == r->code) {
                    reg = r;
                }
            }
            // There is one record for each code, with a list of peers. Serving kCode to peers 0
            // and 1 makes one record with two entries.
            if (nullptr == reg) {
                reg = DUVA_NEW(duva_regevents_info_t);
                reg->code = code;
                duva_list_append(&duva_server_globals.events, &reg->super);
            }
            duva_peer_events_info_t *pe = DUVA_NEW(duva_peer_events_info_t);
            // The entry takes a reference of its own, so the peer lives as long as the entry
            // points at it.
            DUVA_RETAIN(peers[i]);
            pe->peer = peers[i];
            duva_list_append(&reg->peers, &pe->super);
        });
    }

    duva_status_t notify(duva_status_t status, duva_proc_t src, duva_data_range_t range,
                         std::vector<duva_info_t> entries = {})
    {
        // Both d and the entries live in this call, which therefore may not return before the
        // callback has run. A refused notification is still accepted at the call; the refusal,
        // such as a bad parameter, comes through the callback.
        Done d;
        EXPECT_EQ(DUVA_SUCCESS,
                  duva_server_notify_client_of_event(status, &src, range, entries.data(),
                                                     entries.size(), Done::cb, &d));
        return d.wait();
    }

    // The notifications peer i received (decoded). The sends are made on
    // the progress thread before a notification completes, so once it has
    // handled what it held, every one sent is waiting to be read.
    std::vector<duva_event_chain_t *> received(int i)
    {
        drain_progress_thread();
        std::vector<duva_event_chain_t *> out;
        while (readable(fds[i], 0)) {
            WireMsg m = read_msg(fds[i]);
            // A closed socket keeps reporting itself readable, so a failed read has to end the
            // loop.
            if (!m.ok) {
                break;
            }
            EXPECT_EQ(DUVA_PTL_TAG_NOTIFY, m.tag);
            Reader rd(m.payload);
            duva_event_chain_t *chain = nullptr;
            EXPECT_EQ(DUVA_SUCCESS, duva_event_unpack_notification(peers[i], rd.buffer(), &chain));
            if (nullptr != chain) {
                // The caller owns each decoded chain and must release it.
                out.push_back(chain);
            }
        }
        return out;
    }

    // Counting consumes the messages: a second count for the same peer sees only what was sent
    // since the first.
    size_t count(int i)
    {
        auto v = received(i);
        for (auto *c : v) {
            DUVA_RELEASE(c);
        }
        return v.size();
    }

    duva_peer_t *peers[3] = {};
    int fds[3] = {-1, -1, -1};
};

// Peer 0 is registered for the code but is the source, so it gets nothing. Peer 1 matches both by
// code and by wildcard and still gets one message. Peer 2 gets its message through the wildcard
// alone.
TEST_F(DeliveryTest, EachRegisteredPeerOnceNeverTheSource)
{
    serve(kCode, 0);
    serve(kCode, 1);
    serve(DUVA_ERR_WILDCARD, 1);
    serve(DUVA_ERR_WILDCARD, 2);
    duva_proc_t src = make_proc("clients", 0);
    duva_info_t e = info_str("note", "hello");
    EXPECT_EQ(DUVA_SUCCESS, notify(kCode, src, DUVA_RANGE_SESSION, {e}));
    EXPECT_EQ(0u, count(0));
    auto got = received(1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(kCode, got[0]->status);
    EXPECT_STREQ("clients", got[0]->source.nspace);
    EXPECT_EQ(0u, got[0]->source.rank);
    ASSERT_EQ(1u, got[0]->ninfo);
    EXPECT_STREQ("note", got[0]->info[0].key);
    DUVA_RELEASE(got[0]);
    EXPECT_EQ(1u, count(2));
    EXPECT_EQ(1, cached());

    // Non-default events skip the every-code registrations.
    duva_info_t nondef = info_bool(DUVA_EVENT_NON_DEFAULT, true);
    EXPECT_EQ(DUVA_SUCCESS, notify(kCode, make_proc("elsewhere", 0), DUVA_RANGE_SESSION, {nondef}));
    // The source is now outside the three clients, so peer 0 is served as well; peer 2 has only
    // its wildcard registration and is passed over.
    EXPECT_EQ(1u, count(0));
    EXPECT_EQ(1u, count(1));
    EXPECT_EQ(0u, count(2));
}

TEST_F(DeliveryTest, CustomRangeReachesOnlyTargetsAndLeavesTheCache)
{
    for (int i = 0; i < 3; ++i) {
        serve(DUVA_ERR_WILDCARD, i);
    }
    duva_proc_t target = make_proc("clients", 2);
    duva_info_t rng = info_proc(DUVA_EVENT_CUSTOM_RANGE, &target);
    EXPECT_EQ(DUVA_SUCCESS, notify(kCode, make_proc("self-ns", 0), DUVA_RANGE_CUSTOM, {rng}));
    EXPECT_EQ(0u, count(0));
    EXPECT_EQ(0u, count(1));
    EXPECT_EQ(1u, count(2));
    // Its one target has it: the cache holds it no longer.
    EXPECT_EQ(0, cached());

    // Targets with any other range are refused.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              notify(kCode, make_proc("self-ns", 0), DUVA_RANGE_NAMESPACE, {rng}));
    // A refused notification is neither sent nor cached.
    EXPECT_EQ(0u, count(2));
    EXPECT_EQ(0, cached());
}

TEST_F(DeliveryTest, CacheEvictsTheOldestAndHonoursNoCache)
{
    duva_info_t nocache = info_bool(DUVA_EVENT_DO_NOT_CACHE, true);
    EXPECT_EQ(DUVA_SUCCESS, notify(kCode, make_proc("a", 0), DUVA_RANGE_SESSION, {nocache}));
    EXPECT_EQ(0, cached());

    std::vector<duva_notify_caddy_t *> recs;
    on_progress([&] {
        for (int i = 0; i < 3; ++i) {
            duva_notify_caddy_t *cd = DUVA_NEW(duva_notify_caddy_t);
            cd->status = -200 - i;
            // The times are 100, 99 and 98, so the record cached last is the oldest. Eviction by
            // order of arrival would drop the first record instead and fail the checks below.
            cd->ts = 100 - i; // the last one made is the oldest
            // The extra reference keeps each record readable after the cache has dropped its own;
            // it is given back at the end of the test.
            DUVA_RETAIN(cd);
            recs.push_back(cd);
            ASSERT_EQ(DUVA_SUCCESS, duva_cache_notification(cd));
        }
    });
    EXPECT_EQ(3, cached());
    EXPECT_EQ(DUVA_SUCCESS, notify(kCode, make_proc("b", 0), DUVA_RANGE_SESSION));
    EXPECT_EQ(3, cached());
    on_progress([&] {
        // A record outside the cache has room -1, while one still inside has a room of 0 or more.
        EXPECT_EQ(-1, recs[2]->room);
        EXPECT_LE(0, recs[0]->room);
        EXPECT_LE(0, recs[1]->room);
        for (auto *cd : recs) {
            DUVA_RELEASE(cd);
        }
    });
}

// An entry that lists affected processes gets only events that touch one of them, while an entry
// without a list gets every event for its code. With job:8 affected only peer 2 is told; with
// job:7 both are.
TEST_F(DeliveryTest, AffectedProcessesNarrowDelivery)
{
    serve(kCode, 1);
    serve(kCode, 2);
    on_progress([&] {
        // Peer 1 cares only about job:7.
        auto *reg = reinterpret_cast<duva_regevents_info_t *>(
            duva_list_get_first(&duva_server_globals.events));
        // Peer 1 was served first and serve() appends, so it is the first entry of the only
        // registration.
        auto *pe = reinterpret_cast<duva_peer_events_info_t *>(duva_list_get_first(&reg->peers));
        pe->affected = static_cast<duva_proc_t *>(malloc(sizeof(duva_proc_t)));
        *pe->affected = make_proc("job", 7);
        pe->naffected = 1;
    });
    duva_proc_t seven = make_proc("job", 7), eight = make_proc("job", 8);
    EXPECT_EQ(DUVA_SUCCESS, notify(kCode, make_proc("a", 0), DUVA_RANGE_SESSION,
                                   {info_proc(DUVA_EVENT_AFFECTED_PROC, &eight)}));
    EXPECT_EQ(0u, count(1));
    EXPECT_EQ(1u, count(2));
    EXPECT_EQ(DUVA_SUCCESS, notify(kCode, make_proc("a", 0), DUVA_RANGE_SESSION,
                                   {info_proc(DUVA_EVENT_AFFECTED_PROC, &seven)}));
    EXPECT_EQ(1u, count(1));
    EXPECT_EQ(1u, count(2));
}

// A tool without a server of its own serves its clients: one path, so its
// callback and its local handler each run once.
TEST_F(DeliveryTest, UnconnectedToolTakesOnePath)
{
    // The type is changed after the set-up, and nothing marks the process as connected, so the
    // event has no server to go to.
    set_type(DUVA_PROC_TOOL | DUVA_PROC_LAUNCHER | DUVA_PROC_SERVER);
    serve(kCode, 1);
    Journal journal;
    Probe p{"tool", &journal, DUVA_SUCCESS, false};
    duva_info_t obj{};
    strcpy(obj.key, DUVA_EVENT_RETURN_OBJECT);
    obj.value.type = DUVA_POINTER;
    obj.value.data.ptr = &p;
    duva_status_t code = kCode;
    ASSERT_LE(0, DUVa_Register_event_handler(&code, 1, &obj, 1, probe_handler, nullptr, nullptr));
    std::atomic<int> calls{0};
    EXPECT_EQ(DUVA_SUCCESS, DUVa_Notify_event(
                                kCode, nullptr, DUVA_RANGE_SESSION, nullptr, 0,
                                [](duva_status_t, void *cbdata) {
                                    static_cast<std::atomic<int> *>(cbdata)->fetch_add(1);
                                },
                                &calls));
    EXPECT_EQ(1u, count(1));
    // The callback and the handler are separate events with no fixed order here, so both are
    // awaited together.
    ASSERT_TRUE(eventually([&] { return 1 == calls.load() && 1u == journal.size(); }));
    on_progress([] {});
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ(1u, journal.size());
    EXPECT_EQ(1, cached());
}

TEST_F(DeliveryTest, GroupCompletionNeedsItsName)
{
    // Without the group's name among its entries the completion event is refused.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              notify(DUVA_GROUP_CONSTRUCT_COMPLETE, make_proc("a", 0), DUVA_RANGE_SESSION));
    duva_info_t id = info_str("duva.grp.id", "grp");
    duva_proc_t member = make_proc("clients", 1);
    duva_info_t rng = info_proc(DUVA_EVENT_CUSTOM_RANGE, &member);
    EXPECT_EQ(DUVA_SUCCESS, notify(DUVA_GROUP_CONSTRUCT_COMPLETE, make_proc("a", 0),
                                   DUVA_RANGE_CUSTOM, {id, rng}));
    size_t ngroups = 0;
    on_progress([&] { ngroups = duva_list_get_size(&duva_server_globals.groups); });
    // Only the accepted event made a group record; the refused one left none.
    EXPECT_EQ(1u, ngroups);
}

// Plays the host's registration function. answer is what the call returns at once and later is
// what its callback reports. The callback comes only when answer is success; any other answer is
// final. All of it is static because the library calls a plain function that gets no object.
struct HostRecord {
    static inline std::atomic<int> calls{0};
    static inline duva_status_t answer = DUVA_SUCCESS;
    static inline duva_status_t later = DUVA_SUCCESS;
    static inline std::mutex mu;
    static inline std::vector<std::thread> threads;
    static duva_status_t register_events(duva_status_t *, size_t, const duva_info_t[], size_t,
                                         duva_op_cbfunc_t cbfunc, void *cbdata)
    {
        ++calls;
        if (DUVA_SUCCESS == answer) {
            // The status is copied before the thread starts, so the thread does not read the
            // shared setting while the test may be changing it.
            duva_status_t st = later;
            std::lock_guard<std::mutex> g(mu);
            threads.emplace_back([cbfunc, cbdata, st] { cbfunc(st, cbdata); });
        }
        return answer;
    }
    // Waits until every answer the host gave from its own thread is given.
    static void join()
    {
        std::lock_guard<std::mutex> g(mu);
        for (std::thread &t : threads) {
            t.join();
        }
        threads.clear();
    }
};

// However the host answers, at once or later, accepting or refusing, the caller's callback must
// run exactly once. The host is asked only for codes that concern it.
TEST_F(DeliveryTest, HostRegistrationCompletesOnce)
{
    duva_server_module_t host{};
    host.register_events = HostRecord::register_events;
    duva_server_host_install(&host);
    struct Case {
        const char *what;
        duva_status_t code;
        duva_status_t answer;
        duva_status_t later;
        int host_calls;
        duva_status_t expect;
    };
    // Each case has a code of its own, because the handlers of earlier cases stay registered. A
    // refusal through the callback ends as a failed server request, a refusal at the call as a
    // failed event registration.
    const Case cases[] = {
        {"not environmental: no host", -1, DUVA_SUCCESS, DUVA_SUCCESS, 0, DUVA_SUCCESS},
        {"host accepts later", DUVA_EVENT_NODE_DOWN, DUVA_SUCCESS, DUVA_SUCCESS, 1, DUVA_SUCCESS},
        {"host refuses later", DUVA_EVENT_NODE_OFFLINE, DUVA_SUCCESS, DUVA_ERR_NO_PERMISSIONS, 1,
         DUVA_ERR_SERVER_FAILED_REQUEST},
        {"host done at once", -233, DUVA_OPERATION_SUCCEEDED, DUVA_SUCCESS, 1, DUVA_SUCCESS},
        {"host refuses at once", -234, DUVA_ERR_NOT_SUPPORTED, DUVA_SUCCESS, 1,
         DUVA_ERR_EVENT_REGISTRATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostRecord::calls = 0;
        HostRecord::answer = c.answer;
        HostRecord::later = c.later;
        std::atomic<int> callbacks{0};
        struct Seen {
            std::atomic<int> *n;
            RegResult res;
        } seen{&callbacks, {}};
        duva_status_t code = c.code;
        // The call reports success in each case, even when the host refuses at once; the outcome
        // comes through the callback alone.
        ASSERT_EQ(DUVA_SUCCESS, DUVa_Register_event_handler(
                                    &code, 1, nullptr, 0, probe_handler,
                                    [](duva_status_t st, size_t ref, void *cbdata) {
                                        auto *s = static_cast<Seen *>(cbdata);
                                        // The count goes up before the waiting test is woken, so
                                        // the first completion is already counted when the wait
                                        // returns.
                                        s->n->fetch_add(1);
                                        RegResult::cb(st, ref, &s->res);
                                    },
                                    &seen));
        seen.res.wait();
        // The host has answered and the loop has handled its answer: a
        // second completion would have come by now.
        HostRecord::join();
        on_progress([] {});
        EXPECT_EQ(1, callbacks.load());
        EXPECT_EQ(c.expect, seen.res.status);
        EXPECT_EQ(c.host_calls, HostRecord::calls.load());
    }
}

} // namespace
