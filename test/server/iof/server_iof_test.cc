// Forwarded output and input at a running server with clients on socket
// pairs: pulls (command 22) register a client for other processes' output,
// which the host hands in through DUVa_server_IOF_deliver and the client
// reads on tag 2; output nobody asked for waits in the bounded cache and
// follows a later pull's reply; deregistrations (29) stop it and only the
// registering peer may make them; pushes (23) reach the host's push_stdin.
// The host stand-in answers inline and later (from its own thread).
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "duva_attributes.h"
#include "mca/bfrops/base/base.h"
#include "mca/ptl/base/base.h"
#include "server/server_data_fixture.h"

namespace
{

using duva_test::Client;
using duva_test::HostMode;
using duva_test::on_progress_thread;
using duva_test::proc_of;

constexpr const char *kNs = "io";
constexpr uint8_t kPull = 22;
constexpr uint8_t kPush = 23;
constexpr uint8_t kDereg = 29;

// One message a client read: a reply (its status and, for a pull, the id)
// or forwarded output on tag 2.
struct Msg {
    uint32_t tag = 0;
    duva_status_t status = 1;
    size_t id = SIZE_MAX; // a pull reply's id, or the tag-2 registration id
    duva_proc_t source{};
    duva_iof_channel_t channel = 0;
    std::string payload;
};

class ServerIof : public duva_test::ServerDataTest
{
  protected:
    void SetUp() override
    {
        ServerDataTest::SetUp();
        // The server's own writing of the output is not what is tested here.
        on_progress_thread([] { duva_globals.iof_flags.local_output = false; });
        job(kNs, 3, 3);
    }

    duva_test::HostStandin &iof_host(HostMode mode, duva_status_t refusal = -5)
    {
        auto &h = host(mode, refusal);
        h.with_iof_ops();
        return h;
    }

    void pull(Client &c, std::vector<duva_proc_t> procs, duva_iof_channel_t channels, size_t refid,
              uint32_t tag)
    {
        dispatch(c, kPull, tag, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            pack_sized(peer, buf, procs.data(), procs.size(), DUVA_PROC);
            size_t ndirs = 0;
            pack_ok(peer, buf, &ndirs, 1, DUVA_SIZE);
            pack_ok(peer, buf, &channels, 1, DUVA_IOF_CHANNEL);
            pack_ok(peer, buf, &refid, 1, DUVA_SIZE);
        });
    }

