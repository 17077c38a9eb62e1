/*
 * The four nested-array routines, each with its own matching, merging and
 * failure rules.
 */
#include <gtest/gtest.h>

#include <string>

#include "mca/gds/hash/gds_hash.h"
#include "mca/gds/hash/job_data_builder.h"
#include "support/gds_env.h"

using duva_test::aliases_of;
using duva_test::ArrayValue;
using duva_test::GdsEnv;
using duva_test::held;
using duva_test::Infos;

namespace
{

class NestedArrays : public ::testing::Test
{
  protected:
    NestedArrays() : job(duva_gds_hash_get_tracker("job1", true)) {}
    duva_status_t node(Infos &&in, duva_list_t *list = nullptr)
    {
        ArrayValue v(std::move(in));
        return duva_gds_hash_process_node_array(&v.v, nullptr == list ? &job->nodes : list);
    }
    duva_status_t app(Infos &&in)
    {
        ArrayValue v(std::move(in));
        return duva_gds_hash_process_app_array(&v.v, job);
    }
    duva_status_t session(Infos &&in)
    {
        ArrayValue v(std::move(in));
        return duva_gds_hash_process_session_array(&v.v, job);
    }
    duva_nodeinfo_t *nth_node(size_t i)
    {
        duva_nodeinfo_t *nd;
        DUVA_LIST_FOREACH(nd, &job->nodes, duva_nodeinfo_t)
        {
            if (0 == i--) {
                return nd;
            }
        }
        return nullptr;
    }

    GdsEnv env;
    duva_job_t *job;
};

TEST_F(NestedArrays, NodeArraysMatchByIdOrHostName)
{
    ASSERT_EQ(
        DUVA_SUCCESS,
        node(std::move(Infos().u32("duva.nodeid", 3).str("duva.hname", "h3").str("k", "first"))));
    // Id 3 without a host name: the same node; its host name stays.
    ASSERT_EQ(DUVA_SUCCESS,
              node(std::move(Infos().u32("duva.nodeid", 3).str("k", "second").str("j", "1"))));
    ASSERT_EQ(1u, duva_list_get_size(&job->nodes));
    duva_nodeinfo_t *n3 = nth_node(0);
    EXPECT_STREQ("h3", n3->hostname);
    EXPECT_EQ("second", held(&n3->node_info, "k")) << "replaced key by key";
    EXPECT_EQ("1", held(&n3->node_info, "j"));
    EXPECT_EQ(2u, duva_list_get_size(&n3->node_info));
    // Only the host name: matches whatever the id, which stays.
    ASSERT_EQ(DUVA_SUCCESS, node(std::move(Infos().str("duva.hname", "h3").str("m", "x"))));
    EXPECT_EQ(1u, duva_list_get_size(&job->nodes));
    EXPECT_EQ(3u, n3->nodeid);
    // A host name and an id unknown to the record: the record takes the id.
    ASSERT_EQ(DUVA_SUCCESS, node(std::move(Infos().str("duva.hname", "h4"))));
    ASSERT_EQ(DUVA_SUCCESS, node(std::move(Infos().str("duva.hname", "h4").u32("duva.nodeid", 4))));
    ASSERT_EQ(2u, duva_list_get_size(&job->nodes));
    EXPECT_EQ(4u, nth_node(1)->nodeid);
    // Known and different ids do not match even with equal host names.
    ASSERT_EQ(DUVA_SUCCESS, node(std::move(Infos().str("duva.hname", "h4").u32("duva.nodeid", 5))));
    EXPECT_EQ(3u, duva_list_get_size(&job->nodes));
}

TEST_F(NestedArrays, NodeAliases)
{
    ASSERT_EQ(DUVA_SUCCESS,
              node(std::move(Infos().str("duva.hname", "h").str("duva.alias", "b,c"))));
    // An alias is not a host name: no match.
    ASSERT_EQ(DUVA_SUCCESS, node(std::move(Infos().str("duva.hname", "b"))));
    EXPECT_EQ(2u, duva_list_get_size(&job->nodes));
    // Aliases of a matching array join the record's, new ones at the end.
    ASSERT_EQ(DUVA_SUCCESS,
              node(std::move(Infos().str("duva.hname", "h").str("duva.alias", "a,b"))));
    duva_nodeinfo_t *h = nth_node(0);
    EXPECT_EQ("b,c,a", aliases_of(h));
    EXPECT_EQ("a,b", held(&h->node_info, "duva.alias")) << "also kept as a key-value";
    // Only aliases: a record without host name and id, which nothing matches.
    ASSERT_EQ(DUVA_SUCCESS, node(std::move(Infos().str("duva.alias", "x"))));
    ASSERT_EQ(DUVA_SUCCESS, node(std::move(Infos().str("duva.alias", "x"))));
    ASSERT_EQ(4u, duva_list_get_size(&job->nodes));
    EXPECT_EQ(nullptr, nth_node(3)->hostname);
    EXPECT_EQ(UINT32_MAX, nth_node(3)->nodeid);
}

TEST_F(NestedArrays, NodeArraysRefused)
{
    struct Case {
        const char *name;
        Infos in;
        duva_status_t rc;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, DUVA_ERR_BAD_PARAM});
    cases.push_back({"nothing naming the node", {}, DUVA_ERR_BAD_PARAM});
    cases.back().in.str("k", "v");
    cases.push_back({"id not a number", {}, DUVA_ERR_BAD_PARAM});
    cases.back().in.str("duva.nodeid", "3");
    cases.push_back({"host name not a string", {}, DUVA_ERR_TYPE_MISMATCH});
    cases.back().in.u32("duva.hname", 3);
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, node(std::move(c.in)));
    }
    EXPECT_TRUE(duva_list_is_empty(&job->nodes));
    duva_value_t scalar;
    uint32_t n = 1;
    duva_value_load(&scalar, &n, DUVA_UINT32);
    EXPECT_EQ(DUVA_ERR_TYPE_MISMATCH, duva_gds_hash_process_node_array(&scalar, &job->nodes));
    // A data array of something else than info is not read as info.
    duva_value_t bytes;
    memset(&bytes, 0, sizeof(bytes));
    bytes.type = DUVA_DATA_ARRAY;
    bytes.data.darray = static_cast<duva_data_array_t *>(calloc(1, sizeof(duva_data_array_t)));
    bytes.data.darray->type = DUVA_UINT8;
    bytes.data.darray->size = 4;
    bytes.data.darray->array = calloc(4, 1);
    EXPECT_EQ(DUVA_ERR_TYPE_MISMATCH, duva_gds_hash_process_node_array(&bytes, &job->nodes));
    duva_value_destruct(&bytes);
}

