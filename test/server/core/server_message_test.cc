// The server's request dispatch over a real stream socket: a peer record
// whose socket is one end of a socket pair, the requester reading raw
// replies (16-byte header, payload) from the other end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "duva_server.h"
#include "duva_tool.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/ptl/base/base.h"
#include "runtime/progress_threads.h"
#include "server/core/server_host.h"
#include "server/core/server_message.h"
#include "server/core/server_ops.h"
#include "server/core/server_records.h"
#include "server/core/server_reply.h"
#include "support/child_io.h"
#include "support/scratch_dir.h"
#include "support/progress_shift.h"
#include "support/records.h"

namespace
{

using duva_test::flag_info;
using duva_test::info_u32;
using duva_test::on_progress_thread;

// The tag is kept in host byte order. The payload holds the raw bytes after the header and may be
// empty, which is itself a valid reply.
struct Reply {
    uint32_t tag;
    std::string payload;
};

// A client of namespace nspace, rank 0, connected through a socket pair.
class ServerMessageTest : public ::testing::Test
{
  protected:
    // Brings up a server with the given host table and connects one hand-built client to it,
    // skipping the usual connection exchange. With registered false the namespace gets a record
    // but no job data, the state of a client whose job the server was never told about. Call it
    // once per test, before request or status_of, since both use peer_.
    void start(duva_server_module_t *table, const char *nspace, bool registered)
    {
        setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
        setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
        ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(table, nullptr, 0));
        if (registered) {
            duva_info_t job = info_u32("duva.job.size", 1);
            ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
                      DUVa_server_register_nspace(nspace, 1, &job, 1, nullptr, nullptr));
        }
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        // Stored at once, so TearDown closes the requester's end even if a later step fails.
        far_ = sv[1];
        // The namespace list and the peer belong to the progress thread, so the lookup and the
        // set-up run there in one pass. The local variables are captured by reference, which works
        // because the call waits for the function to end.
        on_progress_thread([&] {
            duva_namespace_t *own = duva_globals.mypeer->nptr;
            duva_namespace_t *ns = nullptr;
            duva_namespace_t *n;
            DUVA_LIST_FOREACH(n, &duva_globals.nspaces, duva_namespace_t)
            {
                if (nullptr != n->nspace && 0 == strcmp(n->nspace, nspace)) {
                    ns = n;
                }
            }
            // Reached when the namespace was not registered. The new record carries a name alone
            // and joins the server's list, so that the request handlers can find it.
            if (nullptr == ns) {
                ns = DUVA_NEW(duva_namespace_t);
                ns->nspace = strdup(nspace);
                duva_list_append(&duva_globals.nspaces, &ns->super);
            }
            // The client borrows the server's own packing functions and buffer type, so what the
            // test packs and unpacks has the format the server uses.
            ns->bfrops = own->bfrops;
            ns->buffer_type = own->buffer_type;
            peer_ = DUVA_NEW(duva_peer_t);
            // The peer holds a reference to the namespace besides the one the list holds, so the
            // record stays valid if the namespace is taken off the list.
            DUVA_RETAIN(ns);
            peer_->nptr = ns;
            peer_->info = DUVA_NEW(duva_rank_info_t);
            peer_->info->pname.nspace = strdup(nspace);
            peer_->info->pname.rank = 0;
            peer_->proc_type.type = DUVA_PROC_CLIENT;
            peer_->proc_type.major = 5;
            peer_->proc_type.minor = 0;
            peer_->proc_type.release = 0;
            peer_->sd = sv[0];
            // Comes last, because from here on the server may read and write the socket, and it
            // then needs the namespace, identity and version set above.
            ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_start_peer(peer_));
        });
    }
    // The order matters: the peer is dropped on the progress thread while that thread still runs,
    // then the requester's end is closed, and the server is finalized last. A null peer_ or a far_
    // of -1 means that start did not get that far.
    void TearDown() override
    {
        if (nullptr != peer_) {
            on_progress_thread([&] {
                duva_ptl_base_lost_connection(peer_);
                DUVA_RELEASE(peer_);
            });
        }
        if (0 <= far_) {
            close(far_);
        }
        (void) DUVa_server_finalize();
    }

    // Hands one request (command byte unless empty) to the handler.
    void request(std::optional<uint8_t> cmd, uint32_t tag)
    {
        // This bypasses the socket: the handler is called directly on the progress thread and has
        // returned by the time request returns. A reply may still be on its way then, for instance
        // when a host thread completes the request.
        on_progress_thread([&] {
            duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
            // The type must be set before anything is packed, so that the handler unpacks the same
            // format as was written.
            buf->type = peer_->nptr->buffer_type;
            if (cmd) {
                duva_status_t rc;
                uint8_t c = *cmd;
                DUVA_BFROPS_PACK(rc, peer_, buf, &c, 1, DUVA_COMMAND);
                ASSERT_EQ(DUVA_SUCCESS, rc);
            }
            // The other header fields stay zero. The tag is the one that matters here, because
            // replies are matched to their request by it.
            duva_ptl_hdr_t hdr{};
            hdr.tag = tag;
            duva_server_message_handler(peer_, &hdr, buf, nullptr);
            DUVA_RELEASE(buf);
        });
    }

    std::optional<Reply> next_reply(int timeout_ms = 5000)
    {
        return next_reply_on(far_, timeout_ms);
    }

    // Whether a reply is waiting once the progress thread has handled what
    // it held; the host threads of these tests have ended by then, so
    // nothing else can still send one.
    bool reply_waiting()
    {
        duva_test::drain_progress_thread();
        // A reply that is found is also read, and so is lost to a later next_reply. With a timeout
        // of 0 it looks once and does not wait.
        return next_reply(0).has_value();
    }

    // The next reply arriving at the far end fd.
    static std::optional<Reply> next_reply_on(int fd, int timeout_ms = 5000)
    {
        // The header is four 32-bit words in network byte order, 16 bytes in all. Word 1 is the
        // tag and word 2 the payload length; the other two are not looked at.
        uint32_t h[4];
        if (!duva_test::read_all(fd, reinterpret_cast<char *>(h), sizeof(h), timeout_ms)) {
            return std::nullopt;
        }
        Reply r;
        r.tag = ntohl(h[1]);
        r.payload.resize(ntohl(h[2]));
        // A length of 0 is a complete reply, so no second read is made; it would wait for bytes
        // that do not belong to this reply.
        if (!r.payload.empty() &&
            !duva_test::read_all(fd, r.payload.data(), r.payload.size(), timeout_ms)) {
            return std::nullopt;
        }
        return r;
    }

    // The status at the head of a reply.
    duva_status_t status_of(const Reply &r)
    {
        // Copies the payload into a buffer and unpacks the first value. The 1 is what remains if
        // the unpacking fails, and that failure is reported as well. Bytes after the status are
        // ignored; tests that check the full layout use over_reply and left.
        duva_status_t st = 1;
        on_progress_thread([&] {
            duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
            buf->type = peer_->nptr->buffer_type;
            // The buffer frees its memory on release, so it gets a heap copy and not the string's
            // own bytes. The extra byte keeps the size above zero for an empty payload.
            char *bytes = static_cast<char *>(malloc(r.payload.size() + 1));
            memcpy(bytes, r.payload.data(), r.payload.size());
            // Unpacking reads from unpack_ptr up to pack_ptr, so placing these at the start and
            // the end presents the whole payload as unread.
            buf->base_ptr = bytes;
            buf->unpack_ptr = bytes;
            buf->pack_ptr = bytes + r.payload.size();
            buf->bytes_used = r.payload.size();
            buf->bytes_allocated = r.payload.size() + 1;
            int32_t cnt = 1;
            duva_status_t rc;
            DUVA_BFROPS_UNPACK(rc, peer_, buf, &st, &cnt, DUVA_STATUS);
            EXPECT_EQ(DUVA_SUCCESS, rc);
            DUVA_RELEASE(buf);
        });
        return st;
    }

    duva_test::ScratchDir dir_;
    duva_peer_t *peer_ = nullptr;
    int far_ = -1;
};

