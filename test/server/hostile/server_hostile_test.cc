// Requests from peers that do not play by the rules, through the server's
// message handler, with clients on one end of a socket pair each: a
// collective whose participant list names a process twice, a collective
// asked for by a process of another job, and requesters that leave while
// the host holds what they asked for (a collective, an abort, a log, a
// standard-input push, a monitor cancel, two waiting lookups). Whatever the
// peer does, every request of the others is answered once and nothing of
// the departed stays behind.
#include "duva_attributes.h"
#include "server/server_data_fixture.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/core/server_ops.h"

namespace
{

using duva_test::Client;
using duva_test::info_flag;
using duva_test::on_progress_thread;
using duva_test::proc_of;

// ---- A host that holds what it is asked, or does it at once ----

// While holding is set, every operation below is kept with its completion
// until the test answers it (answer_held, from a thread of the host's
// own); otherwise each is done at once.
std::mutex held_mu;
bool holding = false;
struct Held {
    std::string op;
    std::function<void(duva_status_t)> answer;
};
std::vector<Held> held;
// The requesters of job-control calls, which is how the server asks the
// host to withdraw the lookups of a requester that left.
std::vector<std::string> controls;

duva_status_t hold(const char *op, std::function<void(duva_status_t)> answer)
{
    std::lock_guard<std::mutex> g(held_mu);
    if (!holding) {
        return DUVA_OPERATION_SUCCEEDED;
    }
    held.push_back({op, std::move(answer)});
    return DUVA_SUCCESS;
}

std::vector<std::string> held_ops()
{
    std::lock_guard<std::mutex> g(held_mu);
    std::vector<std::string> ops;
    for (const Held &h : held) {
        ops.push_back(h.op);
    }
    return ops;
}

// Answers every held operation with status from a thread of the host's,
// as a host does when it has finished; returns once all were answered.
void answer_held(duva_status_t status = DUVA_SUCCESS)
{
    std::vector<Held> all;
    {
        std::lock_guard<std::mutex> g(held_mu);
        all.swap(held);
    }
    std::thread host([&] {
        for (const Held &h : all) {
            h.answer(status);
        }
    });
    host.join();
}

duva_status_t fence_nb(const duva_proc_t[], size_t, const duva_info_t[], size_t, char *data, size_t,
                       duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    free(data); // the host's from here
    return hold("fence", [cbfunc, cbdata](duva_status_t st) {
        cbfunc(st, nullptr, 0, cbdata, nullptr, nullptr);
    });
}

duva_status_t connect(const duva_proc_t[], size_t, const duva_info_t[], size_t,
                      duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return hold("connect", [cbfunc, cbdata](duva_status_t st) { cbfunc(st, cbdata); });
}

duva_status_t disconnect(const duva_proc_t[], size_t, const duva_info_t[], size_t,
                         duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return hold("disconnect", [cbfunc, cbdata](duva_status_t st) { cbfunc(st, cbdata); });
}

duva_status_t group(duva_group_operation_t op, char *, const duva_proc_t[], size_t,
                    const duva_info_t[], size_t, duva_info_cbfunc_t cbfunc, void *cbdata)
{
    return hold(
        DUVA_GROUP_CONSTRUCT == op ? "construct" : "destruct",
        [cbfunc, cbdata](duva_status_t st) { cbfunc(st, nullptr, 0, cbdata, nullptr, nullptr); });
}

duva_status_t abort_op(const duva_proc_t *, void *, int, const char[], duva_proc_t[], size_t,
                       duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return hold("abort", [cbfunc, cbdata](duva_status_t st) { cbfunc(st, cbdata); });
}

void log_op(const duva_proc_t *, const duva_info_t[], size_t, const duva_info_t[], size_t,
            duva_op_cbfunc_t cbfunc, void *cbdata)
{
    // The host's log always answers through the callback.
    if (DUVA_OPERATION_SUCCEEDED ==
        hold("log", [cbfunc, cbdata](duva_status_t st) { cbfunc(st, cbdata); })) {
        cbfunc(DUVA_SUCCESS, cbdata);
    }
}

duva_status_t push_stdin(const duva_proc_t *, const duva_proc_t[], size_t, const duva_info_t[],
                         size_t, const duva_byte_object_t *, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    return hold("push", [cbfunc, cbdata](duva_status_t st) { cbfunc(st, cbdata); });
}

duva_status_t monitor(const duva_proc_t *, const duva_info_t *, duva_status_t, const duva_info_t[],
                      size_t, duva_info_cbfunc_t cbfunc, void *cbdata)
{
    return hold("monitor", [cbfunc, cbdata](duva_status_t st) {
        cbfunc(st, nullptr, 0, cbdata, nullptr, nullptr);
    });
}

duva_status_t lookup(const duva_proc_t *, char **, const duva_info_t[], size_t,
                     duva_lookup_cbfunc_t cbfunc, void *cbdata)
{
    return hold("lookup", [cbfunc, cbdata](duva_status_t st) { cbfunc(st, nullptr, 0, cbdata); });
}

duva_status_t job_control(const duva_proc_t *requestor, const duva_proc_t[], size_t,
                          const duva_info_t[], size_t, duva_info_cbfunc_t, void *)
{
    std::lock_guard<std::mutex> g(held_mu);
    controls.push_back(std::string(requestor->nspace) + ":" + std::to_string(requestor->rank));
    return DUVA_OPERATION_SUCCEEDED;
}

duva_server_module_t holding_host()
{
    duva_server_module_t m{};
    m.fence_nb = fence_nb;
    m.connect = connect;
    m.disconnect = disconnect;
    m.group = group;
    m.abort = abort_op;
    m.log = log_op;
    m.push_stdin = push_stdin;
    m.monitor = monitor;
    m.lookup = lookup;
    m.job_control = job_control;
    return m;
}

// ---- Requests ----

// A participant list, and an empty directive array.
void pack_procs(duva_peer_t *peer, duva_buffer_t *buf, const std::vector<duva_proc_t> &procs)
{
    duva_test::ServerDataTest::pack_sized(peer, buf, procs.data(), procs.size(), DUVA_PROC);
}

void pack_none(duva_peer_t *peer, duva_buffer_t *buf)
{
    duva_test::ServerDataTest::pack_sized(peer, buf, nullptr, 0, DUVA_INFO);
}

void pack_group_id(duva_peer_t *peer, duva_buffer_t *buf)
{
    const char *id = "g";
    duva_test::ServerDataTest::pack_ok(peer, buf, &id, 1, DUVA_STRING);
}

// One kind of collective as a client asks for it; a group's request names
// the group "g", a destruct nothing else.
struct Kind {
    const char *name;
    uint8_t cmd;
    const char *host_op; // the held operation it becomes at the host
    void (*pack)(duva_peer_t *, duva_buffer_t *, const std::vector<duva_proc_t> &);
};

const Kind kKinds[] = {
    {"fence", DUVA_FENCENB_CMD, "fence",
     [](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &procs) {
         pack_procs(p, b, procs);
         pack_none(p, b);
     }},
    {"connect", DUVA_CONNECTNB_CMD, "connect",
     [](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &procs) {
         pack_procs(p, b, procs);
         pack_none(p, b);
     }},
    {"disconnect", DUVA_DISCONNECTNB_CMD, "disconnect",
     [](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &procs) {
         pack_procs(p, b, procs);
         pack_none(p, b);
     }},
    {"group construct", DUVA_GROUP_CONSTRUCT_CMD, "construct",
     [](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &procs) {
         pack_group_id(p, b);
         pack_procs(p, b, procs);
         pack_none(p, b);
     }},
    {"group destruct", DUVA_GROUP_DESTRUCT_CMD, "destruct",
     [](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &) {
         pack_group_id(p, b);
         pack_none(p, b);
     }},
};
const Kind &kConstruct = kKinds[3];
// A construct completed on this node only, when every member is here.
const Kind kLocalConstruct = {
    "group construct with \"duva.grp.lcl\"", DUVA_GROUP_CONSTRUCT_CMD, "construct",
    [](duva_peer_t *p, duva_buffer_t *b, const std::vector<duva_proc_t> &procs) {
        pack_group_id(p, b);
        pack_procs(p, b, procs);
        duva_info_t lcl = info_flag(DUVA_GROUP_LOCAL_ONLY, true);
        const size_t one = 1;
        duva_test::ServerDataTest::pack_ok(p, b, &one, 1, DUVA_SIZE);
        duva_test::ServerDataTest::pack_ok(p, b, &lcl, 1, DUVA_INFO);
        duva_value_destruct(&lcl.value);
    }};

class ServerHostile : public duva_test::ServerDataTest
{
  protected:
    // The server starts with the holding host's table, so that the
    // logging framework finds the host's log at start-up.
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> g(held_mu);
            holding = false;
            held.clear();
            controls.clear();
        }
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        duva_server_module_t host = holding_host();
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(&host, nullptr, 0));
    }

    void TearDown() override
    {
        answer_held();
        drain();
        ServerDataTest::TearDown();
    }

    static void hold_everything(bool on)
    {
        std::lock_guard<std::mutex> g(held_mu);
        holding = on;
    }

    void send(Client &c, const Kind &k, const std::vector<duva_proc_t> &procs, uint32_t tag)
    {
        dispatch(c, k.cmd, tag,
                 [&](duva_peer_t *peer, duva_buffer_t *buf) { k.pack(peer, buf, procs); });
    }

    // The status of the client's next reply, which must be on the given
    // tag; 1 when none came in time.
    duva_status_t answer(Client &c, uint32_t tag, int timeout_ms = 5000)
    {
        auto r = reply(c, timeout_ms);
        if (!r.has_value()) {
            ADD_FAILURE() << "no reply on tag " << tag;
            return 1;
        }
        EXPECT_EQ(tag, r->first);
        return r->second;
    }

    // The references held on the client's peer now.
    static int32_t references(const Client &c)
    {
        int32_t n = 0;
        on_progress_thread([&] { n = c.peer->super.obj_reference_count; });
        return n;
    }

    static void lose(Client &c)
    {
        on_progress_thread([&] { duva_ptl_base_lost_connection(c.peer); });
    }

    size_t groups_named(const char *id)
    {
        size_t n = 0;
        on_progress_thread([&] {
            duva_group_t *g;
            DUVA_LIST_FOREACH(g, &duva_server_globals.groups, duva_group_t)
            {
                n += (nullptr != g->grpid && 0 == strcmp(g->grpid, id)) ? 1 : 0;
            }
        });
        return n;
    }

    static void forget_groups()
    {
        on_progress_thread([] {
            duva_list_item_t *g;
            while (nullptr != (g = duva_list_remove_first(&duva_server_globals.groups))) {
                DUVA_RELEASE(g);
            }
        });
    }

    static size_t pending_lookups()
    {
        size_t n = 0;
        on_progress_thread([&] { n = duva_server_pending_lookups(); });
        return n;
    }
};

