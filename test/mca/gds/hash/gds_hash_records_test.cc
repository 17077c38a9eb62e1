/*
 * The hash module's records: node matching and name look-up, job records
 * and their namespace records, and the release of a deregistered job that
 * has applications.
 */
#include <gtest/gtest.h>

#include <string>

#include "mca/gds/hash/gds_hash.h"
#include "support/gds_env.h"
#include "util/argv.h"
#include "util/hash.h"

using duva_test::GdsEnv;
using duva_test::new_kval_u32;

namespace
{

// Owns one node record for the length of a scope: the constructor creates it and the destructor
// gives that reference back, so a case can leave its loop body without any clean-up code.
struct Node {
    Node(uint32_t id, const char *host, const char *aliases)
    {
        nd = DUVA_NEW(duva_nodeinfo_t);
        nd->nodeid = id;
        // A null host or alias text stays null instead of being copied, because strdup needs a
        // real string and the cases have to tell a missing name from a present one.
        nd->hostname = (nullptr == host) ? nullptr : strdup(host);
        nd->aliases = (nullptr == aliases) ? nullptr : duva_argv_split(aliases, ',');
    }
    ~Node() { DUVA_RELEASE(nd); }
    duva_nodeinfo_t *nd;
};

// Marks a node id that was not given. Two such ids are equal as numbers, yet the fourth case below
// expects no match, so the comparison has to rule this value out first.
constexpr uint32_t UNSET = UINT32_MAX;

TEST(HashRecords, NodeMatching)
{
    struct Case {
        const char *what;
        uint32_t id1;
        const char *h1, *a1;
        uint32_t id2;
        const char *h2, *a2;
        bool match;
    };
    // Ids can only add a match, not prevent one: ids 3 and 4 with the same name "a" still match.
    // Aliases count only for a node that also has a host name, which is why "x" alone does not
    // match host "x". An alias text such as "c,a" is split at the comma into two aliases.
    const Case cases[] = {
        {"equal set ids, different names", 3, "a", nullptr, 3, "b", nullptr, true},
        {"different set ids, same name", 3, "a", nullptr, 4, "a", nullptr, true},
        {"different ids and names", 3, "a", nullptr, 4, "b", nullptr, false},
        {"unset ids never match by id", UNSET, nullptr, nullptr, UNSET, nullptr, nullptr, false},
        {"aliases without a host name", UNSET, nullptr, "x", UNSET, "x", nullptr, false},
        {"aliases without a host name, equal ids", 5, nullptr, "x", 5, "y", nullptr, true},
        {"host name among the other's aliases", UNSET, "a", nullptr, UNSET, "b", "c,a", true},
        {"alias equal to the other's host name", UNSET, "a", "b", UNSET, "b", nullptr, true},
        {"alias shared", UNSET, "a", "q,r", UNSET, "b", "s,r", true},
        {"names are case-sensitive", UNSET, "A", nullptr, UNSET, "a", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Node n1(c.id1, c.h1, c.a1), n2(c.id2, c.h2, c.a2);
        // Both argument orders are checked because several cases give aliases to one side only,
        // and the answer must not depend on which node comes first.
        EXPECT_EQ(c.match, duva_gds_hash_check_node(n1.nd, n2.nd));
        EXPECT_EQ(c.match, duva_gds_hash_check_node(n2.nd, n1.nd));
    }
}

TEST(HashRecords, NameLookupPrefersHostNames)
{
    duva_list_t nodes;
    DUVA_CONSTRUCT(&nodes, duva_list_t);
    // The list keeps the reference made here, and the returned pointer is only borrowed for the
    // comparisons below.
    auto add = [&](const char *host, const char *aliases) {
        auto *nd = DUVA_NEW(duva_nodeinfo_t);
        nd->hostname = (nullptr == host) ? nullptr : strdup(host);
        nd->aliases = (nullptr == aliases) ? nullptr : duva_argv_split(aliases, ',');
        duva_list_append(&nodes, &nd->super);
        return nd;
    };
    EXPECT_EQ(nullptr, duva_gds_hash_check_nodename(&nodes, "a"));
    duva_nodeinfo_t *first = add("n1", "shared,x");
    duva_nodeinfo_t *nameless = add(nullptr, "y");
    duva_nodeinfo_t *later = add("shared", nullptr);
    // The first node has "shared" as an alias and the third has it as host name. Returning the
    // third means that the host names of all nodes are tried before any alias; a single pass
    // testing both per node would stop at the first.
    EXPECT_EQ(later, duva_gds_hash_check_nodename(&nodes, "shared"));
    EXPECT_EQ(first, duva_gds_hash_check_nodename(&nodes, "x"));
    // Unlike the node comparison above, the look-up by name does use the aliases of a node that
    // has no host name.
    EXPECT_EQ(nameless, duva_gds_hash_check_nodename(&nodes, "y"));
    EXPECT_EQ(nullptr, duva_gds_hash_check_nodename(&nodes, "z"));
    // The list holds a node whose host name is null, so a null search name must be turned away and
    // not taken as equal to it.
    EXPECT_EQ(nullptr, duva_gds_hash_check_nodename(&nodes, nullptr));
    duva_list_item_t *item;
    // Gives back the creation reference of each node. The pointers first, nameless and later are
    // not to be used after this loop.
    while (nullptr != (item = duva_list_remove_first(&nodes))) {
        DUVA_RELEASE(item);
    }
    DUVA_DESTRUCT(&nodes);
}

TEST(HashRecords, KeyClasses)
{
    // Each key is put to both checks, since the two classes must not overlap: a node key is
    // refused as an application key, and the next loop shows the reverse.
    for (const char *k : {"duva.hname", "duva.local.size", "duva.ndosub", "duva.lldr"}) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(duva_gds_hash_check_node_key(k));
        EXPECT_FALSE(duva_gds_hash_check_app_key(k));
    }
    for (const char *k : {"duva.app.size", "duva.wdir", "duva.apmap.regex"}) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(duva_gds_hash_check_app_key(k));
        EXPECT_FALSE(duva_gds_hash_check_node_key(k));
    }
    // Only the whole key counts: not a longer one, a shorter one, an empty
    // one, or one past the longest key length that starts with a known key.
    const std::string overlong = std::string("duva.hname") + std::string(2 * DUVA_MAX_KEYLEN, 'x');
    for (const char *k : {"duva.hname2", "duva.hnam", "", overlong.c_str()}) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(duva_gds_hash_check_node_key(k));
        EXPECT_FALSE(duva_gds_hash_check_app_key(k));
    }
    EXPECT_FALSE(duva_gds_hash_check_node_key(nullptr));
    EXPECT_FALSE(duva_gds_hash_check_app_key(nullptr));
}

