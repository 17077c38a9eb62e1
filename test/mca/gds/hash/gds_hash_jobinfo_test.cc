/*
 * The job-info payload: built by a server from a cached namespace, kept and
 * copied for further local processes, shaped for older peers, and filed by
 * the receiver into a fresh store, where every fetch answers as it did on
 * the server.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "include/duva_client_globals.h"
#include "mca/gds/hash/gds_hash.h"
#include "mca/gds/hash/job_data_builder.h"
#include "mca/pcompress/pcompress.h"
#include "support/gds_env.h"
#include "util/hash.h"

using duva_test::GdsEnv;
using duva_test::held;
using duva_test::Infos;
using duva_test::KvList;
using duva_test::proc;

namespace
{

constexpr duva_rank_t W = DUVA_RANK_WILDCARD;

// A buffer released at the end of the scope.
struct Reply {
    Reply() : b(DUVA_NEW(duva_buffer_t)) {}
    ~Reply() { DUVA_RELEASE(b); }
    // A copy would hold the same buffer without a reference of its own, and the two destructors
    // would release it twice.
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    // The length is given explicitly, because packed data may contain zero bytes that would end a
    // plain C string.
    std::string bytes() const { return std::string(b->base_ptr, b->bytes_used); }
    duva_buffer_t *b;
};

// Holds the sending side: a server process, a namespace and one client peer of it. The buffer type
// is the test parameter, so the same expectations are checked for both encodings.
class JobInfo : public ::testing::TestWithParam<duva_bfrop_buffer_type_t>
{
  protected:
    JobInfo() : env(GetParam())
    {
        // Building the payload is refused for a process that is only a client, so this process is
        // made a server before a test asks for one.
        duva_globals.mypeer->proc_type.type = DUVA_PROC_SERVER;
        duva_globals.hostname = strdup("n0");
        job = duva_gds_hash_get_tracker("job1", true);
        ns = job->nspace_record;
        ns->bfrops = env.module();
        ns->buffer_type = GetParam();
        // The namespace and the peer below both get 4.2, so node arrays travel in the current form
        // until a test lowers one of the versions.
        ns->version.major = 4;
        ns->version.minor = 2;
        peer = DUVA_NEW(duva_peer_t);
        // The peer takes its own reference. One test drops the namespace's other holder and relies
        // on this one to keep the record alive.
        DUVA_RETAIN(ns);
        peer->nptr = ns;
        peer->proc_type = {DUVA_PROC_CLIENT, 4, 2, 0, 0};
    }
    ~JobInfo() override { DUVA_RELEASE(peer); }

    // A namespace as a host registers it: maps, process data, node,
    // application, session and job arrays, and a long string.
    void register_job()
    {
        // The node and process maps are parsed while the job is cached, so the modules that do it
        // have to be active first.
        duva_test::activate_preg_modules();
        // Ten characters over the limit, so that the text qualifies for compression both as job
        // data and as process data.
        long_text = std::string(duva_compress_base.compress_limit + 10, 'z');
        Infos in;
        // The maps put ranks 0 and 1 on "n0" and rank 2 on "n1". "n1" gets no node array and rank
        // 2 no process array, so what is known of them comes from the maps. The second node array
        // has an alias but no host name, which makes a third node record that older peers cannot
        // be sent.
        in.str("duva.nmap", "n0,n1")
            .str("duva.pmap", "0,1;2")
            .str("job.key", "jv")
            .str("job.long", long_text)
            .arr("duva.pdata",
                 std::move(Infos().rank("duva.rank", 0).str("p.key", "r0").u32("duva.appnum", 0)))
            .arr(
                "duva.pdata",
                std::move(Infos().rank("duva.rank", 1).str("p.key", "r1").str("p.long", long_text)))
            .arr("duva.node.arr",
                 std::move(
                     Infos().str("duva.hname", "n0").str("duva.alias", "a0").u32("duva.pmem", 64)))
            .arr("duva.node.arr", std::move(Infos().str("duva.alias", "nameless")))
            .arr("duva.app.arr",
                 std::move(
                     Infos().u32("duva.appnum", 0).u32("duva.app.size", 2).str("duva.wdir", "/w")))
            .arr("duva.app.arr", std::move(Infos().u32("duva.appnum", 1).u32("duva.app.size", 1)))
            .arr("duva.ssn.arr", std::move(Infos().u32("duva.session.id", 4).str("s.key", "sv")))
            .arr("duva.job.arr", std::move(Infos().str("ja.key", "jav")));
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.cache_job_info(ns, in.data(), in.size(), nullptr));
        // The count is derived from the process map: two ranks before the semicolon and one after
        // it.
        ASSERT_EQ(3u, ns->nprocs);
    }

    // What a fetch answers, printed: the status and every key-value.
    std::string fetch(duva_rank_t rank, const char *key, Infos *quals = nullptr)
    {
        KvList kvs;
        duva_proc_t p = proc("job1", rank);
        duva_status_t rc = duva_hash_module.fetch(&p, DUVA_INTERNAL, false, key,
                                                  nullptr == quals ? nullptr : quals->data(),
                                                  nullptr == quals ? 0 : quals->size(), &kvs.list);
        // The status comes first, so a failed look-up also has a text and can be compared like a
        // successful one, as in "0 job.key=" followed by the value.
        std::string out = std::to_string(rc);
        duva_kval_t *kv;
        DUVA_LIST_FOREACH(kv, &kvs.list, duva_kval_t)
        {
            out +=
                std::string(" ") + (nullptr == kv->key ? "" : kv->key) + "=" + text_of(kv->value);
        }
        return out;
    }

    // A value as text; the bytes themselves for byte forms.
    std::string text_of(const duva_value_t *v)
    {
        // Byte forms are taken raw, with their type number and exact size. A compressed text thus
        // compares equal only if the same bytes arrived.
        if (DUVA_COMPRESSED_STRING == v->type || DUVA_BYTE_OBJECT == v->type) {
            return "bytes(" + std::to_string(v->type) + ")" +
                   std::string(v->data.bo.bytes, v->data.bo.size);
        }
        if (DUVA_PROC_RANK == v->type) {
            return "rank " + std::to_string(v->data.rank);
        }
        char *text = nullptr;
        // The printer allocates the text. It starts as null, so a type that yields none is shown
        // as "?" and the free below has no effect.
        env.module()->print(&text, "", v, DUVA_VALUE);
        std::string out = (nullptr == text) ? "?" : text;
        free(text);
        return out;
    }

    // Every answer the receiver should reproduce.
    std::vector<std::string> all_fetches()
    {
        // The order is fixed and failures are included, so two snapshots can be compared index by
        // index. There are 6 job answers, 21 for three ranks, 8 for two hosts and 4 for two
        // applications, 39 in all.
        std::vector<std::string> out;
        for (const char *k : {"duva.job.size", "duva.max.size", "duva.num.nodes", "duva.nlist",
                              "job.key", "job.long"}) {
            out.push_back(fetch(W, k));
        }
        // Rank 2 was given no process data of its own, so its "p.key" and "p.long" answers check
        // that the receiver reports missing data as the server did.
        for (duva_rank_t r = 0; r < 3; ++r) {
            for (const char *k : {"duva.hname", "duva.nodeid", "duva.lrank", "duva.nrank",
                                  "duva.appnum", "p.key", "p.long"}) {
                out.push_back(fetch(r, k));
            }
        }
        for (const char *host : {"n0", "n1"}) {
            for (const char *k : {"duva.lpeers", "duva.local.size", "duva.lldr", "duva.pmem"}) {
                // The qualifier is built anew for each look-up, so nothing carries over from the
                // one before.
                Infos q;
                q.str("duva.hname", host);
                out.push_back(fetch(W, k, &q));
            }
        }
        for (uint32_t a : {0u, 1u}) {
            for (const char *k : {"duva.app.size", "duva.wdir"}) {
                Infos q;
                q.u32("duva.appnum", a);
                out.push_back(fetch(W, k, &q));
            }
        }
        return out;
    }

    // The keys of the payload's items after the namespace text.
    std::vector<std::string> item_keys(duva_buffer_t *reply)
    {
        std::vector<std::string> keys;
        char *name = nullptr;
        int32_t n = 1;
        // The namespace text leads the payload and has to be read off before the items. Reading
        // moves the buffer's position, so a reply can be listed in this way once.
        EXPECT_EQ(DUVA_SUCCESS, env.module()->unpack(reply, &name, &n, DUVA_STRING));
        free(name);
        for (;;) {
            auto *kv = DUVA_NEW(duva_kval_t);
            // The number of items is not known beforehand, so reading goes on until it fails.
            // Running off the end is the expected stop. Another error marks the test as failed but
            // still ends the loop.
            duva_status_t rc = duva_gds_base_read_kval(env.module(), reply, kv);
            if (DUVA_SUCCESS == rc) {
                keys.push_back(kv->key);
            }
            // Released on both paths, so the key-value made for the final, failing read is freed
            // as well.
            DUVA_RELEASE(kv);
            if (DUVA_SUCCESS != rc) {
                EXPECT_EQ(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER, rc);
                return keys;
            }
        }
    }

    GdsEnv env;
    duva_job_t *job = nullptr;
    duva_namespace_t *ns = nullptr;
    duva_peer_t *peer = nullptr;
    std::string long_text;
};

// A collective over the namespace lists it in its tracker; the tracker's
// end takes nothing from the payload kept for the clients still to come.
TEST_P(JobInfo, ACollectiveOverTheNamespaceLeavesTheKeptPayloadAlone)
{
    register_job();
    // With three local processes, the payload is still needed after the first request and after
    // the second.
    ns->nlocalprocs = 3;
    Reply r1, r2;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.register_job_info(peer, r1.b));
    ASSERT_EQ(r1.b, ns->jobbkt);
    // The count is noted with both holders present, the reply and the namespace, so that a
    // reference lost later shows up even while the buffer is still alive.
    const int32_t refs = r1.b->super.obj_reference_count;
    // Done twice, so a reference dropped by each tracker's end would add up.
    for (int n = 0; n < 2; ++n) {
        duva_nspace_caddy_t *nc = DUVA_NEW(duva_nspace_caddy_t);
        ASSERT_NE(nullptr, nc);
        // The tracker entry gives back a namespace reference when it ends, so it must be handed
        // one first.
        DUVA_RETAIN(ns);
        nc->ns = ns;
        DUVA_RELEASE(nc);
    }
    EXPECT_EQ(r1.b, ns->jobbkt);
    EXPECT_EQ(refs, r1.b->super.obj_reference_count);
    ns->ndelivered = 1;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.register_job_info(peer, r2.b));
    // Equal bytes show that the second client was served the same, undamaged content.
    EXPECT_EQ(r1.bytes(), r2.bytes());
}

TEST_P(JobInfo, PackedOnceCopiedAndFiledIntoAFreshStore)
{
    register_job();
    ns->nlocalprocs = 2;
    // Taken before a payload is built, as the reference for the receiver's answers at the end.
    const std::vector<std::string> before = all_fetches();
    // The prefix is 11 characters long: the status, a space, the key and the equals sign. The
    // value is left out, since it may be held in compressed form.
    EXPECT_EQ("0 job.long=", fetch(W, "job.long").substr(0, 11));

    // First request packs and keeps the payload; the second copies it and
    // keeps it (one delivered so far); the third copies it and lets go.
    Reply r1, r2, r3;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.register_job_info(peer, r1.b));
    EXPECT_EQ(r1.b, ns->jobbkt);
    // The tests count deliveries by hand. With two local processes the payload is kept at counts 0
    // and 1 and let go by the request that comes at 2.
    ns->ndelivered = 1;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.register_job_info(peer, r2.b));
    EXPECT_EQ(r1.b, ns->jobbkt);
    ns->ndelivered = 2;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.register_job_info(peer, r3.b));
    EXPECT_EQ(nullptr, ns->jobbkt);
    EXPECT_EQ(r1.bytes(), r2.bytes());
    EXPECT_EQ(r1.bytes(), r3.bytes());
    EXPECT_EQ(GetParam(), r3.b->type);

    // The receiver: a fresh store and a namespace record of its own, and a
    // server peer speaking the namespace's encoding.
    // (The peer keeps the sender's record alive.)
    duva_list_remove_item(&duva_globals.nspaces, &ns->super);
    DUVA_RELEASE(ns);
    // Closing and reopening the component discards its store. The old job pointer must not be used
    // from here until it is looked up again.
    mca_gds_hash_component.base.duva_mca_close_component();
    ASSERT_EQ(DUVA_SUCCESS, mca_gds_hash_component.base.duva_mca_open_component());
    duva_globals.myserver = peer;

    char *name = nullptr;
    int32_t n = 1;
    // The storing call expects the buffer to stand at the first item, so the namespace text is
    // unpacked here and passed in separately.
    ASSERT_EQ(DUVA_SUCCESS, env.module()->unpack(r3.b, &name, &n, DUVA_STRING));
    EXPECT_STREQ("job1", name);
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_module.store_job_info(name, r3.b));
    free(name);
    // Reset at once, because the peer belongs to the fixture, which releases it without touching
    // this global pointer.
    duva_globals.myserver = nullptr;

    // Looked up without creating, so finding a tracker proves that the storing call made it.
    job = duva_gds_hash_get_tracker("job1", false);
    ASSERT_NE(nullptr, job);
    ASSERT_NE(ns, job->nspace_record);
    EXPECT_EQ(3u, job->nspace_record->nprocs);
    EXPECT_EQ("type 42", held(&job->internal_data, 1, "p.long")) << "stored as it travelled";
    EXPECT_EQ("jav", held(&job->internal_data, W, "ja.key")) << "the job array's list, job-wide";
    const std::vector<std::string> after = all_fetches();
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i], after[i]);
    }
}

// Clients of another encoding get payloads packed for them alone, and their
// deliveries count too: once every local process has had one, the kept
// payload goes, and a later request of the namespace's encoding is packed
// afresh from the job data as it is then.
TEST_P(JobInfo, KeptPayloadGoesAlsoWhenTheLastDeliveriesWereOfAnotherEncoding)
{
    register_job();
    ns->nlocalprocs = 2;
    // A second client of the same namespace that differs from the first in its encoding alone.
    duva_peer_t *other = DUVA_NEW(duva_peer_t);
    DUVA_RETAIN(ns);
    other->nptr = ns;
    other->proc_type = peer->proc_type;
    // Whichever encoding the namespace has in this run, the other one is chosen.
    other->buffer_type = (DUVA_BFROP_BUFFER_FULLY_DESC == GetParam())
                             ? DUVA_BFROP_BUFFER_NON_DESC
                             : DUVA_BFROP_BUFFER_FULLY_DESC;

    Reply r1, r2, r3, r4;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.register_job_info(peer, r1.b));
    EXPECT_EQ(r1.b, ns->jobbkt);
    ns->ndelivered = 1;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.register_job_info(other, r2.b));
    // The reply takes the requester's encoding, not that of the namespace, which is why the kept
    // payload cannot serve this client.
    EXPECT_EQ(other->buffer_type, r2.b->type);
    EXPECT_EQ(r1.b, ns->jobbkt) << "one local process still to serve";
    // Two deliveries for two local processes: this request is still packed separately, but it is
    // the one that must let go of the kept payload.
    ns->ndelivered = 2;
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.register_job_info(other, r3.b));
    EXPECT_EQ(nullptr, ns->jobbkt);
    ns->ndelivered = 3;

    // The job data changes; the next request of the namespace's encoding
    // carries the change.
    auto *late = DUVA_NEW(duva_kval_t);
    // Key and value are heap copies, because the key-value goes to the job's list and is freed
    // along with it.
    late->key = strdup("late.key");
    late->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    duva_value_load(late->value, "late", DUVA_STRING);
    // Put straight on the job's list, past the caching call. A reply made from the earlier payload
    // would lack this key.
    duva_list_append(&job->job_info, &late->super);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.register_job_info(peer, r4.b));
    std::vector<std::string> keys = item_keys(r4.b);
    // Exactly one: present, and not packed twice.
    EXPECT_EQ(1, std::count(keys.begin(), keys.end(), "late.key"));
    DUVA_RELEASE(other);
}

TEST_P(JobInfo, PayloadIsKeptOnlyForSeveralLocalProcesses)
{
    register_job();
    struct Case {
        size_t nlocal;
        uint32_t mytype;
        bool kept;
    };
    // One local process is no reason to keep the payload for a plain server. The largest possible
    // count is, and so is a process that is launcher and tool as well as server, even with a
    // single local process.
    for (const Case &c : {Case{1, DUVA_PROC_SERVER, false}, Case{SIZE_MAX, DUVA_PROC_SERVER, true},
                          Case{1, DUVA_PROC_LAUNCHER | DUVA_PROC_SERVER | DUVA_PROC_TOOL, true}}) {
        SCOPED_TRACE(c.nlocal);
        ns->nlocalprocs = c.nlocal;
        ns->ndelivered = 0;
        duva_globals.mypeer->proc_type.type = c.mytype;
        Reply r;
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.register_job_info(peer, r.b));
        EXPECT_EQ(c.kept, r.b == ns->jobbkt);
        // A kept payload is released and cleared by hand, so the next row starts without one and
        // its outcome depends on its own settings alone.
        if (nullptr != ns->jobbkt) {
            DUVA_RELEASE(ns->jobbkt);
            ns->jobbkt = nullptr;
        }
    }
}

TEST_P(JobInfo, OlderPeersGetNodesUnderHostNames)
{
    register_job();
    // With a single local process this server keeps no payload, so each row is packed afresh for
    // the versions set in it.
    ns->nlocalprocs = 1;
    struct Case {
        const char *name;
        uint8_t ns_major, ns_minor;
        uint8_t peer_major, peer_minor, peer_release;
        std::vector<std::string> node_items;
    };
    // The current form has three arrays: "n0", "n1" and the nameless node. A namespace of 3.0 gets
    // two items under host names, and the nameless node is dropped. A peer of 3.1.99 gets the same
    // two, but the contents of "n0" also appear as separate items between them.
    const Case cases[] = {
        {"current", 4, 2, 4, 2, 0, {"duva.node.arr", "duva.node.arr", "duva.node.arr"}},
        {"namespace of 3.0", 3, 0, 4, 2, 0, {"n0", "n1"}},
        {"peer of 3.1.99",
         4,
         2,
         3,
         1,
         99,
         {"n0", "duva.hname", "duva.alias", "duva.pmem", "duva.lpeers", "duva.lldr",
          "duva.local.size", "n1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ns->version.major = c.ns_major;
        ns->version.minor = c.ns_minor;
        peer->proc_type.major = c.peer_major;
        peer->proc_type.minor = c.peer_minor;
        peer->proc_type.release = c.peer_release;
        Reply r;
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.register_job_info(peer, r.b));
        std::vector<std::string> keys = item_keys(r.b);
        // Node items sit between the job-level items and the applications.
        std::vector<std::string> nodes;
        bool in_nodes = false;
        for (const std::string &k : keys) {
            if ("duva.app.arr" == k) {
                break;
            }
            if ("duva.node.arr" == k || "n0" == k || "n1" == k) {
                in_nodes = true;
            }
            // Everything from the first node item up to the first application is collected, not
            // just the known node keys, so the separate items sent to the oldest peer are seen
            // too.
            if (in_nodes) {
                nodes.push_back(k);
            }
        }
        EXPECT_EQ(c.node_items, nodes);
        // Three ranks and two applications, whatever the versions: the older form changes the
        // nodes alone.
        EXPECT_EQ(3, std::count(keys.begin(), keys.end(), "duva.pblob"));
        EXPECT_EQ(2, std::count(keys.begin(), keys.end(), "duva.app.arr"));
    }
}

// A payload that cannot be built leaves the reply as it was given (empty),
// for the server to send as the empty reply that fails the requester's
// start-up instead of leaving it waiting.
TEST_P(JobInfo, FailedBuildLeavesTheReplyEmpty)
{
    // The fixture has created the tracker but registered nothing, so the build fails at its first
    // step for want of job-wide data.
    Reply r;
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, duva_hash_module.register_job_info(peer, r.b))
        << "no job-wide data";
    EXPECT_EQ(0u, r.b->bytes_used);
    // The type must be untouched too, not only the content, for the reply to be as it was given.
    EXPECT_EQ(DUVA_BFROP_BUFFER_UNDEF, r.b->type);

    // A value that cannot be packed in the middle of the payload: the
    // payload is not sent cut short as if it were whole.
    register_job();
    // The entry joins the job's list after a complete registration, so valid data stands before it
    // when packing reaches the type that has no packing.
    auto *bad = DUVA_NEW(duva_kval_t);
    bad->key = strdup("bad");
    bad->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    bad->value->type = 250;
    duva_list_append(&job->job_info, &bad->super);
    Reply r2;
    EXPECT_NE(DUVA_SUCCESS, duva_hash_module.register_job_info(peer, r2.b));
    EXPECT_EQ(0u, r2.b->bytes_used);
    // The failed payload must not be kept either, or later clients would be served from it.
    EXPECT_EQ(nullptr, ns->jobbkt);

    // Not a server: refused.
    duva_globals.mypeer->proc_type.type = DUVA_PROC_CLIENT;
    Reply r3;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva_hash_module.register_job_info(peer, r3.b));
}

// Holds the receiving side: tests pack items by hand into one buffer, leaving out the namespace
// text, and file it as "jobS".
class StoreJobInfo : public ::testing::TestWithParam<duva_bfrop_buffer_type_t>
{
  protected:
    StoreJobInfo() : env(GetParam())
    {
        buf = DUVA_NEW(duva_buffer_t);
        // A new buffer has no type yet. It is set before the first pack, so that the items are
        // written in the encoding under test.
        buf->type = GetParam();
    }
    ~StoreJobInfo() override { DUVA_RELEASE(buf); }
    void kval(const char *key, duva_value_t *v)
    {
        duva_kval_t kv;
        memset(&kv, 0, sizeof(kv));
        // The key-value lives on the stack and only borrows key and value, so it is never
        // released. The cast is needed because the field is not const.
        kv.key = const_cast<char *>(key);
        kv.value = v;
        ASSERT_EQ(DUVA_SUCCESS, env.module()->pack(buf, &kv, 1, DUVA_KVAL));
    }
    void u32(const char *key, uint32_t n)
    {
        duva_value_t v;
        duva_value_load(&v, &n, DUVA_UINT32);
        kval(key, &v);
    }
    // Reading moves the buffer's position, so a later call continues with the items packed since
    // the last one.
    duva_status_t store() { return duva_hash_module.store_job_info("jobS", buf); }
    std::string wild(const char *key)
    {
        // Creates the tracker if there is none, so the look-up also works after a refused payload.
        return held(&duva_gds_hash_get_tracker("jobS", true)->internal_data, W, key);
    }

    GdsEnv env;
    duva_buffer_t *buf;
};

TEST_P(StoreJobInfo, MapBlobAndJobSize)
{
    // The map blob: n0 with 0,1 and n1 with 2.
    duva_buffer_t blob;
    DUVA_CONSTRUCT(&blob, duva_buffer_t);
    blob.type = GetParam();
    // The blob starts with the number of nodes, followed by one key-value per node with the host
    // as key and its ranks as value.
    size_t nn = 2;
    ASSERT_EQ(DUVA_SUCCESS, env.module()->pack(&blob, &nn, 1, DUVA_SIZE));
    for (auto [host, ranks] : {std::pair{"n0", "0,1"}, std::pair{"n1", "2"}}) {
        duva_value_t v;
        duva_value_load(&v, ranks, DUVA_STRING);
        duva_kval_t kv;
        memset(&kv, 0, sizeof(kv));
        kv.key = const_cast<char *>(host);
        kv.value = &v;
        ASSERT_EQ(DUVA_SUCCESS, env.module()->pack(&blob, &kv, 1, DUVA_KVAL));
        duva_value_destruct(&v);
    }
    duva_value_t bo;
    memset(&bo, 0, sizeof(bo));
    bo.type = DUVA_BYTE_OBJECT;
    // The byte object borrows the blob's memory. It is therefore not destructed itself, and the
    // blob is destructed only after the item has been packed.
    bo.data.bo.bytes = blob.base_ptr;
    bo.data.bo.size = blob.bytes_used;
    kval("duva.mblob", &bo);
    DUVA_DESTRUCT(&blob);
    // The first size, 5, arrives while the process count is 0 and is taken. When 7 comes the count
    // is already 5, so it changes the stored key but not the count.
    u32("duva.job.size", 5);
    u32("duva.job.size", 7);
    ASSERT_EQ(DUVA_SUCCESS, store());
    duva_job_t *job = duva_gds_hash_get_tracker("jobS", false);
    EXPECT_EQ(5u, job->nspace_record->nprocs) << "taken only while the count is 0";
    EXPECT_EQ("7", wild("duva.job.size"));
    // No item carries these keys. The node list, the host of each rank and the peers of each node
    // are derived from the map blob.
    EXPECT_EQ("n0,n1", wild("duva.nlist"));
    EXPECT_EQ("n0", held(&job->internal_data, 1, "duva.hname"));
    EXPECT_EQ("n1", held(&job->internal_data, 2, "duva.hname"));
    EXPECT_EQ("0,1", held(&duva_test::node_named(&job->nodes, "n0")->node_info, "duva.lpeers"));
    EXPECT_EQ("2", held(&duva_test::node_named(&job->nodes, "n1")->node_info, "duva.lpeers"));
}

TEST_P(StoreJobInfo, RefusedAndDamagedPayloads)
{
    // An empty buffer is refused and not taken as a job without data.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, store()) << "nothing in it";
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hash_module.store_job_info("jobS", nullptr));
    u32("first", 1);
    // A process blob whose key-value is cut: the whole item fails, what came
    // before it stays.
    duva_buffer_t blob;
    DUVA_CONSTRUCT(&blob, duva_buffer_t);
    blob.type = GetParam();
    duva_rank_t r = 1;
    ASSERT_EQ(DUVA_SUCCESS, env.module()->pack(&blob, &r, 1, DUVA_PROC_RANK));
    duva_value_t v;
    duva_value_load(&v, "text", DUVA_STRING);
    duva_kval_t kv;
    memset(&kv, 0, sizeof(kv));
    kv.key = const_cast<char *>("k");
    kv.value = &v;
    ASSERT_EQ(DUVA_SUCCESS, env.module()->pack(&blob, &kv, 1, DUVA_KVAL));
    duva_value_destruct(&v);
    duva_value_t bo;
    memset(&bo, 0, sizeof(bo));
    bo.type = DUVA_BYTE_OBJECT;
    bo.data.bo.bytes = blob.base_ptr;
    // Two bytes short, so the rank still reads but the key-value after it does not. The item
    // around the blob is packed whole, which puts the damage inside the blob and not at the end of
    // the payload.
    bo.data.bo.size = blob.bytes_used - 2;
    kval("duva.pblob", &bo);
    DUVA_DESTRUCT(&blob);
    EXPECT_NE(DUVA_SUCCESS, store());
    // Items are filed as they are read, so the failure does not undo the earlier one.
    EXPECT_EQ("1", wild("first"));

    // A buffer of the other type is not read.
    duva_buffer_t *other = DUVA_NEW(duva_buffer_t);
    other->type = (DUVA_BFROP_BUFFER_NON_DESC == GetParam()) ? DUVA_BFROP_BUFFER_FULLY_DESC
                                                             : DUVA_BFROP_BUFFER_NON_DESC;
    uint32_t n = 1;
    // Something is packed first, because an empty buffer would be refused with a different status
    // before its type mattered.
    ASSERT_EQ(DUVA_SUCCESS, env.module()->pack(other, &n, 1, DUVA_UINT32));
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, duva_hash_module.store_job_info("jobS", other));
    DUVA_RELEASE(other);
}

// Both fixtures run once per encoding. A further encoding has to be added to both lists to be
// covered on the sending and on the receiving side.
INSTANTIATE_TEST_SUITE_P(BufferTypes, JobInfo,
                         ::testing::Values(DUVA_BFROP_BUFFER_NON_DESC,
                                           DUVA_BFROP_BUFFER_FULLY_DESC));
INSTANTIATE_TEST_SUITE_P(BufferTypes, StoreJobInfo,
                         ::testing::Values(DUVA_BFROP_BUFFER_NON_DESC,
                                           DUVA_BFROP_BUFFER_FULLY_DESC));

} // namespace
