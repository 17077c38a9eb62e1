// The fence handler with its trackers, the node's collected data handed to
// the host and the completion, against a real server with socket-pair
// clients and the stand-in host table in each of its modes.
#include "duva_attributes.h"
#include "server/server_data_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mca/bfrops/base/base.h"
#include "util/argv.h"

namespace
{

using namespace duva_test;

// Adds what the fence tests share: a job wholly on this node, a participant list for a whole
// namespace, the local-only switch and namespaces with differing encodings. Server state is
// changed through on_progress_thread, not from the test's own thread.
class ServerFenceTest : public ServerDataTest
{
  protected:
    // "job" with n local clients (all of the job), each connected.
    std::vector<Client *> local_job(int n)
    {
        // The first number is how many processes live here, the second the job's size. Equal
        // numbers make a fence over the job all-local; 4 and 8 would leave four ranks elsewhere.
        job("job", n, static_cast<uint32_t>(n));
        std::vector<Client *> out;
        for (int r = 0; r < n; ++r) {
            out.push_back(&client("job", static_cast<duva_rank_t>(r)));
        }
        return out;
    }

    static std::vector<duva_proc_t> whole(const char *ns)
    {
        // One wildcard entry stands for the namespace's ranks, so clients that send this same list
        // meet in one tracker.
        return {proc_of(ns, DUVA_RANK_WILDCARD)};
    }

    void localonly(bool on)
    {
        // With the option on, a fence whose participants are all here completes without the host.
        // Tests that need to see a host call for such a job turn it off first.
        on_progress_thread([&] { duva_server_globals.fence_localonly_opt = on; });
    }

    // A namespace whose clients speak one of three encodings: this
    // process's own, its other buffer type, or an older wire version.
    struct Encoding {
        const char *ns;
        const char *module; // nullptr: this process's own
        bool other_buffer_type;
    };
    // Each encoding gets a namespace of its own, because module and buffer type are set on the
    // namespace and not on a single client.
    static constexpr Encoding kEncodings[] = {
        {"own", nullptr, false},
        {"desc", nullptr, true},
        {"old", "v12", false},
    };

    // Makes the namespace's peers speak the encoding.
    static void speak(const Encoding &e)
    {
        on_progress_thread([&] {
            // The namespace must have been registered by job() before this, or the lookup finds
            // nothing and the assertion fails.
            duva_namespace_t *nsr = duva_find_nspace(e.ns);
            ASSERT_NE(nullptr, nsr);
            if (nullptr != e.module) {
                nsr->bfrops = duva_bfrops_base_assign_module(e.module);
                ASSERT_NE(nullptr, nsr->bfrops);
            }
            if (e.other_buffer_type) {
                // Flips to whichever of the two types the namespace does not have, so the case
                // differs from "own" whatever this process uses by default.
                nsr->buffer_type = (DUVA_BFROP_BUFFER_FULLY_DESC == nsr->buffer_type)
                                       ? DUVA_BFROP_BUFFER_NON_DESC
                                       : DUVA_BFROP_BUFFER_FULLY_DESC;
            }
        });
    }

    // Reads the client's next reply: its tag and payload, and the status as
    // the client's own encoding packs it.
    static void read_reply(Client &c, uint32_t *tag, std::string *payload, duva_status_t status,
                           std::string *packed_status)
    {
        // Word 1 of the header is the tag and word 2 the payload length, both in network order.
        // The function returns void so that fatal assertions can be used; callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        uint32_t h[4];
        ASSERT_TRUE(duva_test::read_all(c.far, reinterpret_cast<char *>(h), sizeof(h), 5000));
        *tag = ntohl(h[1]);
        payload->assign(ntohl(h[2]), '\0');
        ASSERT_TRUE(payload->empty() ||
                    duva_test::read_all(c.far, payload->data(), payload->size(), 5000));
        // The expected bytes are made by packing the status for this very peer, so a test can
        // compare replies byte for byte without knowing what any encoding looks like.
        on_progress_thread([&] {
            duva_buffer_t *buf = DUVA_NEW(duva_buffer_t);
            pack_ok(c.peer, buf, &status, 1, DUVA_STATUS);
            packed_status->assign(buf->base_ptr, buf->bytes_used);
            DUVA_RELEASE(buf);
        });
    }
};

// One record of a collected-data blob.
struct Record {
    // The rank as written in the blob. For a fence over several namespaces this is a combined
    // number, not the rank within one namespace.
    duva_rank_t rank;
    std::string key;
    std::string value;
};

// Reads the blobs of collected data with this process's own encoding.
std::vector<Record> decode_blobs(const std::string &bytes)
{
    // The data is nested three deep. The outside is a run of byte objects, one per blob; a blob
    // has a flags byte, a key table if flagged, then one byte object per process; that holds a
    // rank followed by key-values. The three reading loops end at the first unpack that fails,
    // which is how the end of the data is noticed.
    std::vector<Record> out;
    on_progress_thread([&] {
        duva_bfrops_module_t *bfrops = nullptr;
        duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
        ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_own_encoding(&bfrops, &type));
        duva_buffer_t *buf = ServerDataTest::over(duva_globals.mypeer, bytes);
        for (;;) {
            duva_byte_object_t blob{nullptr, 0};
            int32_t cnt = 1;
            if (DUVA_SUCCESS != bfrops->unpack(buf, &blob, &cnt, DUVA_BYTE_OBJECT)) {
                break;
            }
            duva_buffer_t *b =
                ServerDataTest::over(duva_globals.mypeer, std::string(blob.bytes, blob.size));
            // The bytes were copied into the string above, so the block that unpack allocated can
            // go.
            free(blob.bytes);
            uint8_t flags = 0;
            cnt = 1;
            ASSERT_EQ(DUVA_SUCCESS, bfrops->unpack(b, &flags, &cnt, DUVA_BYTE));
            EXPECT_TRUE(flags & DUVA_GDS_COLLECT_BIT);
            char **kmap = nullptr;
            const int format = (flags & DUVA_GDS_KEYMAP_BIT) ? DUVA_MODEX_KEY_KEYMAP_FMT
                                                             : DUVA_MODEX_KEY_NATIVE_FMT;
            // The key table sits between the flags and the records, so it must be consumed here
            // even before a record is looked at. In native form there is none and kmap stays null.
            if (DUVA_MODEX_KEY_KEYMAP_FMT == format) {
                uint32_t nkeys = 0;
                cnt = 1;
                ASSERT_EQ(DUVA_SUCCESS, bfrops->unpack(b, &nkeys, &cnt, DUVA_UINT32));
                for (uint32_t k = 0; k < nkeys; ++k) {
                    char *key = nullptr;
                    cnt = 1;
                    ASSERT_EQ(DUVA_SUCCESS, bfrops->unpack(b, &key, &cnt, DUVA_STRING));
                    // Appending keeps the packed order, so a key's position in kmap is its
                    // position in the blob's table.
                    duva_argv_append_nosize(&kmap, key);
                    free(key);
                }
            }
            for (;;) {
                duva_byte_object_t rec{nullptr, 0};
                cnt = 1;
                if (DUVA_SUCCESS != bfrops->unpack(b, &rec, &cnt, DUVA_BYTE_OBJECT)) {
                    break;
                }
                duva_buffer_t *r =
                    ServerDataTest::over(duva_globals.mypeer, std::string(rec.bytes, rec.size));
                free(rec.bytes);
                duva_rank_t rank = 0;
                cnt = 1;
                EXPECT_EQ(DUVA_SUCCESS, bfrops->unpack(r, &rank, &cnt, DUVA_PROC_RANK));
                for (;;) {
                    // A fresh object for each attempt; the last one, whose unpack fails, is
                    // released before the loop ends.
                    auto *kv = DUVA_NEW(duva_kval_t);
                    if (DUVA_SUCCESS != duva_gds_base_modex_unpack_kval(format, r, kmap, kv)) {
                        DUVA_RELEASE(kv);
                        break;
                    }
                    // Key and value are copied into strings before the key-value is released. A
                    // value that is not a string is recorded as "?", which makes a comparison with
                    // expected text fail visibly.
                    out.push_back({rank, kv->key,
                                   DUVA_STRING == kv->value->type ? kv->value->data.string : "?"});
                    DUVA_RELEASE(kv);
                }
                DUVA_RELEASE(r);
            }
            // The table belongs to one blob, so the next blob starts again with an empty one.
            duva_argv_free(kmap);
            DUVA_RELEASE(b);
        }
        DUVA_RELEASE(buf);
    });
    return out;
}