TEST_F(ServerMessageTest, ErrorRepliesCarryTheStatusOnTheRequestTag)
{
    start(nullptr, "job", true);
    // Without a command byte the buffer is empty, which the server answers as a lost connection.
    // Code 3 is a known command, but nothing follows it, so reading the participants runs past the
    // end and that error becomes the reply.
    const struct {
        const char *name;
        std::optional<uint8_t> cmd;
        duva_status_t want;
    } cases[] = {
        {"empty message", std::nullopt, DUVA_ERR_LOST_CONNECTION},
        {"group join has no handler", 25, DUVA_ERR_NOT_SUPPORTED},
        {"code above the table", 33, DUVA_ERR_NOT_SUPPORTED},
        {"largest code", 255, DUVA_ERR_NOT_SUPPORTED},
        {"fence without its participants", 3, DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER},
    };
    uint32_t tag = 200;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The tag goes up by one per row, starting at 201, so a reply left from an earlier row
        // could not pass for this one.
        request(c.cmd, ++tag);
        auto r = next_reply();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(tag, r->tag);
        EXPECT_EQ(c.want, status_of(*r));
    }
    // Deregistering event handlers is never answered.
    request(14, ++tag);
    EXPECT_FALSE(reply_waiting());
}

// What the relay of these tests saw, and how it answers: a spawn it
// answers itself with kRelayAnswer, a connect it refuses with
// DUVA_ERR_UNREACH, anything else it leaves to the server. Called on the
// progress thread only, which the test drains before it reads.
constexpr duva_status_t kRelayAnswer = 77;
// Command and tag of the requests offered to the relay, in order. Rows clear it before they send,
// so its size shows whether the relay was asked.
std::vector<std::pair<uint8_t, uint32_t>> g_relayed;

// The return value decides what the server does next. DUVA_SUCCESS means the relay has taken the
// request and sees to the reply itself, DUVA_ERR_NOT_SUPPORTED leaves it to the server, and
// another code is sent to the requester as the refusal.
duva_status_t test_relay(uint8_t cmd, duva_peer_t *peer, duva_buffer_t *, duva_ptl_tag_t tag)
{
    g_relayed.emplace_back(cmd, tag);
    if (DUVA_SPAWN_CMD == cmd) {
        EXPECT_EQ(DUVA_SUCCESS,
                  reply_to_peer(peer, tag, duva_server_status_reply(peer, kRelayAnswer)));
        return DUVA_SUCCESS;
    }
    return (DUVA_CONNECTNB_CMD == cmd) ? DUVA_ERR_UNREACH : DUVA_ERR_NOT_SUPPORTED;
}

// Removes the relay whatever the test's end.
struct RelayInstalled {
    // The relay is a single global slot, and installing null empties it. Tying it to an object's
    // lifetime keeps a failed assertion from leaving the relay in place for later tests.
    RelayInstalled() { duva_server_relay_install(test_relay); }
    ~RelayInstalled() { duva_server_relay_install(nullptr); }
};

// A relay installed (as a tool installs its own) is offered every request
// first: what it takes it answers, alone; what it refuses is answered with
// its refusal; what it leaves is served here. Without one, everything is
// served here: a spawn then gets the refusal of a server whose host does
// not spawn.
TEST_F(ServerMessageTest, AnInstalledRelayAnswersWhatItTakesAndTheServerTheRest)
{
    start(nullptr, "job", true);
    g_relayed.clear();
    // The first and last rows send the same spawn without a relay. The last one comes after three
    // rows with one, so it shows that removing the relay really restores the server's own answer.
    const struct {
        const char *name;
        bool relay;
        uint8_t cmd;
        duva_status_t want;
        bool relayed;
    } cases[] = {
        {"no relay: a spawn served here", false, DUVA_SPAWN_CMD, DUVA_ERR_NOT_SUPPORTED, false},
        {"a spawn the relay answers", true, DUVA_SPAWN_CMD, kRelayAnswer, true},
        {"a connect the relay refuses", true, DUVA_CONNECTNB_CMD, DUVA_ERR_UNREACH, true},
        {"a fence the relay leaves", true, DUVA_FENCENB_CMD,
         DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER, true},
        {"relay removed: a spawn served here again", false, DUVA_SPAWN_CMD, DUVA_ERR_NOT_SUPPORTED,
         false},
    };
    uint32_t tag = 700;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Destroyed at the end of the iteration, which takes the relay away before the next row
        // decides whether it wants one.
        std::optional<RelayInstalled> installed;
        if (c.relay) {
            installed.emplace();
        }
        g_relayed.clear();
        request(c.cmd, ++tag);
        auto r = next_reply();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(tag, r->tag);
        EXPECT_EQ(c.want, status_of(*r));
        // This call also drains the progress thread, so that the test thread can read g_relayed on
        // the next line without a lock.
        EXPECT_FALSE(reply_waiting()) << "exactly one reply";
        ASSERT_EQ(c.relayed ? 1u : 0u, g_relayed.size());
        if (c.relayed) {
            EXPECT_EQ(c.cmd, g_relayed[0].first);
            EXPECT_EQ(tag, g_relayed[0].second);
        }
    }
}

// A tool installs its relay at its start and takes it away at its end: a
// server started later in the same process serves every request itself.
TEST_F(ServerMessageTest, AToolThatEndedLeavesNoRelayBehind)
{
    // The tool starts before the fixture's server here, so the directories start() would set have
    // to be set by hand first.
    setenv("DUVA_SYSTEM_TMPDIR", dir_.path().c_str(), 1);
    setenv("DUVA_SERVER_TMPDIR", dir_.path().c_str(), 1);
    // Tells the tool not to look for a server, as none is running yet.
    duva_info_t nocon = flag_info(DUVA_TOOL_DO_NOT_CONNECT);
    duva_proc_t me;
    ASSERT_EQ(DUVA_SUCCESS, DUVa_tool_init(&me, &nocon, 1));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_tool_finalize());
    start(nullptr, "job", true);
    // A spawn is the telling request: a relay left behind would take it, while this server, whose
    // host cannot spawn, answers DUVA_ERR_NOT_SUPPORTED.
    request(DUVA_SPAWN_CMD, 760);
    auto r = next_reply();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(760u, r->tag);
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, status_of(*r)) << "served here, not relayed";
}