TEST_F(NestedArrays, ApplicationArrays)
{
    // Without a number on a job without applications: application 0.
    ASSERT_EQ(DUVA_SUCCESS, app(std::move(Infos().str("duva.wdir", "/a"))));
    ASSERT_EQ(1u, duva_list_get_size(&job->apps));
    auto *a0 = reinterpret_cast<duva_apptrkr_t *>(duva_list_get_first(&job->apps));
    EXPECT_EQ(0u, a0->appnum);
    EXPECT_EQ(job, a0->job);
    // Without a number once the job has one: refused.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, app(std::move(Infos().str("duva.wdir", "/b"))));
    // Two arrays of one number fill one record, key by key.
    ASSERT_EQ(DUVA_SUCCESS,
              app(std::move(
                  Infos().u32("duva.appnum", 0).str("duva.wdir", "/c").str("duva.app.size", "2"))));
    EXPECT_EQ(1u, duva_list_get_size(&job->apps));
    EXPECT_EQ("/c", held(&a0->app_info, "duva.wdir"));
    EXPECT_EQ(2u, duva_list_get_size(&a0->app_info));
    // Nested nodes go to the application without matching.
    Infos withnode;
    withnode.u32("duva.appnum", 1)
        .arr("duva.node.arr", std::move(Infos().str("duva.hname", "n")))
        .arr("duva.node.arr", std::move(Infos().str("duva.hname", "n")));
    ASSERT_EQ(DUVA_SUCCESS, app(std::move(withnode)));
    auto *a1 = reinterpret_cast<duva_apptrkr_t *>(duva_list_get_end(&job->apps)->duva_list_prev);
    EXPECT_EQ(1u, a1->appnum);
    EXPECT_EQ(1u, duva_list_get_size(&a1->nodes)) << "the scratch list merges the pair";
    EXPECT_TRUE(duva_list_is_empty(&job->nodes));
    // Refusals.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM,
              app(std::move(Infos().u32("duva.appnum", 2).u32("duva.appnum", 3))));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, app(std::move(Infos().str("duva.appnum", "2"))));
    EXPECT_EQ(2u, duva_list_get_size(&job->apps));
    ArrayValue v(std::move(Infos().u32("duva.appnum", 5)));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_gds_hash_process_app_array(&v.v, nullptr));
}