// A client of another job, registered and connected here, is no
// participant of a collective that names only the members of one job (a
// construct completed on this node only included), and neither is it of
// the group they formed: each of its requests, made twice,
// is refused with DUVA_ERR_BAD_PARAM, opens no collective and leaves the
// group as it was, and the members' own requests then complete it, each
// answered once.
TEST_F(ServerHostile, AProcessOfAnotherJobIsNoParticipant)
{
    std::vector<const Kind *> kinds;
    for (const Kind &k : kKinds) {
        kinds.push_back(&k);
    }
    kinds.push_back(&kLocalConstruct);
    uint32_t tag = 0;
    int job_no = 0;
    for (const Kind *kp : kinds) {
        const Kind &k = *kp;
        SCOPED_TRACE(k.name);
        const std::string ns = "members" + std::to_string(job_no);
        const std::string other = "stranger" + std::to_string(job_no++);
        job(ns.c_str(), 2, 2);
        job(other.c_str(), 1, 1);
        const std::vector<duva_proc_t> both = {proc_of(ns.c_str(), 0), proc_of(ns.c_str(), 1)};
        Client &a = client(ns.c_str(), 0);
        Client &b = client(ns.c_str(), 1);
        Client &s = client(other.c_str(), 0);
        if (DUVA_GROUP_DESTRUCT_CMD == k.cmd) {
            send(a, kConstruct, both, ++tag);
            send(b, kConstruct, both, ++tag);
            ASSERT_EQ(DUVA_SUCCESS, answer(a, tag - 1));
            ASSERT_EQ(DUVA_SUCCESS, answer(b, tag));
        }
        ASSERT_EQ(0u, open_collectives());
        for (const auto &named :
             {both, std::vector<duva_proc_t>{proc_of(ns.c_str(), DUVA_RANK_WILDCARD)}}) {
            send(s, k, named, ++tag);
            EXPECT_EQ(DUVA_ERR_BAD_PARAM, answer(s, tag)) << "the stranger's request was taken";
        }
        EXPECT_EQ(0u, open_collectives()) << "the stranger's request opened a collective";
        EXPECT_EQ(DUVA_GROUP_DESTRUCT_CMD == k.cmd ? 1u : 0u, groups_named("g"));

        const uint32_t first = ++tag;
        send(a, k, both, first);
        send(b, k, both, ++tag);
        EXPECT_EQ(DUVA_SUCCESS, answer(a, first));
        EXPECT_EQ(DUVA_SUCCESS, answer(b, tag));
        drain();
        EXPECT_FALSE(reply_waiting(a)) << "answered once";
        EXPECT_FALSE(reply_waiting(s)) << "the stranger heard of the members' collective";
        EXPECT_EQ(0u, open_collectives());
        forget_groups();
    }
}