    void dereg(Client &c, size_t id, uint32_t tag)
    {
        dispatch(c, kDereg, tag, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            size_t ndirs = 0;
            pack_ok(peer, buf, &ndirs, 1, DUVA_SIZE);
            pack_ok(peer, buf, &id, 1, DUVA_SIZE);
        });
    }

    // A push of data to rank 0, or with no byte object at all.
    void push(Client &c, const std::string *data, uint32_t tag)
    {
        dispatch(c, kPush, tag, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            size_t n = 1;
            duva_proc_t target = proc_of(kNs, 0);
            pack_ok(peer, buf, &n, 1, DUVA_SIZE);
            pack_ok(peer, buf, &target, 1, DUVA_PROC);
            size_t ndirs = 0;
            pack_ok(peer, buf, &ndirs, 1, DUVA_SIZE);
            if (nullptr != data) {
                duva_byte_object_t bo{const_cast<char *>(data->data()), data->size()};
                pack_ok(peer, buf, &bo, 1, DUVA_BYTE_OBJECT);
            }
        });
    }

    static duva_status_t deliver(const char *ns, duva_rank_t rank, duva_iof_channel_t channel,
                                 const std::string &text)
    {
        duva_proc_t src = proc_of(ns, rank);
        duva_byte_object_t bo{const_cast<char *>(text.data()), text.size()};
        return DUVa_server_IOF_deliver(&src, channel, &bo, nullptr, 0, nullptr, nullptr);
    }

    // The client's next message; none after the limit.
    std::optional<Msg> next(Client &c, int timeout_ms = 5000)
    {
        uint32_t h[4];
        if (!duva_test::read_all(c.far, reinterpret_cast<char *>(h), sizeof(h), timeout_ms)) {
            return std::nullopt;
        }
        std::string payload(ntohl(h[2]), '\0');
        if (!payload.empty() &&
            !duva_test::read_all(c.far, payload.data(), payload.size(), timeout_ms)) {
            return std::nullopt;
        }
        Msg m;
        m.tag = ntohl(h[1]);
        on_progress_thread([&] {
            duva_buffer_t *buf = over(c.peer, payload);
            int32_t cnt = 1;
            duva_status_t rc;
            if (DUVA_PTL_TAG_IOF == m.tag) {
                DUVA_BFROPS_UNPACK(rc, c.peer, buf, &m.source, &cnt, DUVA_PROC);
                cnt = 1;
                DUVA_BFROPS_UNPACK(rc, c.peer, buf, &m.channel, &cnt, DUVA_IOF_CHANNEL);
                cnt = 1;
                DUVA_BFROPS_UNPACK(rc, c.peer, buf, &m.id, &cnt, DUVA_SIZE);
                size_t ninfo = 99;
                cnt = 1;
                DUVA_BFROPS_UNPACK(rc, c.peer, buf, &ninfo, &cnt, DUVA_SIZE);
                EXPECT_EQ(0u, ninfo);
                duva_byte_object_t bo{nullptr, 0};
                cnt = 1;
                DUVA_BFROPS_UNPACK(rc, c.peer, buf, &bo, &cnt, DUVA_BYTE_OBJECT);
                EXPECT_EQ(DUVA_SUCCESS, rc);
                if (nullptr != bo.bytes) {
                    m.payload.assign(bo.bytes, bo.size);
                    free(bo.bytes);
                }
            } else {
                DUVA_BFROPS_UNPACK(rc, c.peer, buf, &m.status, &cnt, DUVA_STATUS);
                EXPECT_EQ(DUVA_SUCCESS, rc);
                cnt = 1;
                if (0 < duva_bfrop_buffer_remaining(buf)) {
                    DUVA_BFROPS_UNPACK(rc, c.peer, buf, &m.id, &cnt, DUVA_SIZE);
                    EXPECT_EQ(DUVA_SUCCESS, rc);
                }
            }
            DUVA_RELEASE(buf);
        });
        return m;
    }

    // The reply on tag, after which the client must have nothing else.
    Msg reply_on(Client &c, uint32_t tag)
    {
        const auto m = next(c);
        EXPECT_TRUE(m.has_value());
        if (!m) {
            return Msg{};
        }
        EXPECT_EQ(tag, m->tag) << "payload " << m->payload;
        return *m;
    }

    size_t registrations()
    {
        size_t n = 0;
        on_progress_thread([&] {
            for (int i = 0; i < duva_globals.iof_requests.size; ++i) {
                n += (nullptr != duva_pointer_array_get_item(&duva_globals.iof_requests, i));
            }
        });
        return n;
    }

    size_t cached()
    {
        size_t n = 0;
        on_progress_thread([&] { n = duva_list_get_size(&duva_server_globals.iof); });
        return n;
    }
};

