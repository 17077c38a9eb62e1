/*
 * Rules of the "v12" wire version alone: the renumbering of type codes and the module's own type,
 * value and copy rules. Its golden vectors are in bfrops_golden_test.cc, the rules it shares with
 * the other older version in old_wire_rules_test.cc.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/v12/bfrops_v12.h"
#include "mca/bfrops/v12/bfrops_v12_internal.h"
#include "bfrops_golden_samples.h"
#include "bfrops_test_util.h"

using duva_test::Buffer;
using duva_test::hex;
using duva_test::to_hex;

namespace
{

// In a non-described buffer the count is followed directly by the items. A fully described one
// also puts a type tag before the count and before the items.
constexpr uint8_t ND = DUVA_BFROP_BUFFER_NON_DESC;
constexpr uint8_t FD = DUVA_BFROP_BUFFER_FULLY_DESC;

class V12 : public duva_test::ModuleFixture
{
  protected:
    V12() : ModuleFixture("v12") {}
};

using namespace duva_test::golden_samples::v12;

// The mapping functions are called without a fixture, as they need no opened module. Each code is
// tried twice: as one of our codes going out and back, then as a wire number coming in and going
// out again.
TEST(V12Renumbering, RoundTripsForEveryCode)
{
    /* Where the older numbering has one code for two of ours, the code
     * comes back as the one the older numbering means. */
    for (int c = 0; c <= DUVA_DATA_TYPE_MAX; c++) {
        SCOPED_TRACE(c);
        duva_data_type_t want = c;
        // These types share a wire code with another type, so the way back can yield only one of
        // the two. A data array, for example, goes out as 22 and returns as an info array.
        if (DUVA_STATUS == c || DUVA_PROC_RANK == c) {
            want = DUVA_INT;
        } else if (DUVA_DATA_ARRAY == c) {
            want = DUVA_INFO_ARRAY;
        } else if (DUVA_POINTER == c) {
            want = DUVA_PERSIST;
        }
        EXPECT_EQ(want, duva12_bfrop_local_type(duva12_bfrop_wire_type(c)));

        duva_data_type_t wire_want = c;
        // Wire code 20 has no local type: it decodes to the undefined type, which is then written
        // as 0.
        if (20 == c) {
            wire_want = 0;
        } else if (DUVA_DATA_ARRAY == c || DUVA_INFO_ARRAY == c) {
            wire_want = 22;
        } else if (DUVA_PROC_RANK == c) {
            wire_want = DUVA_INT;
        }
        EXPECT_EQ(wire_want, duva12_bfrop_wire_type(duva12_bfrop_local_type(c)));
    }
    // Fixed numbers pin the wire codes themselves. The round trips above compare the two mappings
    // mostly with each other.
    EXPECT_EQ(23, duva12_bfrop_wire_type(DUVA_PROC));
    EXPECT_EQ(22, duva12_bfrop_wire_type(DUVA_INFO_ARRAY));
    EXPECT_EQ(22, duva12_bfrop_wire_type(DUVA_DATA_ARRAY));
    EXPECT_EQ(31, duva12_bfrop_wire_type(DUVA_PERSIST));
}

TEST_F(V12, TagsOfSixteenBitsOrMoreAreRefused)
{
    // A tag takes four bytes on the wire. This one is 70000, and cutting it to sixteen bits would
    // turn it into 4464, so it has to be refused as a whole. The output is reset to 0 and does not
    // keep its 99.
    Buffer buf(ND, hex("00011170"));
    duva_data_type_t t = 99;
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE,
              duva12_bfrop_get_data_type(duva::v12::table(), buf.get(), &t));
    EXPECT_EQ(0, t);
    // Hex 14 is the wire code 20 from the renumbering test. It is read successfully, but as the
    // undefined type.
    Buffer wire20(ND, hex("00000014"));
    ASSERT_EQ(DUVA_SUCCESS, duva12_bfrop_get_data_type(duva::v12::table(), wire20.get(), &t));
    EXPECT_EQ(DUVA_UNDEF, t);
    // Three bytes are one short of a tag, which is reported as the end of the buffer and not as an
    // unknown type.
    Buffer short_tag(ND, hex("000000"));
    EXPECT_EQ(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER,
              duva12_bfrop_get_data_type(duva::v12::table(), short_tag.get(), &t));
}