// Packs records as one blob from another node, native form.
std::string encode_blob(const std::vector<Record> &recs)
{
    // Builds the nesting from the inside out: a buffer per record, each packed as a byte object
    // into inner, and inner packed as one byte object into outer. Two records for ranks 5 and 6
    // give one blob with two entries. decode_blobs reads the same layout.
    std::string out;
    on_progress_thread([&] {
        duva_bfrops_module_t *bfrops = nullptr;
        duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
        ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_own_encoding(&bfrops, &type));
        duva_buffer_t inner;
        DUVA_CONSTRUCT(&inner, duva_buffer_t);
        // Construction comes first and the type before any packing, so the whole blob is written
        // in this process's own form.
        inner.type = type;
        // The header has to precede the records, as a reader takes the flags first to learn how
        // keys are written.
        ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_modex_pack_header(
                                    &inner, true, DUVA_MODEX_KEY_NATIVE_FMT, nullptr));
        for (const Record &rec : recs) {
            duva_buffer_t r;
            DUVA_CONSTRUCT(&r, duva_buffer_t);
            r.type = type;
            ASSERT_EQ(DUVA_SUCCESS, bfrops->pack(&r, &rec.rank, 1, DUVA_PROC_RANK));
            duva_kval_t kv;
            DUVA_CONSTRUCT(&kv, duva_kval_t);
            // Key and value are heap copies, because kv owns them and gives them up at its
            // destruct, while rec stays unchanged.
            kv.key = strdup(rec.key.c_str());
            kv.value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
            duva_value_load(kv.value, rec.value.c_str(), DUVA_STRING);
            ASSERT_EQ(DUVA_SUCCESS,
                      duva_gds_base_modex_pack_kval(DUVA_MODEX_KEY_NATIVE_FMT, &r, nullptr, &kv));
            DUVA_DESTRUCT(&kv);
            // The byte object borrows r's storage, so r may be destructed only after it has been
            // packed into inner. The same holds for inner and outer below.
            duva_byte_object_t bo{r.base_ptr, r.bytes_used};
            ASSERT_EQ(DUVA_SUCCESS, bfrops->pack(&inner, &bo, 1, DUVA_BYTE_OBJECT));
            DUVA_DESTRUCT(&r);
        }
        duva_buffer_t outer;
        DUVA_CONSTRUCT(&outer, duva_buffer_t);
        outer.type = type;
        duva_byte_object_t bo{inner.base_ptr, inner.bytes_used};
        ASSERT_EQ(DUVA_SUCCESS, bfrops->pack(&outer, &bo, 1, DUVA_BYTE_OBJECT));
        // Copies the bytes out while outer still holds them.
        out.assign(outer.base_ptr, outer.bytes_used);
        DUVA_DESTRUCT(&outer);
        DUVA_DESTRUCT(&inner);
    });
    return out;
}

TEST_F(ServerFenceTest, FourLocalClientsCollectWithoutTheHostAndGetEachOthersKeys)
{
    HostStandin &h = host(HostMode::later);
    auto cl = local_job(4);
    for (int r = 0; r < 4; ++r) {
        const std::string v = "value-" + std::to_string(r);
        // Each rank commits a key of its own before any fence starts, so a value found later under
        // another rank's key must have come from that rank.
        ASSERT_EQ(DUVA_SUCCESS, commit(*cl[r], {{DUVA_GLOBAL, "key" + std::to_string(r), v}}));
    }
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(DUVA_SUCCESS,
                  fence(*cl[r], whole("job"), {info_flag(DUVA_COLLECT_DATA, true)}, 100 + r));
    }
    // Replies are read in a loop of their own: the first three requests only join the tracker, and
    // the fourth completes it. Waiting for rank 0's answer right after its request would wait for
    // ranks that have not yet asked.
    for (int r = 0; r < 4; ++r) {
        auto rep = reply(*cl[r]);
        ASSERT_TRUE(rep.has_value()) << "rank " << r;
        EXPECT_EQ(100u + r, rep->first);
        EXPECT_EQ(DUVA_SUCCESS, rep->second);
    }
    EXPECT_TRUE(h.calls("fence_nb").empty()) << "an all-local fence never reaches the host";
    EXPECT_EQ(0u, open_collectives());
    for (int r = 0; r < 4; ++r) {
        for (int o = 0; o < 4; ++o) {
            if (o == r) {
                continue;
            }
            SCOPED_TRACE("rank " + std::to_string(r) + " gets rank " + std::to_string(o));
            const std::string key = "key" + std::to_string(o);
            // A distinct tag per pair, so get_results finds just this answer: rank 2 asking for
            // rank 3 uses 1000 + 20 + 3 = 1023.
            const uint32_t tag = 1000 + 10 * r + o;
            ASSERT_EQ(DUVA_SUCCESS, get(*cl[r], "job", o, {}, key.c_str(), tag));
            auto res = get_results(tag);
            ASSERT_EQ(1u, res.size());
            EXPECT_EQ(DUVA_SUCCESS, res[0].status);
            EXPECT_EQ("value-" + std::to_string(o), answer_values(*cl[r], res[0].data)[key]);
        }
    }
}