TEST_F(ServerMessageTest, InitInfoRepliesWithJobDataOrEmpty)
{
    start(nullptr, "job", true);
    request(DUVA_REQ_INIT_INFO_CMD, 300);
    auto r = next_reply();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(300u, r->tag);
    EXPECT_FALSE(r->payload.empty()) << "the job-info payload of a registered namespace";
    // The namespace counts the processes that have been given its job data. One request was
    // answered, so the count must be 1; it is read on the progress thread, which updates it.
    size_t delivered = 0;
    on_progress_thread([&] { delivered = peer_->nptr->ndelivered; });
    EXPECT_EQ(1u, delivered);
}

TEST_F(ServerMessageTest, InitInfoForAnUnknownJobGetsAnEmptyReply)
{
    // With false, the namespace has a record but was never registered, so there is no job data to
    // send.
    start(nullptr, "nojob", false);
    request(DUVA_REQ_INIT_INFO_CMD, 301);
    auto r = next_reply();
    ASSERT_TRUE(r.has_value()) << "the requester must not wait for ever";
    EXPECT_EQ(301u, r->tag);
    // The reply is a bare header with length 0. It does not even carry a status, so status_of must
    // not be used on it.
    EXPECT_TRUE(r->payload.empty());
}

TEST_F(ServerMessageTest, FinalizeWithoutHostIsAnsweredAndLaterRepliesDropped)
{
    start(nullptr, "job", true);
    request(DUVA_FINALIZE_CMD, 400);
    auto r = next_reply();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(400u, r->tag);
    EXPECT_EQ(DUVA_SUCCESS, status_of(*r));
    // ErrorRepliesCarryTheStatusOnTheRequestTag shows that code 25 normally gets an error reply.
    // Silence here therefore means the reply was dropped because the client has finalized.
    request(25, 401);
    EXPECT_FALSE(reply_waiting());
}

// A host whose client_finalized completes from its own thread.
std::vector<std::thread> *g_host_threads = nullptr;
std::atomic<int> g_finalized_calls{0};

// Returning DUVA_SUCCESS promises that the callback will come. The new thread may call it before
// this function has returned, so the server must cope with either order.
duva_status_t finalized_later(const duva_proc_t *proc, void *, duva_op_cbfunc_t cbfunc,
                              void *cbdata)
{
    EXPECT_STREQ("job", proc->nspace);
    ++g_finalized_calls;
    // The callback and its data are captured by value, because the parameters are gone once this
    // function returns.
    g_host_threads->emplace_back([cbfunc, cbdata] { cbfunc(DUVA_SUCCESS, cbdata); });
    return DUVA_SUCCESS;
}

TEST_F(ServerMessageTest, FinalizeCompletedFromTheHostThreadAnswersOnce)
{
    std::vector<std::thread> threads;
    g_host_threads = &threads;
    duva_server_module_t table{};
    table.client_finalized = finalized_later;
    start(&table, "job", true);
    request(DUVA_FINALIZE_CMD, 500);
    auto r = next_reply();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(500u, r->tag);
    EXPECT_EQ(DUVA_SUCCESS, status_of(*r));
    // The host's thread has ended, so whatever it answered is on the
    // progress thread or already sent.
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_FALSE(reply_waiting()) << "exactly one reply";
    EXPECT_EQ(1, g_finalized_calls.load());
    g_host_threads = nullptr;
}

} // namespace

namespace
{

TEST_F(ServerMessageTest, DeregisteringAConnectedClientClosesItsSocket)
{
    start(nullptr, "job", true);
    duva_proc_t p0 = {"job", 0};
    ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
              DUVa_server_register_client(&p0, getuid(), getgid(), nullptr, nullptr, nullptr));
    // start() does not enter the peer in the server's client table, but deregistration finds a
    // connection through it. The test adds the peer, gives the table a reference of its own, and
    // writes the index into the rank record, which links the registered client to this socket.
    on_progress_thread([&] {
        DUVA_RETAIN(peer_);
        peer_->index = duva_pointer_array_add(&duva_server_globals.clients, peer_);
        duva_rank_info_t *ri;
        DUVA_LIST_FOREACH(ri, &peer_->nptr->ranks, duva_rank_info_t)
        {
            ri->peerid = peer_->index;
        }
    });
    ASSERT_LE(0, peer_->index);
    // Carries the outcome from the callback to the waiting test thread. The status is written
    // before the wake-up, so it is valid once the wait returns.
    struct Done {
        duva_sync_lock_t lock;
        duva_status_t status = 1;
    } done;
    duva_sync_lock_construct(&done.lock);
    DUVa_server_deregister_client(
        &p0,
        [](duva_status_t st, void *cb) {
            auto *d = static_cast<Done *>(cb);
            d->status = st;
            duva_sync_lock_wakeup(&d->lock);
        },
        &done);
    // The deregistration finishes on the progress thread. Waiting here also keeps done alive until
    // the callback has used it, since it lives on this stack.
    duva_sync_lock_wait(&done.lock);
    duva_sync_lock_destruct(&done.lock);
    EXPECT_EQ(DUVA_SUCCESS, done.status);
    char c;
    pollfd pfd{far_, POLLIN, 0};
    // A closed stream counts as readable, and the read then returns 0. Polling first limits the
    // wait to five seconds, where a plain read would block if the socket stayed open.
    ASSERT_EQ(1, poll(&pfd, 1, 5000));
    EXPECT_EQ(0, read(far_, &c, 1)) << "the server closed the client's socket";
    size_t finalized = 0;
    bool marked = false;
    // Still valid to read after the deregistration, because the fixture holds its own reference to
    // the peer apart from the table's.
    on_progress_thread([&] {
        finalized = peer_->nptr->nfinalized;
        marked = peer_->finalized;
    });
    EXPECT_EQ(1u, finalized);
    EXPECT_TRUE(marked);
}

} // namespace

namespace
{

// Lays a buffer over a reply's payload; the buffer owns a copy.
duva_buffer_t *over_reply(duva_peer_t *peer, const Reply &r)
{
    duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
    buf->type = peer->nptr->buffer_type;
    // One byte more than the payload, so that an empty reply still gets a real allocation. The
    // bytes_allocated field below records the same size.
    char *bytes = static_cast<char *>(malloc(r.payload.size() + 1));
    memcpy(bytes, r.payload.data(), r.payload.size());
    buf->base_ptr = bytes;
    buf->unpack_ptr = bytes;
    buf->pack_ptr = bytes + r.payload.size();
    buf->bytes_used = r.payload.size();
    buf->bytes_allocated = r.payload.size() + 1;
    return buf;
}

// Unpacks one value and moves the buffer's read position past it, so calls must follow the order
// in which the reply was packed. A failure is reported and yields a zeroed value. Strings, byte
// objects and other heap parts of the result are the caller's to free.
template <typename T> T unpack_one(duva_peer_t *peer, duva_buffer_t *buf, duva_data_type_t type)
{
    T v{};
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, buf, &v, &cnt, type);
    EXPECT_EQ(DUVA_SUCCESS, rc);
    return v;
}

// The number of bytes not yet unpacked. Tests compare it with 0 to show that a reply holds nothing
// beyond its expected layout.
size_t left(const duva_buffer_t *buf)
{
    return static_cast<size_t>(buf->pack_ptr - buf->unpack_ptr);
}