TEST_F(ServerIof, PulledOutputReachesTheRequesterUntilItDeregisters)
{
    for (HostMode mode : {HostMode::inline_done, HostMode::later}) {
        SCOPED_TRACE(duva_test::host_mode_name(mode));
        TearDown();
        SetUp();
        duva_test::HostStandin &h = iof_host(mode);
        Client &reader = client(kNs, 0);
        pull(reader, {proc_of(kNs, DUVA_RANK_WILDCARD)}, 0x6, 7, 101);
        const Msg r = reply_on(reader, 101);
        ASSERT_EQ(DUVA_SUCCESS, r.status);
        ASSERT_NE(SIZE_MAX, r.id);
        drain();
        const auto pulls = h.calls("iof_pull");
        ASSERT_EQ(1u, pulls.size());
        EXPECT_EQ(1u, pulls[0].nprocs);
        EXPECT_EQ("6", pulls[0].info.at("channels"));

        // Its own output and a channel it did not ask for stay in the cache;
        // the other processes' output comes with the requester's id.
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 0, 0x2, "mine\n"));
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x8, "diag\n"));
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x2, "out of 1\n"));
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 2, 0x4, "err of 2\n"));
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver("other", 2, 0x4, "not this job\n"));
        for (const auto &[rank, channel, text] :
             {std::make_tuple(1u, 0x2, "out of 1\n"), std::make_tuple(2u, 0x4, "err of 2\n")}) {
            const auto m = next(reader);
            ASSERT_TRUE(m);
            EXPECT_EQ(DUVA_PTL_TAG_IOF, m->tag);
            EXPECT_STREQ(kNs, m->source.nspace);
            EXPECT_EQ(rank, m->source.rank);
            EXPECT_EQ(channel, m->channel);
            EXPECT_EQ(7u, m->id);
            EXPECT_EQ(text, m->payload);
        }
        EXPECT_EQ(3u, cached());

        dereg(reader, r.id, 102);
        EXPECT_EQ(DUVA_SUCCESS, reply_on(reader, 102).status);
        drain();
        const auto stops = h.calls("iof_pull");
        ASSERT_EQ(2u, stops.size());
        EXPECT_EQ(0u, stops[1].nprocs);
        EXPECT_EQ("true", stops[1].info.at(DUVA_IOF_COMPLETE));
        EXPECT_EQ("0", stops[1].info.at("channels"));

        // After the deregistration output is cached again: a new pull's
        // reply comes first, then the cached output it matches, with the new
        // id; nothing ever came with the old one.
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x2, "after\n"));
        pull(reader, {proc_of(kNs, 1)}, 0x2, 9, 103);
        EXPECT_EQ(DUVA_SUCCESS, reply_on(reader, 103).status);
        const auto m = next(reader);
        ASSERT_TRUE(m);
        EXPECT_EQ(DUVA_PTL_TAG_IOF, m->tag);
        EXPECT_EQ(9u, m->id);
        EXPECT_EQ("after\n", m->payload);
        dereg(reader, 12345, 104);
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, reply_on(reader, 104).status);
        EXPECT_EQ(3u, cached()); // "mine", "diag", "not this job"
    }
}

TEST_F(ServerIof, TheCacheKeepsTheNewestChunksUpToItsBound)
{
    iof_host(HostMode::inline_done);
    on_progress_thread([] { duva_server_globals.max_iof_cache = 2; });
    for (const char *text : {"one\n", "two\n", "three\n"}) {
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x2, text));
    }
    EXPECT_EQ(2u, cached());
    Client &reader = client(kNs, 0);
    pull(reader, {proc_of(kNs, 1)}, 0x2, 3, 101);
    EXPECT_EQ(DUVA_SUCCESS, reply_on(reader, 101).status);
    for (const char *text : {"two\n", "three\n"}) {
        const auto m = next(reader);
        ASSERT_TRUE(m);
        EXPECT_EQ(DUVA_PTL_TAG_IOF, m->tag);
        EXPECT_EQ(text, m->payload);
    }
    EXPECT_EQ(0u, cached());
    dereg(reader, 12345, 102);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, reply_on(reader, 102).status);
}

