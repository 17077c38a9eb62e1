// The engine runs on a real progress thread (duva_progress_thread_start in
// ptl_fixture.h) while the test drives the other socket end.
#include "ptl_fixture.h"

#include <poll.h>

#include <string_view>

namespace
{

using duva_test::events_seen;
using duva_test::eventually;
using duva_test::read_msg;
using duva_test::Recorder;
using duva_test::sees_eof;
using duva_test::Wire;
using duva_test::wire_header;
using duva_test::write_all;

class PtlLost : public duva_test::PtlFixture
{
  protected:
    // What was delivered once every event raised so far has left the cache
    // at the end of its window; none was raised when the cache is empty
    // after the loop has handled what was pending.
    std::vector<duva_test::DeliveredEvent> events_after_window()
    {
        duva_test::drain_progress_thread();
        EXPECT_TRUE(eventually([&] { return 0 == cached_event_count(); }));
        return events_seen();
    }
};

// Both waiting requests and the fixed-tag receive are answered once with an
// empty reply, then one -61 event follows after the window.
TEST_F(PtlLost, ClientLosingItsServerCompletesEveryWaitingRequest)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    set_server(srv);
    int fd = connect_peer(srv, Wire::tcp);
    Recorder notify;
    ASSERT_EQ(DUVA_SUCCESS, [&] {
        duva_status_t rc = DUVA_ERROR;
        on_progress([&] {
            rc = duva_ptl_base_post_notification_recv(Recorder::cb);
            // The callback data of the notification receive is none; give
            // it the recorder so the test can see it.
            reinterpret_cast<duva_ptl_posted_recv_t *>(
                duva_list_get_first(&duva_ptl_base.posted_recvs))
                ->cbdata = &notify;
        });
        return rc;
    }());
    Recorder a;
    Recorder b;
    send_recv(srv, "1", &a);
    send_recv(srv, "2", &b);
    ASSERT_TRUE(read_msg(fd).ok);
    ASSERT_TRUE(read_msg(fd).ok);

    close(fd);
    ASSERT_TRUE(eventually([&] { return 1 == a.count() && 1 == b.count(); }));
    EXPECT_TRUE(a.seen()[0].payload.empty());
    EXPECT_TRUE(b.seen()[0].payload.empty());
    EXPECT_EQ(1u, notify.count());
    EXPECT_TRUE(events_seen().empty()) << "the event waits for its window";
    auto events = events_after_window();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(DUVA_ERR_LOST_CONNECTION, events[0].status);
    EXPECT_EQ(DUVA_RANGE_PROC_LOCAL, events[0].range);
    EXPECT_STREQ("srv-ns", events[0].source.nspace);
    EXPECT_TRUE(events[0].keys.empty());
    bool connected = true;
    on_progress([&] { connected = duva_globals.connected; });
    EXPECT_FALSE(connected);
    EXPECT_EQ(1u, posted_count()) << "the reply receives are gone, the fixed one stays";
}

// After a reconnect, a second loss answers the fixed-tag receive again but
// never calls the reply receives that were already answered.
TEST_F(PtlLost, AnsweredReplyReceivesAreNotCalledAgainAfterReconnect)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    set_server(srv);
    int fd = connect_peer(srv, Wire::socketpair);
    Recorder reply;
    Recorder fixed;
    post_recv(12, &fixed);
    send_recv(srv, "1", &reply);
    ASSERT_TRUE(read_msg(fd).ok);
    close(fd);
    ASSERT_TRUE(eventually([&] { return 1 == reply.count() && 1 == fixed.count(); }));

    int fd2 = connect_peer(srv, Wire::socketpair);
    close(fd2);
    ASSERT_TRUE(eventually([&] { return 2 == fixed.count(); }));
    duva_test::drain_progress_thread();
    EXPECT_EQ(1u, reply.count());
}

// Requests half written or still queued when the connection went were
// answered empty already: none of their bytes may reach the server of the
// next connection, whose first message is the first request made on it.
TEST_F(PtlLost, SendsLeftByALostConnectionNeverReachTheNextOne)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    set_server(srv);
    int fd = connect_peer(srv, Wire::socketpair);
    // Larger than the socket takes at once: the engine is left mid-message,
    // with the second request queued behind it.
    const std::string big(4 * 1048576, 'x');
    Recorder old;
    send_recv(srv, big, &old);
    send_recv(srv, "queued", &old);
    ASSERT_EQ(DUVA_PTL_HDR_SIZE, duva_test::read_exact(fd, DUVA_PTL_HDR_SIZE).size());
    close(fd);
    ASSERT_TRUE(eventually([&] { return 2 == old.count(); }));

    int fd2 = connect_peer(srv, Wire::socketpair);
    struct timeval tv = {2, 0};
    setsockopt(fd2, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    Recorder fresh;
    send_recv(srv, "fresh", &fresh);
    auto m = read_msg(fd2);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ("fresh", m.payload);
    write_all(fd2, wire_header(0, m.tag, 2) + "ok");
    ASSERT_TRUE(eventually([&] { return 1 == fresh.count(); }));
    EXPECT_EQ("ok", fresh.seen()[0].payload);
    duva_test::drain_progress_thread(); // whatever it had to write is written
    struct pollfd pfd = {fd2, POLLIN, 0};
    EXPECT_EQ(0, poll(&pfd, 1, 0)) << "more bytes followed the only request";
}