TEST_F(ServerMessageTest, CommitIsAnsweredOnlyToClientsAfterVersionOne)
{
    start(nullptr, "job", true);
    const struct {
        const char *name;
        uint8_t major;
        bool answered;
    } cases[] = {
        {"version 1 reads no reply", 1, false},
        {"version 2 reads the commit status", 2, true},
        {"version 5 reads the commit status", 5, true},
    };
    uint32_t tag = 600;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same peer plays a client of another version in each row. The field is changed on the
        // progress thread, where the server reads it when it decides whether to answer.
        on_progress_thread([&] { peer_->proc_type.major = c.major; });
        request(DUVA_COMMIT_CMD, ++tag);
        // A row without a reply skips the blocking read, which would cost the full five seconds,
        // and relies on reply_waiting, which drains the progress thread and looks once.
        auto r = c.answered ? next_reply() : std::nullopt;
        if (!c.answered) {
            EXPECT_FALSE(reply_waiting());
        }
        ASSERT_EQ(c.answered, r.has_value());
        if (r) {
            EXPECT_EQ(tag, r->tag);
            // The status value does not matter here; the point is that nothing follows it in the
            // reply.
            duva_buffer_t *buf = over_reply(peer_, *r);
            (void) unpack_one<duva_status_t>(peer_, buf, DUVA_STATUS);
            EXPECT_EQ(0u, left(buf)) << "the status alone";
            DUVA_RELEASE(buf);
        }
    }
}

// client_finalized answering as the case says.
std::atomic<int> g_fin_calls{0};
// Written by the test before it hands over the request, and read by the host function on the
// progress thread while that request is handled.
duva_status_t g_fin_result = DUVA_SUCCESS;

// When told DUVA_SUCCESS it calls the callback before returning, with -7 as the outcome. Any other
// value is returned as it is and the callback is left alone, because the server then answers from
// the return value.
duva_status_t finalized_as_told(const duva_proc_t *, void *, duva_op_cbfunc_t cbfunc, void *cbdata)
{
    ++g_fin_calls;
    if (DUVA_SUCCESS == g_fin_result) {
        cbfunc(-7, cbdata); // the host's own outcome travels in the reply
    }
    return g_fin_result;
}

TEST_F(ServerMessageTest, FinalizeReplyCarriesTheHostsOutcome)
{
    duva_server_module_t table{};
    table.client_finalized = finalized_as_told;
    start(&table, "job", true);
    // The value returned and the value replied differ in two rows: DUVA_SUCCESS is answered with
    // -7, which came through the callback, and DUVA_OPERATION_SUCCEEDED becomes a plain
    // DUVA_SUCCESS. For a tool the host is not asked, so its -5 must not appear and the call count
    // stays 0.
    const struct {
        const char *name;
        uint32_t type;
        duva_status_t host_result;
        int calls;
        duva_status_t want;
    } cases[] = {
        {"host answers through the callback", DUVA_PROC_CLIENT, DUVA_SUCCESS, 1, -7},
        {"host done at once", DUVA_PROC_CLIENT, DUVA_OPERATION_SUCCEEDED, 1, DUVA_SUCCESS},
        {"host refuses", DUVA_PROC_CLIENT, -5, 1, -5},
        {"a tool is not the host's client", DUVA_PROC_TOOL, -5, 0, DUVA_SUCCESS},
    };
    uint32_t tag = 700;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_fin_calls = 0;
        g_fin_result = c.host_result;
        // The previous row left the peer finalized, and replies to a finalized peer are dropped.
        // Clearing the mark lets this row's reply through.
        on_progress_thread([&] {
            peer_->finalized = false;
            peer_->proc_type.type = c.type;
        });
        request(DUVA_FINALIZE_CMD, ++tag);
        auto r = next_reply();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(tag, r->tag);
        EXPECT_EQ(c.want, status_of(*r));
        EXPECT_EQ(c.calls, g_fin_calls.load());
        EXPECT_FALSE(reply_waiting()) << "one reply";
        bool marked = false;
        on_progress_thread([&] { marked = peer_->finalized; });
        EXPECT_TRUE(marked);
    }
}

// Each reply callback called from a thread of the host's, then its reply
// decoded.
struct ReplyCase {
    const char *name;
    // Makes the host's answer for one request, called on a separate thread. It uses up the caddy,
    // so it must call exactly one reply callback with it.
    std::function<void(duva_server_caddy_t *)> answer;
    // Decodes the reply in packing order. It must read up to the end, since the loop then checks
    // that no bytes are left.
    std::function<void(duva_peer_t *, duva_buffer_t *)> check;
};

int g_released = 0;
// Given as the release callback for data the host hands over. The data in these cases belongs to
// the test, so there is nothing to free.
void count_release(void *)
{
    ++g_released;
}

// Wraps a request caddy the way the server does for queries, allocations and credentials, whose
// callbacks find the requester through cbdata. The key array has two zeroed slots and one is
// filled, so it ends in the null that marks its end.
duva_query_caddy_t *query_caddy(duva_server_caddy_t *cd)
{
    auto *q = DUVA_NEW(duva_query_caddy_t);
    q->cbdata = cd;
    q->nqueries = 1;
    q->queries = static_cast<duva_query_t *>(calloc(1, sizeof(duva_query_t)));
    q->queries[0].keys = static_cast<char **>(calloc(2, sizeof(char *)));
    q->queries[0].keys[0] = strdup("duva.qry.attrs");
    return q;
}