TEST_F(V12, BoolIsReadBackAsOne)
{
    // The wire holds 2 for one bool; reading must turn it into a proper true.
    Buffer buf(ND, hex("00000001 02"));
    bool b = false;
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, unpack(buf, &b, &n, DUVA_BOOL));
    EXPECT_TRUE(b);
    // Held in a byte because a C++ bool cannot validly contain 2. Packing does not normalise: the
    // 2 goes out as it is.
    uint8_t held = 2;
    EXPECT_EQ("00 00 00 01 02", packed_hex(ND, &held, 1, DUVA_BOOL));
}

TEST_F(V12, SpecialRanksOfTheOlderProtocol)
{
    // The older protocol marks special ranks with the largest signed 32-bit values, so these two
    // are translated while an ordinary rank such as 4 passes unchanged.
    for (auto [wire, want] : {std::pair<const char *, duva_rank_t>{"7fffffff", DUVA_RANK_UNDEF},
                              {"7ffffffe", DUVA_RANK_WILDCARD},
                              {"00000004", 4}}) {
        SCOPED_TRACE(wire);
        // One proc: count 1, namespace length 2 including the terminator, the bytes of "n", then
        // the rank. The 9 before the rank is the int32 tag, present even though this buffer is
        // non-described.
        Buffer buf(ND, hex(std::string("00000001 00000002 6e00 00000009 ") + wire));
        duva_proc_t p = {};
        int32_t n = 1;
        ASSERT_EQ(DUVA_SUCCESS, unpack(buf, &p, &n, DUVA_PROC));
        EXPECT_EQ(want, p.rank);
    }
}

TEST_F(V12, ValuesThatChangeTypeOnTheWay)
{
    duva_value_t rank = {};
    rank.type = DUVA_PROC_RANK;
    rank.data.rank = 12;
    Buffer buf(FD);
    ASSERT_EQ(DUVA_SUCCESS, pack(buf, &rank, 1, DUVA_VALUE));
    duva_value_t out = {};
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, unpack(buf, &out, &n, DUVA_VALUE));
    // A rank travels as a plain int, so the receiver finds 12 in the integer member and can no
    // longer tell that it was a rank.
    EXPECT_EQ(DUVA_INT, out.type);
    EXPECT_EQ(12, out.data.integer);

    /* A data array of infos comes back as an info array inside a data
     * array of one. */
    duva_info_t infos[2] = {};
    strcpy(infos[0].key, "a");
    infos[0].value.type = DUVA_INT32;
    infos[0].value.data.int32 = 1;
    strcpy(infos[1].key, "b");
    infos[1].value.type = DUVA_STRING;
    infos[1].value.data.string = const_cast<char *>("two");
    // The data array borrows the infos from the stack; packing only reads them.
    duva_data_array_t d = {DUVA_INFO, 2, infos};
    duva_value_t dv = {};
    dv.type = DUVA_DATA_ARRAY;
    dv.data.darray = &d;
    Buffer b2(ND);
    ASSERT_EQ(DUVA_SUCCESS, pack(b2, &dv, 1, DUVA_VALUE));
    duva_value_t got = {};
    n = 1;
    ASSERT_EQ(DUVA_SUCCESS, unpack(b2, &got, &n, DUVA_VALUE));
    ASSERT_EQ(DUVA_INFO_ARRAY, got.type);
    ASSERT_NE(nullptr, got.data.darray);
    EXPECT_EQ(DUVA_INFO_ARRAY, got.data.darray->type);
    ASSERT_EQ(1u, got.data.darray->size);
    // Two levels have to be followed: the outer data array holds one info array, and that one
    // holds the two infos.
    auto *a = static_cast<duva_info_array_t *>(got.data.darray->array);
    ASSERT_EQ(2u, a->size);
    EXPECT_STREQ("b", a->array[1].key);
    EXPECT_STREQ("two", a->array[1].value.data.string);
    // The unpacked value owns both levels and the texts in them. The packed value dv owns nothing
    // and is not destructed.
    duva_value_destruct(&got);

    // Only a data array of infos can be expressed as an info array; one of texts is refused.
    char *strs[] = {const_cast<char *>("x")};
    duva_data_array_t ds = {DUVA_STRING, 1, strs};
    dv.data.darray = &ds;
    Buffer b3(ND);
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, pack(b3, &dv, 1, DUVA_VALUE));

    duva_value_t tv = {};
    tv.type = DUVA_TIME;
    Buffer b4(ND);
    // This failure gives the general error code, so the message on standard error is what
    // identifies the type.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERROR, pack(b4, &tv, 1, DUVA_VALUE));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("PACK-DUVA-VALUE: UNSUPPORTED TYPE 19"));
}