// A participant list that names one process twice (by its rank twice, or
// by its rank beside the wildcard of its job) still names two processes:
// once both have asked, each is answered once, with 0, and no collective
// stays open, also when the other member names the two without the repeat.
TEST_F(ServerHostile, AListNamingAParticipantTwiceCompletesOnceEachArrived)
{
    uint32_t tag = 0;
    int job_no = 0;
    for (const Kind &k : kKinds) {
        if (DUVA_GROUP_DESTRUCT_CMD == k.cmd) {
            continue; // a destruct names no processes
        }
        for (const int form : {0, 1, 2}) {
            const bool wildcard = 1 == form;
            SCOPED_TRACE(std::string(k.name) + (wildcard    ? ": job:* and job:0"
                                                : 0 == form ? ": job:0 twice"
                                                            : ": job:0 twice beside job:0, job:1"));
            const std::string ns = "twice" + std::to_string(job_no++);
            job(ns.c_str(), 2, 2);
            Client &a = client(ns.c_str(), 0);
            Client &b = client(ns.c_str(), 1);
            const std::vector<duva_proc_t> named =
                wildcard ? std::vector<duva_proc_t>{proc_of(ns.c_str(), DUVA_RANK_WILDCARD),
                                                    proc_of(ns.c_str(), 0)}
                         : std::vector<duva_proc_t>{proc_of(ns.c_str(), 0), proc_of(ns.c_str(), 0),
                                                    proc_of(ns.c_str(), 1)};
            const std::vector<duva_proc_t> plain = {proc_of(ns.c_str(), 0), proc_of(ns.c_str(), 1)};
            const uint32_t first = ++tag;
            send(a, k, named, first);
            send(b, k, 2 == form ? plain : named, ++tag);
            EXPECT_EQ(DUVA_SUCCESS, answer(a, first, 2000));
            EXPECT_EQ(DUVA_SUCCESS, answer(b, tag, 2000));
            drain();
            EXPECT_FALSE(reply_waiting(a)) << "answered once";
            EXPECT_FALSE(reply_waiting(b)) << "answered once";
            EXPECT_EQ(0u, open_collectives()) << "a collective waits for a third arrival";
            // What a hanging round left behind would hold up the next.
            on_progress_thread([] {
                duva_list_item_t *t;
                while (nullptr != (t = duva_list_remove_first(&duva_server_globals.collectives))) {
                    DUVA_RELEASE(t);
                }
            });
            forget_groups();
        }
    }
}

