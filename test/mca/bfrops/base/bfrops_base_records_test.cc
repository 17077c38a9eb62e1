/*
 * The record walk of the base pack and unpack: a record that cannot be
 * written whole leaves no part of itself in the buffer, a failure deep in a
 * nested record is reported once, and the fields that do not travel or start
 * at a value of their own come out of a read as the records say.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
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

/* Writes through the module's table entries, one piece at a time. */
void put(ModuleScope &scope, duva_buffer_t *buf, const void *src, int32_t n, duva_data_type_t type)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack_buffer(scope.types(), buf, src, n, type));
}

/* A text's wire form with the given bytes, NULs and all. */
void put_text_bytes(ModuleScope &scope, duva_buffer_t *buf, const std::string &bytes)
{
    auto len = static_cast<int32_t>(bytes.size());
    put(scope, buf, &len, 1, DUVA_INT32);
    put(scope, buf, bytes.data(), len, DUVA_BYTE);
}

// Infos are written and read with their keys, flags and value data inline;
// the bytes must be those of the table's own entries for each piece, for
// texts of every length (a length that takes a second byte, a key that fills
// its field, a text that makes the buffer grow) and for infos that reach
// the end of the buffer's room anywhere.
TEST_P(BfropsRecordWalk, InfoTextsOfEveryLengthTravelAsTheEntriesWriteThem)
{
    const size_t kKeyLens[] = {0, 1, 62, 63, 64, 200, 510, 511, 512};
    const int kValueLens[] = {-1, 0, 1, 62, 63, 64, 3000};
    std::vector<duva_info_t> infos;
    std::vector<std::string> values;
    values.reserve(200);
    for (size_t i = 0; i < 200; ++i) {
        duva_info_t info{};
        // 512 fills the field with no terminator: 511 of them travel.
        const size_t klen = kKeyLens[i % std::size(kKeyLens)];
        memset(info.key, 'a' + static_cast<int>(i % 26), std::min(klen, sizeof(info.key)));
        info.flags = static_cast<duva_info_directives_t>(i * 1000);
        const int vlen = kValueLens[i % std::size(kValueLens)];
        if (i % 3 == 0) {
            info.value.type = DUVA_UINT32;
            info.value.data.uint32 = static_cast<uint32_t>(i * 7919);
        } else {
            values.emplace_back(vlen < 0 ? 0 : static_cast<size_t>(vlen), 'v');
            info.value.type = DUVA_STRING;
            info.value.data.string = vlen < 0 ? nullptr : values.back().data();
        }
        infos.push_back(info);
    }
    Buffer expected;
    for (const duva_info_t &info : infos) {
        std::string key(info.key, strnlen(info.key, sizeof(info.key) - 1));
        const char *k = key.c_str();
        put(scope_, expected.get(), &k, 1, DUVA_STRING);
        put(scope_, expected.get(), &info.flags, 1, DUVA_INFO_DIRECTIVES);
        put(scope_, expected.get(), &info.value.type, 1, DUVA_UINT16);
        put(scope_, expected.get(), &info.value.data, 1, info.value.type);
    }
    Buffer buf;
    put(scope_, buf.get(), infos.data(), static_cast<int32_t>(infos.size()), DUVA_INFO);
    ASSERT_EQ(expected.bytes(), buf.bytes());

    std::vector<duva_info_t> out(infos.size());
    auto n = static_cast<int32_t>(out.size());
    ASSERT_EQ(DUVA_SUCCESS,
              duva_bfrops_base_unpack_buffer(scope_.types(), buf.get(), out.data(), &n, DUVA_INFO));
    ASSERT_EQ(static_cast<int32_t>(infos.size()), n);
    EXPECT_EQ(0u, buf.unread());
    for (size_t i = 0; i < infos.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(infos[i].key, strnlen(infos[i].key, sizeof(infos[i].key) - 1)),
                  out[i].key);
        EXPECT_EQ(infos[i].flags, out[i].flags);
        ASSERT_EQ(infos[i].value.type, out[i].value.type);
        if (DUVA_STRING == out[i].value.type) {
            const char *want = infos[i].value.data.string;
            if (nullptr == want) {
                EXPECT_EQ(nullptr, out[i].value.data.string);
            } else {
                EXPECT_STREQ(want, out[i].value.data.string);
            }
        } else {
            EXPECT_EQ(infos[i].value.data.uint32, out[i].value.data.uint32);
        }
        duva_bfrops_base_destruct_element(&out[i], DUVA_INFO);
    }
}

// A key from a peer goes into the info's fixed field: a text longer than
// the field is cut to fit, one holding a NUL ends there, and one without
// its terminator is refused.
TEST_P(BfropsRecordWalk, KeysFromAPeerAreCutToTheirFieldOrRefused)
{
    struct Case {
        const char *what;
        std::string bytes; // the key's text on the wire
        duva_status_t rc;
        std::string key;
    };
    const Case cases[] = {
        {"key of 600 characters", std::string(600, 'k') + '\0', DUVA_SUCCESS,
         std::string(511, 'k')},
        {"key of exactly the field", std::string(511, 'f') + '\0', DUVA_SUCCESS,
         std::string(511, 'f')},
        {"key holding a NUL", std::string("ab\0cd", 6), DUVA_SUCCESS, "ab"},
        {"key without its NUL", "abc", DUVA_ERR_UNPACK_FAILURE, ""},
        {"long key without its NUL", std::string(600, 'k'), DUVA_ERR_UNPACK_FAILURE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Buffer buf;
        put_text_bytes(scope_, buf.get(), c.bytes);
        const uint32_t flags = 0;
        const duva_data_type_t type = DUVA_BOOL;
        const bool flag = true;
        put(scope_, buf.get(), &flags, 1, DUVA_INFO_DIRECTIVES);
        put(scope_, buf.get(), &type, 1, DUVA_UINT16);
        put(scope_, buf.get(), &flag, 1, DUVA_BOOL);
        duva_info_t out;
        memset(&out, 0x5a, sizeof(out));
        int32_t n = 1;
        ASSERT_EQ(c.rc,
                  duva_bfrops_base_unpack_buffer(scope_.types(), buf.get(), &out, &n, DUVA_INFO));
        if (DUVA_SUCCESS == c.rc) {
            EXPECT_EQ(c.key, out.key);
            EXPECT_EQ(DUVA_BOOL, out.value.type);
            EXPECT_TRUE(out.value.data.flag);
            EXPECT_EQ(0u, buf.unread());
            duva_bfrops_base_destruct_element(&out, DUVA_INFO);
        } else {
            EXPECT_EQ(0, n);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, BfropsRecordWalk, ::testing::Values("v3", "v21", "v4", "v41"));

} // namespace