TEST_F(ServerFenceTest, HostGetsTheCommittedDataAndWhatItReturnsIsStored)
{
    HostStandin &h = host(HostMode::later);
    // Four of eight processes live here; the others (ranks 4-7) elsewhere.
    job("job", 4, 8);
    std::vector<Client *> cl;
    for (int r = 0; r < 4; ++r) {
        // Each client commits one remote and one local key. The local one is there to be left out:
        // the host's data must hold "ep" records and nothing else.
        cl.push_back(&client("job", static_cast<duva_rank_t>(r)));
        ASSERT_EQ(DUVA_SUCCESS, commit(*cl[r], {{DUVA_REMOTE, "ep", "addr" + std::to_string(r)},
                                                {DUVA_LOCAL, "mine", "not shared"}}));
    }
    // What the other node contributed comes back with this node's data.
    h.fence_reply(true, encode_blob({{5, "ep", "addr5"}, {6, "ep", "addr6"}}));
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(DUVA_SUCCESS,
                  fence(*cl[r], whole("job"), {info_flag(DUVA_COLLECT_DATA, true)}, 200 + r));
    }
    for (int r = 0; r < 4; ++r) {
        auto rep = reply(*cl[r]);
        ASSERT_TRUE(rep.has_value());
        EXPECT_EQ(DUVA_SUCCESS, rep->second);
    }
    auto calls = h.calls("fence_nb");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("0", calls[0].info[DUVA_LOCAL_COLLECTIVE_STATUS]);
    EXPECT_EQ("true", calls[0].info[DUVA_COLLECT_DATA]);
    auto recs = decode_blobs(calls[0].data);
    ASSERT_EQ(4u, recs.size()) << "one record per local process, remote data only";
    for (const Record &rec : recs) {
        EXPECT_EQ("ep", rec.key);
        EXPECT_EQ("addr" + std::to_string(rec.rank), rec.value);
    }
    // Ranks 5 and 6 are known here only through the host's answer. Ranks 4 and 7 sent nothing in
    // this test, so they are not asked for.
    for (duva_rank_t r : {5u, 6u}) {
        const uint32_t tag = 300 + r;
        ASSERT_EQ(DUVA_SUCCESS, get(*cl[0], "job", r, {}, "ep", tag));
        auto res = get_results(tag);
        ASSERT_EQ(1u, res.size());
        EXPECT_EQ(DUVA_SUCCESS, res[0].status);
        EXPECT_EQ("addr" + std::to_string(r), answer_values(*cl[0], res[0].data)["ep"]);
    }
}

// A host that hands back the collected data without a release function
// keeps it only until its callback returns, and reuses the bytes at once
// (here from its own thread, before its fence_nb returns).
TEST_F(ServerFenceTest, HostDataWithoutReleaseFunctionIsTakenBeforeTheCallbackReturns)
{
    // Static because the host function below is a lambda turned into a plain function pointer,
    // which cannot capture a local. It is filled on a separate line so that each run of the test
    // sets it anew.
    static std::string blob;
    blob = encode_blob({{1, "ep", "far-addr"}});
    duva_server_module_t table{};
    table.fence_nb = [](const duva_proc_t *, size_t, const duva_info_t *, size_t, char *data,
                        size_t, duva_modex_cbfunc_t cbfunc, void *cbdata) -> duva_status_t {
        // The data passed to fence_nb belongs to the host, which frees it; this one has no use for
        // it.
        free(data);
        answer_from_host_thread(cbfunc, cbdata, blob);
        return DUVA_SUCCESS;
    };
    duva_server_host_install(&table);
    job("job", 1, 2); // rank 1 lives elsewhere
    Client &a = client("job", 0);
    EXPECT_EQ(DUVA_SUCCESS, fence(a, whole("job"), {info_flag(DUVA_COLLECT_DATA, true)}, 870));
    auto r = reply(a, 2000);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(DUVA_SUCCESS, r->second);
    ASSERT_EQ(DUVA_SUCCESS, get(a, "job", 1, {info_flag(DUVA_IMMEDIATE, true)}, "ep", 871));
    auto res = get_results(871);
    ASSERT_EQ(1u, res.size());
    // Comparing the text shows whether the value was taken in time: bytes read after the callback
    // returned would no longer spell it.
    EXPECT_EQ("far-addr", answer_values(a, res[0].data)["ep"]);
    // Takes the table out of use before this function, on whose stack it lives, returns.
    duva_server_host_install(nullptr);
}

