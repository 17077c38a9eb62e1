/*
 * Caching the job data a host registers: the key dispatch, the node and
 * process maps and what they derive, the ingestion flags, the side effects
 * on the namespace record, compression of long strings, and the server's
 * global key-values.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mca/gds/hash/gds_hash.h"
#include "mca/gds/hash/job_data_builder.h"
#include "mca/pcompress/pcompress.h"
#include "mca/preg/base/base.h"
#include "server/core/server_records.h"
#include "support/gds_env.h"
#include "util/hash.h"

using duva_test::GdsEnv;
using duva_test::held;
using duva_test::Infos;
using duva_test::node_named;

namespace
{

// Job-wide values sit in the job's internal_data under the wildcard rank, and a process's values
// under its own rank; wild() and at() read one or the other.
constexpr duva_rank_t W = DUVA_RANK_WILDCARD;

// Each test feeds an Infos array through cache() and then reads what it left in the job's table,
// its node, application and session lists, and the namespace record. job_ and ns_ have to move
// together, so use() is the place that changes them.
class CacheJobInfo : public ::testing::Test
{
  protected:
    // The members, env among them, are constructed before this body runs, so the tracker is looked
    // up with the environment already in place.
    CacheJobInfo() { use("job1"); }
    // Moves on to the (fresh) job of another namespace.
    void use(const std::string &nspace)
    {
        // The job is fresh only while the name is new to the test. Loops over cases pass the case
        // name as the namespace, so two cases of one name would share a job and its stored values.
        job_ = duva_gds_hash_get_tracker(nspace.c_str(), true);
        ns_ = job_->nspace_record;
    }
    // Hands back the status unchecked, because many tests expect a refusal. The server's global
    // list goes along on every call, which is how its entries reach a job.
    duva_status_t cache(Infos &infos)
    {
        return duva_hash_module.cache_job_info(ns_, infos.data(), infos.size(),
                                               &duva_server_globals.gdata);
    }
    // Both readers answer in text, numbers included. A key that has no value comes back as a
    // negative number in text, so an expectation such as "-46" asserts absence.
    std::string wild(const char *key) { return held(&job_->internal_data, W, key); }
    std::string at(duva_rank_t r, const char *key) { return held(&job_->internal_data, r, key); }

    GdsEnv env;
    duva_job_t *job_ = nullptr;
    duva_namespace_t *ns_ = nullptr;
};

// A process-data entry: "duva.rank" first, then the given entries.
Infos pdata(duva_rank_t rank, Infos &&rest = Infos())
{
    // Builds the array in the order the process-data reader insists on, with the rank in front.
    // Without further entries the result holds the rank alone, which still counts as process data
    // for that rank.
    Infos a;
    a.rank("duva.rank", rank);
    // take() gives up the array to this function, which therefore has to destruct its contents and
    // free the block once the entries are copied.
    duva_data_array_t *da = rest.take();
    for (size_t i = 0; i < da->size; ++i) {
        auto &src = static_cast<duva_info_t *>(da->array)[i];
        // Appends an entry that has a key but no value yet; the transfer below then fills that
        // last slot, whatever the type of the source. The slot is looked up after the append, not
        // before it.
        a.load(src.key, nullptr, DUVA_UNDEF);
        EXPECT_EQ(DUVA_SUCCESS, duva_value_xfer(&a.data()[a.size() - 1].value, &src.value));
    }
    duva_darray_destruct(da);
    free(da);
    return a;
}

// The maps n0,n1 and 0,1;2 give two nodes and three processes, whether a
// regular-expression module or the plain split reads them.
class MapExpansion : public CacheJobInfo, public ::testing::WithParamInterface<bool>
{
};

TEST_P(MapExpansion, DerivedKeysOfTheMaps)
{
    const bool saved = duva_preg_globals.initialized;
    duva_preg_globals.initialized = GetParam();
    Infos in;
    in.str("duva.nmap", "n0,n1").str("duva.pmap", "0,1;2");
    // An EXPECT, since a failing ASSERT would return from the test here and leave the changed
    // global flag behind for the tests that follow.
    EXPECT_EQ(DUVA_SUCCESS, cache(in));
    duva_preg_globals.initialized = saved;

    // Two host names give 2 nodes, and the rank lists "0,1" and "2" give 3 processes. As no size
    // was passed in, that 3 serves as job size, maximum size and the namespace's process count
    // alike.
    EXPECT_EQ("2", wild("duva.num.nodes"));
    EXPECT_EQ("n0,n1", wild("duva.nlist"));
    EXPECT_EQ("3", wild("duva.job.size"));
    EXPECT_EQ("3", wild("duva.max.size"));
    EXPECT_EQ(3u, ns_->nprocs);
    struct Node {
        const char *host;
        const char *lpeers, *lldr, *size;
        uint32_t id;
    };
    // The node id is the position in the node map. Of the process map, n0 gets the list "0,1",
    // hence leader 0 and size 2; n1 gets "2", hence leader 2 and size 1.
    for (const Node &n : {Node{"n0", "0,1", "0", "2", 0}, Node{"n1", "2", "2", "1", 1}}) {
        SCOPED_TRACE(n.host);
        duva_nodeinfo_t *nd = node_named(&job_->nodes, n.host);
        ASSERT_NE(nullptr, nd);
        EXPECT_EQ(n.id, nd->nodeid);
        EXPECT_EQ(n.lpeers, held(&nd->node_info, "duva.lpeers"));
        EXPECT_EQ(n.lldr, held(&nd->node_info, "duva.lldr"));
        EXPECT_EQ(n.size, held(&nd->node_info, "duva.local.size"));
    }
    struct Proc {
        duva_rank_t r;
        const char *host, *nodeid, *lrank;
    };
    // The local rank is the position in the node's own list: rank 2 stands first on n1 and so gets
    // 0, not 2. The node rank is derived with the same value, which is why one field serves both
    // checks.
    for (const Proc &p :
         {Proc{0, "n0", "0", "0"}, Proc{1, "n0", "0", "1"}, Proc{2, "n1", "1", "0"}}) {
        SCOPED_TRACE(p.r);
        EXPECT_EQ(p.host, at(p.r, "duva.hname"));
        EXPECT_EQ(p.nodeid, at(p.r, "duva.nodeid"));
        EXPECT_EQ(p.lrank, at(p.r, "duva.lrank"));
        EXPECT_EQ(p.lrank, at(p.r, "duva.nrank"));
    }
}

INSTANTIATE_TEST_SUITE_P(RegexModules, MapExpansion, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Active" : "None"; });

// Given values win over derived ones key by key, so each case checks both the keys that are held
// back and the ones that must still be derived.
TEST_F(CacheJobInfo, GivenSizesAndProcessDataHoldBackDerivedKeys)
{
    struct Case {
        const char *name;
        bool job_size;    // "duva.job.size" 8 given
        int pdata_at;     // -1: none; 0: before the maps; 2: after them
        bool max_and_num; // "duva.max.size" 5 and "duva.num.nodes" 7 given
    };
    const Case cases[] = {{"plain", false, -1, false},
                          {"job size", true, -1, false},
                          {"pdata first", false, 0, false},
                          {"pdata last", false, 2, false},
                          {"max and num", false, -1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own job, so that a size stored by one case cannot answer for the
        // next.
        use(c.name);
        Infos in;
        if (0 == c.pdata_at) {
            in.arr("duva.pdata", pdata(2));
        }
        if (c.job_size) {
            in.u32("duva.job.size", 8);
        }
        if (c.max_and_num) {
            in.u32("duva.max.size", 5).u32("duva.num.nodes", 7);
        }
        in.str("duva.nmap", "n0,n1").str("duva.pmap", "0,1;2");
        if (2 == c.pdata_at) {
            in.arr("duva.pdata", pdata(2));
        }
        ASSERT_EQ(DUVA_SUCCESS, cache(in));
        // A given job size of 8 also sets the process count, although the map lists three ranks,
        // while the maximum size is still derived as 3. In the last case it is the other way
        // round: 5 and 7 are kept, and the job size is derived as 3.
        EXPECT_EQ(c.job_size ? 8u : 3u, ns_->nprocs);
        EXPECT_EQ(c.job_size ? "8" : "3", wild("duva.job.size"));
        EXPECT_EQ(c.max_and_num ? "5" : "3", wild("duva.max.size"));
        EXPECT_EQ(c.max_and_num ? "7" : "2", wild("duva.num.nodes"));
        EXPECT_EQ("n1", at(2, "duva.hname"));
        // Process data holds back the node id, local rank and node rank of rank 2 wherever it
        // stands in the array, even though pdata(2) supplies none of them. The host name is
        // derived regardless.
        const bool derived = c.pdata_at < 0;
        EXPECT_EQ(derived ? "1" : "-46", at(2, "duva.nodeid"));
        EXPECT_EQ(derived ? "0" : "-46", at(2, "duva.lrank"));
        EXPECT_EQ(derived ? "0" : "-46", at(2, "duva.nrank"));
    }
}

TEST_F(CacheJobInfo, MapsAreRefusedTwiceAndExpandedOnlyInPairs)
{
    struct Case {
        const char *name;
        Infos in;
        duva_status_t rc;
    };
    std::vector<Case> cases;
    cases.push_back({"two node maps", {}, DUVA_ERR_BAD_PARAM});
    // The process map between the two node maps makes a complete pair, so the refusal here comes
    // from the repeated key and not from a missing partner.
    cases.back().in.str("duva.nmap", "a").str("duva.pmap", "0").str("duva.nmap", "b");
    cases.push_back({"second in a job array", {}, DUVA_ERR_BAD_PARAM});
    // The count of maps seen spans nesting levels: a node map inside the job array is a repeat of
    // the one at the top level.
    cases.back()
        .in.str("duva.nmap", "a")
        .arr("duva.job.arr", std::move(Infos().str("duva.nmap", "b")));
    cases.push_back({"two in one job array", {}, DUVA_ERR_BAD_PARAM});
    cases.back().in.arr("duva.job.arr",
                        std::move(Infos().str("duva.pmap", "0").str("duva.pmap", "1")));
    cases.push_back({"map of a number", {}, DUVA_ERR_TYPE_MISMATCH});
    cases.back().in.u32("duva.nmap", 3);
    cases.push_back({"node map alone", {}, DUVA_SUCCESS});
    cases.back().in.str("duva.nmap", "a,b");
    cases.push_back({"lengths differ", {}, DUVA_ERR_BAD_PARAM});
    // Two nodes but only one rank list: the maps must have the same number of parts.
    cases.back().in.str("duva.nmap", "a,b").str("duva.pmap", "0");
    cases.push_back({"rank not a number", {}, DUVA_ERR_BAD_PARAM});
    cases.back().in.str("duva.nmap", "a").str("duva.pmap", "0,x");
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        use(c.name);
        EXPECT_EQ(c.rc, cache(c.in));
        // Only the case with a lone node map succeeds. It is accepted without being expanded, so
        // no node list appears.
        if (DUVA_SUCCESS == c.rc) {
            EXPECT_EQ("-17", wild("duva.nlist")) << "nothing derived from one map";
        }
    }
    // A job array's node map and a top-level process map combine.
    use("combined");
    Infos in;
    // The two maps arrive at different levels and are expanded once both are known. Node x gets
    // "0" and y gets "1,2", which puts rank 2 on y.
    in.arr("duva.job.arr", std::move(Infos().str("duva.nmap", "x,y"))).str("duva.pmap", "0;1,2");
    EXPECT_EQ(DUVA_SUCCESS, cache(in));
    EXPECT_EQ("x,y", wild("duva.nlist"));
    EXPECT_EQ("y", at(2, "duva.hname"));
}

TEST_F(CacheJobInfo, ProcessDataFilesUnderItsRankWithAnApplicationNumber)
{
    duva_test::activate_preg_modules(); // installs the zlib compressor
    // The two strings sit on either side of the limit: this one has exactly compress_limit
    // characters, the next one more. Reading the limit at run time keeps the test valid when its
    // setting changes.
    const std::string just(duva_compress_base.compress_limit, 'a');
    const std::string over = just + "a";
    Infos in;
    in.arr("duva.pdata", pdata(4, std::move(Infos().str("long", over).str("edge", just))));
    in.arr("duva.pdata", pdata(5, std::move(Infos().u32("duva.appnum", 3))));
    ASSERT_EQ(DUVA_SUCCESS, cache(in));
    EXPECT_EQ("type 42", at(4, "long")) << "longer than the threshold: compressed";
    EXPECT_EQ(just, at(4, "edge")) << "exactly the threshold: kept";
    EXPECT_EQ("0", at(4, "duva.appnum")) << "no application number given";
    EXPECT_EQ("3", at(5, "duva.appnum"));

    struct Bad {
        const char *name;
        Infos value;
    };
    // The first entry has to be "duva.rank" and has to have the rank type. An empty array has no
    // first entry, a rank in second place is not searched for, and a plain 32-bit number is not
    // taken as a rank.
    std::vector<Bad> bad;
    bad.push_back({"empty", {}});
    bad.push_back({"rank not first", {}});
    bad.back().value.u32("x", 1).rank("duva.rank", 1);
    bad.push_back({"rank of another type", {}});
    bad.back().value.u32("duva.rank", 1);
    for (Bad &b : bad) {
        SCOPED_TRACE(b.name);
        Infos e;
        e.arr("duva.pdata", std::move(b.value));
        EXPECT_EQ(DUVA_ERR_TYPE_MISMATCH, cache(e));
    }
    // The value must be an array in the first place; a bare number is refused with the same
    // status.
    Infos scalar;
    scalar.u32("duva.pdata", 1);
    EXPECT_EQ(DUVA_ERR_TYPE_MISMATCH, cache(scalar));
}

// Processes registered with equal values (one application, one host) each
// answer their own, and a value later replaced or removed for one process
// leaves the others' as registered.
TEST_F(CacheJobInfo, EqualProcessValuesStayApartWhenOneChanges)
{
    Infos in;
    // The map covers ranks 0 to 2 only. Rank 3 has process data but no place in the map, so its
    // host name is expected to be absent.
    in.str("duva.nmap", "n0").str("duva.pmap", "0,1,2");
    in.arr("duva.pdata", pdata(0, std::move(Infos().u32("duva.appnum", 1).str("s", "x"))));
    in.arr("duva.pdata", pdata(1, std::move(Infos().u32("duva.appnum", 1).str("s", "y"))));
    in.arr("duva.pdata", pdata(2, std::move(Infos().u32("duva.appnum", 2).str("s", "x"))));
    in.arr("duva.pdata", pdata(3, std::move(Infos().u32("duva.appnum", 1).u16("s", 5))));
    ASSERT_EQ(DUVA_SUCCESS, cache(in));
    const char *keys[] = {"duva.appnum", "s", "duva.hname"};
    // One row per rank, with columns in the order of keys. The values overlap on purpose: ranks 0,
    // 1 and 3 share an application number, ranks 0 and 2 share "s", and rank 3 holds "s" as a
    // number.
    const std::vector<std::vector<std::string>> registered = {
        {"1", "x", "n0"}, {"1", "y", "n0"}, {"2", "x", "n0"}, {"1", "5", "-46"}};
    auto expect = [&](const std::vector<std::vector<std::string>> &want) {
        for (duva_rank_t r = 0; r < want.size(); ++r) {
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(want[r][k], at(r, keys[k])) << "rank " << r << " key " << keys[k];
            }
        }
    };
    expect(registered);

    // Each change hits a value that another rank holds too: application number 1 is also held by
    // ranks 0 and 3, host n0 by ranks 1 and 2, and "x" by rank 0.
    duva_kval_t *kv = duva_test::new_kval_u32("duva.appnum", 7);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_store(&job_->internal_data, 1, kv));
    // Gives up the test's own reference; the stored value has to outlive it, as the checks below
    // read it back.
    DUVA_RELEASE(kv);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_remove_data(&job_->internal_data, 0, "duva.hname"));
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_remove_data(&job_->internal_data, 2, "s"));
    expect({{"1", "x", "-46"}, {"7", "y", "n0"}, {"2", "-46", "n0"}, {"1", "5", "-46"}});
}

// A value with its type, "u16:5", "str:x".
std::string typed(const duva_value_t *v)
{
    // The prefix keeps equal numbers of different types apart: 5 as 16 bits gives "u16:5" and as
    // 32 bits "u32:5", where plain text would give "5" for both.
    switch (v->type) {
    case DUVA_STRING:
        return std::string("str:") + v->data.string;
    case DUVA_UINT16:
        return "u16:" + std::to_string(v->data.uint16);
    case DUVA_UINT32:
        return "u32:" + std::to_string(v->data.uint32);
    case DUVA_PROC_RANK:
        return "rank:" + std::to_string(v->data.rank);
    default:
        return "type " + std::to_string(v->type);
    }
}

// What the store answers for one key of rank, with its type.
std::string typed_at(duva_hash_table_t *ht, duva_rank_t rank, const char *key)
{
    // A successful fetch hands over a value that the caller must destruct and free. On failure the
    // status itself becomes the text, so a mismatch shows why there was no answer.
    duva_value_t *v = nullptr;
    duva_status_t rc = duva_hash_fetch(ht, rank, key, &v);
    if (DUVA_SUCCESS != rc) {
        return std::to_string(rc);
    }
    std::string out = typed(v);
    duva_value_destruct(v);
    free(v);
    return out;
}

// A rank's whole data as the store answers it, "key=value" in order.
std::vector<std::string> whole_at(duva_hash_table_t *ht, duva_rank_t rank)
{
    duva_value_t *v = nullptr;
    std::vector<std::string> out;
    // A null key asks for everything the rank holds, delivered as one array of info entries. A
    // failed fetch yields an empty list, which cannot equal the non-empty lists expected below.
    if (DUVA_SUCCESS != duva_hash_fetch(ht, rank, nullptr, &v)) {
        return out;
    }
    auto *info = static_cast<duva_info_t *>(v->data.darray->array);
    for (size_t i = 0; i < v->data.darray->size; ++i) {
        out.push_back(std::string(info[i].key) + "=" + typed(&info[i].value));
    }
    duva_value_destruct(v);
    free(v);
    return out;
}

// Numbers that count up with the rank (rank in the application, on the
// node) are held for a run of processes by one key-value: every rank still
// answers exactly what it registered, in type and value, alone and in its
// whole data, in registration order; a value that breaks the run (given
// explicitly, of another type, at the edge of its type) stays its own, and
// changing one process's value leaves the others'.
TEST_F(CacheJobInfo, NumbersCountingWithTheRankAnswerAsRegistered)
{
    struct Proc {
        duva_rank_t r;
        uint32_t appnum, apprank;
        uint16_t lrank, nrank;
        bool odd_type; // "k" as u32 rather than u16
        uint16_t k;
    };
    // Two applications (ranks 0-4; 5-7 and three far ranks) on three nodes
    // (0-3; 4-7; the far ranks); rank 2 gives "k" in another type, rank 6 a
    // node rank off the run, which rank 7 goes on with; ranks 65534-65536
    // pass the edge of 16 bits.
    const Proc procs[] = {{0, 0, 0, 0, 0, false, 0},
                          {1, 0, 1, 1, 1, false, 1},
                          {2, 0, 2, 2, 2, true, 2},
                          {3, 0, 3, 3, 3, false, 3},
                          {4, 0, 4, 0, 0, false, 4},
                          {5, 1, 0, 1, 1, false, 5},
                          {6, 1, 1, 2, 40, false, 6},
                          {7, 1, 2, 3, 3, false, 7},
                          {65534, 1, 3, 65534, 65534, false, 65534},
                          {65535, 1, 4, 65535, 65535, false, 65535},
                          {65536, 1, 5, 0, 0, false, 0}};
    Infos in;
    for (const Proc &p : procs) {
        Infos d;
        d.u32("duva.appnum", p.appnum).u32("duva.apprank", p.apprank);
        d.u16("duva.lrank", p.lrank).u16("duva.nrank", p.nrank);
        // The distance from rank to value is 100 for all eleven processes, unlike the application
        // rank, whose distance changes at rank 5 and again at the far ranks.
        d.rank("peer", p.r + 100);
        if (p.odd_type) {
            d.u32("k", p.k);
        } else {
            d.u16("k", p.k);
        }
        in.arr("duva.pdata", pdata(p.r, std::move(d)));
    }
    // The maps follow the process data, so the host name is the last key each rank receives. The
    // ranks named here are exactly those in procs.
    in.str("duva.nmap", "n0,n1,n2").str("duva.pmap", "0,1,2,3;4,5,6,7;65534,65535,65536");
    ASSERT_EQ(DUVA_SUCCESS, cache(in));

    duva_hash_table_t *ht = &job_->internal_data;
    auto registered = [](const Proc &p) {
        const char *node = p.r < 4 ? "n0" : (p.r < 8 ? "n1" : "n2");
        // The expected order is that of registration. "duva.rank" is absent because it only says
        // where to file the entries, and "duva.nodeid" because process data holds back its
        // derivation.
        return std::vector<std::string>{"duva.appnum=u32:" + std::to_string(p.appnum),
                                        "duva.apprank=u32:" + std::to_string(p.apprank),
                                        "duva.lrank=u16:" + std::to_string(p.lrank),
                                        "duva.nrank=u16:" + std::to_string(p.nrank),
                                        "peer=rank:" + std::to_string(p.r + 100),
                                        std::string("k=") + (p.odd_type ? "u32:" : "u16:") +
                                            std::to_string(p.k),
                                        std::string("duva.hname=str:") + node};
    };
    // Checks both ways of reading against one list. Each entry is cut at its first "=": "k=u16:5"
    // means that fetching "k" alone must answer "u16:5".
    auto expect_all = [&](const std::vector<std::vector<std::string>> &want) {
        for (size_t i = 0; i < std::size(procs); ++i) {
            const duva_rank_t r = procs[i].r;
            SCOPED_TRACE("rank " + std::to_string(r));
            EXPECT_EQ(want[i], whole_at(ht, r));
            for (const std::string &kv : want[i]) {
                const std::string key = kv.substr(0, kv.find('='));
                EXPECT_EQ(kv.substr(kv.find('=') + 1), typed_at(ht, r, key.c_str())) << key;
            }
        }
    };
    std::vector<std::vector<std::string>> want;
    for (const Proc &p : procs) {
        want.push_back(registered(p));
    }
    expect_all(want);

    // The walk by key answers each rank its own.
    void *pos = nullptr;
    duva_rank_t r = 0;
    duva_value_t *v = nullptr;
    std::map<duva_rank_t, std::string> walked;
    // The first call names the key and starts from a null position; later calls pass a null key
    // and go on from pos. Only the not-found status ends the walk, and any other failure skips
    // that step. Each value received is the caller's to free.
    for (duva_status_t rc = duva_hash_fetch_by_key(ht, "duva.apprank", &r, &v, &pos);
         DUVA_ERR_PROC_ENTRY_NOT_FOUND != rc;
         rc = duva_hash_fetch_by_key(ht, nullptr, &r, &v, &pos)) {
        if (DUVA_SUCCESS == rc) {
            walked[r] = typed(v);
            duva_value_destruct(v);
            free(v);
        }
    }
    // The map is keyed by rank, so an equal size means that every process was visited, including
    // the far ones.
    ASSERT_EQ(std::size(procs), walked.size());
    for (const Proc &p : procs) {
        EXPECT_EQ("u32:" + std::to_string(p.apprank), walked[p.r]) << p.r;
    }

    // The run is held once: ranks 2 and 3 share their local rank's record.
    auto stored = [&](duva_rank_t rank, const char *key) -> const duva_kval_t * {
        // Goes to the rank's record in the table directly instead of fetching, since a fetch
        // yields a value to be freed by the caller and could not show whether two ranks share one
        // stored object.
        void *pd = nullptr;
        EXPECT_EQ(DUVA_SUCCESS, duva_hash_table_get_value_uint64(ht, rank, &pd));
        auto *rec = static_cast<duva_proc_data_t *>(pd);
        for (uint32_t i = 0; nullptr != rec && i < rec->nitems; ++i) {
            if (0 == strcmp(rec->items[i]->key, key)) {
                return rec->items[i];
            }
        }
        return nullptr;
    };
    // Compares pointers, not contents: ranks 2 and 3 answer 2 and 3 for this key, yet both records
    // refer to the same key-value.
    EXPECT_EQ(stored(2, "duva.lrank"), stored(3, "duva.lrank"));
    EXPECT_EQ(stored(1, "duva.apprank"), stored(4, "duva.apprank"));

    // One process's value replaced or removed; the others keep theirs.
    duva_kval_t *kv = duva_test::new_kval_u32("duva.lrank", 9);
    // The replacement differs from the run in value and also in type, 32 bits instead of 16, so
    // rank 2 can no longer be answered from the shared key-value.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_store(ht, 2, kv));
    DUVA_RELEASE(kv);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_remove_data(ht, 3, "duva.apprank"));
    // Rows 0 to 7 of want match their ranks, and index 2 is the local rank. The replaced key moves
    // to the end of the rank's order, after the host name, hence the erase and the push.
    want[2].erase(want[2].begin() + 2);
    want[2].push_back("duva.lrank=u32:9");
    // Index 1 is the application rank. The keys after it keep their order, and ranks 1, 2 and 4 of
    // the same run must still answer theirs.
    want[3].erase(want[3].begin() + 1);
    expect_all(want);
}

// The own application number is taken only from this process's own entry:
// same rank in another namespace (every job a server caches) leaves it.
TEST_F(CacheJobInfo, OwnApplicationNumberNeedsOwnNamespace)
{
    // A starting value unlike the 4 in both arrays, so that an unwanted overwrite would show.
    duva_globals.appnum = 9;
    Infos other;
    other.arr("duva.pdata",
              pdata(duva_globals.myid.rank, std::move(Infos().u32("duva.appnum", 4))));
    ASSERT_EQ(DUVA_SUCCESS, cache(other));
    EXPECT_EQ(9u, duva_globals.appnum) << "job1 is not this process's namespace";

    duva_job_t *self = duva_gds_hash_get_tracker(duva_globals.myid.nspace, true);
    Infos own;
    // Same rank and same application number as before; the namespace is the only difference. The
    // module is called directly because cache() would file under job1.
    own.arr("duva.pdata", pdata(duva_globals.myid.rank, std::move(Infos().u32("duva.appnum", 4))));
    ASSERT_EQ(DUVA_SUCCESS,
              duva_hash_module.cache_job_info(self->nspace_record, own.data(), own.size(),
                                              &duva_server_globals.gdata));
    EXPECT_EQ(4u, duva_globals.appnum);
}

TEST_F(CacheJobInfo, KeysFindTheirRecordsAndCounters)
{
    // "duva.lpeers" below names no node, so it is filed with the node record of this process's own
    // host; the name has to be set before caching.
    duva_globals.hostname = strdup("here");
    // Gives the wildcard in "duva.dbg.init" something to count: all 6 local processes wait,
    // whereas a single rank makes it 1.
    ns_->nlocalprocs = 6;
    Infos in;
    in.u32("duva.session.id", 7)
        .u32("duva.session.id", 8) // the job keeps its first session
        .str("duva.lpeers", "0,1")
        .u32("duva.app.size", 2)
        .str("duva.wdir", "/tmp")
        .str("duva.pgm.model", "mpi") // handed to the programming model only
        .u32("duva.dbg.init", DUVA_RANK_WILDCARD)
        .str("custom", "v");
    ASSERT_EQ(DUVA_SUCCESS, cache(in));
    ASSERT_NE(nullptr, job_->session);
    EXPECT_EQ(7u, job_->session->session_id);
    // Both sessions are recorded in the component's list even though the job refers only to the
    // first.
    EXPECT_EQ(2u, duva_list_get_size(&mca_gds_hash_component.mysessions));
    duva_nodeinfo_t *nd = node_named(&job_->nodes, "here");
    ASSERT_NE(nullptr, nd);
    EXPECT_EQ(UINT32_MAX, nd->nodeid);
    EXPECT_EQ("0,1", held(&nd->node_info, "duva.lpeers"));
    // The two application-level keys came without a number. The first creates application 0 and
    // the second joins it, so there is one record holding both.
    ASSERT_EQ(1u, duva_list_get_size(&job_->apps));
    auto *app = reinterpret_cast<duva_apptrkr_t *>(duva_list_get_first(&job_->apps));
    EXPECT_EQ(0u, app->appnum);
    EXPECT_EQ("2", held(&app->app_info, "duva.app.size"));
    EXPECT_EQ("/tmp", held(&app->app_info, "duva.wdir"));
    EXPECT_EQ("-46", wild("duva.pgm.model"));
    EXPECT_EQ("v", wild("custom"));
    EXPECT_EQ(6u, ns_->num_waiting) << "all local processes wait";

    Infos one;
    one.u32("duva.dbg.exec", 3);
    ASSERT_EQ(DUVA_SUCCESS, cache(one));
    // The count is set anew and not added to: the 6 from the earlier call is gone.
    EXPECT_EQ(1u, ns_->num_waiting);

    // With two applications an application-level key has no home.
    Infos second;
    // Application 1 joins application 0. From here on a key such as "duva.app.size" without a
    // number could mean either, so it is refused.
    second.arr("duva.app.arr", std::move(Infos().u32("duva.appnum", 1)));
    ASSERT_EQ(DUVA_SUCCESS, cache(second));
    Infos key;
    key.u32("duva.app.size", 3);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, cache(key));
    Infos sid;
    sid.str("duva.session.id", "x");
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, cache(sid));
}

TEST_F(CacheJobInfo, ServerGlobalDataEntersEachJobOnce)
{
    duva_server_globals_construct();
    duva_list_append(&duva_server_globals.gdata, &duva_test::new_kval_u32("topo.sig", 1)->super);
    Infos none;
    // A count of zero returns success before the global list is looked at. The job is not marked
    // as having received it, so the next call can still add it.
    ASSERT_EQ(DUVA_SUCCESS,
              duva_hash_module.cache_job_info(ns_, none.data(), 0, &duva_server_globals.gdata));
    EXPECT_EQ("-17", wild("topo.sig")) << "an empty array adds nothing";
    Infos in;
    in.u32("a", 1);
    ASSERT_EQ(DUVA_SUCCESS, cache(in));
    EXPECT_EQ("1", wild("topo.sig"));
    EXPECT_TRUE(job_->global_data_added);
    // Changed afterwards, and overwritten in the job: not copied again.
    auto *g = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&duva_server_globals.gdata));
    // The three values tell the outcomes apart: 1 is the first copy, 2 would show that the list
    // was copied again, and 5 is the job's own later value, which has to stay.
    g->value->data.uint32 = 2;
    Infos again;
    again.u32("topo.sig", 5);
    ASSERT_EQ(DUVA_SUCCESS, cache(again));
    EXPECT_EQ("5", wild("topo.sig"));
    duva_server_globals_destruct();
}

} // namespace
