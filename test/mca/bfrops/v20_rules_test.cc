/*
 * Rules of the "v20" wire version alone: the module's own type, value and
 * copy rules. Its golden vectors are in bfrops_golden_test.cc, the rules it
 * shares with the other older version in old_wire_rules_test.cc.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mca/bfrops/v20/bfrops_v20.h"
#include "mca/bfrops/v20/bfrops_v20_internal.h"
#include "bfrops_golden_samples.h"
#include "bfrops_test_util.h"

using duva_test::Buffer;
using duva_test::hex;
using duva_test::to_hex;

namespace
{

// Runs small items through the v20 pack, unpack, load, compare, transfer and copy calls and checks
// the results peculiar to this encoding. Round trips pack into a Buffer and unpack from the same
// one, with an int32 count that states the room in the output. Other tests start from hand-written
// hex, to feed the unpacker forms that the packer need not produce. Unpacked and copied items can
// own heap memory, so tests hand them to release_items or release_value and then free the outer
// struct only if a copy call allocated it.
constexpr uint8_t ND = DUVA_BFROP_BUFFER_NON_DESC;
constexpr uint8_t FD = DUVA_BFROP_BUFFER_FULLY_DESC;

class V20 : public duva_test::ModuleFixture
{
  protected:
    V20() : ModuleFixture("v20") {}
};

using namespace duva_test::golden_samples::v20;

TEST_F(V20, FloatTravelsAsSixDecimals)
{
    Buffer buf(ND);
    // The sample is 1.5, which both a short decimal text and a binary float hold exactly, so the
    // result can be compared without a tolerance.
    ASSERT_EQ(DUVA_SUCCESS, pack(buf, &kFloat15, 1, DUVA_FLOAT));
    float f = 0;
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, unpack(buf, &f, &n, DUVA_FLOAT));
    EXPECT_EQ(1.5f, f);
}

TEST_F(V20, ProcInfoLeavesExitCodeBehind)
{
    Buffer buf(FD);
    ASSERT_EQ(DUVA_SUCCESS, pack(buf, &kPinfo, 1, DUVA_PROC_INFO));
    // The output starts zeroed, so the exit code of 0 below shows that unpacking delivered none.
    // The state still arrives as 5, which shows that both sides agree on the fields that travel.
    duva_proc_info_t out = {};
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, unpack(buf, &out, &n, DUVA_PROC_INFO));
    EXPECT_STREQ("n", out.proc.nspace);
    EXPECT_EQ(2u, out.proc.rank);
    EXPECT_STREQ("h", out.hostname);
    EXPECT_STREQ("e", out.executable_name);
    EXPECT_EQ(9, out.pid);
    EXPECT_EQ(0, out.exit_code);
    EXPECT_EQ(5, out.state);
    // Gives back the strings that unpacking allocated. The struct itself is on the stack and is
    // not freed.
    duva::v20::release_items(DUVA_PROC_INFO, &out, 1);
}

/* ---- counts and tags ---- */

TEST_F(V20, CommandTagIsUint32)
{
    Buffer buf(ND);
    ASSERT_EQ(DUVA_SUCCESS,
              duva20_bfrop_store_data_type(duva::v20::table(), buf.get(), DUVA_COMMAND));
    ASSERT_EQ(DUVA_SUCCESS, duva20_bfrop_store_data_type(duva::v20::table(), buf.get(), DUVA_PROC));
    // Each tag takes two bytes, high byte first. The command type is stored as 00 0e, the tag of a
    // uint32, while DUVA_PROC is stored as 00 16.
    EXPECT_EQ("00 0e 00 16", to_hex(buf.bytes()));
}

TEST_F(V20, CommandsComeBackAsTheirLowByte)
{
    Buffer buf(FD);
    const uint8_t cmds[] = {3, 250};
    ASSERT_EQ(DUVA_SUCCESS, pack(buf, cmds, 2, DUVA_COMMAND));
    // There is one byte of room per command although commands are tagged as uint32, so unpacking
    // must narrow each one before storing it. The value 250 also lies above the signed byte range.
    uint8_t out[2] = {0, 0};
    int32_t n = 2;
    ASSERT_EQ(DUVA_SUCCESS, unpack(buf, out, &n, DUVA_COMMAND));
    EXPECT_EQ(3, out[0]);
    EXPECT_EQ(250, out[1]);
}

