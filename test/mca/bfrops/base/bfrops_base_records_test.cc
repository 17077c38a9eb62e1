/*
 * The record walk of the base pack and unpack: a record that cannot be
 * written whole leaves no part of itself in the buffer, a failure deep in a
 * nested record is reported once, and the fields that do not travel or start
 * at a value of their own come out of a read as the records say.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mca/bfrops/bfrops_test_util.h"

namespace
{

using duva_test::Buffer;
using duva_test::ModuleScope;

class BfropsRecordWalk : public ::testing::TestWithParam<std::string>
{
  protected:
    BfropsRecordWalk() : scope_(GetParam()) {}
    duva_bfrops_module_t *mod() { return scope_.module(); }
    ModuleScope scope_;
};

/* Lines of the error report in a capture of the error stream. */
size_t error_lines(const std::string &err)
{
    size_t n = 0;
    for (size_t at = err.find("DUVA ERROR:"); std::string::npos != at;
         at = err.find("DUVA ERROR:", at + 1)) {
        ++n;
    }
    return n;
}

// Fault: a record whose counted field had a count but no array was found
// out only when the walk reached that field, after the fields before it had
// been written; the caller got an error and a buffer holding half a record,
// which the next pack would have appended to.
TEST_P(BfropsRecordWalk, RecordWithAMissingArrayWritesNothing)
{
    duva_info_t info{};
    duva_app_t app{};
    app.cmd = const_cast<char *>("a.out");
    app.maxprocs = 2;
    app.ninfo = 1; // and no array
    duva_query_t query{};
    char key[] = "k";
    char *keys[] = {key, nullptr};
    query.keys = keys;
    query.nqual = 3;
    duva_endpoint_t endpoint{};
    endpoint.uuid = const_cast<char *>("u");
    endpoint.endpt.size = 4;
    duva_geometry_t geometry{};
    geometry.uuid = const_cast<char *>("u");
    geometry.ncoords = 1;
    duva_node_stats_t node{};
    node.node = const_cast<char *>("n");
    node.nnetstats = 1;
    duva_coord_t coord{};
    coord.dims = 2;
    duva_app_t too_many{};
    too_many.info = &info;
    too_many.ninfo = size_t{1} << 31;
    struct Case {
        const char *name;
        const void *rec;
        duva_data_type_t type;
    } cases[] = {
        {"app", &app, DUVA_APP},
        {"query", &query, DUVA_QUERY},
        {"endpoint", &endpoint, DUVA_ENDPOINT},
        {"geometry", &geometry, DUVA_GEOMETRY},
        {"node stats", &node, DUVA_NODE_STATS},
        {"coord", &coord, DUVA_COORD},
        {"app with more infos than a run holds", &too_many, DUVA_APP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!scope_.knows(c.type)) {
            continue;
        }
        // The element count is all that went out, as the module writes a 1.
        Buffer count;
        int32_t one = 1;
        ASSERT_EQ(DUVA_SUCCESS,
                  duva_bfrops_base_pack_buffer(scope_.types(), count.get(), &one, 1, DUVA_INT32));
        Buffer buf;
        testing::internal::CaptureStderr();
        EXPECT_EQ(DUVA_ERR_BAD_PARAM, mod()->pack(buf.get(), c.rec, 1, c.type));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(duva_test::to_hex(count.bytes()), duva_test::to_hex(buf.bytes()));
        // The failure is reported once, by the entry.
        EXPECT_EQ(1u, error_lines(err)) << err;
    }
}

