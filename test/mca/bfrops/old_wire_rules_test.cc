/*
 * Rules the older wire versions "v12" and "v20" share, run against both:
 * counts and described tags, type names, value loads, comparisons and
 * copies. What differs between them is stated per version; rules of one
 * version alone are in v12_rules_test.cc and v20_rules_test.cc.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bfrops_test_util.h"

namespace
{

using duva_test::Buffer;
using duva_test::hex;

constexpr duva_bfrop_buffer_type_t ND = DUVA_BFROP_BUFFER_NON_DESC;
constexpr duva_bfrop_buffer_type_t FD = DUVA_BFROP_BUFFER_FULLY_DESC;

/* What differs between the two versions in the rules below. */
struct Version {
    const char *name;
    /* A described item whose count carries the tag of DUVA_UINT32, then one
     * int32. */
    const char *count_tagged_uint32;
    /* What unpacking a DUVA_UINT32 as a text writes to stream 0 (v12 reports
     * it only at a verbosity level). */
    const char *mismatch_report;
    /* Whether an info in an info array keeps its directives. */
    bool info_array_keeps_directives;
};

const Version kVersions[] = {
    {"v12", "0000000e 00000001 00000009 00000001", nullptr, false},
    {"v20", "00 0e 00 00 00 01 00 09 00 00 00 01",
     "DUVA bfrop:unpack: got type 14 when expecting type 3", true},
};

void PrintTo(const Version &v, std::ostream *os)
{
    *os << v.name;
}

class OldWire : public duva_test::ModuleFixture, public ::testing::WithParamInterface<Version>
{
  protected:
    OldWire() : ModuleFixture(GetParam().name) {}
    const Version &v() const { return GetParam(); }
    void release(void *items, duva_data_type_t type)
    {
        duva_bfrops_base_destruct_element(items, type);
    }
};

TEST_P(OldWire, CountRules)
{
    const int32_t three[] = {1, 2, 3};
    Buffer buf(ND);
    ASSERT_EQ(DUVA_SUCCESS, pack(buf, three, 3, DUVA_INT32));
    int32_t out[2] = {0, 0};
    int32_t n = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_UNPACK_INADEQUATE_SPACE, unpack(buf, out, &n, DUVA_INT32));
    EXPECT_EQ(2, n);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(2, out[1]);
    EXPECT_EQ(4u, buf.unread());
    /* Room for none reads nothing. */
    n = 0;
    EXPECT_EQ(DUVA_ERR_UNPACK_INADEQUATE_SPACE, unpack(buf, out, &n, DUVA_INT32));
    EXPECT_EQ(4u, buf.unread());
    testing::internal::GetCapturedStderr();
}

TEST_P(OldWire, DescribedMismatchesAreReported)
{
    Buffer buf(FD);
    const uint32_t u = 9;
    ASSERT_EQ(DUVA_SUCCESS, pack(buf, &u, 1, DUVA_UINT32));
    char *s = nullptr;
    int32_t n = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_PACK_MISMATCH, unpack(buf, &s, &n, DUVA_STRING));
    std::string err = testing::internal::GetCapturedStderr();
    if (nullptr != v().mismatch_report) {
        EXPECT_NE(std::string::npos, err.find(v().mismatch_report)) << err;
    }
    EXPECT_EQ(0, n);
    EXPECT_EQ(nullptr, s);

    /* A count must be tagged as an int32. */
    Buffer badcount(FD, hex(v().count_tagged_uint32));
    n = 1;
    int32_t i = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, unpack(badcount, &i, &n, DUVA_INT32));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, n);
}

TEST_P(OldWire, TypeNamesStopWhereTheVersionStops)
{
    EXPECT_STREQ("DUVA_INFO_ARRAY", module_->data_type_string(DUVA_INFO_ARRAY));
    EXPECT_STREQ("DUVA_MODEX", module_->data_type_string(DUVA_MODEX));
    EXPECT_EQ(nullptr, module_->data_type_string(DUVA_IOF_CHANNEL));

    /* Neither version carries an I/O channel. */
    Buffer buf(ND);
    const uint16_t c = 1;
    EXPECT_EQ(DUVA_ERR_PACK_FAILURE, pack(buf, &c, 1, DUVA_IOF_CHANNEL));
    Buffer in(ND, hex(std::string("00000001 0001")));
    int32_t n = 1;
    uint16_t out = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, unpack(in, &out, &n, DUVA_IOF_CHANNEL));
    testing::internal::GetCapturedStderr();
}

