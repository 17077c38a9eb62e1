// Records, attributes, lists and name matching of the core layer.
#include <gtest/gtest.h>
#include <vector>

#include "velk/core/records.h"
#include "velk/core/runtime.h"

namespace
{

class RecordsTest : public ::testing::Test
{
  protected:
    // This process becomes daemon 2 of four in the job "dvm". It passes -1 for the listening
    // socket, as these tests exchange no messages. The expectations on local processes depend on
    // the rank being 2.
    void SetUp() override { ASSERT_EQ(VELK_SUCCESS, velk_core_init("dvm", 4, 2, -1, nullptr)); }
    void TearDown() override { velk_core_finalize(); }
};

TEST_F(RecordsTest, TheRuntimeKnowsItsDaemonsNodesAndApplicationProcesses)
{
    EXPECT_EQ(VELK_PROC_TYPE_DAEMON, velk_process_info.proc_type);
    EXPECT_EQ(4u, velk_process_info.num_daemons);
    EXPECT_EQ(0u, velk_process_info.my_master.rank);
    // The daemons form a job of their own, stored under the name given at start-up, with one
    // process per daemon.
    velk_job_t *daemons = velk_get_job_data_object("dvm");
    ASSERT_NE(nullptr, daemons);
    EXPECT_EQ(4u, daemons->num_procs);
    // Entry i names the daemon that hosts rank i: rank 0 runs on daemon 1, ranks 1 and 2 on daemon
    // 2. As this process is daemon 2, two of the three are local.
    std::vector<velk_vpid_t> hosts = {1, 2, 2};
    velk_job_t *app = velk_records_add_job("app", 3, hosts.data());
    ASSERT_NE(nullptr, app);
    EXPECT_EQ(2u, app->num_local_procs);
    auto *node2 = static_cast<velk_node_t *>(velk_pointer_array_get_item(velk_node_pool, 2));
    ASSERT_NE(nullptr, node2);
    // The node counts the two application processes and not the daemon that runs on it, which
    // would make three.
    EXPECT_EQ(2, node2->num_procs);
    EXPECT_STREQ("node2", node2->name);
    struct Case {
        const char *ns;
        uint32_t rank;
        velk_vpid_t daemon;
    };
    // A daemon maps to its own rank. "app" has ranks 0 to 2, so rank 7 is as unknown as the job
    // "nope", and both give VELK_VPID_INVALID instead of a failure.
    const Case cases[] = {{"app", 0, 1},
                          {"app", 2, 2},
                          {"dvm", 3, 3},
                          {"app", 7, VELK_VPID_INVALID},
                          {"nope", 0, VELK_VPID_INVALID}};
    for (const auto &c : cases) {
        velk_process_name_t n = {};
        snprintf(n.nspace, sizeof(n.nspace), "%s", c.ns);
        n.rank = c.rank;
        EXPECT_EQ(c.daemon, velk_get_proc_daemon_vpid(&n)) << c.ns << ":" << c.rank;
    }
    int local = 0;
    // The array size counts slots, and a slot may be empty, so the entries are counted one by one
    // with null skipped.
    for (int i = 0; i < velk_pointer_array_get_size(velk_local_children); ++i) {
        auto *p = static_cast<velk_proc_t *>(velk_pointer_array_get_item(velk_local_children, i));
        if (nullptr != p) {
            ++local;
            EXPECT_TRUE(p->flags & VELK_PROC_FLAG_LOCAL);
        }
    }
    EXPECT_EQ(2, local);
}

TEST_F(RecordsTest, AttributesReplaceTheirValueAndPointersHoldAReference)
{
    velk_job_t *job = velk_get_job_data_object("dvm");
    auto *proc = static_cast<velk_proc_t *>(velk_pointer_array_get_item(job->procs, 1));
    int32_t n = 1;
    // With no output pointer the call just tells whether the attribute is present.
    EXPECT_FALSE(
        velk_get_attribute(&job->attributes, VELK_JOB_NUM_NONZERO_EXIT, nullptr, VELK_ATTR_INT32));
    velk_set_attribute(&job->attributes, VELK_JOB_NUM_NONZERO_EXIT, true, &n, VELK_ATTR_INT32);
    // The second set uses another value, so that reading 5 from a list of size one shows
    // replacement, not a second entry or a kept first value.
    n = 5;
    velk_set_attribute(&job->attributes, VELK_JOB_NUM_NONZERO_EXIT, true, &n, VELK_ATTR_INT32);
    int32_t got = 0;
    int32_t *gp = &got;
    // For an integer type the output argument is really the address of the caller's int32_t, cast
    // to fit the signature, and the value is written there. For VELK_ATTR_PTR below, it is the
    // address of a true void pointer.
    ASSERT_TRUE(velk_get_attribute(&job->attributes, VELK_JOB_NUM_NONZERO_EXIT,
                                   reinterpret_cast<void **>(gp), VELK_ATTR_INT32));
    EXPECT_EQ(5, got);
    EXPECT_EQ(1u, velk_list_get_size(&job->attributes));
    // The wrong type reads as absent.
    EXPECT_FALSE(
        velk_get_attribute(&job->attributes, VELK_JOB_NUM_NONZERO_EXIT, nullptr, VELK_ATTR_BOOL));
    // The count is taken relative to its present value, since the job's records already hold
    // references to this process.
    int before = proc->super.obj_reference_count.load();
    velk_set_attribute(&job->attributes, VELK_JOB_ABORTED_PROC, false, proc, VELK_ATTR_PTR);
    EXPECT_EQ(before + 1, proc->super.obj_reference_count.load());
    void *ptr = nullptr;
    // Reading takes no reference: nothing is released here, yet the count is back at its start
    // once the attribute is removed. A caller that keeps the pointer longer needs its own
    // reference.
    ASSERT_TRUE(velk_get_attribute(&job->attributes, VELK_JOB_ABORTED_PROC, &ptr, VELK_ATTR_PTR));
    EXPECT_EQ(proc, ptr);
    velk_remove_attribute(&job->attributes, VELK_JOB_ABORTED_PROC);
    EXPECT_EQ(before, proc->super.obj_reference_count.load());
}

TEST(VelkNames, MatchTreatsEmptyNamespacesAndTheWildcardRankAsAny)
{
    struct Case {
        const char *a;
        uint32_t ra;
        const char *b;
        uint32_t rb;
        bool match;
    };
    // An empty namespace matches any job but does not loosen the rank, and a wildcard rank does
    // not loosen the namespace: "x":3 against "y":wildcard is still no match.
    const Case cases[] = {
        {"x", 1, "x", 1, true},
        {"x", 1, "x", 2, false},
        {"x", 1, "y", 1, false},
        {"", 1, "y", 1, true},
        {"x", VELK_VPID_WILDCARD, "x", 9, true},
        {"x", 3, "", VELK_VPID_WILDCARD, true},
        {"x", 3, "y", VELK_VPID_WILDCARD, false},
    };
    for (const auto &c : cases) {
        velk_process_name_t a = {}, b = {};
        snprintf(a.nspace, sizeof(a.nspace), "%s", c.a);
        snprintf(b.nspace, sizeof(b.nspace), "%s", c.b);
        a.rank = c.ra;
        b.rank = c.rb;
        EXPECT_EQ(c.match, velk_name_match(&a, &b)) << c.a << c.ra << c.b << c.rb;
        // Each case is also run with the names swapped, because matching must not depend on which
        // side holds the wildcard.
        EXPECT_EQ(c.match, velk_name_match(&b, &a));
    }
}

TEST(VelkLists, ItemsComeOutInOrderAndReleaseWithTheList)
{
    velk_list_t list;
    // The list lives on the stack, so it is constructed and destructed in place, while its items
    // are separate objects from VELK_NEW.
    VELK_CONSTRUCT(&list, velk_list_t);
    for (uint32_t i = 0; i < 3; ++i) {
        auto *n = VELK_NEW(velk_namelist_t);
        n->vpid = i;
        // The list links the embedded super member; the loop below gets the whole velk_namelist_t
        // back from it by naming the type.
        velk_list_append(&list, &n->super);
    }
    uint32_t want = 0;
    velk_namelist_t *n;
    VELK_LIST_FOREACH(n, &list, velk_namelist_t)
    {
        EXPECT_EQ(want++, n->vpid);
    }
    EXPECT_EQ(3u, velk_list_get_size(&list));
    // This drops the items and leaves an empty but still constructed list, so VELK_DESTRUCT must
    // follow. The test holds no reference to the items and must not touch them afterwards.
    velk_list_release_items(&list);
    EXPECT_EQ(0u, velk_list_get_size(&list));
    VELK_DESTRUCT(&list);
}

} // namespace