TEST_F(V12, InfoKeepsItsOwnDirectivesOnUnpacking)
{
    Buffer buf(ND);
    ASSERT_EQ(DUVA_SUCCESS, pack(buf, kInfoK7, 1, DUVA_INFO));
    duva_info_t out = {};
    // A marker that packing never saw. The sample's own directives are 1, yet unpacking neither
    // delivers them nor clears the field, so a caller wanting zero must set it beforehand.
    out.flags = 0x40;
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, unpack(buf, &out, &n, DUVA_INFO));
    EXPECT_STREQ("k", out.key);
    EXPECT_EQ(DUVA_INT32, out.value.type);
    EXPECT_EQ(7, out.value.data.int32);
    EXPECT_EQ(0x40u, out.flags);
}

TEST_F(V12, AppComesBackWithoutWorkingDirectoryAndMarkedInfos)
{
    duva_app_t app = kApp;
    // The app borrows the sample infos, so only the unpacked app is released at the end.
    app.info = kInfoK7;
    app.ninfo = 1;
    Buffer buf(FD);
    ASSERT_EQ(DUVA_SUCCESS, pack(buf, &app, 1, DUVA_APP));
    duva_app_t out = {};
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, unpack(buf, &out, &n, DUVA_APP));
    EXPECT_STREQ("c", out.cmd);
    EXPECT_EQ(nullptr, out.cwd);
    EXPECT_EQ(2, out.maxprocs);
    ASSERT_EQ(1u, out.ninfo);
    // Unpacking sets the end mark on the last info of the array, here the only one.
    EXPECT_EQ(DUVA_INFO_ARRAY_END, out.info[0].flags & DUVA_INFO_ARRAY_END);
    duva::v12::release_items(DUVA_APP, &out, 1);
}

TEST_F(V12, TypesTheOlderProtocolLacks)
{
    const duva_query_t q = {};
    Buffer buf(FD);
    // The refusal comes after the header is written: the int32 tag 9, count 1 and the query's tag,
    // hex 29. A failed pack therefore leaves bytes in the buffer.
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, pack(buf, &q, 1, DUVA_QUERY));
    EXPECT_EQ("00 00 00 09 00 00 00 01 00 00 00 29", to_hex(buf.bytes()));

    const uint8_t state = 2;
    void *ptr = nullptr;
    struct Case {
        duva_data_type_t type;
        const void *src;
    } written_as_nothing[] = {{DUVA_POINTER, &ptr}, {DUVA_PROC_STATE, &state}};
    // Packing these types succeeds but writes only the count, without any payload. The loss shows
    // up at the receiver, whose unpacking is refused.
    for (const Case &c : written_as_nothing) {
        SCOPED_TRACE(c.type);
        Buffer b(ND);
        ASSERT_EQ(DUVA_SUCCESS, pack(b, c.src, 1, c.type));
        EXPECT_EQ("00 00 00 01", to_hex(b.bytes()));
        uint64_t out = 0;
        int32_t n = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, unpack(b, &out, &n, c.type));
        testing::internal::GetCapturedStderr();
    }

    Buffer b45(ND);
    const uint16_t ch = 1;
    // The two directions refuse the same unknown type with different codes: a pack failure here,
    // an unknown data type on reading.
    EXPECT_EQ(DUVA_ERR_PACK_FAILURE, pack(b45, &ch, 1, DUVA_IOF_CHANNEL));
    Buffer in45(ND, hex("00000001 0001"));
    int32_t n = 1;
    uint16_t out = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, unpack(in45, &out, &n, DUVA_IOF_CHANNEL));
    testing::internal::GetCapturedStderr();
}

