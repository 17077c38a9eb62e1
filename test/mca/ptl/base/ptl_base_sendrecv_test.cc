// The engine runs on a real progress thread (duva_progress_thread_start in
// ptl_fixture.h) while the test drives the other socket end.
#include "duva_attributes.h"
#include "ptl_fixture.h"

#include <arpa/inet.h>

namespace
{

using duva_test::eventually;
using duva_test::read_msg;
using duva_test::Recorder;
using duva_test::sees_eof;
using duva_test::Wire;
using duva_test::wire_header;
using duva_test::write_all;

using PtlBasics = duva_test::PtlFixture;

class PtlEngine : public duva_test::PtlFixture, public ::testing::WithParamInterface<Wire>
{
};

INSTANTIATE_TEST_SUITE_P(Wires, PtlEngine, ::testing::Values(Wire::socketpair, Wire::tcp),
                         [](const ::testing::TestParamInfo<Wire> &info) {
                             return std::string(duva_test::wire_name(info.param));
                         });

// Header and payload written one byte at a time, the loop drained after
// each so that each byte lands in its own readable event, arrive once and
// intact.
TEST_P(PtlEngine, MessageWrittenByteByByteArrivesOnceIntact)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    int fd = connect_peer(srv, GetParam());
    Recorder rec;
    post_recv(5, &rec);

    const std::string payload = "payload-\x01\x02\x00-end";
    const std::string bytes = wire_header(3, 5, payload.size()) + payload;
    for (size_t n = 0; n < bytes.size(); ++n) {
        write_all(fd, std::string(1, bytes[n]));
        duva_test::drain_progress_thread();
        if (n + 1 < bytes.size()) {
            EXPECT_EQ(0u, rec.count()) << "delivered after " << n + 1 << " bytes";
        }
    }
    ASSERT_TRUE(eventually([&] { return 1 == rec.count(); }));
    duva_test::drain_progress_thread(); // every byte was written before
    auto seen = rec.seen();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(5u, seen[0].tag);
    EXPECT_EQ(payload, seen[0].payload);
    EXPECT_EQ(srv, seen[0].peer);
}

TEST_P(PtlEngine, ZeroByteMessageIsDeliveredWithAnEmptyBuffer)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    int fd = connect_peer(srv, GetParam());
    Recorder rec;
    post_recv(9, &rec);
    write_all(fd, wire_header(3, 9, 0));
    ASSERT_TRUE(eventually([&] { return 1 == rec.count(); }));
    EXPECT_TRUE(rec.seen()[0].payload.empty());
}

// Requests take 101 first; after 0xFFFFFFFE comes 100. Each reply reaches
// the callback of its own request.
TEST_P(PtlEngine, ReplyTagsStartAt101AndWrapTo100)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    int fd = connect_peer(srv, GetParam());

    Recorder first;
    send_recv(srv, "hello", &first);
    auto req = read_msg(fd);
    ASSERT_TRUE(req.ok);
    EXPECT_EQ(101u, req.tag);
    EXPECT_EQ(7u, req.pindex) << "the sender's index travels in the header";
    EXPECT_EQ("hello", req.payload);
    write_all(fd, wire_header(0, 101, 2) + "ok");
    ASSERT_TRUE(eventually([&] { return 1 == first.count(); }));
    EXPECT_EQ("ok", first.seen()[0].payload);

    on_progress([] { duva_ptl_base.current_tag = 0xFFFFFFFDu; });
    Recorder high;
    Recorder wrapped;
    send_recv(srv, "a", &high);
    send_recv(srv, "b", &wrapped);
    auto r1 = read_msg(fd);
    auto r2 = read_msg(fd);
    EXPECT_EQ(0xFFFFFFFEu, r1.tag);
    EXPECT_EQ(100u, r2.tag);
    // Answered out of order: each reply finds its own request.
    write_all(fd, wire_header(0, 100, 1) + "B");
    write_all(fd, wire_header(0, 0xFFFFFFFEu, 1) + "A");
    ASSERT_TRUE(eventually([&] { return 1 == high.count() && 1 == wrapped.count(); }));
    EXPECT_EQ("A", high.seen()[0].payload);
    EXPECT_EQ("B", wrapped.seen()[0].payload);
    EXPECT_EQ(0u, posted_count()) << "a reply receive is used once";
}