/* A sender may state another width for the platform-dependent integers. */
TEST_F(V20, GenericIntegersConvertFromTheStatedWidth)
{
    // Each text is a four-byte count, a two-byte tag for the sender's width, then the number. In
    // the first case the eight bytes 00 00 00 01 00 00 00 05 are cut down to an int of 5. The byte
    // ff shows the role of the sign: tagged int8 it is -1 and widens to UINT64_MAX, tagged uint8
    // it stays 255.
    struct Case {
        const char *name;
        duva_data_type_t type;
        const char *bytes;
        uint64_t want;
    } cases[] = {
        {"int from int64", DUVA_INT, "00 00 00 01 00 0a 00 00 00 01 00 00 00 05", 5},
        {"size from int8", DUVA_SIZE, "00 00 00 01 00 07 ff", UINT64_MAX},
        {"size from uint8", DUVA_SIZE, "00 00 00 01 00 0c ff", 255},
        {"pid from uint16", DUVA_PID, "00 00 00 01 00 0d 01 02", 0x102},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buf(ND, hex(c.bytes));
        // Eight zeroed bytes give room for the widest type in the table. The int and pid cases are
        // compared on their low 32 bits only.
        uint64_t out = 0;
        int32_t n = 1;
        ASSERT_EQ(DUVA_SUCCESS, unpack(buf, &out, &n, c.type));
        if (DUVA_SIZE == c.type) {
            EXPECT_EQ(c.want, out);
        } else {
            EXPECT_EQ((uint32_t) c.want, (uint32_t) out);
        }
    }
    // The tag 00 03 is not one that the integer conversion accepts, so the call fails although
    // four more bytes follow.
    Buffer bad(ND, hex("00 00 00 01 00 03 00 00 00 01"));
    int v = 0;
    int32_t n = 1;
    EXPECT_EQ(DUVA_ERR_NOT_FOUND, unpack(bad, &v, &n, DUVA_INT));
}

TEST_F(V20, ValuesOfTypesWithoutABodyAreRefused)
{
    for (duva_data_type_t t : {DUVA_ALLOC_DIRECTIVE, DUVA_INFO_ARRAY, DUVA_COMMAND}) {
        SCOPED_TRACE(t);
        duva_value_t v = {};
        v.type = t;
        Buffer buf(ND);
        // The capture must start before the call that logs and be collected before the next round,
        // since gtest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        EXPECT_EQ(DUVA_ERROR, pack(buf, &v, 1, DUVA_VALUE));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos,
                  err.find("PACK-DUVA-VALUE: UNSUPPORTED TYPE " + std::to_string(t)));
    }
}

TEST_F(V20, PersistValueRoundTripsAsOneByte)
{
    duva_value_t v = {};
    v.type = DUVA_PERSIST;
    v.data.persist = 3;
    // The bytes are the count 1, the type tag 00 1e and the single value byte 03.
    EXPECT_EQ("00 00 00 01 00 1e 03", packed_hex(ND, &v, 1, DUVA_VALUE));
    // Unpacking starts from literal bytes, not from the packer's output, so an error made alike on
    // both sides cannot cancel out.
    Buffer buf(ND, hex("00 00 00 01 00 1e 03"));
    duva_value_t out = {};
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, unpack(buf, &out, &n, DUVA_VALUE));
    EXPECT_EQ(DUVA_PERSIST, out.type);
    EXPECT_EQ(3, out.data.persist);
}

TEST_F(V20, DataArrayOfRanksPacksButIsRefusedOnUnpacking)
{
    duva_rank_t ranks[] = {1, 2};
    duva_data_array_t d = {DUVA_PROC_RANK, 2, ranks};
    Buffer buf(ND);
    // Packing accepts the ranks, but the same bytes are refused on the way back, and the count
    // drops to 0 to say that no item was delivered.
    ASSERT_EQ(DUVA_SUCCESS, pack(buf, &d, 1, DUVA_DATA_ARRAY));
    duva_data_array_t out = {};
    int32_t n = 1;
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, unpack(buf, &out, &n, DUVA_DATA_ARRAY));
    EXPECT_EQ(0, n);
}

TEST_F(V20, ProcWithEmptyNamespaceLengthIsRefused)
{
    // The bytes are the count 1, a namespace length of 0, and four more bytes. A zero length is an
    // error here, not an empty name.
    Buffer buf(ND, hex("00 00 00 01 00 00 00 00 00 00 00 05"));
    duva_proc_t p = {};
    int32_t n = 1;
    EXPECT_EQ(DUVA_ERROR, unpack(buf, &p, &n, DUVA_PROC));
}

/* ---- the module's own rules ---- */

TEST_F(V20, LoadWithoutData)
{
    duva_value_t v = {};
    // Loading a bool without data means true, while a string without data becomes a null pointer.
    duva20_bfrop_value_load(&v, nullptr, DUVA_BOOL);
    EXPECT_TRUE(v.data.flag);
    duva20_bfrop_value_load(&v, nullptr, DUVA_STRING);
    EXPECT_EQ(nullptr, v.data.string);
}

TEST_F(V20, LoadOfTypeItCannotHoldLogsAndClears)
{
    for (duva_data_type_t t : {DUVA_INFO_ARRAY, DUVA_COMPRESSED_STRING, DUVA_ALLOC_DIRECTIVE}) {
        SCOPED_TRACE(t);
        duva_value_t v = {};
        // A non-zero pattern is planted first so that the clearing can be seen. The requested type
        // is kept even though the load fails.
        v.data.uint64 = 0x1234;
        uint8_t datum = 1;
        testing::internal::CaptureStderr();
        duva20_bfrop_value_load(&v, &datum, t);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("UNKNOWN-DATA-TYPE"));
        EXPECT_EQ(t, v.type);
        EXPECT_EQ(0u, v.data.uint64);
    }
}