TEST_F(ServerFenceTest, KeyMapFormIsChosenOnlyWhenSmaller)
{
    HostStandin &h = host(HostMode::later);
    // Both jobs are wholly local, so without this the fence would complete here and there would be
    // no blob to inspect.
    localonly(false);
    // A single process gains nothing from a table, as its key is written once either way. With
    // four processes the 36-character key would be written four times, 144 characters, against
    // once in a table plus the references to it.
    const struct {
        const char *name;
        int nclients;
        bool keymap;
    } cases[] = {{"one process, one key: native", 1, false},
                 {"many processes sharing a long key: key map", 4, true}};
    uint32_t tag = 400;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ns = "job" + std::to_string(c.nclients);
        job(ns.c_str(), c.nclients, static_cast<uint32_t>(c.nclients));
        std::vector<Client *> cl;
        for (int r = 0; r < c.nclients; ++r) {
            cl.push_back(&client(ns.c_str(), static_cast<duva_rank_t>(r)));
            ASSERT_EQ(DUVA_SUCCESS,
                      commit(*cl[r], {{DUVA_REMOTE, "a.rather.long.key.name.shared.by.all", "v"}}));
        }
        const size_t before = h.calls("fence_nb").size();
        for (Client *p : cl) {
            EXPECT_EQ(DUVA_SUCCESS,
                      fence(*p, whole(ns.c_str()), {info_flag(DUVA_COLLECT_DATA, true)}, ++tag));
        }
        for (Client *p : cl) {
            ASSERT_TRUE(reply(*p).has_value());
        }
        auto calls = h.calls("fence_nb");
        ASSERT_EQ(before + 1, calls.size());
        // Refers into calls, the copy held by this iteration, and stays valid until the iteration
        // ends.
        const std::string &blob = calls.back().data;
        // The flags byte follows the outer byte object's header; read it
        // through the decoder and check the format bit there.
        bool keymap = false;
        on_progress_thread([&] {
            duva_bfrops_module_t *bfrops = nullptr;
            duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_UNDEF;
            ASSERT_EQ(DUVA_SUCCESS, duva_gds_base_own_encoding(&bfrops, &type));
            duva_buffer_t *buf = ServerDataTest::over(duva_globals.mypeer, blob);
            duva_byte_object_t bo{nullptr, 0};
            int32_t cnt = 1;
            ASSERT_EQ(DUVA_SUCCESS, bfrops->unpack(buf, &bo, &cnt, DUVA_BYTE_OBJECT));
            duva_buffer_t *in =
                ServerDataTest::over(duva_globals.mypeer, std::string(bo.bytes, bo.size));
            free(bo.bytes);
            uint8_t flags = 0;
            cnt = 1;
            ASSERT_EQ(DUVA_SUCCESS, bfrops->unpack(in, &flags, &cnt, DUVA_BYTE));
            // Only the key-map bit is compared, so other flags in the byte do not matter here.
            keymap = 0 != (flags & DUVA_GDS_KEYMAP_BIT);
            DUVA_RELEASE(in);
            DUVA_RELEASE(buf);
        });
        EXPECT_EQ(c.keymap, keymap);
        // Either form must decode to one record per client: the choice changes the size, not the
        // content.
        EXPECT_EQ(static_cast<size_t>(c.nclients), decode_blobs(blob).size());
    }
}

TEST_F(ServerFenceTest, FailuresReachEveryParticipant)
{
    // Two clients fence in each case, and the failure, if any, arises when the second arrives. The
    // disagreement is found with the local-only option on, while the other cases need the option
    // off to reach the host. A refusal's own code, here -5, must come through unchanged.
    const struct {
        const char *name;
        std::optional<HostMode> mode;
        bool localonly;
        bool disagree;
        duva_status_t want;
    } cases[] = {
        {"contributors disagree on collecting", HostMode::later, true, true, DUVA_ERR_INVALID_ARG},
        {"host without fence_nb", HostMode::absent, false, false, DUVA_ERR_NOT_SUPPORTED},
        {"host refuses", HostMode::refuse, false, false, -5},
        {"host done at once gives the local status", HostMode::inline_done, false, false,
         DUVA_SUCCESS},
        {"host completes later", HostMode::later, false, false, DUVA_SUCCESS},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host(*c.mode);
        localonly(c.localonly);
        // A new namespace per case, "job0" to "job4", keeps data and trackers of one case out of
        // the next.
        const std::string ns = "job" + std::to_string(n++);
        job(ns.c_str(), 2, 2);
        Client &a = client(ns.c_str(), 0);
        Client &b = client(ns.c_str(), 1);
        // The first request succeeds in each case, also in those that fail, because it is merely
        // recorded until the second one comes.
        EXPECT_EQ(DUVA_SUCCESS,
                  fence(a, whole(ns.c_str()), {info_flag(DUVA_COLLECT_DATA, true)}, 500));
        // The completing requester hears a failure from the handler itself.
        const duva_status_t last =
            fence(b, whole(ns.c_str()), {info_flag(DUVA_COLLECT_DATA, !c.disagree)}, 501);
        auto ra = reply(a);
        ASSERT_TRUE(ra.has_value());
        EXPECT_EQ(c.want, ra->second);
        // The second client learns the result in one of two ways. A failure is the handler's
        // return value, which the message handler would turn into the reply, so none may be queued
        // as well. On success the reply arrives on the socket like the first client's.
        if (DUVA_SUCCESS != last) {
            EXPECT_EQ(c.want, last);
            // Lets pending work run first; without it, finding no reply would prove nothing.
            drain();
            EXPECT_FALSE(reply_waiting(b)) << "answered once, by the message handler";
        } else {
            auto rb = reply(b);
            ASSERT_TRUE(rb.has_value());
            EXPECT_EQ(c.want, rb->second);
        }
        EXPECT_EQ(0u, open_collectives());
    }
}

// "duva.loc.col.st" is the server's own entry: a participant that sends it
// among its fence directives changes neither what the fence completes with
// nor what the host is told.
TEST_F(ServerFenceTest, LocalStatusSentByAClientIsNotTheServers)
{
    const struct {
        const char *name;
        HostMode mode;
        uint32_t nprocs; // the job's size; 2 of them are here
    } cases[] = {
        {"all of the job here", HostMode::later, 2},
        {"host done at once gives the local status", HostMode::inline_done, 4},
    };
    uint32_t tag = 900;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostStandin &h = host(c.mode);
        // Names follow the running tag: the first case uses "job900" with requests 901 and 902,
        // the second "job902" with 903 and 904.
        const std::string ns = "job" + std::to_string(tag);
        job(ns.c_str(), 2, c.nprocs);
        Client &a = client(ns.c_str(), 0);
        Client &b = client(ns.c_str(), 1);
        duva_info_t forged;
        memset(&forged, 0, sizeof(forged));
        snprintf(forged.key, sizeof(forged.key), "%s", DUVA_LOCAL_COLLECTIVE_STATUS);
        // A time-out is claimed because neither case can produce one itself, so it would stand out
        // in a reply or in the host's call if the server took it over.
        const duva_status_t claimed = DUVA_ERR_TIMEOUT;
        duva_value_load(&forged.value, &claimed, DUVA_STATUS);
        // The first request's directives are the ones the tracker keeps.
        EXPECT_EQ(DUVA_SUCCESS, fence(a, whole(ns.c_str()), {forged}, ++tag));
        EXPECT_EQ(DUVA_SUCCESS, fence(b, whole(ns.c_str()), {}, ++tag));
        for (Client *cl : {&a, &b}) {
            auto r = reply(*cl);
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(DUVA_SUCCESS, r->second);
        }
        auto calls = h.calls("fence_nb");
        // With two of two processes here the host is not asked at all. With two of four it must
        // be, and as it finishes at once the local status it was given becomes the result, so a
        // forged value would show in both places.
        if (HostMode::inline_done == c.mode) {
            ASSERT_EQ(1u, calls.size());
            EXPECT_EQ(DUVA_SUCCESS, calls[0].local_status);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        EXPECT_EQ(0u, open_collectives());
    }
}