TEST_P(PtlEngine, PayloadOfExactlyMaxMsgSizePassesOneMoreDropsTheConnection)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    set_server(srv);
    int fd = connect_peer(srv, GetParam());
    on_progress([] { duva_ptl_base.max_msg_size = 4096; });
    Recorder rec;
    post_recv(4, &rec);

    write_all(fd, wire_header(0, 4, 4096) + std::string(4096, 'x'));
    ASSERT_TRUE(eventually([&] { return 1 == rec.count(); }));
    EXPECT_EQ(std::string(4096, 'x'), rec.seen()[0].payload);

    // Only the header is sent: the engine must refuse it without waiting
    // for (or allocating) the payload.
    write_all(fd, wire_header(0, 4, 4097));
    EXPECT_TRUE(sees_eof(fd));
    EXPECT_TRUE(eventually([&] { return peer_closed(srv); }));
    // The fixed-tag receive was told the connection is gone (empty), once.
    ASSERT_TRUE(eventually([&] { return 2 == rec.count(); }));
    EXPECT_TRUE(rec.seen()[1].payload.empty());
}

// Messages on a fixed tag that arrive before anyone listens are kept and
// handed over in arrival order when the receive is posted; later ones go
// straight to it.
TEST_P(PtlEngine, EarlyTag2MessagesAreDeliveredInOrderOncePosted)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    int fd = connect_peer(srv, GetParam());
    for (const char *p : {"one", "two", "three"}) {
        write_all(fd, wire_header(0, DUVA_PTL_TAG_IOF, strlen(p)) + p);
    }
    ASSERT_TRUE(eventually([&] { return 3 == unexpected_count(); }));

    Recorder rec;
    post_recv(DUVA_PTL_TAG_IOF, &rec);
    write_all(fd, wire_header(0, DUVA_PTL_TAG_IOF, 4) + "four");
    ASSERT_TRUE(eventually([&] { return 4 == rec.count(); }));
    std::vector<std::string> got;
    for (auto &d : rec.seen()) {
        got.push_back(d.payload);
    }
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "four"}), got);
    EXPECT_EQ(0u, unexpected_count());
}

// A reply on a tag whose receive was used produces one cached error event
// (status -1, the sender's job); a second one within the window folds
// into it with a "duva.procid" entry.
TEST_P(PtlEngine, StrayRepliesGiveOneCachedErrorEvent)
{
    duva_peer_t *srv = new_peer("srv-ns", 4, DUVA_PROC_SERVER);
    int fd = connect_peer(srv, GetParam());
    Recorder rec;
    send_recv(srv, "q", &rec);
    ASSERT_EQ(101u, read_msg(fd).tag);
    write_all(fd, wire_header(0, 101, 1) + "r");
    ASSERT_TRUE(eventually([&] { return 1 == rec.count(); }));

    write_all(fd, wire_header(0, 101, 1) + "s");
    write_all(fd, wire_header(0, 101, 1) + "t");
    ASSERT_TRUE(eventually([] { return 1 == duva_test::events_seen().size(); }));
    // Every stray reply has been read and any second event's window has
    // run out: nothing more will come.
    duva_test::drain_progress_thread();
    ASSERT_TRUE(eventually([&] { return 0 == cached_event_count(); }));
    auto events = duva_test::events_seen();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(DUVA_ERROR, events[0].status);
    EXPECT_EQ(DUVA_RANGE_NAMESPACE, events[0].range);
    EXPECT_STREQ("srv-ns", events[0].source.nspace);
    EXPECT_EQ(4u, events[0].source.rank);
    EXPECT_EQ((std::vector<std::string>{DUVA_PROCID, DUVA_EVENT_NON_DEFAULT}), events[0].keys);
    ASSERT_EQ(1u, events[0].procids.size());
    EXPECT_EQ(4u, events[0].procids[0].rank);
    EXPECT_EQ(1u, rec.count()) << "the used receive is not called again";
}

// A peer that floods a fixed tag nobody reads loses its connection once it
// exceeds the bound; what was kept stays for a later receive.
TEST_P(PtlEngine, UnreadFixedTagFloodIsBoundedAndDropsThePeer)
{
    duva_peer_t *client = new_peer("cli-ns", 1, DUVA_PROC_CLIENT);
    duva_globals.mypeer->proc_type.type = DUVA_PROC_SERVER;
    on_progress([] { duva_ptl_base.max_unexpected_msgs = 3; });
    int fd = connect_peer(client, GetParam());
    for (int n = 0; n < 4; ++n) {
        write_all(fd, wire_header(1, 7, 1) + "x");
    }
    EXPECT_TRUE(sees_eof(fd));
    EXPECT_TRUE(eventually([&] { return peer_closed(client); }));
    EXPECT_EQ(3u, unexpected_count());
}