// The cache's bound in bytes counts each chunk's data and its record; the
// oldest chunks go first, as many as the newest needs, and a chunk that
// alone costs more than the bound is not cached. A later pull gets what
// is kept, oldest first, and the cache's count goes back to nothing.
TEST_F(ServerIof, TheCacheKeepsTheNewestChunksWithinItsBytes)
{
    // What one chunk costs beside its data.
    size_t base = 0;
    {
        iof_host(HostMode::inline_done);
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x2, std::string(1000, 'x')));
        on_progress_thread([&] { base = duva_server_globals.iof_cache_bytes - 1000; });
        ASSERT_LT(0u, base);
    }
    const size_t unit = base + 1000; // a chunk of 1000 bytes
    const struct {
        const char *name;
        size_t bound;
        std::vector<size_t> sizes; // the chunks delivered, in order
        std::vector<size_t> kept;  // the indexes of those kept
    } cases[] = {
        {"room for three of ten", 3 * unit + 10, std::vector<size_t>(10, 1000), {7, 8, 9}},
        {"full to the byte", 2 * unit, {1000, 1000, 1000}, {1, 2}},
        {"a large chunk pushes out as many as it needs",
         4 * unit,
         {1000, 1000, 1000, 1000, 2 * unit - base},
         {2, 3, 4}},
        {"a chunk beyond the bound is not cached", 2 * unit, {1000, 1000, 3 * unit}, {0, 1}},
        {"a chunk of exactly the bound alone is cached", unit, {1000}, {0}},
        {"one byte beyond the bound is not cached", unit, {999, 1001}, {0}},
        {"a chunk of exactly the bound pushes out all before it", unit, {300, 400, 1000}, {2}},
        {"a bound of 0 caches nothing", 0, {1000, 1}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        iof_host(HostMode::inline_done);
        on_progress_thread([&] { duva_server_globals.max_iof_cache_bytes = c.bound; });
        std::vector<std::string> texts;
        for (size_t size : c.sizes) {
            texts.emplace_back(size, static_cast<char>('a' + texts.size()));
            EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x2, texts.back()));
        }
        size_t bytes = 0;
        on_progress_thread([&] { bytes = duva_server_globals.iof_cache_bytes; });
        size_t want = 0;
        for (size_t k : c.kept) {
            want += base + c.sizes[k];
        }
        EXPECT_EQ(want, bytes);
        EXPECT_LE(bytes, c.bound);
        EXPECT_EQ(c.kept.size(), cached());

        Client &reader = client(kNs, 0);
        pull(reader, {proc_of(kNs, 1)}, 0x2, 3, 101);
        EXPECT_EQ(DUVA_SUCCESS, reply_on(reader, 101).status);
        for (size_t k : c.kept) {
            const auto m = next(reader);
            ASSERT_TRUE(m);
            EXPECT_EQ(DUVA_PTL_TAG_IOF, m->tag);
            EXPECT_TRUE(texts[k] == m->payload) << "chunk " << k << " came as " << m->payload.size()
                                                << " bytes of " << m->payload.substr(0, 1);
        }
        EXPECT_EQ(0u, cached());
        on_progress_thread([&] { bytes = duva_server_globals.iof_cache_bytes; });
        EXPECT_EQ(0u, bytes);

        // Once the cache has freed, a chunk of exactly the bound, which no
        // registration takes, is cached again.
        if (base < c.bound) {
            EXPECT_EQ(DUVA_OPERATION_SUCCEEDED,
                      deliver(kNs, 2, 0x2, std::string(c.bound - base, 'z')));
            EXPECT_EQ(1u, cached());
            on_progress_thread([&] { bytes = duva_server_globals.iof_cache_bytes; });
            EXPECT_EQ(c.bound, bytes);
        }
    }
}

// A requester that stops reading what it pulled is not sent more while
// more than the transport's bound waits for it: it misses that output (the
// cache keeps it, as output no one took) rather than the server holding it
// all; the output it got is the first, in order, and once it has read it
// the output that comes next reaches it again.
TEST_F(ServerIof, ARequesterThatDoesNotReadMissesOutputRatherThanHoldingItAll)
{
    constexpr size_t kBound = 256 * 1024;
    constexpr size_t kChunk = 16 * 1024;
    constexpr size_t kChunks = 100;
    iof_host(HostMode::inline_done);
    // The transport's bound, put back however the test ends.
    struct Bound {
        size_t saved = 0;
        Bound()
        {
            on_progress_thread([&] {
                saved = duva_ptl_base.max_queued_bytes;
                duva_ptl_base.max_queued_bytes = kBound;
            });
        }
        ~Bound()
        {
            on_progress_thread([&] { duva_ptl_base.max_queued_bytes = saved; });
        }
    } bound;
    Client &reader = client(kNs, 0);
    pull(reader, {proc_of(kNs, 1)}, 0x2, 3, 101);
    EXPECT_EQ(DUVA_SUCCESS, reply_on(reader, 101).status);
    auto chunk = [](size_t i) {
        std::string text = "chunk " + std::to_string(i) + " ";
        text.resize(kChunk - 1, 'x');
        return text + "\n";
    };
    size_t most = 0;
    for (size_t i = 0; i < kChunks; ++i) {
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x2, chunk(i)));
        on_progress_thread([&] { most = std::max(most, reader.peer->queued_bytes); });
    }
    // One message may pass the bound, none after it.
    EXPECT_GE(kBound + kChunk + 1024, most);
    const size_t missed = cached();
    ASSERT_LT(0u, missed);
    for (size_t i = 0; i < kChunks - missed; ++i) {
        const auto m = next(reader);
        ASSERT_TRUE(m);
        EXPECT_TRUE(chunk(i) == m->payload)
            << "chunk " << i << " came as " << m->payload.substr(0, 12);
    }
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x2, "after\n"));
    const auto m = next(reader);
    ASSERT_TRUE(m);
    EXPECT_EQ("after\n", m->payload);
    EXPECT_EQ(missed, cached());
}