// A count inside a nested record (the infos of an app) that is larger than
// the bytes left fails the read; the nesting levels pass the status up and
// the entry reports it once. The destination owns nothing afterwards.
TEST_P(BfropsRecordWalk, NestedReadFailureIsReportedOnceAndLeavesNothing)
{
    if (!scope_.knows(DUVA_APP)) {
        GTEST_SKIP() << "no applications in this module";
    }
    duva_info_t infos[2] = {};
    strcpy(infos[0].key, "a");
    infos[0].value.type = DUVA_UINT32;
    infos[0].value.data.uint32 = 7;
    strcpy(infos[1].key, "b");
    infos[1].value.type = DUVA_STRING;
    infos[1].value.data.string = const_cast<char *>("text");
    duva_app_t app{};
    app.cmd = const_cast<char *>("a.out");
    app.info = infos;
    app.ninfo = 2;
    Buffer packed;
    ASSERT_EQ(DUVA_SUCCESS, mod()->pack(packed.get(), &app, 1, DUVA_APP));
    std::vector<uint8_t> bytes = packed.bytes();

    // Cut the message inside the second info's text: the text's length
    // then states more bytes than are left.
    Buffer cut;
    cut.load(std::vector<uint8_t>(bytes.begin(), bytes.end() - 2));
    duva_app_t out{};
    int32_t n = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, mod()->unpack(cut.get(), &out, &n, DUVA_APP));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1u, error_lines(err)) << err;
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, out.cmd);
    EXPECT_EQ(nullptr, out.info);
    EXPECT_EQ(0u, out.ninfo);
}

// The CPU share does not travel: a read keeps what the destination held,
// and reads every field around it. Distances, which a read starts as
// unknown, come back as they were written.
TEST_P(BfropsRecordWalk, FieldsThatDoNotTravelKeepTheirValue)
{
    if (scope_.knows(DUVA_PROC_STATS)) {
        duva_proc_stats_t ps{};
        ps.node = const_cast<char *>("node");
        strcpy(ps.proc.nspace, "ns");
        ps.proc.rank = 3;
        ps.percent_cpu = 99.0f;
        ps.priority = -4;
        Buffer buf;
        ASSERT_EQ(DUVA_SUCCESS, mod()->pack(buf.get(), &ps, 1, DUVA_PROC_STATS));
        duva_proc_stats_t out{};
        out.percent_cpu = 12.5f;
        int32_t n = 1;
        ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(buf.get(), &out, &n, DUVA_PROC_STATS));
        EXPECT_EQ(12.5f, out.percent_cpu);
        EXPECT_STREQ("node", out.node);
        EXPECT_STREQ("ns", out.proc.nspace);
        EXPECT_EQ(3u, out.proc.rank);
        EXPECT_EQ(-4, out.priority);
        duva_bfrops_base_destruct_element(&out, DUVA_PROC_STATS);
    }
    if (scope_.knows(DUVA_DEVICE_DIST)) {
        duva_device_distance_t d{};
        d.uuid = const_cast<char *>("u");
        d.osname = const_cast<char *>("os");
        d.mindist = 5;
        d.maxdist = 9;
        Buffer buf;
        ASSERT_EQ(DUVA_SUCCESS, mod()->pack(buf.get(), &d, 1, DUVA_DEVICE_DIST));
        duva_device_distance_t out{};
        int32_t n = 1;
        ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(buf.get(), &out, &n, DUVA_DEVICE_DIST));
        EXPECT_EQ(5, out.mindist);
        EXPECT_EQ(9, out.maxdist);
        duva_bfrops_base_destruct_element(&out, DUVA_DEVICE_DIST);
    }
}

// An info is read field by field into whatever the caller's storage held:
// every field that travels is replaced, the value's datum included.
TEST_P(BfropsRecordWalk, InfoReadIntoUsedStorageReplacesEveryField)
{
    duva_info_t info{};
    strcpy(info.key, "key");
    info.flags = 0x4;
    info.value.type = DUVA_STRING;
    info.value.data.string = const_cast<char *>("v");
    Buffer buf;
    ASSERT_EQ(DUVA_SUCCESS, mod()->pack(buf.get(), &info, 1, DUVA_INFO));
    duva_info_t out;
    memset(&out, 0x5a, sizeof(out));
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, mod()->unpack(buf.get(), &out, &n, DUVA_INFO));
    EXPECT_STREQ("key", out.key);
    EXPECT_EQ(0x4u, out.flags);
    EXPECT_EQ(DUVA_STRING, out.value.type);
    EXPECT_STREQ("v", out.value.data.string);
    duva_bfrops_base_destruct_element(&out, DUVA_INFO);
}

INSTANTIATE_TEST_SUITE_P(Modules, BfropsRecordWalk, ::testing::Values("v3", "v21", "v4", "v41"));

} // namespace