TEST_F(ServerFenceTest, BadRequestsAreRefusedAndNotRecorded)
{
    host(HostMode::later);
    auto cl = local_job(2);
    // A completed group of two members.
    on_progress_thread([&] {
        auto *g = DUVA_NEW(duva_group_t);
        g->grpid = strdup("grp");
        g->members = static_cast<duva_proc_t *>(calloc(2, sizeof(duva_proc_t)));
        g->members[0] = proc_of("job", 0);
        g->members[1] = proc_of("job", 1);
        // Makes ranks 0 and 1 valid, so rank 2 in the cases below is the first one beyond the
        // group and 1000000 is far outside the member array.
        g->nmbrs = 2;
        duva_list_append(&duva_server_globals.groups, &g->super);
    });
    // A string under a key whose value has to be a number.
    duva_info_t text_timeout = info_str(DUVA_TIMEOUT, "soon");
    const struct {
        const char *name;
        std::vector<duva_proc_t> procs;
        std::vector<duva_info_t> info;
    } cases[] = {
        {"no participants", {}, {}},
        {"group rank beyond the group", {proc_of("grp", 2)}, {}},
        {"group rank far beyond the group", {proc_of("grp", 1000000)}, {}},
        {"time-out that is not a number", whole("job"), {text_timeout}},
    };
    uint32_t tag = 600;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, fence(*cl[0], c.procs, c.info, ++tag));
        // Checked after each refusal: a request turned down must not leave a tracker behind, since
        // a later fence could then join it.
        EXPECT_EQ(0u, open_collectives());
    }
    // The group named with its wildcard rank stands for both members, in
    // any order: one tracker, completed by the two.
    EXPECT_EQ(DUVA_SUCCESS, fence(*cl[0], {proc_of("grp", DUVA_RANK_WILDCARD)}, {}, 700));
    // One member has arrived, so the tracker stays open for the other.
    EXPECT_EQ(1u, open_collectives());
    // The second member names both processes directly and in reverse order. It still joins the
    // open tracker, because the group was resolved to its members and their order does not count.
    EXPECT_EQ(DUVA_SUCCESS, fence(*cl[1], {proc_of("job", 1), proc_of("job", 0)}, {}, 701));
    for (Client *c : cl) {
        auto r = reply(*c);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(DUVA_SUCCESS, r->second);
    }
    EXPECT_EQ(0u, open_collectives());
}

// The host deregisters a client (it ended) before the server noticed its
// connection close: the fence it was part of completes without it, as when
// the connection is lost, instead of waiting for it for ever.
TEST_F(ServerFenceTest, ClientDeregisteredByTheHostNoLongerHoldsUpTheFence)
{
    HostStandin &h = host(HostMode::later);
    auto cl = local_job(2);
    EXPECT_EQ(DUVA_SUCCESS, fence(*cl[0], whole("job"), {}, 850));
    drain();
    // Rules out that the fence had completed before the deregistration, which would make the rest
    // of the test meaningless.
    EXPECT_FALSE(reply_waiting(*cl[0])) << "waits for rank 1";
    deregister_client("job", 1);
    auto r = reply(*cl[0], 1000);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(850u, r->first);
    // Partial success tells the remaining client that the fence ended without one of its
    // participants.
    EXPECT_EQ(DUVA_ERR_PARTIAL_SUCCESS, r->second);
    EXPECT_EQ(0u, open_collectives());
    EXPECT_TRUE(h.calls("fence_nb").empty()) << "all of the job is here";
}

// A client the host deregistered once it had left no longer counts among
// the participants of a later fence over the whole job; the fence misses a
// failed process only when it had not finalized, which the participants
// hear, or the host is told when the fence goes to it.
TEST_F(ServerFenceTest, FenceBegunAfterAClientWasDeregisteredDoesNotWaitForIt)
{
    const struct {
        const char *name;
        bool leave_first;    // its connection goes before it is deregistered
        bool finalize_first; // and it finalized before
        duva_status_t want;
    } cases[] = {
        {"finalized, then deregistered", true, true, DUVA_SUCCESS},
        {"lost, then deregistered", true, false, DUVA_ERR_PARTIAL_SUCCESS},
        {"deregistered while connected", false, false, DUVA_ERR_PARTIAL_SUCCESS},
    };
    HostStandin &h = host(HostMode::later);
    uint32_t tag = 860;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Calls pile up over the cases, so the count from before tells later whether this case
        // reached the host.
        const size_t asked = h.calls("fence_nb").size();
        ++tag;
        // The tag was raised just before, so the cases use "job861", "job862" and "job863".
        const std::string ns = "job" + std::to_string(tag);
        job(ns.c_str(), 2, 2);
        Client &a = client(ns.c_str(), 0);
        Client &b = client(ns.c_str(), 1);
        if (c.finalize_first) {
            // Command 5 is the finalize request and carries nothing further, hence the empty
            // packing function. Its reply is awaited so that the client counts as finalized before
            // it leaves.
            dispatch(b, 5, 1, [](duva_peer_t *, duva_buffer_t *) {});
            ASSERT_TRUE(reply(b, 1000).has_value());
        }
        if (c.leave_first) {
            // Reports the connection as lost directly, so that the loss is handled before the
            // deregistration that follows.
            on_progress_thread([&] { duva_ptl_base_lost_connection(b.peer); });
        }
        deregister_client(ns.c_str(), 1);
        EXPECT_EQ(DUVA_SUCCESS, fence(a, whole(ns.c_str()), {}, tag));
        auto r = reply(a, 1000);
        ASSERT_TRUE(r.has_value()) << "completes with the one client left";
        EXPECT_EQ(tag, r->first);
        const auto calls = h.calls("fence_nb");
        // The outcome is looked up where it was delivered. If this case added a call, as when
        // asked is 0 and there is now 1, the host's local status counts; otherwise the status the
        // client received does.
        EXPECT_EQ(c.want, asked < calls.size() ? calls.back().local_status : r->second);
        EXPECT_EQ(0u, open_collectives());
    }
}