TEST_P(OldWire, InfoArrayOfTwoRoundTrips)
{
    duva_info_t infos[2] = {};
    strcpy(infos[0].key, "a");
    infos[0].flags = 1;
    infos[0].value.type = DUVA_STRING;
    infos[0].value.data.string = const_cast<char *>("x");
    strcpy(infos[1].key, "b");
    infos[1].value.type = DUVA_DOUBLE;
    infos[1].value.data.dval = 0.5;
    duva_info_array_t a = {2, infos};
    for (duva_bfrop_buffer_type_t bt : {ND, FD}) {
        SCOPED_TRACE(bt);
        Buffer buf(bt);
        ASSERT_EQ(DUVA_SUCCESS, pack(buf, &a, 1, DUVA_INFO_ARRAY));
        duva_info_array_t out = {};
        int32_t n = 1;
        ASSERT_EQ(DUVA_SUCCESS, unpack(buf, &out, &n, DUVA_INFO_ARRAY));
        ASSERT_EQ(2u, out.size);
        EXPECT_STREQ("a", out.array[0].key);
        EXPECT_EQ(v().info_array_keeps_directives ? 1u : 0u, out.array[0].flags);
        EXPECT_STREQ("x", out.array[0].value.data.string);
        EXPECT_STREQ("b", out.array[1].key);
        EXPECT_EQ(0.5, out.array[1].value.data.dval);
        release(&out, DUVA_INFO_ARRAY);
    }
}

/* Fault: the value kept the caller's bytes and would have freed them. */
TEST_P(OldWire, LoadOfByteObjectCopiesTheBytes)
{
    char *bytes = strdup("abc");
    duva_byte_object_t bo = {bytes, 3};
    duva_value_t val = {};
    module_->value_load(&val, &bo, DUVA_BYTE_OBJECT);
    ASSERT_NE(bytes, val.data.bo.bytes);
    ASSERT_EQ(3u, val.data.bo.size);
    free(bytes);
    EXPECT_EQ(0, memcmp("abc", val.data.bo.bytes, 3));
    duva_value_destruct(&val);
}

TEST_P(OldWire, CompareAndTransfer)
{
    duva_value_t a = {}, b = {};
    a.type = b.type = DUVA_UINT8;
    a.data.uint8 = b.data.uint8 = 200;
    EXPECT_EQ(DUVA_EQUAL, module_->value_cmp(&a, &b));
    a.type = b.type = DUVA_PID;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_VALUE1_GREATER, module_->value_cmp(&a, &b));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                     "COMPARE-DUVA-VALUE: UNSUPPORTED TYPE 5"));
    /* Fault: with different types the second payload was read as the first
     * type (here an integer read as a text pointer). */
    a.type = DUVA_STRING;
    a.data.string = const_cast<char *>("x");
    b.type = DUVA_INT64;
    b.data.int64 = 0x20;
    EXPECT_EQ(DUVA_VALUE1_GREATER, module_->value_cmp(&a, &b));

    duva_value_t dst = {};
    a.type = DUVA_INFO_ARRAY;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, module_->value_xfer(&dst, &a));
}

TEST_P(OldWire, CopyEntry)
{
    double d = 2.5;
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, module_->copy(&out, &d, DUVA_DOUBLE));
    EXPECT_EQ(2.5, *static_cast<double *>(out));
    free(out);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, module_->copy(&out, &d, DUVA_IOF_CHANNEL));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("UNKNOWN-DATA-TYPE"));
}

/* Fault: the info-array copy shared the source's texts, so releasing both
 * freed them twice. */
TEST_P(OldWire, InfoArrayCopyIsDeep)
{
    auto *infos = static_cast<duva_info_t *>(calloc(1, sizeof(duva_info_t)));
    strcpy(infos[0].key, "k");
    infos[0].value.type = DUVA_STRING;
    infos[0].value.data.string = strdup("owned");
    duva_info_array_t src = {1, infos};
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, module_->copy(&out, &src, DUVA_INFO_ARRAY));
    release(&src, DUVA_INFO_ARRAY);
    auto *c = static_cast<duva_info_array_t *>(out);
    ASSERT_EQ(1u, c->size);
    EXPECT_STREQ("owned", c->array[0].value.data.string);
    EXPECT_NE(nullptr, c->array[0].value.data.string);
    release(c, DUVA_INFO_ARRAY);
    free(c);
}

INSTANTIATE_TEST_SUITE_P(Versions, OldWire, ::testing::ValuesIn(kVersions),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