TEST_F(ServerMessageTest, ReplyLayoutsFromAHostThread)
{
    start(nullptr, "job", true);
    // Static, so that the lambdas below can use it without capturing it.
    static char packed[] = {1, 2, 3, 4, 5};
    duva_info_t one = info_u32("k", 42);
    // Builds a check for a reply that is a status alone. The expected value is captured by copy,
    // because the check runs long after this call has returned.
    auto status_then = [](duva_status_t want) {
        return [want](duva_peer_t *p, duva_buffer_t *b) {
            EXPECT_EQ(want, unpack_one<duva_status_t>(p, b, DUVA_STATUS));
        };
    };
    // Builds a check for a status followed by a count. The same layout is used for failures with a
    // count of 0, so the requester can read both fields whatever the status.
    auto status_count = [](duva_status_t want, size_t n) {
        return [want, n](duva_peer_t *p, duva_buffer_t *b) {
            EXPECT_EQ(want, unpack_one<duva_status_t>(p, b, DUVA_STATUS));
            EXPECT_EQ(n, unpack_one<size_t>(p, b, DUVA_SIZE));
        };
    };
    const std::vector<ReplyCase> cases = {
        {"status reply", [](duva_server_caddy_t *cd) { status_reply_cbfunc(-5, cd); },
         status_then(-5)},
        {"get: status then the bytes as they are",
         [](duva_server_caddy_t *cd) {
             get_cbfunc(DUVA_SUCCESS, packed, sizeof(packed), cd, count_release, nullptr);
         },
         [](duva_peer_t *p, duva_buffer_t *b) {
             EXPECT_EQ(DUVA_SUCCESS, unpack_one<duva_status_t>(p, b, DUVA_STATUS));
             // The data follows the status with no type or length in between: 5 bytes were given,
             // so exactly 5 must remain.
             ASSERT_EQ(sizeof(packed), left(b));
             EXPECT_EQ(0, memcmp(packed, b->unpack_ptr, sizeof(packed)));
             // The bytes were compared in place, which does not move the read position. Setting it
             // to the end lets the loop's check for leftover bytes pass.
             b->unpack_ptr = b->pack_ptr;
         }},
        {"failed lookup: the status alone",
         [](duva_server_caddy_t *cd) { lookup_reply_cbfunc(-46, nullptr, 0, cd); },
         status_then(-46)},
        {"lookup finding nothing: a count of 0",
         [](duva_server_caddy_t *cd) { lookup_reply_cbfunc(DUVA_SUCCESS, nullptr, 0, cd); },
         status_count(DUVA_SUCCESS, 0)},
        {"failed query still carries a count",
         [](duva_server_caddy_t *cd) {
             // Unlike the failed lookup above, which is a status alone, a failed query must still
             // send a count, so the check expects -47 and then 0.
             info_reply_cbfunc(-47, nullptr, 0, query_caddy(cd), count_release, nullptr);
         },
         status_count(-47, 0)},
        {"query with one attribute",
         [&one](duva_server_caddy_t *cd) {
             info_reply_cbfunc(DUVA_SUCCESS, &one, 1, query_caddy(cd), count_release, nullptr);
         },
         [](duva_peer_t *p, duva_buffer_t *b) {
             EXPECT_EQ(DUVA_SUCCESS, unpack_one<duva_status_t>(p, b, DUVA_STATUS));
             EXPECT_EQ(1u, unpack_one<size_t>(p, b, DUVA_SIZE));
             duva_info_t got = unpack_one<duva_info_t>(p, b, DUVA_INFO);
             EXPECT_STREQ("k", got.key);
             EXPECT_EQ(42u, got.value.data.uint32);
             // The unpacked value may own memory, so it is destructed by the check that received
             // it.
             duva_value_destruct(&got.value);
         }},
        {"failed allocation carries a count",
         [](duva_server_caddy_t *cd) {
             info_reply_cbfunc(-1, nullptr, 0, query_caddy(cd), nullptr, nullptr);
         },
         status_count(-1, 0)},
        {"failed credential: the status alone",
         [](duva_server_caddy_t *cd) {
             getcred_reply_cbfunc(-5, nullptr, nullptr, 0, query_caddy(cd));
         },
         status_then(-5)},
        {"credential: the credential, the count",
         [](duva_server_caddy_t *cd) {
             // The size is 4 and leaves out the string's terminator, so the check rebuilds the
             // text from pointer and size instead of treating it as a C string.
             duva_byte_object_t cred{const_cast<char *>("cred"), 4};
             getcred_reply_cbfunc(DUVA_SUCCESS, &cred, nullptr, 0, query_caddy(cd));
         },
         [](duva_peer_t *p, duva_buffer_t *b) {
             EXPECT_EQ(DUVA_SUCCESS, unpack_one<duva_status_t>(p, b, DUVA_STATUS));
             duva_byte_object_t bo = unpack_one<duva_byte_object_t>(p, b, DUVA_BYTE_OBJECT);
             EXPECT_EQ(std::string("cred"), std::string(bo.bytes, bo.size));
             free(bo.bytes);
             EXPECT_EQ(0u, unpack_one<size_t>(p, b, DUVA_SIZE));
         }},
        {"failed validation carries a count",
         [](duva_server_caddy_t *cd) { validcred_reply_cbfunc(-5, nullptr, 0, query_caddy(cd)); },
         status_count(-5, 0)},
        // The spawn's reply is made on the progress thread, where the host's
        // completion has moved before it.
        {"failed spawn still carries the namespace",
         [](duva_server_caddy_t *cd) {
             on_progress_thread([cd] { spawn_reply_cbfunc(-5, const_cast<char *>("newjob"), cd); });
         },
         [](duva_peer_t *p, duva_buffer_t *b) {
             EXPECT_EQ(-5, unpack_one<duva_status_t>(p, b, DUVA_STATUS));
             char *ns = unpack_one<char *>(p, b, DUVA_STRING);
             EXPECT_STREQ("newjob", ns);
             free(ns);
         }},
        {"spawn: the namespace, then its job data",
         [](duva_server_caddy_t *cd) {
             // Here the namespace is the one start() registered, so its job data is available to
             // follow the name. The failed spawn above names "newjob", which the server does not
             // know, and its reply ends after the name.
             on_progress_thread(
                 [cd] { spawn_reply_cbfunc(DUVA_SUCCESS, const_cast<char *>("job"), cd); });
         },
         [](duva_peer_t *p, duva_buffer_t *b) {
             EXPECT_EQ(DUVA_SUCCESS, unpack_one<duva_status_t>(p, b, DUVA_STATUS));
             char *ns = unpack_one<char *>(p, b, DUVA_STRING);
             EXPECT_STREQ("job", ns);
             free(ns);
             int nkv = 0;
             // The number of key-values is not sent, so the loop reads until no bytes are left. A
             // failed unpack gives a zeroed result with a null key, and the break then ends the
             // loop, which might otherwise never advance.
             while (0 < left(b)) {
                 duva_kval_t kv = unpack_one<duva_kval_t>(p, b, DUVA_KVAL);
                 if (nullptr == kv.key) {
                     break;
                 }
                 // Adds 1 when the key matches and 0 otherwise, so the final check for 1 demands
                 // that the job size appears exactly once among the other data.
                 nkv += 0 == strcmp("duva.job.size", kv.key);
                 free(kv.key);
                 if (nullptr != kv.value) {
                     duva_value_destruct(kv.value);
                     free(kv.value);
                 }
             }
             EXPECT_EQ(1, nkv) << "the registered job size";
         }},
        {"output registration: the status and its id",
         [](duva_server_caddy_t *cd) {
             // The output callbacks receive a set-up caddy and reach the request through its
             // cbdata. The 7 put in as the request's id must come back as the second field.
             auto *scd = DUVA_NEW(duva_setup_caddy_t);
             scd->cbdata = cd;
             scd->iofreq_id = 7;
             iof_cbfunc(DUVA_SUCCESS, scd);
         },
         [](duva_peer_t *p, duva_buffer_t *b) {
             EXPECT_EQ(DUVA_SUCCESS, unpack_one<duva_status_t>(p, b, DUVA_STATUS));
             EXPECT_EQ(7u, unpack_one<size_t>(p, b, DUVA_SIZE));
         }},
        {"output deregistration",
         [](duva_server_caddy_t *cd) {
             auto *scd = DUVA_NEW(duva_setup_caddy_t);
             scd->cbdata = cd;
             iofdereg_reply_cbfunc(-46, scd);
         },
         status_then(-46)},
        {"device distances: count 0",
         [](duva_server_caddy_t *cd) {
             devdist_reply_cbfunc(DUVA_SUCCESS, nullptr, 0, cd, count_release, nullptr);
         },
         status_count(DUVA_SUCCESS, 0)},
    };
    uint32_t tag = 800;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_released = 0;
        auto *cd = DUVA_NEW(duva_server_caddy_t);
        cd->hdr.tag = ++tag;
        // The caddy gets its own reference to the peer, so the peer stays valid until the reply
        // has been dealt with, separately from the fixture's reference.
        DUVA_RETAIN(peer_);
        cd->peer = peer_;
        // The callback runs away from the progress thread, as a host's would, so the reply has to
        // be handed over. Joining first means the answer has been given before the test starts to
        // read.
        std::thread host([&] { c.answer(cd); });
        host.join();
        auto r = next_reply();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(tag, r->tag);
        duva_buffer_t *buf = over_reply(peer_, *r);
        c.check(peer_, buf);
        EXPECT_EQ(0u, left(buf)) << "nothing after the layout";
        DUVA_RELEASE(buf);
        EXPECT_FALSE(reply_waiting()) << "one reply";
    }
}