TEST_F(ServerFenceTest, TimeOutAnswersTheArrivedAndRetiresTheTracker)
{
    HostStandin &h = host(HostMode::later);
    auto cl = local_job(2);
    EXPECT_EQ(DUVA_SUCCESS, fence(*cl[0], whole("job"), {info_u32(DUVA_TIMEOUT, 1)}, 800));
    // The wait is well above the one-second time-out, so a slow machine does not fail the test.
    auto r = reply(*cl[0], 5000);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(800u, r->first);
    EXPECT_EQ(DUVA_ERR_TIMEOUT, r->second);
    EXPECT_EQ(0u, open_collectives()) << "the timed-out tracker left the list";
    // The latecomer starts a new tracker of its own.
    EXPECT_EQ(DUVA_SUCCESS, fence(*cl[1], whole("job"), {}, 801));
    // Had the expired tracker still been listed, this request would have completed it. One open
    // tracker and no reply show that a new one was started.
    EXPECT_EQ(1u, open_collectives());
    drain();
    EXPECT_FALSE(reply_waiting(*cl[1]));
    EXPECT_TRUE(h.calls("fence_nb").empty());
}

TEST_F(ServerFenceTest, TimeOutAlsoCoversTrackersWhoseParticipantsAreNotAllKnown)
{
    host(HostMode::later);
    job("job", 2, 2);
    // With a participant the server has not met, the tracker cannot tell when everyone has
    // arrived, so the time-out is what ends it.
    Client &a = client("job", 0); // rank 1 is never registered
    EXPECT_EQ(DUVA_SUCCESS,
              fence(a, {proc_of("job", 0), proc_of("job", 1)}, {info_u32(DUVA_TIMEOUT, 1)}, 900));
    auto r = reply(a, 5000);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(DUVA_ERR_TIMEOUT, r->second);
    EXPECT_EQ(0u, open_collectives());
}

// A host that keeps its fence until the test completes it.
struct HeldFence {
    // Guards the two pointers below, which held_fence writes while the test waits for them. A null
    // cbfunc means that the host has not been called yet.
    std::mutex mu;
    std::condition_variable cv;
    duva_modex_cbfunc_t cbfunc = nullptr;
    void *cbdata = nullptr;
};
// The host's entry is a plain function pointer without state of its own, so it finds the test's
// object here. It must be set before the table is installed.
HeldFence *g_held_fence = nullptr;

duva_status_t held_fence(const duva_proc_t[], size_t, const duva_info_t[], size_t, char *data,
                         size_t, duva_modex_cbfunc_t cbfunc, void *cbdata)
{
    free(data);
    std::lock_guard<std::mutex> g(g_held_fence->mu);
    g_held_fence->cbfunc = cbfunc;
    g_held_fence->cbdata = cbdata;
    g_held_fence->cv.notify_all();
    // Success here means that the fence was accepted and will be answered later through the saved
    // callback, not that it is done.
    return DUVA_SUCCESS;
}

TEST_F(ServerFenceTest, CallingTheHostDisarmsTheTimeOut)
{
    HeldFence held;
    g_held_fence = &held;
    duva_server_module_t table{};
    table.fence_nb = held_fence;
    duva_server_host_install(&table);
    // The job is wholly local, so the fence goes to the host only with the option off.
    localonly(false);
    auto cl = local_job(2);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(DUVA_SUCCESS, fence(*cl[r], whole("job"), {info_u32(DUVA_TIMEOUT, 1)}, 1000 + r));
    }
    {
        // The condition is tested under the lock and before sleeping, so a host call that came
        // before this point is not missed.
        std::unique_lock<std::mutex> lk(held.mu);
        ASSERT_TRUE(
            held.cv.wait_for(lk, std::chrono::seconds(10), [&] { return nullptr != held.cbfunc; }));
    }
    // The host holds the fence: its time-out no longer runs, so however
    // long the host takes, only the host's answer comes.
    on_progress_thread([&] {
        // What the host receives as callback data is the tracker itself, which lets the test look
        // at its timer. That is done on the progress thread, where the server works with it.
        auto *trk = static_cast<duva_server_trkr_t *>(held.cbdata);
        EXPECT_FALSE(trk->event_active);
        // Asks libevent as well as the tracker's own flag, because a cleared flag alone would not
        // prove that the timer is no longer pending.
        EXPECT_EQ(0, event_pending(&trk->ev, EV_TIMEOUT, nullptr));
    });
    drain();
    for (int r = 0; r < 2; ++r) {
        EXPECT_FALSE(reply_waiting(*cl[r])) << "no answer before the host's";
    }
    // The host answers from a thread of its own.
    std::thread host_thread(
        [&] { held.cbfunc(DUVA_SUCCESS, nullptr, 0, held.cbdata, nullptr, nullptr); });
    for (int r = 0; r < 2; ++r) {
        auto rep = reply(*cl[r], 5000);
        ASSERT_TRUE(rep.has_value());
        EXPECT_EQ(DUVA_SUCCESS, rep->second) << "the host's answer, not the time-out";
    }
    // Joined before held goes out of scope, as the thread's function refers to it.
    host_thread.join();
    // A second reply would be sent by work still pending, so that work is run before looking for
    // one.
    drain();
    for (int r = 0; r < 2; ++r) {
        EXPECT_FALSE(reply_waiting(*cl[r])) << "exactly one reply";
    }
    duva_server_host_install(nullptr);
}

// A host's completion that arrives after the time-out released the
// participants is dropped, and the tracker lives until then.
std::atomic<int> g_released{0};