// A member that asked for a construct completed on this node only leaves
// while it waits for the other member: nobody waits in that construct any
// more, so it goes, and with it the hold its request had on the peer. The
// other member's request then starts afresh and is answered once: a
// member left without finalizing, so it ends partial, as every collective
// begun after such a departure does.
TEST_F(ServerHostile, ALocalConstructWhoseOnlyWaitingRequesterLeavesGoesWithIt)
{
    job("lclgone", 2, 2);
    Client &a = client("lclgone", 0);
    Client &b = client("lclgone", 1);
    const std::vector<duva_proc_t> both = {proc_of("lclgone", 0), proc_of("lclgone", 1)};
    const int32_t refs = references(a);
    send(a, kLocalConstruct, both, 1);
    drain();
    EXPECT_FALSE(reply_waiting(a));
    EXPECT_EQ(1u, open_collectives());
    lose(a);
    drain();
    EXPECT_EQ(refs - 1, references(a)) << "the request still holds the peer that left";
    EXPECT_EQ(0u, open_collectives()) << "the construct nobody waits in stays";
    send(b, kLocalConstruct, both, 2);
    EXPECT_EQ(DUVA_ERR_PARTIAL_SUCCESS, answer(b, 2));
    drain();
    EXPECT_FALSE(reply_waiting(b)) << "answered once";
    EXPECT_EQ(0u, open_collectives());
    EXPECT_TRUE(held_ops().empty()) << "a construct of members all here went to the host";
}