// Many requests completed at once from several host threads: each
// requester gets exactly one reply.
TEST_F(ServerMessageTest, ConcurrentHostCompletionsAnswerEachRequestOnce)
{
    start(nullptr, "job", true);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    // Filled completely before the threads start and only read by them, so it needs no lock.
    std::vector<duva_server_caddy_t *> cds;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        auto *cd = DUVA_NEW(duva_server_caddy_t);
        // The 100 requests get the tags 1000 to 1099, so a tag minus 1000 is the index of its
        // counter in seen.
        cd->hdr.tag = 1000 + static_cast<uint32_t>(i);
        DUVA_RETAIN(peer_);
        cd->peer = peer_;
        cds.push_back(cd);
    }
    std::vector<std::thread> host;
    for (int t = 0; t < kThreads; ++t) {
        host.emplace_back([&cds, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The threads take separate blocks of 25: thread 2 has the indices 50 to 74. No
                // caddy is therefore answered twice by the test itself.
                duva_server_caddy_t *cd = cds[static_cast<size_t>(t * kPerThread + i)];
                // Alternates between two callbacks, so that replies made in different ways compete
                // for the same hand-over to the progress thread.
                if (0 == i % 2) {
                    status_reply_cbfunc(DUVA_SUCCESS, cd);
                } else {
                    get_cbfunc(DUVA_SUCCESS, nullptr, 0, cd, nullptr, nullptr);
                }
            }
        });
    }
    for (auto &t : host) {
        t.join();
    }
    std::vector<int> seen(kThreads * kPerThread, 0);
    // The order among the threads is not fixed, so replies are counted by tag and not compared
    // with a sequence. A hundred replies, none left over and a count of 1 per tag together rule
    // out both losses and duplicates.
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        auto r = next_reply();
        ASSERT_TRUE(r.has_value());
        ASSERT_LE(1000u, r->tag);
        // The range is checked before the tag is used as an index; otherwise a wrong tag would
        // write outside the vector.
        ASSERT_GT(1000u + seen.size(), r->tag);
        ++seen[r->tag - 1000];
    }
    EXPECT_FALSE(reply_waiting());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(1, seen[i]) << "tag " << 1000 + i;
    }
}

} // namespace