// Many messages written in one go are read ahead together: every message
// boundary, including a header split across what one read takes, yields
// each message once, intact and in order, with the empty ones in place.
TEST_P(PtlEngine, BurstOfMessagesInOneWriteArrivesWholeAndInOrder)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    int fd = connect_peer(srv, GetParam());
    Recorder rec;
    post_recv(5, &rec);

    // Sizes chosen so the ends of messages fall before, on and after the
    // end of a 4 KiB read, inside a header and far beyond it.
    const std::vector<size_t> sizes = {0,    1, 4079, 4080,      4081, 0, 5000, 3,  9,
                                       4090, 0, 7,    65536 + 5, 0,    2, 4070, 11, 1};
    std::string burst;
    std::vector<std::string> sent;
    for (size_t n = 0; n < sizes.size(); ++n) {
        std::string payload(sizes[n], '\0');
        for (size_t b = 0; b < payload.size(); ++b) {
            payload[b] = static_cast<char>(n * 31 + b * 7);
        }
        burst += wire_header(3, 5, payload.size()) + payload;
        sent.push_back(payload);
    }
    write_all(fd, burst);
    ASSERT_TRUE(eventually([&] { return sent.size() == rec.count(); }));
    duva_test::drain_progress_thread(); // the whole burst was written before
    auto seen = rec.seen();
    ASSERT_EQ(sent.size(), seen.size());
    for (size_t n = 0; n < sent.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(5u, seen[n].tag);
        EXPECT_TRUE(sent[n] == seen[n].payload) << "size " << seen[n].payload.size();
    }
}

// A message that arrives in the same read as a header announcing too many
// bytes is still delivered before the connection is dropped.
TEST_P(PtlEngine, MessageBeforeAnOversizedHeaderInOneReadIsDelivered)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    int fd = connect_peer(srv, GetParam());
    on_progress([] { duva_ptl_base.max_msg_size = 4096; });
    Recorder rec;
    post_recv(4, &rec);
    write_all(fd, wire_header(0, 4, 5) + "first" + wire_header(0, 4, 4097));
    EXPECT_TRUE(sees_eof(fd));
    EXPECT_TRUE(eventually([&] { return peer_closed(srv); }));
    ASSERT_TRUE(eventually([&] { return 2 == rec.count(); }));
    EXPECT_EQ("first", rec.seen()[0].payload);
    EXPECT_TRUE(rec.seen()[1].payload.empty());
}

// A request written at once to a peer that has gone drops the connection
// instead of raising a signal or waiting, and its caller gets the empty
// answer of a lost connection.
TEST_P(PtlEngine, RequestToAPeerThatWentAwayCompletesEmpty)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    set_server(srv);
    int fd = connect_peer(srv, GetParam());
    shutdown(fd, SHUT_RDWR);
    Recorder rec;
    // Requests go out until the engine has noticed, and one after: each
    // is answered, empty, whether it was written or not.
    size_t sent = 0;
    bool closed = false;
    while (sent < 50 && !closed) {
        closed = peer_closed(srv);
        send_recv(srv, "q", &rec);
        ++sent;
        // The request has been handled (written, or found the connection
        // gone) before the next one.
        duva_test::drain_progress_thread();
    }
    EXPECT_TRUE(closed);
    ASSERT_TRUE(eventually([&] { return sent == rec.count(); })) << rec.count() << " of " << sent;
    for (auto &d : rec.seen()) {
        EXPECT_TRUE(d.payload.empty());
    }
}

// A large message leaves in chunks as the slow reader makes room; the
// reader gets it whole, followed by the next message in queue order.
TEST_P(PtlEngine, LargeSendIsResumedAcrossShortWrites)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    int fd = connect_peer(srv, GetParam());
    std::string big(4 * 1048576 + 3, '\0');
    for (size_t n = 0; n < big.size(); ++n) {
        big[n] = static_cast<char>(n * 131 + 7);
    }
    send_recv(srv, big, nullptr);
    send_recv(srv, "next", nullptr);
    auto m1 = read_msg(fd);
    auto m2 = read_msg(fd);
    ASSERT_TRUE(m1.ok);
    EXPECT_TRUE(big == m1.payload);
    EXPECT_EQ("next", m2.payload);
    EXPECT_EQ(m1.tag + 1, m2.tag);
}