// The only local participant of a collective the host holds (its job has a
// rank on another node) loses its connection: the server lets go of the
// request at once (the peer's references fall back to the test's own),
// the host's late answer finds nobody to answer and leaves no collective
// open, and the same kind of collective of another job afterwards goes to
// the host and is answered.
TEST_F(ServerHostile, ACollectiveTheHostHoldsGoesWithItsOnlyLocalRequester)
{
    hold_everything(true);
    uint32_t tag = 0;
    int job_no = 0;
    for (const Kind &k : kKinds) {
        SCOPED_TRACE(k.name);
        for (const bool leaves : {true, false}) {
            const std::string ns = "apart" + std::to_string(job_no++);
            job(ns.c_str(), 1, 2);
            const std::vector<duva_proc_t> both = {proc_of(ns.c_str(), 0), proc_of(ns.c_str(), 1)};
            Client &a = client(ns.c_str(), 0);
            if (DUVA_GROUP_DESTRUCT_CMD == k.cmd) {
                on_progress_thread(
                    [&] { duva_server_record_group("g", both.data(), both.size(), true); });
            }
            const int32_t refs = references(a);
            send(a, k, both, ++tag);
            drain();
            ASSERT_EQ(std::vector<std::string>{k.host_op}, held_ops());
            EXPECT_FALSE(reply_waiting(a));
            if (leaves) {
                lose(a);
                drain();
                EXPECT_EQ(refs - 1, references(a)) << "the request still holds the peer that left";
                answer_held();
                drain();
            } else {
                answer_held();
                EXPECT_EQ(DUVA_SUCCESS, answer(a, tag)) << "another job's, after";
                drain();
                EXPECT_FALSE(reply_waiting(a)) << "answered once";
            }
            EXPECT_EQ(0u, open_collectives());
            forget_groups();
        }
    }
}

