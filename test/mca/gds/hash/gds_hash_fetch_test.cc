/*
 * Fetching from the hash module: node and application records, qualifiers,
 * special ranks, scope chaining, the outside-scope answer, the whole-job
 * answer and the version rule for node arrays, as one table of cases over
 * one job; the existence check answers each keyed case as the fetch does,
 * and the borrowing fetch lists what the fetch copies.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mca/gds/hash/gds_hash.h"
#include "support/gds_env.h"
#include "util/argv.h"
#include "util/hash.h"

using duva_test::GdsEnv;
using duva_test::KvList;
using duva_test::new_kval_str;
using duva_test::new_kval_u32;
using duva_test::proc;

namespace
{

// A short text of a result: "key=value", data arrays as "key=[k1,k2]".
std::string render(duva_kval_t *kv)
{
    // A key-value without a key gets a fixed text, because building a string from a null pointer
    // is undefined.
    std::string out = (nullptr == kv->key) ? "<nokey>" : kv->key;
    out += "=";
    const duva_value_t *v = kv->value;
    switch (v->type) {
    case DUVA_UINT32:
        return out + std::to_string(v->data.uint32);
    case DUVA_STRING:
        return out + v->data.string;
    case DUVA_DATA_ARRAY: {
        out += "[";
        auto *info = static_cast<duva_info_t *>(v->data.darray->array);
        for (size_t i = 0; i < v->data.darray->size; ++i) {
            out += (0 == i ? "" : ",") + std::string(info[i].key);
            // Both directions are checked: the end flag must be set on the last element and clear
            // on those before it. With three elements, indexes 0 and 1 must have it clear and
            // index 2 must have it set. An empty array skips the loop and renders as "[]".
            EXPECT_EQ(i + 1 == v->data.darray->size, 0 != (info[i].flags & DUVA_INFO_ARRAY_END));
        }
        return out + "]";
    }
    // A value of another type shows its type number instead of failing here, so the caller's
    // comparison reports it next to the expected text.
    default:
        return out + "<type " + std::to_string(v->type) + ">";
    }
}

// Stores the key-value and then gives up the caller's reference, so callers can pass a freshly
// made one and forget it. The assertion returns from this helper alone: after a failed store the
// calling test goes on, and the release is skipped.
void file(duva_hash_table_t *ht, duva_rank_t rank, duva_kval_t *kv)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_store(ht, rank, kv));
    DUVA_RELEASE(kv);
}

// Builds a node record and leaves it with the list, so callers use the returned pointer without
// releasing it. A null host or alias text stays null in the record. The alias text is split at
// commas: "n1a,n1b" gives two aliases.
duva_nodeinfo_t *add_node(duva_list_t *nodes, uint32_t id, const char *host, const char *aliases)
{
    auto *nd = DUVA_NEW(duva_nodeinfo_t);
    nd->nodeid = id;
    nd->hostname = (nullptr == host) ? nullptr : strdup(host);
    nd->aliases = (nullptr == aliases) ? nullptr : duva_argv_split(aliases, ',');
    duva_list_append(nodes, &nd->super);
    return nd;
}

// A qualifier in a form that fits an initializer list. For DUVA_STRING the text is used, for the
// numeric types and DUVA_BOOL the number. The number is a double so that a row can also pass a
// fraction such as 2.9.
struct Qual {
    const char *key;
    duva_data_type_t type;
    const char *text;
    double number;
};

class HashFetch : public ::testing::Test
{
  protected:
    // Fills one job so that the value of an answer tells where it came from: the two nodes, the
    // tables and the ranks hold different values under the same keys. Expected texts and counts in
    // the tests below depend on these records and on the order in which they are added.
    void SetUp() override
    {
        // This equals the host name of the first node below, so a node look-up without a qualifier
        // answers with that node's local size, 2, and not with the 1 of the other.
        duva_globals.hostname = strdup("n1");
        duva_globals.appnum = 0;
        // The second argument asks for the tracker to be created. Tests that must not create one
        // pass false.
        job = duva_gds_hash_get_tracker("jobA", true);
        ASSERT_NE(nullptr, job);
        job->nspace_record->nprocs = 3;
        // Version 3.1 is the lowest in these tests for which a whole-job answer names its node
        // arrays "duva.node.arr". The version test below changes it.
        job->nspace_record->version.major = 3;
        job->nspace_record->version.minor = 1;
        // Job-level data is put in two places, the wildcard rank of the internal table and the
        // job's own list. A whole-job answer gives them in that order, "jobkey" before
        // "duva.jinfo".
        file(&job->internal_data, DUVA_RANK_WILDCARD, new_kval_str("jobkey", "jv"));
        duva_list_append(&job->job_info, &new_kval_str("duva.jinfo", "ji")->super);

        duva_nodeinfo_t *n1 = add_node(&job->nodes, 1, "n1", "n1a,n1b");
        duva_list_append(&n1->node_info, &new_kval_u32("duva.local.size", 2)->super);
        duva_nodeinfo_t *n2 = add_node(&job->nodes, 2, "n2", nullptr);
        duva_list_append(&n2->node_info, &new_kval_u32("duva.local.size", 1)->super);

        auto *app = DUVA_NEW(duva_apptrkr_t);
        app->appnum = 0;
        app->job = job;
        // The application record stores a pointer to the job, so it is given a reference of its
        // own to go with it.
        DUVA_RETAIN(job);
        duva_list_append(&app->app_info, &new_kval_u32("duva.app.size", 3)->super);
        duva_list_append(&job->apps, &app->super);

        auto *session = DUVA_NEW(duva_session_t);
        session->session_id = 5;
        duva_list_append(&session->session_info, &new_kval_str("ssk", "sv")->super);
        // Sessions hang on the component and not on the job, so the session cases find this one by
        // its id, 5, and not through "jobA".
        duva_list_append(&mca_gds_hash_component.mysessions, &session->super);

        // Ranks 1 and 2 hold "k" with different values, and rank 0 holds nothing in these tables.
        // "g" is in both the internal table (30) and the remote one (31), while "gi", "r" and "l"
        // are in one table apiece: internal, remote and local. That lets a case show which tables
        // a scope visits and where it stops.
        file(&job->internal_data, 1, new_kval_u32("k", 11));
        file(&job->internal_data, 2, new_kval_u32("k", 12));
        file(&job->internal_data, 1, new_kval_u32("g", 30));
        file(&job->internal_data, 1, new_kval_u32("gi", 40));
        file(&job->remote_data, 1, new_kval_u32("g", 31));
        file(&job->remote_data, 1, new_kval_u32("r", 10));
        file(&job->local_data, 1, new_kval_u32("l", 20));
    }

    // Turns the qualifiers into an info array, runs either the module's fetch or the existence
    // check on it, and hands back the status with the results as texts. The status is returned and
    // not asserted, because many cases expect an error, and some expect an error together with
    // results.
    duva_status_t fetch(duva_rank_t rank, duva_scope_t scope, const char *key,
                        const std::vector<Qual> &quals, std::vector<std::string> *out,
                        const char *nspace = "jobA", bool probe = false)
    {
        std::vector<duva_info_t> infos(quals.size());
        for (size_t i = 0; i < quals.size(); ++i) {
            // Cleared first, so that the flags are zero and a type the switch does not fill still
            // leaves a defined value to destruct below.
            memset(&infos[i], 0, sizeof(duva_info_t));
            // The copy is bounded by the key field, so a longer key would be cut and not overrun
            // it.
            snprintf(infos[i].key, sizeof(infos[i].key), "%s", quals[i].key);
            duva_value_t &v = infos[i].value;
            switch (quals[i].type) {
            case DUVA_STRING:
                duva_value_load(&v, quals[i].text, DUVA_STRING);
                break;
            case DUVA_DOUBLE:
                v.type = DUVA_DOUBLE;
                v.data.dval = quals[i].number;
                break;
            case DUVA_UINT32:
                v.type = DUVA_UINT32;
                // The table writes ids as doubles. The small whole numbers used there, such as 2
                // or 7, convert exactly.
                v.data.uint32 = static_cast<uint32_t>(quals[i].number);
                break;
            case DUVA_INT8:
                v.type = DUVA_INT8;
                v.data.int8 = static_cast<int8_t>(quals[i].number);
                break;
            case DUVA_BOOL:
                v.type = DUVA_BOOL;
                v.data.flag = 0 != quals[i].number;
                break;
            default:
                break;
            }
        }
        duva_proc_t p = proc(nspace, rank);
        KvList results;
        // The data pointer of an empty vector is unspecified, so "no qualifiers" is passed as an
        // explicit null with a count of 0.
        duva_info_t *qualifiers = infos.empty() ? nullptr : infos.data();
        duva_status_t rc = probe ? duva_gds_hash_exists(&p, scope, key, qualifiers, infos.size())
                                 : duva_hash_module.fetch(&p, scope, true, key, qualifiers,
                                                          infos.size(), &results.list);
        // Tests reuse one vector over many calls, so what an earlier call left is dropped. After a
        // probe it stays empty, because the existence check is given no result list.
        out->clear();
        for (size_t i = 0; i < results.size(); ++i) {
            // The results are turned into independent strings here, because the list and its
            // key-values end with this function.
            out->push_back(render(results.at(i)));
        }
        // Frees what loading a text value may have allocated. It comes after the call and the
        // rendering, so the qualifiers are intact for as long as they are in use.
        for (auto &i : infos) {
            duva_value_destruct(&i.value);
        }
        return rc;
    }

    // As a member it is constructed before SetUp runs, so the environment exists before the first
    // tracker is asked for.
    GdsEnv env;
    duva_job_t *job = nullptr;
};

constexpr duva_rank_t W = DUVA_RANK_WILDCARD;
constexpr duva_rank_t U = DUVA_RANK_UNDEF;

TEST_F(HashFetch, TableOfCases)
{
    // One look-up and its full answer. The results are compared as a vector, so their order and
    // number count as well as their texts.
    struct Case {
        const char *what;
        duva_rank_t rank;
        duva_scope_t scope;
        const char *key;
        std::vector<Qual> quals;
        duva_status_t rc;
        std::vector<std::string> results;
    };
    // The id 2.9 is cut to 2 and picks "n2", so the answer is 1, while the alias "n1b" leads to
    // "n1" and 2. Status and results are independent: "gi" in global scope gives 40 from the
    // internal table, yet the status is that of the remote table, which lacks the key. "g" gives
    // 30 and 31 in global scope, but 30 alone in undefined scope, where the first answer ends the
    // search.
    const Case cases[] = {
        {"node by id",
         W,
         DUVA_SCOPE_UNDEF,
         "duva.local.size",
         {{"duva.nodeid", DUVA_UINT32, nullptr, 2}},
         DUVA_SUCCESS,
         {"duva.local.size=1"}},
        {"node by id given as a double is truncated",
         W,
         DUVA_SCOPE_UNDEF,
         "duva.local.size",
         {{"duva.nodeid", DUVA_DOUBLE, nullptr, 2.9}},
         DUVA_SUCCESS,
         {"duva.local.size=1"}},
        {"node by id given as a small signed integer",
         W,
         DUVA_SCOPE_UNDEF,
         "duva.local.size",
         {{"duva.nodeid", DUVA_INT8, nullptr, 1}},
         DUVA_SUCCESS,
         {"duva.local.size=2"}},
        {"node by host name",
         W,
         DUVA_SCOPE_UNDEF,
         "duva.local.size",
         {{"duva.hname", DUVA_STRING, "n2", 0}},
         DUVA_SUCCESS,
         {"duva.local.size=1"}},
        {"node by alias",
         W,
         DUVA_SCOPE_UNDEF,
         "duva.local.size",
         {{"duva.hname", DUVA_STRING, "n1b", 0}},
         DUVA_SUCCESS,
         {"duva.local.size=2"}},
        {"the first node qualifier decides",
         W,
         DUVA_SCOPE_UNDEF,
         "duva.local.size",
         {{"duva.hname", DUVA_STRING, "n2", 0}, {"duva.nodeid", DUVA_UINT32, nullptr, 1}},
         DUVA_SUCCESS,
         {"duva.local.size=1"}},
        {"own host's node without a qualifier",
         W,
         DUVA_SCOPE_UNDEF,
         "duva.local.size",
         {},
         DUVA_SUCCESS,
         {"duva.local.size=2"}},
        {"unknown node id falls back to job data, then -46",
         W,
         DUVA_SCOPE_UNDEF,
         "duva.local.size",
         {{"duva.nodeid", DUVA_UINT32, nullptr, 7}},
         DUVA_ERR_NOT_FOUND,
         {}},
        {"a node id of a non-numeric type",
         U,
         DUVA_SCOPE_UNDEF,
         "duva.local.size",
         {{"duva.nodeid", DUVA_STRING, "2", 0}},
         DUVA_ERR_BAD_PARAM,
         {}},
        {"whole node record by id",
         W,
         DUVA_SCOPE_UNDEF,
         nullptr,
         {{"duva.node.info", DUVA_BOOL, nullptr, 1}, {"duva.nodeid", DUVA_UINT32, nullptr, 2}},
         DUVA_SUCCESS,
         // A key-less wildcard fetch is the whole job, whose node look-up
         // honours the qualifier.
         {"jobkey=jv", "duva.jinfo=ji", "duva.node.arr=[duva.hname,duva.nodeid,duva.local.size]",
          "duva.app.arr=[duva.appnum,duva.app.size]", "duva.pdata=[duva.rank,k,g,gi]",
          "duva.pdata=[duva.rank,k]"}},
        {"own application",
         W,
         DUVA_SCOPE_UNDEF,
         "duva.app.size",
         {},
         DUVA_SUCCESS,
         {"duva.app.size=3"}},
        {"unknown application",
         W,
         DUVA_SCOPE_UNDEF,
         "duva.app.size",
         {{"duva.appnum", DUVA_UINT32, nullptr, 4}},
         DUVA_ERR_NOT_FOUND,
         {}},
        {"session data",
         W,
         DUVA_SCOPE_UNDEF,
         "ssk",
         {{"duva.ssn.info", DUVA_BOOL, nullptr, 1}, {"duva.session.id", DUVA_UINT32, nullptr, 5}},
         DUVA_SUCCESS,
         {"ssk=sv"}},
        {"unknown session",
         W,
         DUVA_SCOPE_UNDEF,
         "ssk",
         {{"duva.ssn.info", DUVA_BOOL, nullptr, 1}, {"duva.session.id", DUVA_UINT32, nullptr, 6}},
         DUVA_ERR_NOT_FOUND,
         {}},
        {"global scope: internal and remote both answer",
         1,
         DUVA_GLOBAL,
         "g",
         {},
         DUVA_SUCCESS,
         {"g=30", "g=31"}},
        {"global scope: only internal, the remote status is kept",
         1,
         DUVA_GLOBAL,
         "gi",
         {},
         DUVA_ERR_NOT_FOUND,
         {"gi=40"}},
        {"undefined scope stops at the first table that answers",
         1,
         DUVA_SCOPE_UNDEF,
         "g",
         {},
         DUVA_SUCCESS,
         {"g=30"}},
        {"undefined scope chains on to remote",
         1,
         DUVA_SCOPE_UNDEF,
         "r",
         {},
         DUVA_SUCCESS,
         {"r=10"}},
        {"remote scope finds the key only in local: outside scope",
         1,
         DUVA_REMOTE,
         "l",
         {},
         DUVA_ERR_OUTSIDE_SCOPE,
         {}},
        {"local scope finds the key only in remote: outside scope",
         1,
         DUVA_LOCAL,
         "r",
         {},
         DUVA_ERR_OUTSIDE_SCOPE,
         {}},
        {"remote scope, key nowhere", 1, DUVA_REMOTE, "none", {}, DUVA_ERR_NOT_FOUND, {}},
        {"undefined rank: the lowest rank holding the key",
         U,
         DUVA_SCOPE_UNDEF,
         "k",
         {},
         DUVA_SUCCESS,
         {"k=11"}},
        {"undefined rank falls back to job data",
         U,
         DUVA_SCOPE_UNDEF,
         "duva.jinfo",
         {},
         DUVA_ERR_NOT_FOUND,
         {"duva.jinfo=ji"}},
        {"node keys of a process rank come from its tables only",
         2,
         DUVA_SCOPE_UNDEF,
         "duva.hname",
         {},
         DUVA_ERR_PROC_ENTRY_NOT_FOUND,
         {}},
        {"a rank without data", 0, DUVA_SCOPE_UNDEF, "k", {}, DUVA_ERR_PROC_ENTRY_NOT_FOUND, {}},
        {"a bad scope", 1, 9, "k", {}, DUVA_ERR_BAD_PARAM, {}},
    };
    // The rows only read, so they share one store and do not depend on each other's order.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got;
        EXPECT_EQ(c.rc, fetch(c.rank, c.scope, c.key, c.quals, &got));
        EXPECT_EQ(c.results, got);
        // The existence check is about one key, so the row without a key is left out of it.
        if (nullptr != c.key) {
            // The existence check answers with the fetch's status and
            // leaves nothing behind for the next fetch to find.
            EXPECT_EQ(c.rc, fetch(c.rank, c.scope, c.key, c.quals, &got, "jobA", true));
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(c.rc, fetch(c.rank, c.scope, c.key, c.quals, &got));
            EXPECT_EQ(c.results, got);
        }
    }
}

// The copying fetch serves as the reference: a row states no expected answer, and the borrowing
// fetch must give the same status and the same list. Errors are compared in this way too, for
// example for scope 9 or for rank 0, which holds no data.
TEST_F(HashFetch, BorrowedFetchListsWhatTheFetchCopiesAndLeavesTheStoreWhole)
{
    // A key longer than a key may be: the copying walk cuts it, so the
    // borrowing one leaves that rank to it.
    const std::string long_key(DUVA_MAX_KEYLEN + 5, 'x');
    // Rank 2 had nothing in the remote and local tables until now. With one entry in each, its
    // rows cover a rank whose remote data needs the copying walk and whose local data does not.
    file(&job->remote_data, 2, new_kval_u32(long_key.c_str(), 7));
    file(&job->local_data, 2, new_kval_u32("duva.lk", 8));
    // A number held for a run of ranks by one rank-relative key-value (made
    // for rank 0 holding 3, so rank 1's is 4): the borrowing walk leaves
    // that rank to the copying one.
    duva_kval_t *base = new_kval_u32("duva.lrank", 3);
    // The helper releases the relative key-value made here. The base is a separate object still
    // owned by this test, hence its release on the next line.
    file(&job->internal_data, 1, duva_hash_relative_kval(base, 0));
    DUVA_RELEASE(base);
    struct Case {
        duva_rank_t rank;
        duva_scope_t scope;
        const char *key;
    };
    // Rank 1 is walked in five scopes, because its data is spread over the three tables. Its
    // internal table also holds the rank-relative entry, so walks that reach that table meet both
    // plain and derived values.
    const Case cases[] = {{1, DUVA_GLOBAL, nullptr},
                          {1, DUVA_SCOPE_UNDEF, nullptr},
                          {1, DUVA_LOCAL, nullptr},
                          {1, DUVA_REMOTE, nullptr},
                          {1, DUVA_INTERNAL, nullptr},
                          {2, DUVA_REMOTE, nullptr},
                          {2, DUVA_LOCAL, nullptr},
                          {2, DUVA_GLOBAL, nullptr},
                          {0, DUVA_SCOPE_UNDEF, nullptr},
                          {U, DUVA_SCOPE_UNDEF, nullptr},
                          {1, DUVA_GLOBAL, "g"},
                          {1, 9, nullptr},
                          // One key: borrowed from a rank's table where it
                          // is held, as the fetch finds it everywhere else.
                          {1, DUVA_SCOPE_UNDEF, "k"},
                          {1, DUVA_SCOPE_UNDEF, "r"},
                          {1, DUVA_LOCAL, "l"},
                          {1, DUVA_REMOTE, "l"},
                          {1, DUVA_SCOPE_UNDEF, "none"},
                          {0, DUVA_SCOPE_UNDEF, "k"},
                          {U, DUVA_SCOPE_UNDEF, "k"},
                          {W, DUVA_SCOPE_UNDEF, "jobkey"},
                          {1, DUVA_SCOPE_UNDEF, "duva.jinfo"},
                          {1, DUVA_INTERNAL, "duva.lrank"},
                          {2, DUVA_REMOTE, long_key.c_str()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rank) + " scope " + std::to_string(c.scope) + " key " +
                     (nullptr == c.key ? "none" : c.key));
        std::vector<std::string> copied;
        // Without qualifiers the helper passes null and 0, the same arguments as the borrowing
        // call below, so the two calls differ in nothing but the way they hand out results.
        const duva_status_t rc = fetch(c.rank, c.scope, c.key, {}, &copied);
        duva_proc_t p = proc("jobA", c.rank);
        {
            // The inner block ends the borrowed list before the next fetch. Were its release to
            // free a key or value of the store, the later fetch would meet the damage.
            KvList borrowed;
            EXPECT_EQ(rc,
                      duva_gds_hash_fetch_borrowed(&p, c.scope, c.key, nullptr, 0, &borrowed.list));
            std::vector<std::string> got;
            for (size_t i = 0; i < borrowed.size(); ++i) {
                got.push_back(render(borrowed.at(i)));
            }
            // The rendered texts are compared, so equal content in equal order is enough here.
            // That the memory is shared is checked after the loop.
            EXPECT_EQ(copied, got);
        }
        // Releasing the borrowed list took nothing from the store.
        std::vector<std::string> again;
        EXPECT_EQ(rc, fetch(c.rank, c.scope, c.key, {}, &again));
        EXPECT_EQ(copied, again);
    }
    // What is listed is the stored key-value's own key and value.
    duva_kval_t **items = nullptr;
    uint32_t n = 0;
    // In the local table rank 1 holds the single entry "l", so exactly one item is expected and
    // items[0] is that entry.
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_items(&job->local_data, 1, &items, &n));
    ASSERT_EQ(1u, n);
    duva_proc_t p = proc("jobA", 1);
    KvList borrowed;
    ASSERT_EQ(DUVA_SUCCESS,
              duva_gds_hash_fetch_borrowed(&p, DUVA_LOCAL, nullptr, nullptr, 0, &borrowed.list));
    ASSERT_EQ(1u, borrowed.size());
    // Both sides are pointers, so this compares addresses. A copy with the same text would fail.
    EXPECT_EQ(items[0]->key, borrowed.at(0)->key);
    EXPECT_EQ(items[0]->value, borrowed.at(0)->value);
    // So is one key's.
    KvList one;
    ASSERT_EQ(DUVA_SUCCESS,
              duva_gds_hash_fetch_borrowed(&p, DUVA_LOCAL, "l", nullptr, 0, &one.list));
    ASSERT_EQ(1u, one.size());
    // For a single key the value's address is what is compared.
    EXPECT_EQ(items[0]->value, one.at(0)->value);
}

TEST_F(HashFetch, UnknownNamespaceIsInvalidAndCreatesNothing)
{
    std::vector<std::string> got;
    EXPECT_EQ(DUVA_ERR_INVALID_NAMESPACE, fetch(0, DUVA_SCOPE_UNDEF, "k", {}, &got, "nojob"));
    // Looked up with false, since passing true would create the very tracker whose absence is
    // being checked.
    EXPECT_EQ(nullptr, duva_gds_hash_get_tracker("nojob", false));
}

// The answer has a fixed order: wildcard data, the job's list, nodes, applications, then ranks.
// Rank 0 has no internal data and gets no entry. Rank 1 shows "k", "g" and "gi" but neither "r"
// nor "l", as those lie in the remote and local tables.
TEST_F(HashFetch, WholeJobListsEveryRecord)
{
    std::vector<std::string> got;
    ASSERT_EQ(DUVA_SUCCESS, fetch(W, DUVA_SCOPE_UNDEF, nullptr, {}, &got));
    EXPECT_EQ(
        (std::vector<std::string>{"jobkey=jv", "duva.jinfo=ji",
                                  "duva.node.arr=[duva.hname,duva.nodeid,duva.local.size]",
                                  "duva.node.arr=[duva.hname,duva.nodeid,duva.local.size]",
                                  "duva.app.arr=[duva.appnum,duva.app.size]",
                                  "duva.pdata=[duva.rank,k,g,gi]", "duva.pdata=[duva.rank,k]"}),
        got);
    // Without job-level data the whole-job answer fails.
    duva_hash_remove_data(&job->internal_data, W, nullptr);
    EXPECT_EQ(DUVA_ERR_PROC_ENTRY_NOT_FOUND, fetch(W, DUVA_SCOPE_UNDEF, nullptr, {}, &got));
}

TEST_F(HashFetch, NodeArraysOfOldRequestersGoUnderHostNames)
{
    struct Case {
        uint8_t major, minor;
        const char *first_key;
    };
    // The limit is 3.1, and major and minor count together: 2.9 is old in spite of its high minor
    // number, and 4.0 is new in spite of its 0.
    const Case cases[] = {
        {3, 0, "n1"}, {2, 9, "n1"}, {3, 1, "duva.node.arr"}, {4, 0, "duva.node.arr"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        job->nspace_record->version.major = c.major;
        job->nspace_record->version.minor = c.minor;
        std::vector<std::string> got;
        ASSERT_EQ(DUVA_SUCCESS, fetch(W, DUVA_SCOPE_UNDEF, nullptr, {}, &got));
        // Entries 0 and 1 are the job-level data, so the first node is entry 2. The assertion
        // makes sure that it exists before it is indexed.
        ASSERT_LT(2u, got.size());
        // A reverse search that starts at position 0 can match only there, so this is a prefix
        // test. Including "=[" makes the whole key match and requires an array value.
        EXPECT_EQ(0u, got[2].rfind(std::string(c.first_key) + "=[", 0)) << got[2];
    }
    // In the listing, an old requester gets nothing for a node without a
    // host name.
    job->nspace_record->version.major = 3;
    job->nspace_record->version.minor = 0;
    add_node(&job->nodes, 9, nullptr, nullptr);
    std::vector<std::string> got;
    ASSERT_EQ(DUVA_SUCCESS, fetch(W, DUVA_SCOPE_UNDEF, nullptr, {}, &got));
    // Two job-level entries, the two named nodes, one application and two ranks make 7. The
    // nameless node would have been the eighth.
    EXPECT_EQ(7u, got.size());
}

TEST_F(HashFetch, ApplicationOnTheOwnHostDefersToItsNodeRecord)
{
    // An application whose node list holds this host answers node look-ups
    // there; a key that node lacks fails the application look-up and the
    // job data answer.
    auto *app = reinterpret_cast<duva_apptrkr_t *>(duva_list_get_first(&job->apps));
    // This goes on the application's own node list, not the job's. It names this host, which is
    // the condition that sends the look-up to the node record.
    add_node(&app->nodes, 1, "n1", nullptr);
    // The application itself holds 3 under this key. The different value 77 proves that the answer
    // came from the job data, where the same look-up gave 3 before the application had a node.
    file(&job->internal_data, W, new_kval_u32("duva.app.size", 77));
    std::vector<std::string> got;
    EXPECT_EQ(DUVA_SUCCESS, fetch(W, DUVA_SCOPE_UNDEF, "duva.app.size", {}, &got));
    EXPECT_EQ(std::vector<std::string>{"duva.app.size=77"}, got);
}

} // namespace

// A stored key-value keeps its own copies of key and value, whatever the key's length and
// the value's form; its value may be rewritten in place (a long text compressed) or replaced
// by a separately allocated one, and releasing it frees everything (checked under ASan).
TEST_F(HashFetch, KeyValueCopiesOwnTheirKeyAndValue)
{
    // Longer than a key may be, so the stored key is expected to be cut, while the long text must
    // come through whole.
    const std::string long_key(DUVA_MAX_KEYLEN + 40, 'k');
    const std::string long_text(4096, 'x');
    struct Case {
        const char *key;
        const char *text; // a string value; none: the number 7
        bool replace;     // put a separately allocated value in place before release
    };
    // The rows cover a missing key, short keys and one over the limit, with number and text
    // values, short and long. Two of them also swap the value before release.
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"", "v", false},
        {"duva.appnum", nullptr, true},
        {long_key.c_str(), "v", false},
        {"duva.hostname", long_text.c_str(), false},
        {"duva.hostname", "n1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(nullptr == c.key ? "<nokey>" : c.key).substr(0, 20));
        std::string text = (nullptr == c.text) ? "" : c.text;
        duva_value_t src;
        memset(&src, 0, sizeof(src));
        const uint32_t seven = 7;
        // The loader takes the address of the number but the characters of the text themselves,
        // hence the two pointer forms.
        duva_value_load(&src,
                        (nullptr == c.text) ? static_cast<const void *>(&seven) : text.c_str(),
                        (nullptr == c.text) ? DUVA_UINT32 : DUVA_STRING);
        duva_kval_t *kv = duva_gds_hash_kval_stored(c.key, &src);
        // The source is destroyed before the copy is looked at, so a key-value that still shared
        // the source's text would be caught reading freed memory.
        duva_value_destruct(&src);
        ASSERT_NE(nullptr, kv);
        if (nullptr == c.key) {
            EXPECT_EQ(nullptr, kv->key);
        } else {
            // The first DUVA_MAX_KEYLEN characters must remain. For a shorter key the substring is
            // the whole key.
            EXPECT_EQ(std::string(c.key).substr(0, DUVA_MAX_KEYLEN), kv->key);
        }
        ASSERT_NE(nullptr, kv->value);
        if (nullptr == c.text) {
            EXPECT_EQ(DUVA_UINT32, kv->value->type);
            EXPECT_EQ(7u, kv->value->data.uint32);
        } else {
            ASSERT_EQ(DUVA_STRING, kv->value->type);
            EXPECT_EQ(text, kv->value->data.string);
            // Compression may rewrite the value in place, so it comes after the text has been
            // compared. A text too short to gain from it must be accepted too.
            EXPECT_EQ(DUVA_SUCCESS, duva_gds_hash_compress_value(kv->value));
        }
        if (c.replace) {
            // This frees what the old value holds, not the value structure itself. The pointer is
            // then replaced, and the release of the key-value has to cope with a value from a
            // separate allocation.
            duva_value_destruct(kv->value);
            kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
            duva_value_load(kv->value, "other", DUVA_STRING);
        }
        // The removal below finds its entry by key, so a key-value without one is released
        // directly and not filed.
        if (nullptr == c.key) {
            DUVA_RELEASE(kv);
            continue;
        }
        // The key is copied out first, because the helper gives up this test's reference and the
        // removal destroys the stored entry while the key is still needed as an argument.
        const std::string key = kv->key;
        file(&job->internal_data, 2, kv);
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_remove_data(&job->internal_data, 2, key.c_str()));
    }
}