TEST_F(ServerFenceTest, LateHostCompletionAfterTimeOutIsDropped)
{
    auto cl = local_job(2);
    EXPECT_EQ(DUVA_SUCCESS, fence(*cl[0], whole("job"), {info_u32(DUVA_TIMEOUT, 1)}, 1100));
    duva_server_trkr_t *trk = nullptr;
    on_progress_thread([&] {
        // Only one fence is open, so the first entry in the list is its tracker. This has to run
        // within the second before the timer fires.
        trk = reinterpret_cast<duva_server_trkr_t *>(
            duva_list_get_first(&duva_server_globals.collectives));
        // As if a path that does not disarm the timer had handed it over.
        trk->host_called = true;
    });
    auto rep = reply(*cl[0], 5000);
    ASSERT_TRUE(rep.has_value());
    EXPECT_EQ(DUVA_ERR_TIMEOUT, rep->second);
    EXPECT_EQ(0u, open_collectives());
    // Completes the fence from another thread with one byte of data and a release function. That
    // function can capture nothing, so it counts in a global, which is atomic because it may run
    // on a different thread from the check.
    std::thread late([trk] {
        modex_cbfunc(
            DUVA_SUCCESS, "x", 1, trk, [](void *) { ++g_released; }, nullptr);
    });
    late.join();
    drain(); // the dropped completion has run
    EXPECT_EQ(1, g_released.load()) << "the host's data was handed back";
    EXPECT_FALSE(reply_waiting(*cl[0]));
}

} // namespace

namespace
{

TEST_F(ServerFenceTest, SeveralNamespacesShareOneCombinedRankSpace)
{
    HostStandin &h = host(HostMode::later);
    localonly(false);
    job("a", 2, 2);
    job("b", 2, 2);
    std::vector<Client *> cl;
    for (const char *ns : {"a", "b"}) {
        for (duva_rank_t r = 0; r < 2; ++r) {
            cl.push_back(&client(ns, r));
            const std::string v = std::string(ns) + std::to_string(r);
            // Each value names its namespace and rank, so "b1" can be recognised whatever number
            // its record carries.
            ASSERT_EQ(DUVA_SUCCESS, commit(*cl.back(), {{DUVA_REMOTE, "who", v}}));
        }
    }
    uint32_t tag = 1200;
    for (Client *c : cl) {
        EXPECT_EQ(DUVA_SUCCESS,
                  fence(*c, {proc_of("a", DUVA_RANK_WILDCARD), proc_of("b", DUVA_RANK_WILDCARD)},
                        {info_flag(DUVA_COLLECT_DATA, true)}, ++tag));
    }
    for (Client *c : cl) {
        auto r = reply(*c);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(DUVA_SUCCESS, r->second);
    }
    auto calls = h.calls("fence_nb");
    ASSERT_EQ(1u, calls.size());
    std::map<duva_rank_t, std::string> got;
    for (const Record &rec : decode_blobs(calls[0].data)) {
        got[rec.rank] = rec.value;
    }
    // The ranks of "b" are numbered after the two of "a": rank 1 of "b" becomes 2 + 1 = 3. With
    // plain ranks, the records of "b" would fall on the same map keys as those of "a".
    const std::map<duva_rank_t, std::string> want = {{0, "a0"}, {1, "a1"}, {2, "b0"}, {3, "b1"}};
    EXPECT_EQ(want, got);
}

// The release of a fence whose participants speak different encodings:
// each reply is the status exactly as that participant's own encoding packs
// it, also for the participants after one that differs from the first.
TEST_F(ServerFenceTest, ReleaseRepliesInEachParticipantsOwnEncoding)
{
    host(HostMode::later);
    localonly(false);
    // Filled two per encoding, so 0 and 1 are "own", 2 and 3 "desc", 4 and 5 "old". The arrival
    // order below uses these positions.
    std::vector<Client *> cl;
    for (const Encoding &e : kEncodings) {
        job(e.ns, 2, 2);
        for (duva_rank_t r = 0; r < 2; ++r) {
            cl.push_back(&client(e.ns, r));
        }
        // Applied once both clients of the namespace are connected and before any request is sent,
        // so the fence sees the changed encoding from its start.
        speak(e);
    }
    // Arrival order: one of the first encoding, the two others, then the
    // rest, so a participant of the first encoding also follows the others.
    const size_t order[] = {0, 2, 4, 1, 3, 5};
    uint32_t tag = 1300;
    for (size_t i : order) {
        std::vector<duva_proc_t> all;
        for (const Encoding &e : kEncodings) {
            all.push_back(proc_of(e.ns, DUVA_RANK_WILDCARD));
        }
        EXPECT_EQ(DUVA_SUCCESS, fence(*cl[i], all, {info_flag(DUVA_COLLECT_DATA, true)}, ++tag));
    }
    for (Client *c : cl) {
        SCOPED_TRACE(c->peer->nptr->nspace);
        uint32_t got_tag = 0;
        std::string payload;
        std::string want;
        ASSERT_NO_FATAL_FAILURE(read_reply(*c, &got_tag, &payload, DUVA_SUCCESS, &want));
        // The whole payload is compared, so extra bytes after the status would fail as well as a
        // wrong encoding.
        EXPECT_EQ(want, payload);
    }
    EXPECT_EQ(0u, open_collectives());
}

// Replies of different statuses go to requesters of three encodings in
// turn, through the reply callbacks a host or a held request calls: each
// carries its status as its own requester's encoding packs it, whatever was
// packed for the replies before it, and a get's answer follows it unchanged.
TEST_F(ServerFenceTest, RepliesCarryTheStatusInEachRequestersOwnEncoding)
{
    host(HostMode::later);
    std::vector<Client *> cl;
    for (const Encoding &e : kEncodings) {
        job(e.ns, 1, 1);
        cl.push_back(&client(e.ns, 0));
        speak(e);
    }
    const std::string answer = "answer bytes";
    // Builds the wanted bytes from the status packed for this client and, for a get, the answer
    // appended as it is. The answer is opaque to the reply path and must not be packed again.
    auto expect_reply = [&](Client &c, uint32_t tag, duva_status_t status, bool with_answer) {
        uint32_t got_tag = 0;
        std::string payload;
        std::string want;
        ASSERT_NO_FATAL_FAILURE(read_reply(c, &got_tag, &payload, status, &want));
        EXPECT_EQ(tag, got_tag);
        if (with_answer) {
            want += answer;
        }
        EXPECT_EQ(want, payload);
    };
    uint32_t tag = 1400;
    // The second round makes "own" follow "old", so the first encoding is also tested after a
    // reply in a different one.
    for (int round = 0; round < 2; ++round) {
        for (Client *c : cl) {
            SCOPED_TRACE(std::string(c->peer->nptr->nspace) + " round " + std::to_string(round));
            for (duva_status_t status : {DUVA_SUCCESS, DUVA_ERR_BAD_PARAM, DUVA_ERR_TIMEOUT}) {
                // Each request takes a new tag, which the reply must carry back. Four per client
                // and round give 24 in all, 1401 to 1424.
                status_reply_cbfunc(status, caddy(*c, ++tag));
                expect_reply(*c, tag, status, false);
            }
            // The null pointers say that there is no release function: the answer stays the test's
            // own and serves again for the next reply.
            get_cbfunc(DUVA_SUCCESS, answer.data(), answer.size(), caddy(*c, ++tag), nullptr,
                       nullptr);
            expect_reply(*c, tag, DUVA_SUCCESS, true);
        }
    }
}

} // namespace

