/*
 * The singleton job data, stored through the own data store and fetched
 * back: every key with its type and value, for the job or for the process
 * itself, the server's name only when the server peer names it, and the
 * stop at the first failing store.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "client/duva_singleton.h"
#include "client/own_process.h"
#include "include/duva_client_globals.h"
#include "mca/bfrops/bfrops_types.h"
#include "mca/gds/gds.h"

using duva_test::OwnProcess;

namespace
{

// Zeroing the whole struct before the name is written leaves no stray bytes behind it, and
// snprintf cuts a name that is too long while keeping its end mark. The fixture uses this for both
// of its addresses.
duva_proc_t proc(const char *ns, duva_rank_t rank)
{
    duva_proc_t p;
    memset(&p, 0, sizeof(p));
    snprintf(p.nspace, sizeof(p.nspace), "%s", ns);
    p.rank = rank;
    return p;
}

// The value stored for proc under key in internal scope, as
// "<type>:<text form>", or "missing".
std::string fetched(const duva_proc_t &p, const char *key)
{
    duva_list_t kvs;
    DUVA_CONSTRUCT(&kvs, duva_list_t);
    // A failed fetch isn't reported on its own: together with an empty list, several matches or a
    // null value it ends as "missing", so a test can compare one string for every outcome.
    duva_status_t rc =
        OwnProcess::own()->gds->fetch(&p, DUVA_INTERNAL, false, key, nullptr, 0, &kvs);
    std::string out = "missing";
    auto *kv = reinterpret_cast<duva_kval_t *>(duva_list_get_first(&kvs));
    // The order of the conditions matters: kv is read only after the size check has shown that the
    // list holds exactly one item, since the first element of an empty list is no key-value pair.
    if (DUVA_SUCCESS == rc && 1 == duva_list_get_size(&kvs) && nullptr != kv->value) {
        const duva_value_t *v = kv->value;
        // The type's number goes in front of the text, so a right value stored under a wrong type
        // still fails the comparison: 0 as DUVA_INT and 0 as DUVA_UINT32 give different strings.
        out = std::to_string(v->type) + ":";
        switch (v->type) {
        case DUVA_STRING:
            out += v->data.string;
            break;
        case DUVA_INT:
            out += std::to_string(v->data.integer);
            break;
        case DUVA_UINT16:
            out += std::to_string(v->data.uint16);
            break;
        case DUVA_UINT32:
            out += std::to_string(v->data.uint32);
            break;
        case DUVA_PROC_RANK:
            out += std::to_string(v->data.rank);
            break;
        // A type without a case above yields "?" after its number, which matches none of the
        // expected texts.
        default:
            out += "?";
        }
    }
    duva_list_item_t *item;
    // The items are released whatever the fetch returned, and before the list itself is
    // destructed, because this function owns what the fetch put into the list.
    while (nullptr != (item = duva_list_remove_first(&kvs))) {
        DUVA_RELEASE(item);
    }
    DUVA_DESTRUCT(&kvs);
    return out;
}

// Builds the expected text in the form that fetched() returns, so both sides of a comparison carry
// the type's number.
std::string typed(duva_data_type_t t, const std::string &v)
{
    return std::to_string(t) + ":" + v;
}

// googletest makes a new fixture object for each test, so each one starts its own runtime through
// the member me and ends it when the fixture is destroyed. Values stored by one test are thus not
// left for the next.
class Singleton : public ::testing::Test
{
  protected:
    OwnProcess me;
    // The wildcard rank addresses data of the job as a whole, while rank 0 is the one process that
    // OwnProcess sets up. Both must use the namespace "self" given there.
    const duva_proc_t job = proc("self", DUVA_RANK_WILDCARD);
    const duva_proc_t self = proc("self", 0);
};

TEST_F(Singleton, StoresTheOneProcessJob)
{
    // Stops here on a null host name, because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(nullptr, duva_globals.hostname);
    const std::string host = duva_globals.hostname;
    ASSERT_EQ(DUVA_SUCCESS, duva_client_singleton_job_data());
    // Each row says where its key must be found: for_job picks the wildcard rank, otherwise rank 0
    // is asked. The host name is taken from the running process, since it differs between
    // machines.
    struct Row {
        const char *key;
        bool for_job;
        std::string want;
    } rows[] = {
        {"duva.jobid", true, typed(DUVA_STRING, "self")},
        {"duva.rank", false, typed(DUVA_INT, "0")},
        {"duva.offset", true, typed(DUVA_UINT32, "0")},
        {"duva.node.size", true, typed(DUVA_UINT32, "1")},
        {"duva.lpeers", true, typed(DUVA_STRING, "0")},
        {"duva.lldr", true, typed(DUVA_UINT32, "0")},
        {"duva.univ.size", true, typed(DUVA_UINT32, "1")},
        {"duva.job.size", true, typed(DUVA_UINT32, "1")},
        {"duva.local.size", true, typed(DUVA_UINT32, "1")},
        {"duva.max.size", true, typed(DUVA_UINT32, "1")},
        {"duva.appnum", false, typed(DUVA_UINT32, "0")},
        {"duva.aldr", false, typed(DUVA_UINT32, "0")},
        {"duva.apprank", false, typed(DUVA_UINT32, "0")},
        {"duva.grank", false, typed(DUVA_UINT32, "0")},
        {"duva.lrank", false, typed(DUVA_UINT16, "0")},
        {"duva.hname", false, typed(DUVA_STRING, host)},
        {"duva.nmap", true, typed(DUVA_STRING, host)},
        {"duva.pmap", true, typed(DUVA_STRING, "0")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(r.want, fetched(r.for_job ? job : self, r.key));
    }
    EXPECT_EQ("missing", fetched(self, "duva.srv.nspace")) << "no server peer";
    EXPECT_EQ("missing", fetched(self, "duva.srv.rank"));
}

// The server peer is completed in three stages, with the job data stored again after each: a peer
// alone, a peer with an empty rank record, then a full name. The repeated calls also show that
// storing the same keys again succeeds.
TEST_F(Singleton, StoresTheServersNameOnlyWhenItIsKnown)
{
    auto *srv = DUVA_NEW(duva_peer_t);
    duva_globals.myserver = srv;
    ASSERT_EQ(DUVA_SUCCESS, duva_client_singleton_job_data());
    EXPECT_EQ("missing", fetched(self, "duva.srv.nspace")) << "no rank record";

    srv->info = DUVA_NEW(duva_rank_info_t);
    ASSERT_EQ(DUVA_SUCCESS, duva_client_singleton_job_data());
    EXPECT_EQ("missing", fetched(self, "duva.srv.nspace")) << "a record without a namespace";

    srv->info->pname.nspace = strdup("srv-ns");
    // Rank 7 differs from this process's own rank 0, so the stored rank can only have come from
    // the server's record.
    srv->info->pname.rank = 7;
    ASSERT_EQ(DUVA_SUCCESS, duva_client_singleton_job_data());
    EXPECT_EQ(typed(DUVA_STRING, "srv-ns"), fetched(self, "duva.srv.nspace"));
    EXPECT_EQ(typed(DUVA_PROC_RANK, "7"), fetched(self, "duva.srv.rank"));

    // The global is cleared before the release, so the runtime's shutdown in the fixture's
    // destructor doesn't meet a pointer to a peer that is gone.
    duva_globals.myserver = nullptr;
    DUVA_RELEASE(srv); // and its rank record with it
}

// A data store whose store fails at one key; the rows before it stay.
struct FailAt {
    // These are static because store() is called through a plain function pointer that carries no
    // context. All three must be set before the module is swapped in: store() compares with key
    // and forwards to real without checking either.
    static inline const char *key = nullptr;
    static inline duva_status_t status = DUVA_SUCCESS;
    static inline duva_gds_base_module_t *real = nullptr;
    static duva_status_t store(const duva_proc_t *p, duva_scope_t scope, duva_kval_t *kv)
    {
        if (0 == strcmp(key, kv->key)) {
            return status;
        }
        return real->store(p, scope, kv);
    }
};

TEST_F(Singleton, StopsAtTheFirstFailingStore)
{
    // Two different codes are tried, so that a fixed error code in place of the store's own would
    // be noticed.
    for (duva_status_t status : {DUVA_ERR_SILENT, DUVA_ERR_NOMEM}) {
        SCOPED_TRACE(status);
        // A copy of the module keeps all its other functions, and only store is replaced. It lives
        // on this iteration's stack, so the namespace must not point to it once the iteration
        // ends.
        duva_gds_base_module_t failing = *OwnProcess::own()->gds;
        FailAt::real = OwnProcess::own()->gds;
        FailAt::key = "duva.job.size";
        FailAt::status = status;
        failing.store = FailAt::store;
        OwnProcess::own()->gds = &failing;
        // This is an EXPECT and not an ASSERT: an ASSERT would leave the test at once, with the
        // namespace still pointing to the local copy.
        EXPECT_EQ(status, duva_client_singleton_job_data());
        OwnProcess::own()->gds = FailAt::real;
        // The keys around the failing one show where the storing stopped: duva.univ.size comes
        // before duva.job.size, and duva.pmap after it.
        EXPECT_EQ(typed(DUVA_UINT32, "1"), fetched(job, "duva.univ.size")) << "stored before";
        EXPECT_EQ("missing", fetched(job, "duva.job.size"));
        EXPECT_EQ("missing", fetched(job, "duva.pmap")) << "not stored after";
    }
}

} // namespace