TEST_F(NestedArrays, SessionArrays)
{
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, session(Infos()));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, session(std::move(Infos().str("k", "v"))));
    ASSERT_EQ(DUVA_SUCCESS, session(std::move(Infos().u32("duva.session.id", 1).str("k", "v"))));
    ASSERT_NE(nullptr, job->session);
    duva_session_t *s1 = job->session;
    EXPECT_EQ(1u, s1->session_id);
    // An unknown id creates its session, which replaces the job's; a second
    // unknown id in the same array leaves the first chosen.
    ASSERT_EQ(
        DUVA_SUCCESS,
        session(std::move(Infos()
                              .u32("duva.session.id", 2)
                              .u32("duva.session.id", 3)
                              .arr("duva.node.arr", std::move(Infos().str("duva.hname", "s"))))));
    EXPECT_EQ(2u, job->session->session_id);
    EXPECT_EQ(2u, duva_list_get_size(&mca_gds_hash_component.mysessions));
    EXPECT_EQ(1u, duva_list_get_size(&job->session->nodes));
    // Filing again only appends.
    ASSERT_EQ(DUVA_SUCCESS, session(std::move(Infos().u32("duva.session.id", 1).str("k", "w"))));
    EXPECT_EQ(s1, job->session);
    EXPECT_EQ(2u, duva_list_get_size(&s1->session_info));
}

TEST_F(NestedArrays, JobArrays)
{
    uint32_t flags = 0;
    char **procs = nullptr;
    char **nodes = nullptr;
    Infos empty;
    empty.arr("duva.job.arr", Infos());
    EXPECT_EQ(DUVA_SUCCESS,
              duva_gds_hash_process_job_array(empty.data(), job, &flags, &procs, &nodes));
    EXPECT_TRUE(duva_list_is_empty(&job->job_info));

    // A job size after a top-level one: both stored, the first one counts.
    Infos top;
    top.u32("duva.job.size", 4)
        .arr("duva.job.arr",
             std::move(Infos()
                           .u32("duva.job.size", 9)
                           .str("duva.mdl.name", "m")
                           .arr("duva.app.arr", std::move(Infos().u32("duva.appnum", 2)))
                           .arr("duva.node.arr", std::move(Infos().str("duva.hname", "jn")))));
    ASSERT_EQ(DUVA_SUCCESS,
              duva_hash_module.cache_job_info(job->nspace_record, top.data(), top.size(), nullptr));
    EXPECT_EQ(4u, job->nspace_record->nprocs);
    EXPECT_EQ("4", held(&job->internal_data, DUVA_RANK_WILDCARD, "duva.job.size"));
    EXPECT_EQ("9", held(&job->job_info, "duva.job.size"));
    EXPECT_EQ("absent", held(&job->job_info, "duva.mdl.name"));
    EXPECT_EQ(1u, duva_list_get_size(&job->apps));
    EXPECT_EQ(1u, duva_list_get_size(&job->nodes));

    // Without an earlier size, the job array's sets the count.
    duva_job_t *other = duva_gds_hash_get_tracker("job2", true);
    Infos only;
    only.arr("duva.job.arr", std::move(Infos().u32("duva.job.size", 6)));
    ASSERT_EQ(DUVA_SUCCESS, duva_hash_module.cache_job_info(other->nspace_record, only.data(),
                                                            only.size(), nullptr));
    EXPECT_EQ(6u, other->nspace_record->nprocs);
}

} // namespace