// The write event a peer's first wait made belongs to that socket: when the
// peer is started on a new socket, a large send to it still goes out whole
// there, and nothing more reaches the old one.
TEST_P(PtlEngine, WriteEventFollowsThePeerToItsNextSocket)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    int fd1 = connect_peer(srv, GetParam());
    const std::string big(4 * 1048576, 'a');
    send_recv(srv, big, nullptr);
    auto m1 = read_msg(fd1);
    ASSERT_TRUE(m1.ok);
    EXPECT_TRUE(big == m1.payload);

    // The old socket stays open until the new one is in use, so the two
    // never share a number.
    int old_sd = -1;
    on_progress([&] {
        duva_peer_disarm_send(srv);
        event_del(&srv->recv_ev);
        srv->recv_ev_active = false;
        old_sd = srv->sd;
    });
    int fd2 = connect_peer(srv, GetParam());
    const std::string big2(4 * 1048576, 'b');
    send_recv(srv, big2, nullptr);
    auto m2 = read_msg(fd2);
    ASSERT_TRUE(m2.ok);
    EXPECT_TRUE(big2 == m2.payload);
    on_progress([&] { close(old_sd); });
    char c;
    EXPECT_EQ(0, read(fd1, &c, 1));
}

// A request to oneself never touches a socket; the reply receive posted for
// its tag takes the message.
// A request goes out as soon as it is written: a small write is never held
// back until the previous one is acknowledged, which would add the peer's
// delayed acknowledgement to a round trip.
TEST_F(PtlBasics, StartedTcpPeerSendsSmallWritesAtOnce)
{
    duva_peer_t *srv = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    (void) connect_peer(srv, Wire::tcp);
    int nodelay = 0;
    socklen_t len = sizeof(nodelay);
    ASSERT_EQ(0, getsockopt(srv->sd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len));
    EXPECT_NE(0, nodelay);
}

TEST_F(PtlBasics, RequestToSelfIsDeliveredLocally)
{
    Recorder rec;
    send_recv(duva_globals.mypeer, "me", &rec);
    ASSERT_TRUE(eventually([&] { return 1 == rec.count(); }));
    EXPECT_EQ(101u, rec.seen()[0].tag);
    EXPECT_EQ("me", rec.seen()[0].payload);
    EXPECT_EQ(duva_globals.mypeer, rec.seen()[0].peer);
}

// A request to a peer without a connection cannot be answered: the caller
// is completed with an empty reply instead of waiting for ever.
TEST_F(PtlBasics, RequestToUnconnectedPeerCompletesWithEmptyReply)
{
    duva_peer_t *gone = new_peer("srv-ns", 0, DUVA_PROC_SERVER);
    Recorder rec;
    send_recv(gone, "lost", &rec);
    ASSERT_TRUE(eventually([&] { return 1 == rec.count(); }));
    EXPECT_TRUE(rec.seen()[0].payload.empty());
    EXPECT_EQ(0u, posted_count());
}

TEST_F(PtlBasics, CancelRemovesOnlyTheExactTag)
{
    Recorder rec;
    post_recv(DUVA_PTL_TAG_ANY, &rec);
    post_recv(3, &rec);
    duva_status_t rc;
    DUVA_PTL_CANCEL_RECV(rc, 4);
    DUVA_PTL_CANCEL_RECV(rc, 3);
    ASSERT_EQ(DUVA_SUCCESS, rc);
    EXPECT_EQ(1u, posted_count()) << "the wildcard is not special when cancelling";
}

TEST(PtlPeerVersion, IsEarlierTable)
{
    struct Case {
        uint8_t maj, min, rel;
        uint8_t qmaj, qmin, qrel;
        bool earlier;
    };
    const Case cases[] = {
        {3, 2, 1, 4, 0, 255, true},       {4, 0, 5, 4, 0, 255, false},
        {255, 255, 255, 4, 0, 255, true}, {4, 1, 0, 4, 0, 255, false},
        {4, 0, 1, 4, 0, 2, true},         {4, 0, 2, 4, 0, 2, false},
        {4, 0, 255, 4, 0, 2, true},       {5, 0, 0, 255, 255, 255, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.maj) << "." << int(c.min) << "." << int(c.rel) << " vs "
                     << int(c.qmaj) << "." << int(c.qmin) << "." << int(c.qrel));
        duva_peer_t peer;
        DUVA_CONSTRUCT(&peer, duva_peer_t);
        peer.proc_type.major = c.maj;
        peer.proc_type.minor = c.min;
        peer.proc_type.release = c.rel;
        EXPECT_EQ(c.earlier, duva_ptl_base_peer_is_earlier(&peer, c.qmaj, c.qmin, c.qrel));
        DUVA_DESTRUCT(&peer);
    }
}

} // namespace