namespace
{

// Commit, fence and get as clients send them: through the message handler
// and its reply callbacks, answered on the clients' sockets.
TEST_F(ServerFenceTest, CommitFenceAndGetThroughTheMessageHandler)
{
    host(HostMode::later);
    auto cl = local_job(2);
    for (duva_rank_t r = 0; r < 2; ++r) {
        dispatch(*cl[r], 2, 10 + r, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            duva_buffer_t block;
            DUVA_CONSTRUCT(&block, duva_buffer_t);
            // The inner block takes the type of the message around it, so both are written in the
            // same form.
            block.type = buf->type;
            duva_kval_t kv;
            DUVA_CONSTRUCT(&kv, duva_kval_t);
            kv.key = strdup("ep");
            kv.value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
            const std::string v = "addr" + std::to_string(r);
            duva_value_load(kv.value, v.c_str(), DUVA_STRING);
            pack_ok(peer, &block, &kv, 1, DUVA_KVAL);
            DUVA_DESTRUCT(&kv);
            // The commit request is the scope followed by a nested buffer with the key-values of
            // that scope, so the block has to be finished before it is packed.
            duva_scope_t scope = DUVA_GLOBAL;
            pack_ok(peer, buf, &scope, 1, DUVA_SCOPE);
            pack_ok(peer, buf, &block, 1, DUVA_BUFFER);
            DUVA_DESTRUCT(&block);
        });
        // A commit is answered by itself, so its reply can be awaited here, before the other
        // client sends anything.
        auto rep = reply(*cl[r]);
        ASSERT_TRUE(rep.has_value()) << "a client of version 5 hears its commit";
        EXPECT_EQ(10u + r, rep->first);
        EXPECT_EQ(DUVA_SUCCESS, rep->second);
    }
    for (duva_rank_t r = 0; r < 2; ++r) {
        // The fence request is a count and the participants, then a count and the directives. One
        // variable serves for both counts, as each is 1.
        dispatch(*cl[r], 3, 20 + r, [&](duva_peer_t *peer, duva_buffer_t *buf) {
            size_t n = 1;
            duva_proc_t all = proc_of("job", DUVA_RANK_WILDCARD);
            pack_ok(peer, buf, &n, 1, DUVA_SIZE);
            pack_ok(peer, buf, &all, 1, DUVA_PROC);
            duva_info_t collect = info_flag(DUVA_COLLECT_DATA, true);
            pack_ok(peer, buf, &n, 1, DUVA_SIZE);
            pack_ok(peer, buf, &collect, 1, DUVA_INFO);
            // The request holds the packed form by now, so the directive's own value can be given
            // up.
            duva_value_destruct(&collect.value);
        });
    }
    // Read after both requests were sent, since neither client is answered until the other has
    // arrived.
    for (duva_rank_t r = 0; r < 2; ++r) {
        auto rep = reply(*cl[r]);
        ASSERT_TRUE(rep.has_value());
        EXPECT_EQ(20u + r, rep->first);
        EXPECT_EQ(DUVA_SUCCESS, rep->second);
    }
    // The get request is the namespace, the rank, the number of directives, here 0, and the key.
    dispatch(*cl[0], 4, 30, [&](duva_peer_t *peer, duva_buffer_t *buf) {
        const char *ns = "job";
        duva_rank_t rank = 1;
        size_t n = 0;
        const char *key = "ep";
        pack_ok(peer, buf, &ns, 1, DUVA_STRING);
        pack_ok(peer, buf, &rank, 1, DUVA_PROC_RANK);
        pack_ok(peer, buf, &n, 1, DUVA_SIZE);
        pack_ok(peer, buf, &key, 1, DUVA_STRING);
    });
    auto got = full_reply(*cl[0]);
    ASSERT_TRUE(got.has_value());
    // The three parts are the tag, the status and the remaining bytes, which hold the value in the
    // client's encoding.
    EXPECT_EQ(30u, std::get<0>(*got));
    EXPECT_EQ(DUVA_SUCCESS, std::get<1>(*got));
    EXPECT_EQ("addr1", answer_values(*cl[0], std::get<2>(*got))["ep"]);
    // A fence naming a group rank beyond the group is answered -27.
    on_progress_thread([&] {
        auto *g = DUVA_NEW(duva_group_t);
        g->grpid = strdup("grp");
        g->members = static_cast<duva_proc_t *>(calloc(1, sizeof(duva_proc_t)));
        g->members[0] = proc_of("job", 0);
        // With a single member, rank 0 is the only valid one, so the request below names the first
        // rank beyond it.
        g->nmbrs = 1;
        duva_list_append(&duva_server_globals.groups, &g->super);
    });
    dispatch(*cl[1], 3, 40, [&](duva_peer_t *peer, duva_buffer_t *buf) {
        size_t n = 1;
        duva_proc_t beyond = proc_of("grp", 1);
        pack_ok(peer, buf, &n, 1, DUVA_SIZE);
        pack_ok(peer, buf, &beyond, 1, DUVA_PROC);
        n = 0;
        pack_ok(peer, buf, &n, 1, DUVA_SIZE);
    });
    // Through the message handler the refusal arrives as a reply on the socket, where the tests
    // that call the fence handler directly see it as a return value.
    auto bad = reply(*cl[1]);
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(40u, bad->first);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, bad->second);
}

} // namespace