// GoogleTest builds a new fixture object for each test, so each has its own environment and can
// use the name "j1" again.
class HashJobs : public ::testing::Test
{
  protected:
    GdsEnv env;
};

TEST_F(HashJobs, TrackerLookupAndNamespaceRecords)
{
    // With false the call only looks. Both lists are inspected afterwards because a failed look-up
    // must not leave a job or a namespace behind.
    EXPECT_EQ(nullptr, duva_gds_hash_get_tracker("j1", false));
    EXPECT_TRUE(duva_list_is_empty(&mca_gds_hash_component.myjobs));
    EXPECT_TRUE(duva_list_is_empty(&duva_globals.nspaces)) << "no namespace record either";

    auto *ns = DUVA_NEW(duva_namespace_t);
    ns->nspace = strdup("j1");
    duva_list_append(&duva_globals.nspaces, &ns->super);
    duva_job_t *job = duva_gds_hash_get_tracker("j1", true);
    ASSERT_NE(nullptr, job);
    EXPECT_EQ(ns, job->nspace_record) << "the existing record is reused";
    // One reference belongs to the list, from DUVA_NEW, and the second to the job that now points
    // at the record.
    EXPECT_EQ(2, ns->super.super.obj_reference_count);
    EXPECT_EQ(job, duva_gds_hash_get_tracker("j1", false));
    EXPECT_EQ(job, duva_gds_hash_get_tracker("j1", true));
    EXPECT_EQ(1u, duva_list_get_size(&duva_globals.nspaces));

    duva_job_t *other = duva_gds_hash_get_tracker("j2", true);
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(2u, duva_list_get_size(&duva_globals.nspaces)) << "a new record was listed";
    EXPECT_STREQ("j2", other->nspace_record->nspace);
}