namespace
{

// A second connected client of namespace nspace and version major.minor;
// returns the peer and sets far to the requester's end.
duva_peer_t *extra_peer(const char *nspace, uint8_t major, uint8_t minor, int *far)
{
    // The fixture does not know this peer, so the caller must end it: report the connection lost
    // and release the peer on the progress thread, then close the far end.
    int sv[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    *far = sv[1];
    duva_peer_t *peer = nullptr;
    on_progress_thread([&] {
        duva_namespace_t *ns = nullptr;
        duva_namespace_t *n;
        DUVA_LIST_FOREACH(n, &duva_globals.nspaces, duva_namespace_t)
        {
            if (nullptr != n->nspace && 0 == strcmp(n->nspace, nspace)) {
                ns = n;
            }
        }
        // In contrast to start(), a missing namespace is not created here; the test must have
        // registered it beforehand.
        ASSERT_NE(nullptr, ns);
        ns->bfrops = duva_globals.mypeer->nptr->bfrops;
        ns->buffer_type = duva_globals.mypeer->nptr->buffer_type;
        peer = DUVA_NEW(duva_peer_t);
        DUVA_RETAIN(ns);
        peer->nptr = ns;
        peer->info = DUVA_NEW(duva_rank_info_t);
        peer->info->pname.nspace = strdup(nspace);
        peer->info->pname.rank = 0;
        peer->proc_type.type = DUVA_PROC_CLIENT;
        peer->proc_type.major = major;
        peer->proc_type.minor = minor;
        peer->proc_type.release = 0;
        peer->sd = sv[0];
        ASSERT_EQ(DUVA_SUCCESS, duva_ptl_base_start_peer(peer));
    });
    return peer;
}

// A connect or disconnect tracker in the server's list whose local
// participants are the given peers, each with its request tag.
duva_server_trkr_t *collective(uint8_t type, std::vector<std::pair<duva_peer_t *, uint32_t>> who)
{
    // The callers use type 10 with cnct_cbfunc and 11 with discnct_cbfunc. The tracker is passed
    // on to that callback, which answers the listed participants and takes it off the server's
    // list, so it must not be used afterwards.
    duva_server_trkr_t *trk = nullptr;
    on_progress_thread([&] {
        trk = DUVA_NEW(duva_server_trkr_t);
        trk->type = type;
        for (auto [peer, tag] : who) {
            auto *cd = DUVA_NEW(duva_server_caddy_t);
            // The participant's caddy needs its own reference, since the peer also goes on being
            // used by the test after the collective has ended.
            DUVA_RETAIN(peer);
            cd->peer = peer;
            cd->hdr.tag = tag;
            duva_list_append(&trk->local_cbs, &cd->super);
        }
        duva_list_append(&duva_server_globals.collectives, &trk->super);
    });
    return trk;
}

// Counted on the progress thread, which owns the list. The connect test compares the number before
// and after to see that a tracker was retired.
size_t collectives()
{
    size_t n = 0;
    on_progress_thread([&] { n = duva_list_get_size(&duva_server_globals.collectives); });
    return n;
}

// The namespace at the head of one connect block.
std::string block_nspace(duva_peer_t *peer, duva_buffer_t *block)
{
    // Unpacking moves the block's read position past the name, so a caller can then use left to
    // see whether key-values follow. The unpacked string is copied and freed, and a null one gives
    // an empty result.
    char *ns = nullptr;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, block, &ns, &cnt, DUVA_STRING);
    EXPECT_EQ(DUVA_SUCCESS, rc);
    std::string out = (nullptr == ns) ? "" : ns;
    free(ns);
    return out;
}

// A get answered on the progress thread is written before the callback
// returns, unless a reply handed over earlier is still on its way to the
// progress thread: then it follows that one, so the requester reads the
// replies in the order they were given, and a finalize's acknowledgement
// is never overtaken by a later get's answer (which is then dropped).
TEST_F(ServerMessageTest, GetAnswersOnTheProgressThreadKeepTheOrderOfReplies)
{
    start(nullptr, "job", true);
    // Makes one request record for peer_ with its own reference. Each one is used up by a single
    // reply callback.
    auto caddy = [this](uint32_t tag) {
        auto *cd = DUVA_NEW(duva_server_caddy_t);
        cd->hdr.tag = tag;
        DUVA_RETAIN(peer_);
        cd->peer = peer_;
        return cd;
    };
    bool written_at_once = false;
    on_progress_thread([&] {
        get_cbfunc(DUVA_SUCCESS, nullptr, 0, caddy(700), nullptr, nullptr);
        // The poll runs in the same pass of the progress thread and does not wait. A reply that
        // had only been queued could not have been written yet, so readable data means get_cbfunc
        // wrote it directly.
        pollfd p{far_, POLLIN, 0};
        written_at_once = 1 == poll(&p, 1, 0);
    });
    EXPECT_TRUE(written_at_once) << "nothing was on its way";
    auto first = next_reply();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(700u, first->tag);

    // The finalize row must stay last: its acknowledgement marks the peer finalized, so tag 702
    // gets no reply and a further row would read nothing.
    const struct {
        const char *name;
        void (*earlier)(duva_status_t, void *);
        std::vector<uint32_t> want; // tags in the order read
    } cases[] = {
        {"a status reply", status_reply_cbfunc, {701, 702}},
        {"a finalize's acknowledgement", finalize_reply_cbfunc, {701}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // As a host answering inline would: the earlier reply is handed
        // over on the progress thread, the get answered in the same pass.
        on_progress_thread([&] {
            // Both answers are given before the progress thread can turn to anything it has
            // queued, so the first reply is still on its way when the get is answered. Writing the
            // get directly would let 702 arrive ahead of 701.
            c.earlier(DUVA_ERR_TIMEOUT, caddy(701));
            get_cbfunc(DUVA_SUCCESS, nullptr, 0, caddy(702), nullptr, nullptr);
        });
        for (uint32_t tag : c.want) {
            auto r = next_reply();
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(tag, r->tag);
        }
        EXPECT_FALSE(reply_waiting());
    }
}

TEST_F(ServerMessageTest, ConnectRepliesCarryTheOtherNamespacesDataByVersion)
{
    start(nullptr, "job", true);
    on_progress_thread([&] {
        // Version 2.0 selects the older block layout, while the second client below is version
        // 5.0. One collective thus has to produce both forms.
        peer_->proc_type.major = 2;
        peer_->proc_type.minor = 0;
    });
    duva_info_t data = info_u32("duva.job.size", 1);
    ASSERT_EQ(DUVA_OPERATION_SUCCEEDED,
              DUVa_server_register_nspace("job2", 1, &data, 1, nullptr, nullptr));
    int far2 = -1;
    duva_peer_t *p2 = extra_peer("job2", 5, 0, &far2);
    ASSERT_NE(nullptr, p2);
    // Taken before the first tracker is added, so a return to this number shows that the
    // collective was removed.
    const size_t before = collectives();

    // Success: each participant gets the other namespace's data, a packed
    // buffer for the 2.0 client and a byte object for the newer one.
    cnct_cbfunc(DUVA_SUCCESS, collective(10, {{peer_, 901}, {p2, 902}}));
    auto r1 = next_reply();
    auto r2 = next_reply_on(far2);
    ASSERT_TRUE(r1.has_value());
    ASSERT_TRUE(r2.has_value());
    EXPECT_EQ(901u, r1->tag);
    EXPECT_EQ(902u, r2->tag);
    duva_buffer_t *b1 = over_reply(peer_, *r1);
    EXPECT_EQ(DUVA_SUCCESS, unpack_one<duva_status_t>(peer_, b1, DUVA_STATUS));
    // Clients of this version get the block as a packed buffer inside the reply. It is unpacked
    // into a local struct, so it is destructed in place and not released like b1.
    duva_buffer_t blk = unpack_one<duva_buffer_t>(peer_, b1, DUVA_BUFFER);
    EXPECT_EQ("job2", block_nspace(peer_, &blk));
    EXPECT_LT(0u, left(&blk)) << "the namespace's key-values follow";
    DUVA_DESTRUCT(&blk);
    EXPECT_EQ(0u, left(b1));
    DUVA_RELEASE(b1);
    duva_buffer_t *b2 = over_reply(p2, *r2);
    EXPECT_EQ(DUVA_SUCCESS, unpack_one<duva_status_t>(p2, b2, DUVA_STATUS));
    duva_byte_object_t bo = unpack_one<duva_byte_object_t>(p2, b2, DUVA_BYTE_OBJECT);
    EXPECT_EQ(0u, left(b2));
    DUVA_RELEASE(b2);
    // The byte object holds a packed block of its own. Wrapping its bytes as a reply lets
    // over_reply lay a buffer over them; the tag of 0 is not used.
    Reply inner{0, std::string(bo.bytes, bo.size)};
    free(bo.bytes);
    duva_buffer_t *ib = over_reply(p2, inner);
    EXPECT_EQ("job", block_nspace(p2, ib));
    DUVA_RELEASE(ib);
    EXPECT_EQ(before, collectives()) << "the tracker is retired";

    // Failure and disconnect: the status alone, to every participant.
    const struct {
        const char *name;
        bool connect;
        duva_status_t status;
    } cases[] = {{"failed connect", true, -5}, {"disconnect", false, DUVA_SUCCESS}};
    uint32_t tag = 910;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The braces fix the order from left to right, so the first row uses the tags 911 and 912
        // and the second 913 and 914.
        duva_server_trkr_t *trk = collective(c.connect ? 10 : 11, {{peer_, ++tag}, {p2, ++tag}});
        std::thread host([&] { (c.connect ? cnct_cbfunc : discnct_cbfunc)(c.status, trk); });
        host.join();
        // Both ends are read, as a reply sent to just one participant would leave the other
        // waiting.
        for (auto [fd, peer] : {std::pair{far_, peer_}, std::pair{far2, p2}}) {
            auto r = next_reply_on(fd);
            ASSERT_TRUE(r.has_value());
            duva_buffer_t *b = over_reply(peer, *r);
            EXPECT_EQ(c.status, unpack_one<duva_status_t>(peer, b, DUVA_STATUS));
            EXPECT_EQ(0u, left(b));
            DUVA_RELEASE(b);
        }
        EXPECT_EQ(before, collectives());
    }
    // This client was made by extra_peer, so TearDown will not clean it up. It is dropped on the
    // progress thread before its far end is closed.
    on_progress_thread([&] {
        duva_ptl_base_lost_connection(p2);
        DUVA_RELEASE(p2);
    });
    close(far2);
}

} // namespace