TEST_F(V20, CompareTexts)
{
    duva_value_t a = {}, b = {};
    a.type = b.type = DUVA_STRING;
    a.data.string = const_cast<char *>("same");
    b.data.string = const_cast<char *>("same");
    EXPECT_EQ(DUVA_EQUAL, duva20_bfrop_value_cmp(&a, &b));
    b.data.string = const_cast<char *>("other");
    // "same" sorts after "other", so the first value is the greater one.
    EXPECT_EQ(DUVA_VALUE1_GREATER, duva20_bfrop_value_cmp(&a, &b));
}

TEST_F(V20, TransferRules)
{
    duva_value_t src = {}, dst = {};
    src.type = DUVA_INFO_ARRAY;
    // Two unsupported types fail differently: an info array returns DUVA_ERR_NOT_SUPPORTED, while
    // a query returns DUVA_ERROR and logs its type number, 41.
    EXPECT_EQ(DUVA_ERR_NOT_SUPPORTED, duva20_bfrop_value_xfer(&dst, &src));
    src.type = DUVA_QUERY;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERROR, duva20_bfrop_value_xfer(&dst, &src));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("COPY-DUVA-VALUE: UNSUPPORTED TYPE 41"));

    /* A byte object transfers into bytes of its own. */
    src.type = DUVA_BYTE_OBJECT;
    src.data.bo = kBoXyz;
    ASSERT_EQ(DUVA_SUCCESS, duva20_bfrop_value_xfer(&dst, &src));
    // Different pointers prove that the bytes were duplicated, so releasing the destination leaves
    // the shared sample intact.
    EXPECT_NE(kBoXyz.bytes, dst.data.bo.bytes);
    duva::v20::release_value(&dst);
}

TEST_F(V20, RankArraysTransferWithUnknownTypeButCopyAsItems)
{
    duva_rank_t ranks[] = {3, 4, 5};
    duva_data_array_t d = {DUVA_PROC_RANK, 3, ranks};
    duva_value_t src = {}, dst = {};
    src.type = DUVA_DATA_ARRAY;
    src.data.darray = &d;
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, duva20_bfrop_value_xfer(&dst, &src));
    // The destination is released after the failed transfer too, to give back whatever had been
    // set up by then.
    duva::v20::release_value(&dst);

    void *copy = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva20_bfrop_copy(&copy, &d, DUVA_DATA_ARRAY));
    auto *c = static_cast<duva_data_array_t *>(copy);
    ASSERT_EQ(3u, c->size);
    EXPECT_EQ(0, memcmp(ranks, c->array, sizeof(ranks)));
    // Releasing the items frees what the array struct holds; the struct came from the copy call
    // and needs its own free().
    duva::v20::release_items(DUVA_DATA_ARRAY, c, 1);
    free(c);
}

TEST_F(V20, CopyEntryNeedsADestination)
{
    double d = 2.5;
    // The capture only keeps the logged text out of the test output; its content is not checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva20_bfrop_copy(nullptr, &d, DUVA_DOUBLE));
    testing::internal::GetCapturedStderr();
}

TEST_F(V20, CopyPayloadOfAReadBufferAddsNothing)
{
    Buffer src(ND);
    ASSERT_EQ(DUVA_SUCCESS, pack(src, &kInt32One, 1, DUVA_INT32));
    int32_t v = 0, n = 1;
    // Reading the only item leaves no unread bytes. The copy then has nothing to add, yet still
    // gives the untyped destination the type of the source.
    ASSERT_EQ(DUVA_SUCCESS, unpack(src, &v, &n, DUVA_INT32));
    Buffer dst(DUVA_BFROP_BUFFER_UNDEF);
    EXPECT_EQ(DUVA_SUCCESS, duva20_bfrop_copy_payload(dst.get(), src.get()));
    EXPECT_TRUE(dst.bytes().empty());
    EXPECT_EQ(ND, dst.get()->type);
}

TEST_F(V20, QueryCopyCarriesEveryQualifier)
{
    duva_info_t quals[3] = {};
    for (int i = 0; i < 3; i++) {
        snprintf(quals[i].key, sizeof(quals[i].key), "q%d", i);
        quals[i].value.type = DUVA_INT32;
        quals[i].value.data.int32 = i;
    }
    duva_query_t q = {kKeysK, quals, 3};
    void *out = nullptr;
    ASSERT_EQ(DUVA_SUCCESS, duva20_bfrop_copy(&out, &q, DUVA_QUERY));
    auto *c = static_cast<duva_query_t *>(out);
    ASSERT_EQ(3u, c->nqual);
    // The last of the three qualifiers is checked, so a copy that stopped after the first would
    // fail.
    EXPECT_STREQ("q2", c->qualifiers[2].key);
    EXPECT_EQ(2, c->qualifiers[2].value.data.int32);
    EXPECT_STREQ("k", c->keys[0]);
    duva::v20::release_items(DUVA_QUERY, c, 1);
    free(c);
}

} // namespace