/* Directives have no place on this wire: packing refuses them just as
 * unpacking does, in either kind of buffer, so a sender learns at once. */
TEST_F(V12, InfoDirectivesAreRefusedBothWays)
{
    const duva_info_directives_t dirs = 1;
    for (uint8_t btype : {ND, FD}) {
        SCOPED_TRACE(btype);
        Buffer out(btype);
        EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, pack(out, &dirs, 1, DUVA_INFO_DIRECTIVES));
        // Whatever the refused pack left behind becomes the input of the unpack, so both
        // directions are tested on the same bytes.
        std::vector<uint8_t> bytes = out.bytes();
        Buffer in(btype, bytes);
        // A marker value: it must still be 7 after the refused unpack.
        duva_info_directives_t back = 7;
        int32_t n = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, unpack(in, &back, &n, DUVA_INFO_DIRECTIVES));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(7u, back) << "nothing is written into the destination";
    }
    /* An info still travels, without its directives. */
    duva_info_t info = {};
    strcpy(info.key, "k");
    info.flags = 1;
    info.value.type = DUVA_BOOL;
    info.value.data.flag = true;
    Buffer buf(ND);
    ASSERT_EQ(DUVA_SUCCESS, pack(buf, &info, 1, DUVA_INFO));
}

TEST_F(V12, StringLongerThanTheBytesLeftIsPastEnd)
{
    // The text claims 10 bytes but only the five of "abcde" follow. The length must be checked
    // against what is left, and the destination pointer stays null.
    Buffer buf(ND, hex("00000001 0000000a 6162636465"));
    char *s = nullptr;
    int32_t n = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER, unpack(buf, &s, &n, DUVA_STRING));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, s);
}

/* ---- values and copies ---- */

TEST_F(V12, DataTypeNames)
{
    /* The shared names are checked with "v20" in old_wire_rules_test.cc. */
    EXPECT_EQ(nullptr, duva12_bfrop_data_type_string(DUVA_COMPRESSED_STRING));
}

/* Fault: a type the module cannot hand out answered success with nothing
 * set. */
TEST_F(V12, UnloadOfATypeItCannotCarryIsNotSupported)
{
    duva_value_t v = {};
    v.type = DUVA_SCOPE;
    v.data.scope = 1;
    uint8_t storage = 0;
    // For fixed-size types the caller supplies the storage, so data must point somewhere before
    // the call.
    void *data = &storage;
    size_t sz = 0;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva12_bfrop_value_unload(&v, &data, &sz));

    v.type = DUVA_TIME;
    EXPECT_EQ(DUVA_ERROR, duva12_bfrop_value_unload(&v, &data, &sz));
    v.type = DUVA_INT;
    // With no storage to write the int into, the call is refused as a bad parameter.
    void *none = nullptr;
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva12_bfrop_value_unload(&v, &none, &sz));

    v.type = DUVA_STRING;
    v.data.string = const_cast<char *>("abc");
    // A text is the opposite case: a null pointer is fine because the call allocates the copy. The
    // size 3 leaves out the terminator, and the caller frees the result.
    void *text = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva12_bfrop_value_unload(&v, &text, &sz));
    EXPECT_EQ(3u, sz);
    EXPECT_STREQ("abc", static_cast<char *>(text));
    free(text);
}