namespace
{

TEST_F(ServerMessageTest, RefusedOutputRegistrationIsWithdrawn)
{
    start(nullptr, "job", true);
    int idx = -1;
    // Puts an output request into the table as the server does when a client registers. Its slot
    // number is also its id, and through that the callback finds the entry again.
    on_progress_thread([&] {
        auto *req = DUVA_NEW(duva_iof_req_t);
        idx = duva_pointer_array_add(&duva_globals.iof_requests, req);
        req->local_id = static_cast<size_t>(idx);
    });
    ASSERT_LE(0, idx);
    auto *cd = DUVA_NEW(duva_server_caddy_t);
    cd->hdr.tag = 950;
    DUVA_RETAIN(peer_);
    cd->peer = peer_;
    auto *scd = DUVA_NEW(duva_setup_caddy_t);
    scd->cbdata = cd;
    // Links the answer to the table entry. A refusal must clear that slot, while in
    // ReplyLayoutsFromAHostThread the accepted id is sent back to the client.
    scd->iofreq_id = static_cast<size_t>(idx);
    std::thread host([scd] { iof_cbfunc(-5, scd); });
    host.join();
    auto r = next_reply();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(950u, r->tag);
    duva_buffer_t *b = over_reply(peer_, *r);
    EXPECT_EQ(-5, unpack_one<duva_status_t>(peer_, b, DUVA_STATUS));
    EXPECT_EQ(0u, left(b)) << "the status alone";
    DUVA_RELEASE(b);
    // Starts as a pointer that is not null, so a null afterwards must have come from the table and
    // not from the initial value.
    void *slot = reinterpret_cast<void *>(1);
    on_progress_thread(
        [&] { slot = duva_pointer_array_get_item(&duva_globals.iof_requests, idx); });
    EXPECT_EQ(nullptr, slot) << "no request is left in the table";
}

} // namespace

namespace
{

// A write may take fewer bytes than asked for, so it repeats from where the last one stopped.
// Returns false on an error or when nothing is written; meant for a socket in blocking mode.
bool send_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A request as a client writes it on its socket: the header, then the
// command byte.
std::string request_frame(duva_peer_t *peer, uint8_t cmd, uint32_t tag)
{
    std::string out;
    on_progress_thread([&] {
        duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
        buf->type = peer->nptr->buffer_type;
        duva_status_t rc;
        DUVA_BFROPS_PACK(rc, peer, buf, &cmd, 1, DUVA_COMMAND);
        ASSERT_EQ(DUVA_SUCCESS, rc);
        // Matches the header that next_reply_on reads: word 1 is the tag, word 2 the payload
        // length, both in network byte order. Unlike request(), a frame sent this way passes
        // through the server's own receive path, which the throttling test needs.
        const uint32_t h[4] = {0, htonl(tag), htonl(static_cast<uint32_t>(buf->bytes_used)), 0};
        out.assign(reinterpret_cast<const char *>(h), sizeof(h));
        out.append(buf->base_ptr, buf->bytes_used);
        DUVA_RELEASE(buf);
    });
    return out;
}

// A client that sends requests and never reads their replies: once the
// replies waiting for it pass the bound, the server stops reading it, while
// another client's session is served; reading the replies lets the server
// read and answer the rest.
TEST_F(ServerMessageTest, PeerThatNeverReadsIsThrottledWhileAnotherIsServed)
{
    start(nullptr, "job", true);
    constexpr size_t kBound = 64 * 1024;
    on_progress_thread([] { duva_ptl_base.max_queued_bytes = kBound; });
    const std::string frame = request_frame(peer_, DUVA_REQ_INIT_INFO_CMD, 300);
    ASSERT_TRUE(send_all(far_, frame));
    auto first = next_reply();
    ASSERT_TRUE(first.has_value());
    // The same request is repeated below, so this first reply gives the size of the later ones:
    // the 16-byte header plus the payload.
    const size_t reply_bytes = 16 + first->payload.size();

    // Requests until the server stops reading them; a frame cut short by
    // the full socket is finished once it reads again.
    ASSERT_EQ(0, fcntl(far_, F_SETFL, O_NONBLOCK));
    size_t frames = 0;
    size_t pending = 0; // bytes of the current frame still to write
    bool paused = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!paused && std::chrono::steady_clock::now() < deadline) {
        if (0 == pending) {
            pending = frame.size();
        }
        // Continues inside the current frame. If a frame had 20 bytes and 5 were pending, the
        // write would start at offset 15, so the server never sees a broken frame.
        const ssize_t n = write(far_, frame.data() + frame.size() - pending, pending);
        if (0 < n) {
            pending -= static_cast<size_t>(n);
            // Counts complete frames only, because a partly written request cannot be answered
            // yet.
            frames += (0 == pending) ? 1 : 0;
            continue;
        }
        ASSERT_TRUE(EAGAIN == errno || EWOULDBLOCK == errno) << strerror(errno);
        // The socket is full for the moment, which alone does not prove a pause. The test waits up
        // to 100 ms for room, then asks the progress thread; if the server was merely slow, the
        // loop goes on writing.
        pollfd pfd{far_, POLLOUT, 0};
        (void) poll(&pfd, 1, 100);
        on_progress_thread([&] { paused = peer_->recv_paused; });
    }
    ASSERT_TRUE(paused) << "the server stopped reading the client";
    size_t queued = 0;
    on_progress_thread([&] { queued = peer_->queued_bytes; });
    // Requests already read when the bound was passed are still answered:
    // at most those of one pass of the receive handler (four read-aheads
    // of 4096 bytes).
    EXPECT_GE(kBound + (4 * 4096 / frame.size() + 1) * reply_bytes, queued);

    // Another client starts and finalizes meanwhile.
    int far2 = -1;
    duva_peer_t *p2 = extra_peer("job", 5, 0, &far2);
    ASSERT_NE(nullptr, p2);
    // Finalize comes second because replies to a finalized client are dropped. The tags are 400
    // plus the command, so the two replies can be told apart.
    for (uint8_t cmd : {uint8_t{DUVA_REQ_INIT_INFO_CMD}, uint8_t{DUVA_FINALIZE_CMD}}) {
        const std::string f = request_frame(p2, cmd, 400 + cmd);
        ASSERT_TRUE(send_all(far2, f));
        auto r = next_reply_on(far2);
        ASSERT_TRUE(r.has_value()) << "command " << static_cast<int>(cmd);
        EXPECT_EQ(400u + cmd, r->tag);
    }
    on_progress_thread([&] {
        duva_ptl_base_lost_connection(p2);
        DUVA_RELEASE(p2);
    });
    close(far2);

    // Reading the replies lets the server go on: every request written is
    // answered.
    ASSERT_EQ(0, fcntl(far_, F_SETFL, 0));
    size_t answered = 0;
    while (answered < frames) {
        if (0 < pending) {
            pollfd pfd{far_, POLLOUT, 0};
            // The cut frame can be finished only when the server reads again, and that depends on
            // this loop reading replies. So the test looks for room without waiting and otherwise
            // goes on reading.
            if (1 == poll(&pfd, 1, 0)) {
                const ssize_t n = write(far_, frame.data() + frame.size() - pending, pending);
                ASSERT_LT(0, n);
                pending -= static_cast<size_t>(n);
                // Completing the cut frame makes it one more request to be answered, which extends
                // the loop by one reply.
                frames += (0 == pending) ? 1 : 0;
            }
        }
        auto r = next_reply();
        ASSERT_TRUE(r.has_value()) << answered << " of " << frames << " answered";
        EXPECT_EQ(300u, r->tag);
        ++answered;
    }
    EXPECT_EQ(0u, pending);
    // With the replies read, the queue has emptied, so the server must have lifted the pause by
    // itself.
    on_progress_thread([&] { paused = peer_->recv_paused; });
    EXPECT_FALSE(paused);
}

} // namespace