// Output that comes while the host has not answered a pull yet follows the
// reply after the older cached output, in the order it came, also when
// another registration took it.
TEST_F(ServerIof, OutputBeforeThePullsReplyFollowsTheCachedOutputInOrder)
{
    duva_test::HostStandin &h = iof_host(HostMode::later);
    Client &other = client(kNs, 2);
    pull(other, {proc_of(kNs, 1)}, 0x2, 4, 100);
    ASSERT_EQ(DUVA_SUCCESS, reply_on(other, 100).status);
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x2, "seen by the other\n"));
    const auto seen = next(other);
    ASSERT_TRUE(seen);
    EXPECT_EQ("seen by the other\n", seen->payload);
    // Rank 2 has not taken these: they wait in the cache.
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 0, 0x2, "old 1\n"));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 0, 0x2, "old 2\n"));
    h.hold();
    Client &reader = client(kNs, 3);
    pull(reader, {proc_of(kNs, 0), proc_of(kNs, 1)}, 0x2, 5, 101);
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 0, 0x2, "new 1\n"));
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x2, "new 2\n"));
    h.release();
    EXPECT_EQ(DUVA_SUCCESS, reply_on(reader, 101).status);
    for (const char *text : {"old 1\n", "old 2\n", "new 1\n", "new 2\n"}) {
        const auto m = next(reader);
        ASSERT_TRUE(m);
        EXPECT_EQ(DUVA_PTL_TAG_IOF, m->tag);
        EXPECT_EQ(5u, m->id);
        EXPECT_EQ(text, m->payload);
    }
    const auto also = next(other);
    ASSERT_TRUE(also);
    EXPECT_EQ("new 2\n", also->payload);
    EXPECT_EQ(0u, cached());
    // From now on output reaches it at once.
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 0, 0x2, "later\n"));
    const auto later = next(reader);
    ASSERT_TRUE(later);
    EXPECT_EQ("later\n", later->payload);
}

// Two pulls waiting for their replies while output comes: each gets it
// after its reply, whichever reply goes first, and the cache lets it go
// once both have had it. A waiting registration whose requester leaves
// before its reply is owed nothing more: the other gets the output and it
// leaves the cache all the same.
TEST_F(ServerIof, EachPullWaitingForItsReplyGetsTheOutputThatCameMeanwhile)
{
    const struct {
        const char *name;
        bool second_leaves;
    } cases[] = {
        {"both stay", false},
        {"the second leaves before its reply", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        duva_test::HostStandin &h = iof_host(HostMode::later);
        h.hold();
        Client &first = client(kNs, 1);
        Client &second = client(kNs, 2);
        pull(first, {proc_of(kNs, 0)}, 0x2, 5, 101);
        pull(second, {proc_of(kNs, 0)}, 0x2, 6, 102);
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 0, 0x2, "new 1\n"));
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 0, 0x2, "new 2\n"));
        EXPECT_EQ(2u, cached());
        struct Reader {
            Client *client;
            size_t id;
            uint32_t tag;
        };
        std::vector<Reader> readers = {{&first, 5, 101}};
        if (c.second_leaves) {
            on_progress_thread([&] { duva_ptl_base_lost_connection(second.peer); });
        } else {
            readers.push_back({&second, 6, 102});
        }
        h.release();
        for (const Reader &r : readers) {
            SCOPED_TRACE(r.id);
            EXPECT_EQ(DUVA_SUCCESS, reply_on(*r.client, r.tag).status);
            for (const char *text : {"new 1\n", "new 2\n"}) {
                const auto m = next(*r.client);
                ASSERT_TRUE(m);
                EXPECT_EQ(DUVA_PTL_TAG_IOF, m->tag);
                EXPECT_EQ(r.id, m->id);
                EXPECT_EQ(text, m->payload);
            }
        }
        drain();
        EXPECT_EQ(0u, cached());
        size_t bytes = 1;
        on_progress_thread([&] { bytes = duva_server_globals.iof_cache_bytes; });
        EXPECT_EQ(0u, bytes);
    }
}