TEST_F(PtlLost, FinalizingProcessRaisesNoEvent)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    set_server(srv);
    int fd = connect_peer(srv, Wire::socketpair);
    Recorder a;
    send_recv(srv, "1", &a);
    ASSERT_TRUE(read_msg(fd).ok);
    on_progress([] { duva_globals.mypeer->finalized = true; });
    close(fd);
    ASSERT_TRUE(eventually([&] { return 1 == a.count(); }));
    EXPECT_TRUE(events_after_window().empty());
}

// Two clients of a server lost within one window: one event, carrying the
// second client as a "duva.procid" entry.
TEST_F(PtlLost, TwoPeersLostWithinOneWindowGiveOneEvent)
{
    duva_globals.mypeer->proc_type.type = DUVA_PROC_SERVER;
    duva_peer_t *c1 = new_peer("job", 1, DUVA_PROC_CLIENT);
    duva_peer_t *c2 = new_peer("job", 2, DUVA_PROC_CLIENT);
    int fd1 = connect_peer(c1, Wire::tcp);
    int fd2 = connect_peer(c2, Wire::tcp);
    close(fd1);
    ASSERT_TRUE(eventually([&] { return peer_closed(c1); }));
    close(fd2);
    ASSERT_TRUE(eventually([&] { return peer_closed(c2); }));
    auto events = events_after_window();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(DUVA_ERR_LOST_CONNECTION, events[0].status);
    EXPECT_EQ(1u, events[0].source.rank);
    ASSERT_EQ(1u, events[0].procids.size());
    EXPECT_EQ(2u, events[0].procids[0].rank);
}

// A client that finalized before leaving raises nothing; a tool in the same
// situation still does.
TEST_F(PtlLost, FinalizedClientLeavesQuietlyAToolDoesNot)
{
    duva_globals.mypeer->proc_type.type = DUVA_PROC_SERVER;
    duva_peer_t *client = new_peer("job", 1, DUVA_PROC_CLIENT);
    duva_peer_t *tool = new_peer("tool", 0, DUVA_PROC_TOOL);
    client->finalized = true;
    tool->finalized = true;
    close(connect_peer(client, Wire::socketpair));
    ASSERT_TRUE(eventually([&] { return peer_closed(client); }));
    EXPECT_TRUE(events_after_window().empty());
    close(connect_peer(tool, Wire::socketpair));
    ASSERT_TRUE(eventually([&] { return peer_closed(tool); }));
    ASSERT_EQ(1u, events_after_window().size());
}

// A launcher (listening, with its own server) gets a request from one of
// its clients whose tag equals its pending reply tag: the request reaches
// the server's wildcard handler, the reply the request's callback.
TEST_F(PtlLost, ListeningProcessMatchesReplyTagsByPeer)
{
    duva_globals.mypeer->proc_type.type = DUVA_PROC_LAUNCHER | DUVA_PROC_SERVER | DUVA_PROC_TOOL;
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    duva_peer_t *client = new_peer("job", 3, DUVA_PROC_CLIENT);
    set_server(srv);
    int sfd = connect_peer(srv, Wire::tcp);
    int cfd = connect_peer(client, Wire::tcp);
    Recorder server_handler;
    post_recv(DUVA_PTL_TAG_ANY, &server_handler);

    Recorder reply;
    send_recv(srv, "ask", &reply);
    ASSERT_EQ(101u, read_msg(sfd).tag);

    write_all(cfd, wire_header(3, 101, 7) + "request");
    ASSERT_TRUE(eventually([&] { return 1 == server_handler.count(); }));
    EXPECT_EQ(client, server_handler.seen()[0].peer);
    EXPECT_EQ("request", server_handler.seen()[0].payload);
    EXPECT_EQ(0u, reply.count());

    write_all(sfd, wire_header(0, 101, 6) + "answer");
    ASSERT_TRUE(eventually([&] { return 1 == reply.count(); }));
    EXPECT_EQ("answer", reply.seen()[0].payload);
    EXPECT_EQ(1u, server_handler.count());
}