// A requester that leaves while the host holds its request: an abort or a
// standard-input push of a tool, a log or a monitor cancel of a client.
// The host's late answer goes nowhere and releases what the request held
// of the peer; the same request of another peer afterwards is answered.
TEST_F(ServerHostile, RequestsTheHostHoldsGoWithTheirRequester)
{
    job("job", 2, 2);
    hold_everything(true);
    const auto pack_abort = [](duva_peer_t *peer, duva_buffer_t *buf) {
        const duva_status_t st = 7;
        pack_ok(peer, buf, &st, 1, DUVA_STATUS);
        const char *msg = "bye";
        pack_ok(peer, buf, &msg, 1, DUVA_STRING);
        pack_none(peer, buf);
    };
    const auto pack_push = [](duva_peer_t *peer, duva_buffer_t *buf) {
        pack_procs(peer, buf, {proc_of("job", 0)});
        pack_none(peer, buf);
        const std::string data = "input\n";
        duva_byte_object_t bo{const_cast<char *>(data.data()), data.size()};
        pack_ok(peer, buf, &bo, 1, DUVA_BYTE_OBJECT);
    };
    const auto pack_log = [](duva_peer_t *peer, duva_buffer_t *buf) {
        const time_t now = time(nullptr);
        pack_ok(peer, buf, &now, 1, DUVA_TIME);
        duva_info_t entry = duva_test::info_str("duva.log.email", "to the host");
        const size_t one = 1;
        pack_ok(peer, buf, &one, 1, DUVA_SIZE);
        pack_ok(peer, buf, &entry, 1, DUVA_INFO);
        duva_value_destruct(&entry.value);
        pack_none(peer, buf);
    };
    const auto pack_cancel = [](duva_peer_t *peer, duva_buffer_t *buf) {
        // An id the sensors do not hold: the cancel goes to the host.
        duva_info_t what = duva_test::info_str(DUVA_MONITOR_CANCEL, "kept-by-the-host");
        const duva_status_t error = DUVA_MONITOR_HEARTBEAT_ALERT;
        pack_ok(peer, buf, &what, 1, DUVA_INFO);
        pack_ok(peer, buf, &error, 1, DUVA_STATUS);
        pack_none(peer, buf);
        duva_value_destruct(&what.value);
    };
    const struct {
        const char *name;
        bool by_tool;
        uint8_t cmd;
        const char *host_op;
        std::function<void(duva_peer_t *, duva_buffer_t *)> pack;
    } cases[] = {
        {"a tool's abort", true, DUVA_ABORT_CMD, "abort", pack_abort},
        {"a tool's standard-input push", true, DUVA_IOF_PUSH_CMD, "push", pack_push},
        {"a client's log", false, DUVA_LOG_CMD, "log", pack_log},
        {"a client's monitor cancel", false, DUVA_MONITOR_CMD, "monitor", pack_cancel},
    };
    uint32_t tag = 0;
    int tool_no = 0;
    duva_rank_t rank = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto requester = [&]() -> Client & {
            if (c.by_tool) {
                const std::string ns = "tool" + std::to_string(tool_no++);
                return tool(proc_of(ns.c_str(), 0));
            }
            // A client of its own each time: one that left is not back.
            const std::string ns = "job" + std::to_string(rank++);
            job(ns.c_str(), 1, 1);
            return client(ns.c_str(), 0);
        };
        Client &gone = requester();
        const int32_t refs = references(gone);
        dispatch(gone, c.cmd, ++tag, c.pack);
        drain();
        ASSERT_EQ(std::vector<std::string>{c.host_op}, held_ops());
        EXPECT_FALSE(reply_waiting(gone));
        lose(gone);
        answer_held();
        drain();
        EXPECT_EQ(refs - 1, references(gone)) << "the request still holds the peer that left";

        Client &stays = requester();
        dispatch(stays, c.cmd, ++tag, c.pack);
        drain();
        ASSERT_EQ(std::vector<std::string>{c.host_op}, held_ops());
        answer_held();
        EXPECT_EQ(DUVA_SUCCESS, answer(stays, tag));
        drain();
        EXPECT_FALSE(reply_waiting(stays)) << "answered once";
    }
}

// One requester's two lookups that wait for a key nobody publishes, then
// the requester leaves: both go, the host is asked once to withdraw what
// it holds for that requester, the peer is let go, and another client's
// lookup held beside them is answered when the host answers.
TEST_F(ServerHostile, TwoWaitingLookupsOfOneRequesterGoWithItAndTheHostIsAskedOnce)
{
    job("job", 2, 2);
    hold_everything(true);
    Client &a = client("job", 0);
    Client &b = client("job", 1);
    const int32_t refs = references(a);
    lookup_never(a, 1);
    lookup_never(a, 2);
    lookup_never(b, 3);
    drain();
    EXPECT_EQ(3u, pending_lookups());
    EXPECT_EQ(3u, held_ops().size());
    lose(a);
    drain();
    EXPECT_EQ(1u, pending_lookups()) << "the departed requester's lookups stay";
    EXPECT_EQ(refs - 1, references(a)) << "a lookup of the departed still holds its peer";
    {
        std::lock_guard<std::mutex> g(held_mu);
        EXPECT_EQ(std::vector<std::string>{"job:0"}, controls) << "one withdrawal for job:0";
    }
    answer_held();
    EXPECT_EQ(DUVA_SUCCESS, answer(b, 3));
    drain();
    EXPECT_FALSE(reply_waiting(b)) << "answered once";
    EXPECT_EQ(0u, pending_lookups());
}

} // namespace