TEST_F(ServerIof, OnlyTheRegisteringPeerMayDeregister)
{
    iof_host(HostMode::later);
    Client &owner = client(kNs, 0);
    Client &other = client(kNs, 2);
    pull(owner, {proc_of(kNs, 1)}, 0x2, 5, 101);
    const Msg r = reply_on(owner, 101);
    ASSERT_EQ(DUVA_SUCCESS, r.status);
    const struct {
        const char *name;
        size_t id;
    } cases[] = {
        {"another peer's registration", r.id},
        {"all bits set", SIZE_MAX},
        {"past the table's end", 100000},
        {"beyond an int", static_cast<size_t>(INT_MAX) + 1},
    };
    uint32_t tag = 200;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dereg(other, c.id, ++tag);
        EXPECT_EQ(DUVA_ERR_NOT_FOUND, reply_on(other, tag).status);
    }
    // The owner's registration still works.
    EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x2, "still\n"));
    const auto m = next(owner);
    ASSERT_TRUE(m);
    EXPECT_EQ(5u, m->id);
    EXPECT_EQ("still\n", m->payload);
    dereg(owner, r.id, 300);
    EXPECT_EQ(DUVA_SUCCESS, reply_on(owner, 300).status);
    dereg(owner, r.id, 301);
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, reply_on(owner, 301).status);
}

TEST_F(ServerIof, ARefusedOrUnservedPullLeavesNoRegistration)
{
    const size_t before = registrations();
    {
        SCOPED_TRACE("refused");
        iof_host(HostMode::refuse, -5);
        Client &c = client(kNs, 0);
        pull(c, {proc_of(kNs, 1)}, 0x2, 1, 101);
        EXPECT_EQ(-5, reply_on(c, 101).status);
        EXPECT_EQ(before, registrations());
        // Output of the process it asked for is cached, not sent.
        EXPECT_EQ(DUVA_OPERATION_SUCCEEDED, deliver(kNs, 1, 0x2, "x\n"));
        EXPECT_EQ(1u, cached());
        std::string data = "in";
        push(c, &data, 102);
        EXPECT_EQ(-5, reply_on(c, 102).status);
    }
    {
        SCOPED_TRACE("absent");
        iof_host(HostMode::absent);
        Client &c = client(kNs, 1);
        pull(c, {proc_of(kNs, 2)}, 0x2, 1, 101);
        EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, reply_on(c, 101).status);
        dereg(c, 0, 102);
        EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, reply_on(c, 102).status);
        std::string data = "in";
        push(c, &data, 103);
        EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, reply_on(c, 103).status);
        EXPECT_EQ(before, registrations());
    }
}

TEST_F(ServerIof, PushesReachTheHostWithTheirDataOrItsEnd)
{
    for (HostMode mode : {HostMode::inline_done, HostMode::later}) {
        SCOPED_TRACE(duva_test::host_mode_name(mode));
        duva_test::HostStandin &h = iof_host(mode);
        Client &c = client(kNs, HostMode::later == mode ? 1 : 0);
        const std::string data("line one\n\0bytes", 15);
        push(c, &data, 101);
        EXPECT_EQ(DUVA_SUCCESS, reply_on(c, 101).status);
        push(c, nullptr, 102);
        EXPECT_EQ(DUVA_SUCCESS, reply_on(c, 102).status);
        drain();
        const auto calls = h.calls("push_stdin");
        ASSERT_EQ(2u, calls.size());
        EXPECT_STREQ(kNs, calls[0].proc.nspace);
        EXPECT_EQ(c.proc.rank, calls[0].proc.rank);
        EXPECT_EQ(1u, calls[0].nprocs);
        EXPECT_EQ(data, calls[0].data);
        EXPECT_EQ(0u, calls[0].info.count("data"));
        EXPECT_EQ("none", calls[1].info.at("data"));
    }
}

TEST(ServerIofDeliver, WithoutARunningServerIsRefused)
{
    duva_test::ScratchDir dir;
    setenv("DUVA_SYSTEM_TMPDIR", dir.path().c_str(), 1);
    setenv("DUVA_SERVER_TMPDIR", dir.path().c_str(), 1);
    duva_proc_t src = proc_of("x", 0);
    char text[] = "x\n";
    duva_byte_object_t bo{text, 2};
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_IOF_deliver(&src, 0x2, &bo, nullptr, 0, nullptr, nullptr));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_init(nullptr, nullptr, 0));
    ASSERT_EQ(DUVA_SUCCESS, DUVa_server_finalize());
    EXPECT_EQ(DUVA_ERR_INIT, DUVa_server_IOF_deliver(&src, 0x2, &bo, nullptr, 0, nullptr, nullptr));
}

} // namespace