TEST_F(V12, TransferOfAnUntypedValueFails)
{
    duva_value_t dst = {}, a = {};
    a.type = DUVA_UNDEF;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERROR, duva12_bfrop_value_xfer(&dst, &a));
    testing::internal::GetCapturedStderr();
}

TEST_F(V12, CopyEntry)
{
    uint8_t scope = 3;
    void *out = nullptr;
    // The copy is allocated for the caller, who frees it.
    ASSERT_EQ(DUVA_SUCCESS, duva12_bfrop_copy(&out, &scope, DUVA_SCOPE));
    EXPECT_EQ(3, *static_cast<uint8_t *>(out));
    free(out);
    duva_query_t q = {};
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva12_bfrop_copy(&out, &q, DUVA_QUERY));
}

/* Fault: the in-process copies dropped what only the wire lacks. */
TEST_F(V12, CopiesKeepDirectivesAndWorkingDirectory)
{
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva12_bfrop_copy(&out, &kInfoK7[0], DUVA_INFO));
    auto *info = static_cast<duva_info_t *>(out);
    EXPECT_EQ(1u, info->flags);
    EXPECT_EQ(7, info->value.data.int32);
    // Releasing the items frees only what the info holds; the allocated struct itself needs the
    // separate free.
    duva::v12::release_items(DUVA_INFO, info, 1);
    free(info);

    duva_app_t app = kApp;
    app.info = kInfoK7;
    app.ninfo = 1;
    ASSERT_EQ(DUVA_SUCCESS, duva12_bfrop_copy(&out, &app, DUVA_APP));
    auto *a = static_cast<duva_app_t *>(out);
    // The same app loses its working directory on the wire, but a copy within the process has to
    // keep it.
    EXPECT_STREQ("/x", a->cwd);
    ASSERT_EQ(1u, a->ninfo);
    EXPECT_EQ(1u, a->info[0].flags);
    duva::v12::release_items(DUVA_APP, a, 1);
    free(a);
}

TEST_F(V12, KvalCopyOwnsKeyAndValue)
{
    duva_value_t v = {};
    v.type = DUVA_STRING;
    v.data.string = const_cast<char *>("val");
    duva_kval_t src;
    // The source lives on the stack, so it is constructed in place. It owns its duplicated key but
    // only borrows the value.
    DUVA_CONSTRUCT(&src, duva_kval_t);
    src.key = strdup("key");
    src.value = &v;
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva12_bfrop_copy(&out, &src, DUVA_KVAL));
    auto *kv = static_cast<duva_kval_t *>(out);
    EXPECT_NE(src.key, kv->key);
    EXPECT_STREQ("key", kv->key);
    EXPECT_NE(v.data.string, kv->value->data.string);
    EXPECT_STREQ("val", kv->value->data.string);
    // Releasing the copy must leave the source intact, which holds only because key and value were
    // duplicated.
    DUVA_RELEASE(kv);
    // Detaches the borrowed value first, so that destructing the source does not try to release a
    // stack object.
    src.value = nullptr;
    DUVA_DESTRUCT(&src);
}

TEST_F(V12, CopyPayload)
{
    Buffer src(ND);
    ASSERT_EQ(DUVA_SUCCESS, pack(src, &kInt5, 1, DUVA_INT32));
    // Described and non-described bytes cannot be mixed in one buffer, so the payload is refused
    // when the types differ.
    Buffer other(FD);
    ASSERT_EQ(DUVA_SUCCESS, pack(other, &kInt5, 1, DUVA_INT32));
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva12_bfrop_copy_payload(other.get(), src.get()));
    testing::internal::GetCapturedStderr();
    // A buffer whose type is still undefined accepts the payload and ends up with the same bytes
    // as the source.
    Buffer fresh(DUVA_BFROP_BUFFER_UNDEF);
    ASSERT_EQ(DUVA_SUCCESS, duva12_bfrop_copy_payload(fresh.get(), src.get()));
    EXPECT_EQ(to_hex(src.bytes()), to_hex(fresh.bytes()));
}

} // namespace