TEST_F(HashJobs, DestroyingAJobReleasesAllItsData)
{
    duva_job_t *job = duva_gds_hash_get_tracker("j1", true);
    duva_kval_t *kv = new_kval_u32("k", 1);
    for (duva_hash_table_t *ht : {&job->internal_data, &job->remote_data, &job->local_data}) {
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_store(ht, 0, kv));
        ASSERT_EQ(DUVA_SUCCESS, duva_hash_store(ht, DUVA_RANK_WILDCARD, kv));
    }
    // One reference is the test's own, and three tables times two ranks add six, which makes
    // seven. The tables therefore share the key-value and do not copy it, so the count shows
    // whether each of them let go.
    EXPECT_EQ(7, kv->super.super.obj_reference_count);
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_module.del_nspace("j1"));
    EXPECT_EQ(1, kv->super.super.obj_reference_count);
    EXPECT_EQ(nullptr, duva_gds_hash_get_tracker("j1", false));
    DUVA_RELEASE(kv);
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_module.del_nspace("never")) << "unknown namespace";
    EXPECT_EQ(DUVA_SUCCESS, duva_hash_module.del_nspace(nullptr));
}

// Applications hold a reference to their job; deregistering the job must
// free it anyway (and its applications with it).
TEST_F(HashJobs, DeregisteredJobWithApplicationsIsFreed)
{
    duva_job_t *job = duva_gds_hash_get_tracker("j1", true);
    duva_namespace_t *ns = job->nspace_record;
    DUVA_RETAIN(ns); // to watch the job's reference to it go
    // Taken after the extra retain, so it covers the test's reference as well as the job's.
    // Destroying the job must lower it by exactly one.
    const int32_t before = ns->super.super.obj_reference_count;
    duva_kval_t *kv = new_kval_u32("duva.app.size", 2);
    {
        const uint32_t n = 0;
        auto *app = DUVA_NEW(duva_apptrkr_t);
        app->appnum = n;
        app->job = job;
        // Closes a reference cycle: the job's list holds the application and the application holds
        // the job. Dropping the tracker's reference alone would never bring the job's count to
        // zero.
        DUVA_RETAIN(job);
        DUVA_RETAIN(kv);
        duva_list_append(&app->app_info, &kv->super);
        duva_list_append(&job->apps, &app->super);
    }
    // A second application with no info of its own, so that the release has to walk more than one
    // entry and cope with an empty one.
    auto *bare = DUVA_NEW(duva_apptrkr_t);
    bare->job = job;
    DUVA_RETAIN(job);
    duva_list_append(&job->apps, &bare->super);
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.del_nspace("j1"));
    EXPECT_EQ(before - 1, ns->super.super.obj_reference_count) << "the job was destructed";
    EXPECT_EQ(1, kv->super.super.obj_reference_count) << "and its applications with it";
    DUVA_RELEASE(kv);
    DUVA_RELEASE(ns);
}

// The same holds for jobs still listed when the component closes (checked
// by the leak checker of the sanitizer build).
TEST(HashComponent, CloseFreesJobsWithApplications)
{
    // Declared outside the block because the retained record is released only after the
    // environment has been destroyed.
    duva_namespace_t *ns = nullptr;
    int32_t before = 0;
    {
        GdsEnv env;
        duva_job_t *job = duva_gds_hash_get_tracker("j1", true);
        ns = job->nspace_record;
        DUVA_RETAIN(ns);
        before = ns->super.super.obj_reference_count;
        auto *app = DUVA_NEW(duva_apptrkr_t);
        app->job = job;
        DUVA_RETAIN(job);
        duva_list_append(&job->apps, &app->super);
        ASSERT_EQ(DUVA_SUCCESS, mca_gds_hash_component.base.duva_mca_close_component());
        EXPECT_EQ(before - 1, ns->super.super.obj_reference_count);
        // Opened again so that the component is open when env is destroyed at the end of this
        // block.
        ASSERT_EQ(DUVA_SUCCESS, mca_gds_hash_component.base.duva_mca_open_component());
    }
    DUVA_RELEASE(ns);
}

} // namespace