// A launcher losing one of its own clients does not fail what it waits for
// from its own server, and stays connected.
TEST_F(PtlLost, LauncherLosingAClientKeepsItsOwnRequests)
{
    duva_globals.mypeer->proc_type.type = DUVA_PROC_LAUNCHER | DUVA_PROC_SERVER | DUVA_PROC_TOOL;
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    duva_peer_t *client = new_peer("job", 3, DUVA_PROC_CLIENT);
    set_server(srv);
    int sfd = connect_peer(srv, Wire::socketpair);
    int cfd = connect_peer(client, Wire::socketpair);
    Recorder reply;
    send_recv(srv, "ask", &reply);
    ASSERT_EQ(101u, read_msg(sfd).tag);

    close(cfd);
    ASSERT_TRUE(eventually([&] { return peer_closed(client); }));
    duva_test::drain_progress_thread();
    EXPECT_EQ(0u, reply.count());
    bool connected = false;
    on_progress([&] { connected = duva_globals.connected; });
    EXPECT_TRUE(connected);

    write_all(sfd, wire_header(0, 101, 2) + "ok");
    ASSERT_TRUE(eventually([&] { return 1 == reply.count(); }));
    EXPECT_EQ("ok", reply.seen()[0].payload);
}

// A reply that arrived just before the server closed its end still reaches
// its request; only the requests left waiting get the empty answer.
TEST_F(PtlLost, ReplyReadBeforeTheCloseIsStillDelivered)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    set_server(srv);
    int fd = connect_peer(srv, Wire::socketpair);
    Recorder a;
    Recorder b;
    send_recv(srv, "1", &a);
    send_recv(srv, "2", &b);
    ASSERT_EQ(101u, read_msg(fd).tag);
    ASSERT_EQ(102u, read_msg(fd).tag);
    write_all(fd, wire_header(0, 101, 4) + "real");
    close(fd);
    ASSERT_TRUE(eventually([&] { return 1 == a.count() && 1 == b.count(); }));
    EXPECT_EQ("real", a.seen()[0].payload);
    EXPECT_TRUE(b.seen()[0].payload.empty());
}

// What the event base reports as a warning or an error while a test runs
// (libevent's log, which otherwise goes to standard error).
class EventBaseLog
{
  public:
    EventBaseLog()
    {
        {
            std::lock_guard<std::mutex> g(mu());
            seen().clear();
        }
        event_set_log_callback(record);
    }
    ~EventBaseLog() { event_set_log_callback(nullptr); }
    EventBaseLog(const EventBaseLog &) = delete;
    EventBaseLog &operator=(const EventBaseLog &) = delete;

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(mu());
        return seen();
    }

  private:
    static std::mutex &mu()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &seen()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static void record(int severity, const char *msg)
    {
        if (EVENT_LOG_WARN <= severity) {
            std::lock_guard<std::mutex> g(mu());
            seen().emplace_back(msg);
        }
    }
};

// Every way a connection is closed takes its events off the loop before
// the descriptor goes: an event deleted after the close fails in the event
// base ("Epoll MOD(1) on fd 23 failed ... Bad file descriptor"), and by then
// the number may belong to another connection. The peer does not read, so
// its write event is armed beside its read event when it is closed.
TEST_F(PtlLost, AClosedConnectionLeavesNoEventOnItsDescriptor)
{
    const struct {
        const char *name;
        bool own_server; // the peer is this process's server
        std::function<void(duva_peer_t *)> close;
    } cases[] = {
        {"its last reference goes (a server's finalize, a tool's disconnect)", false,
         [](duva_peer_t *peer) { duva_test::on_progress_thread([&] { DUVA_RELEASE(peer); }); }},
        {"its connection is lost, then its last reference goes", false,
         [](duva_peer_t *peer) {
             duva_test::on_progress_thread([&] {
                 duva_ptl_base_lost_connection(peer);
                 DUVA_RELEASE(peer);
             });
         }},
        {"the transport closes while it is this process's server", true,
         [](duva_peer_t *peer) {
             // As a finalize does: the loop paused, the transport closed,
             // then the server's record released.
             ASSERT_EQ(DUVA_SUCCESS, duva_progress_thread_pause(nullptr));
             EXPECT_EQ(DUVA_SUCCESS, duva_mca_base_framework_close(&duva_ptl_base_framework));
             duva_globals.myserver = nullptr;
             DUVA_RELEASE(peer);
             ASSERT_EQ(DUVA_SUCCESS, duva_progress_thread_resume(nullptr));
         }},
    };
    if (std::string_view("epoll") != event_base_get_method(evbase_)) {
        GTEST_SKIP() << "the event base uses " << event_base_get_method(evbase_)
                     << ", which keeps no registrations of its own in the kernel";
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        EventBaseLog log;
        duva_peer_t *peer = make_peer("srv-ns", 0, DUVA_PROC_SERVER);
        if (c.own_server) {
            duva_globals.myserver = peer;
        }
        const int fd = connect_peer(peer, Wire::socketpair);
        // More than the socket takes at once, which the other end never reads.
        send_recv(peer, std::string(4 * 1048576, 'x'), nullptr);
        bool armed = false;
        on_progress([&] { armed = peer->send_ev_active && peer->recv_ev_active; });
        ASSERT_TRUE(armed);
        c.close(peer);
        duva_test::drain_progress_thread();
        EXPECT_TRUE(sees_eof(fd));
        EXPECT_EQ(std::vector<std::string>{}, log.lines());
    }
}

} // namespace
