/*
 * Packs values through a table of type entries and compares the exact bytes, then feeds
 * hand-written bytes back through the same table to check what is read and what is refused. A test
 * first builds a table, which also puts the chosen integer codec into the process-wide
 * duva_psquash; packing and unpacking then go through both. That table has to stay alive for as
 * long as its buffers are used, because its destructor frees the entries and puts the previous
 * codec back. Wire bytes are either packed into a buffer or loaded into it, and the unpack cursor
 * then walks over them. The later tests concentrate on records read near the end of the data, on
 * cut or overwide integers and on text copies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mca/bfrops/base/base.h"
#include "mca/bfrops/v4/bfrops_v4.h"
#include "mca/bfrops/base/bfrops_base_fields.h"
#include "mca/bfrops/base/bfrops_base_squash.h"
#include "mca/bfrops/v41/bfrops_v41.h"
#include "mca/psquash/flex128/psquash_flex128.h"
#include "mca/psquash/native/psquash_native.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// A type table filled as the "v41" or "v4" module fills its own, and the
// squash codec the process would have selected.
class V4Table
{
  public:
    // The codec is a global, so the old one is saved before it is replaced. Tables used one after
    // another, each in its own scope, therefore leave the global as they found it.
    V4Table(bool v41, const duva_psquash_base_module_t &codec)
    {
        saved_ = duva_psquash;
        duva_psquash = codec;
        DUVA_CONSTRUCT(&types_, duva_pointer_array_t);
        duva_pointer_array_init(&types_, 50, INT32_MAX, 16);
        EXPECT_EQ(DUVA_SUCCESS,
                  v41 ? duva41_register_types(&types_) : duva4_register_types(&types_));
    }
    ~V4Table()
    {
        // The entries go first, while the array still holds the pointers to them; destructing the
        // array first would lose them.
        duva_bfrops_base_release_types(&types_);
        DUVA_DESTRUCT(&types_);
        duva_psquash = saved_;
    }
    duva_pointer_array_t *types() { return &types_; }

  private:
    duva_pointer_array_t types_;
    duva_psquash_base_module_t saved_{};
};

// Owns one reference to a buffer for the length of a scope, so an ASSERT that returns early still
// releases it.
struct Buffer {
    Buffer(duva_bfrop_buffer_type_t type = DUVA_BFROP_BUFFER_NON_DESC)
    {
        b = DUVA_NEW(duva_buffer_t);
        b->type = type;
    }
    ~Buffer() { DUVA_RELEASE(b); }
    // Copies everything packed so far, counted from the base of the buffer and not from the unpack
    // cursor, so the result is the same before and after a read.
    Bytes bytes() const
    {
        return Bytes(reinterpret_cast<uint8_t *>(b->base_ptr),
                     reinterpret_cast<uint8_t *>(b->base_ptr) + b->bytes_used);
    }
    // Appends raw bytes as if they had been packed: the cursor and the byte count must both move
    // by the same amount, since readers take the end of the data from the cursor and bytes() uses
    // the count.
    void load(const Bytes &wire)
    {
        char *p = duva_bfrop_buffer_extend(b, wire.size());
        memcpy(p, wire.data(), wire.size());
        b->pack_ptr += wire.size();
        b->bytes_used += wire.size();
    }
    duva_buffer_t *b;
};

TEST(BfropsV41, WorkedBytesWithFlex128)
{
    V4Table t(true, duva_flex128_module);
    {
        // A signed n is written as 2n when it is not negative and as -2n-1 otherwise, so small
        // numbers of either sign stay short. The count 1 and the value 1 both become 02.
        Buffer buf;
        int32_t one = 1;
        ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack(t.types(), buf.b, &one, 1, DUVA_INT32));
        EXPECT_EQ((Bytes{0x02, 0x02}), buf.bytes());
    }
    {
        // A fully described buffer puts a type tag before the count and another before the values.
        // Both are DUVA_INT32 here, hence 09 twice.
        Buffer buf(DUVA_BFROP_BUFFER_FULLY_DESC);
        int32_t one = 1;
        ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack(t.types(), buf.b, &one, 1, DUVA_INT32));
        EXPECT_EQ((Bytes{0x09, 0x02, 0x09, 0x02}), buf.bytes());
    }
    // Each expected run starts with the count as a signed integer, 02 for one and 06 for three.
    // Unsigned values go seven bits to a byte, lowest first, with the top bit meaning that more
    // follows: 300 is 2 * 128 + 44, so AC 02. The ninth byte of a 64-bit value carries eight bits,
    // which is why the largest takes nine bytes and not ten.
    struct Case {
        const char *what;
        std::function<duva_status_t(duva_buffer_t *)> pack;
        Bytes wire;
    };
    const char *ab = "ab";
    size_t sizes[] = {1, 2, 3};
    uint16_t u16 = 300;
    uint64_t u64 = UINT64_MAX;
    int32_t minus1 = -1;
    // DUVA_UINT goes through the signed form: the bits of 4294967295 read as -1, which maps to 1
    // and fits one byte.
    unsigned int uint_max = 4294967295u;
    duva_info_t info{};
    // On the wire this is the key length 2 with its terminator (04), the key 6B 00, the directives
    // 00, the type tag 01 and the flag 01.
    strcpy(info.key, "k");
    info.value.type = DUVA_BOOL;
    info.value.data.flag = true;
    pid_t pid = 5;
    const Case cases[] = {
        {"string ab",
         [&](duva_buffer_t *b) { return duva_bfrops_base_pack(t.types(), b, &ab, 1, DUVA_STRING); },
         {0x02, 0x06, 0x61, 0x62, 0x00}},
        {"three sizes",
         [&](duva_buffer_t *b) { return duva_bfrops_base_pack(t.types(), b, sizes, 3, DUVA_SIZE); },
         {0x06, 0x01, 0x02, 0x03}},
        {"uint16 300",
         [&](duva_buffer_t *b) {
             return duva_bfrops_base_pack(t.types(), b, &u16, 1, DUVA_UINT16);
         },
         {0x02, 0xAC, 0x02}},
        {"uint64 max",
         [&](duva_buffer_t *b) {
             return duva_bfrops_base_pack(t.types(), b, &u64, 1, DUVA_UINT64);
         },
         {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"int32 -1",
         [&](duva_buffer_t *b) {
             return duva_bfrops_base_pack(t.types(), b, &minus1, 1, DUVA_INT32);
         },
         {0x02, 0x01}},
        {"uint max travels as -1",
         [&](duva_buffer_t *b) {
             return duva_bfrops_base_pack(t.types(), b, &uint_max, 1, DUVA_UINT);
         },
         {0x02, 0x01}},
        {"info",
         [&](duva_buffer_t *b) { return duva_bfrops_base_pack(t.types(), b, &info, 1, DUVA_INFO); },
         {0x02, 0x04, 0x6B, 0x00, 0x00, 0x01, 0x01}},
        {"pid keeps its tag",
         [&](duva_buffer_t *b) { return duva_bfrops_base_pack(t.types(), b, &pid, 1, DUVA_PID); },
         {0x02, 0x0E, 0x05}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Buffer buf;
        ASSERT_EQ(DUVA_SUCCESS, c.pack(buf.b));
        EXPECT_EQ(c.wire, buf.bytes());
    }
    // And back: the UINT that travelled as -1 is 4294967295 again.
    Buffer buf;
    // The read must undo the signed form, or the caller would get a different bit pattern than it
    // packed.
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack(t.types(), buf.b, &uint_max, 1, DUVA_UINT));
    unsigned int back = 0;
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_unpack(t.types(), buf.b, &back, &n, DUVA_UINT));
    EXPECT_EQ(4294967295u, back);
}

TEST(BfropsV41, NativeCodecWritesTheBaseForm)
{
    V4Table t(true, duva_psquash_native_module);
    Buffer buf;
    size_t sizes[] = {1, 2, 3};
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack(t.types(), buf.b, sizes, 3, DUVA_SIZE));
    // The count in four bytes, then the tag 000F naming the 64-bit width, then each value in eight
    // bytes, high byte first. Flex128 writes no such tag for the same sizes.
    Bytes expect{0, 0, 0, 3, 0x00, 0x0F};
    for (uint8_t v : {1, 2, 3}) {
        Bytes e(8, 0);
        e[7] = v;
        expect.insert(expect.end(), e.begin(), e.end());
    }
    EXPECT_EQ(expect, buf.bytes());
    size_t back[3] = {};
    int32_t n = 3;
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_unpack(t.types(), buf.b, back, &n, DUVA_SIZE));
    EXPECT_EQ(3u, back[2]);
}

// A "native" peer may send ints and sizes in any fixed width behind the
// matching tag; they are converted, and an unknown tag is refused.
TEST(BfropsV41, NativeWidthTagsConvert)
{
    V4Table t(true, duva_psquash_native_module);
    // The tag gives the width and sign of the source, and the value is converted to the local
    // type. FF behind 07 is signed and gives -1, behind 0C it is unsigned and gives 255. The eight
    // bytes 00000001 00000007 read into an int keep only the low half, 7. FFFE behind 08 extends
    // its sign to 64 bits and gives -2.
    struct Case {
        const char *what;
        duva_data_type_t type;
        Bytes wire; // after the count
        duva_status_t status;
        int64_t value;
    } cases[] = {
        {"int from int8", DUVA_INT, {0x00, 0x07, 0xFF}, DUVA_SUCCESS, -1},
        {"int from uint8", DUVA_INT, {0x00, 0x0C, 0xFF}, DUVA_SUCCESS, 255},
        {"int from int64", DUVA_INT, {0x00, 0x0A, 0, 0, 0, 1, 0, 0, 0, 7}, DUVA_SUCCESS, 7},
        {"int tag 3", DUVA_INT, {0x00, 0x03, 0xFF}, DUVA_ERR_NOT_FOUND, 0},
        {"size from uint32",
         DUVA_SIZE,
         {0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF},
         DUVA_SUCCESS,
         0xFFFFFFFFll},
        {"size from int16", DUVA_SIZE, {0x00, 0x08, 0xFF, 0xFE}, DUVA_SUCCESS, -2},
        {"size tag 3", DUVA_SIZE, {0x00, 0x03, 0xFF}, DUVA_ERR_NOT_FOUND, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Buffer buf;
        Bytes wire{0, 0, 0, 1};
        wire.insert(wire.end(), c.wire.begin(), c.wire.end());
        buf.load(wire);
        // Wide enough for either type and zeroed, because an int fills only four of the eight
        // bytes.
        int64_t out = 0;
        int32_t n = 1;
        duva_status_t rc = duva_bfrops_base_unpack(t.types(), buf.b, &out, &n, c.type);
        EXPECT_EQ(c.status, rc);
        if (DUVA_SUCCESS == rc) {
            if (DUVA_INT == c.type) {
                // Only the low 32 bits were written for an int; turning them back into a signed
                // 32-bit number restores -1 from FFFFFFFF.
                EXPECT_EQ(c.value, static_cast<int32_t>(out & 0xFFFFFFFF));
            } else {
                EXPECT_EQ(c.value, out);
            }
        }
    }
}

TEST(BfropsV41, GeneralIntEdgeCases)
{
    V4Table t(true, duva_flex128_module);
    // Nothing left to read: -50, no report.
    {
        Buffer buf;
        buf.load({0x05});
        // Moves the read cursor to the end, so the buffer has data but none of it is left to read.
        buf.b->unpack_ptr = buf.b->pack_ptr;
        uint16_t v = 0;
        int32_t n = 1;
        EXPECT_EQ(DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER,
                  duva::bfrops::squash::unpack_general_int(t.types(), buf.b, &v, &n, DUVA_UINT16));
    }
    // A value too wide for its code.
    {
        Buffer buf;
        // Decodes to 127 + 127 * 128 + 7 * 16384 = 131071, which needs 17 bits and cannot fit a
        // DUVA_UINT16.
        buf.load({0xFF, 0xFF, 0x07});
        uint16_t v = 0;
        int32_t n = 1;
        EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE,
                  duva::bfrops::squash::unpack_general_int(t.types(), buf.b, &v, &n, DUVA_UINT16));
    }
    // Two values announced, one present.
    {
        Buffer buf;
        buf.load({0x05});
        uint32_t v[2] = {};
        int32_t n = 2;
        // Running dry after the first value has a different status from finding nothing at all,
        // and the value decoded before the failure stays in the destination.
        EXPECT_EQ(DUVA_ERR_FATAL,
                  duva::bfrops::squash::unpack_general_int(t.types(), buf.b, v, &n, DUVA_UINT32));
        EXPECT_EQ(5u, v[0]);
    }
    // A value cut short by the end of the data.
    {
        Buffer buf;
        // Both bytes have the top bit set, so each promises another one and the value never ends.
        buf.load({0x80, 0x80});
        uint32_t v = 0;
        int32_t n = 1;
        EXPECT_NE(DUVA_SUCCESS,
                  duva::bfrops::squash::unpack_general_int(t.types(), buf.b, &v, &n, DUVA_UINT32));
    }
    // Codes outside the nine.
    {
        Buffer buf;
        uint8_t v = 1;
        EXPECT_EQ(DUVA_ERR_BAD_PARAM,
                  duva::bfrops::squash::pack_general_int(t.types(), buf.b, &v, 1, DUVA_UINT8));
    }
    // One growth for the largest form of the run; only the actual bytes used.
    {
        Buffer buf;
        std::vector<uint64_t> zeros(1000, 0);
        ASSERT_EQ(DUVA_SUCCESS, duva::bfrops::squash::pack_general_int(
                                    t.types(), buf.b, zeros.data(), 1000, DUVA_UINT64));
        // A zero takes one byte, but the growth is made before the values are looked at, at nine
        // bytes each: 1000 bytes used, at least 9000 allocated.
        EXPECT_EQ(1000u, buf.b->bytes_used);
        EXPECT_GE(buf.b->bytes_allocated, 9000u);
    }
}

TEST(BfropsV41, OnlyV41CarriesCodes60To69)
{
    duva_proc_stats_t stats{};
    char node[] = "n";
    char cmd[] = "c";
    stats.node = node;
    stats.cmd = cmd;
    {
        // The first table lives in its own scope so that it has put the codec back before the
        // second one takes over.
        V4Table t(false, duva_flex128_module);
        Buffer buf;
        EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE,
                  duva_bfrops_base_pack(t.types(), buf.b, &stats, 1, DUVA_PROC_STATS));
        EXPECT_EQ(nullptr, duva_bfrops_base_lookup(t.types(), DUVA_MODEX));
        // DUVA_INFO_ARRAY is missing from both tables, so its absence does not tell the two apart;
        // DUVA_PROC_STATS and DUVA_MODEX do.
        EXPECT_EQ(nullptr, duva_bfrops_base_lookup(t.types(), DUVA_INFO_ARRAY));
        EXPECT_NE(nullptr, duva_bfrops_base_lookup(t.types(), DUVA_COMPRESSED_BYTE_OBJECT));
    }
    V4Table t(true, duva_flex128_module);
    Buffer buf;
    EXPECT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack(t.types(), buf.b, &stats, 1, DUVA_PROC_STATS));
    EXPECT_NE(nullptr, duva_bfrops_base_lookup(t.types(), DUVA_STOR_ACCESS_TYPE));
    EXPECT_EQ(nullptr, duva_bfrops_base_lookup(t.types(), DUVA_INFO_ARRAY));
}

/* ---- record fields follow the table's entries and the codec ---- */

duva_info_t bool_info(const char *key)
{
    duva_info_t info;
    // Zeroing the record also clears the directives, which the expected bytes rely on.
    memset(&info, 0, sizeof(info));
    snprintf(info.key, sizeof(info.key), "%s", key);
    info.value.type = DUVA_BOOL;
    info.value.data.flag = true;
    return info;
}

// Each DUVA_UINT16 as ee, high byte, low byte: a module's own integer rule
// that the record packers must honour rather than write their own form.
duva_status_t tagged_pack(duva_pointer_array_t *, duva_buffer_t *buffer, const void *src, int32_t n,
                          duva_data_type_t) noexcept
{
    const auto *v = static_cast<const uint16_t *>(src);
    for (int32_t i = 0; i < n; ++i) {
        // The write position is asked for again for each value, since growing the buffer may move
        // its storage.
        char *p = duva_bfrop_buffer_extend(buffer, 3);
        if (nullptr == p) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        p[0] = static_cast<char>(0xEE);
        p[1] = static_cast<char>(v[i] >> 8);
        p[2] = static_cast<char>(v[i] & 0xFF);
        buffer->pack_ptr += 3;
        buffer->bytes_used += 3;
    }
    return DUVA_SUCCESS;
}

// Reads what tagged_pack writes: 300 travels as EE 01 2C and comes back as 1 * 256 + 44.
duva_status_t tagged_unpack(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest, int32_t *n,
                            duva_data_type_t) noexcept
{
    auto *v = static_cast<uint16_t *>(dest);
    for (int32_t i = 0; i < *n; ++i) {
        // The length is checked before the marker is looked at, so no byte past the data is read.
        // The marker is cast to char because a plain char may be signed, and FFFFFFEE would not
        // equal EE.
        if (duva_bfrop_buffer_too_small(buffer, 3) ||
            static_cast<char>(0xEE) != buffer->unpack_ptr[0]) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        // Each byte becomes unsigned before it is widened; a low byte such as C8 would otherwise
        // extend its sign and overwrite the high one.
        v[i] = static_cast<uint16_t>((static_cast<uint8_t>(buffer->unpack_ptr[1]) << 8) |
                                     static_cast<uint8_t>(buffer->unpack_ptr[2]));
        buffer->unpack_ptr += 3;
    }
    return DUVA_SUCCESS;
}

// The fields of an info (key length, directives, type tag, value) are
// written as the table's entries write them, under either codec and with an
// entry a module replaced, and read back the same way.
TEST(BfropsV41, InfoFieldsFollowTheTableAndTheCodec)
{
    // The type tag of the value is itself a DUVA_UINT16, so replacing that entry turns its single
    // 01 into EE 00 01, while the key length and directives keep their forms. Under the native
    // codec the key length and directives take four bytes each and the type tag two.
    struct Case {
        const char *what;
        const duva_psquash_base_module_t *codec;
        bool own_uint16;
        Bytes want;
    };
    const Case cases[] = {
        {"flex128", &duva_flex128_module, false, {0x02, 0x04, 0x6B, 0x00, 0x00, 0x01, 0x01}},
        {"native",
         &duva_psquash_native_module,
         false,
         {0, 0, 0, 1, 0, 0, 0, 2, 0x6B, 0x00, 0, 0, 0, 0, 0x00, 0x01, 0x01}},
        {"flex128, own DUVA_UINT16",
         &duva_flex128_module,
         true,
         {0x02, 0x04, 0x6B, 0x00, 0x00, 0xEE, 0x00, 0x01, 0x01}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        V4Table t(true, *c.codec);
        if (c.own_uint16) {
            // Starts from the standard entry so that only the pack and unpack routines differ.
            duva_bfrop_type_desc_t desc = *duva_bfrops_base_std_type(DUVA_UINT16);
            desc.pack = tagged_pack;
            desc.unpack = tagged_unpack;
            ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_register_type(t.types(), &desc));
        }
        duva_info_t info = bool_info("k");
        Buffer buf;
        ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack(t.types(), buf.b, &info, 1, DUVA_INFO));
        EXPECT_EQ(c.want, buf.bytes());

        duva_info_t out;
        memset(&out, 0, sizeof(out));
        int32_t n = 1;
        ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_unpack(t.types(), buf.b, &out, &n, DUVA_INFO));
        EXPECT_STREQ("k", out.key);
        EXPECT_EQ(DUVA_BOOL, out.value.type);
        EXPECT_TRUE(out.value.data.flag);
        EXPECT_EQ(0u, duva_bfrop_buffer_remaining(buf.b));
    }
}

// A key on the wire longer than the key field is cut to fit, terminated,
// and the rest of the record is still read from the right place.
TEST(BfropsV41, LongKeyIsCutToTheField)
{
    V4Table t(true, duva_flex128_module);
    // No duva_info_t can hold this key, so the record is put together from its parts, in the order
    // the unpacker reads them: key, directives, type tag, value. The pack_buffer calls write no
    // count in front, and the matching unpack_buffer call expects none.
    std::string key(DUVA_MAX_KEYLEN + 40, 'q');
    Buffer buf;
    const char *text = key.c_str();
    uint32_t flags = 0;
    duva_data_type_t type = DUVA_BOOL;
    bool flag = true;
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack_buffer(t.types(), buf.b, &text, 1, DUVA_STRING));
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack_buffer(t.types(), buf.b, &flags, 1, DUVA_UINT32));
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack_buffer(t.types(), buf.b, &type, 1, DUVA_UINT16));
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_pack_buffer(t.types(), buf.b, &flag, 1, DUVA_BOOL));
    duva_info_t out;
    // A non-zero fill makes a missing terminator visible: the key would run on into the filler.
    memset(&out, 0x55, sizeof(out));
    int32_t n = 1;
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_unpack_buffer(t.types(), buf.b, &out, &n, DUVA_INFO));
    EXPECT_EQ(std::string(DUVA_MAX_KEYLEN, 'q'), std::string(out.key));
    EXPECT_TRUE(out.value.data.flag);
    // The 40 characters that did not fit must be skipped and not left behind, or the directives
    // would be read from the middle of the key.
    EXPECT_EQ(0u, duva_bfrop_buffer_remaining(buf.b));
}

// Under the flex128 codec the base table reads records with the codec's
// forms known at compile time; a table whose forms differ (another codec, an
// entry a module replaced) is read field by field through what it resolves.
TEST(BfropsV41, RecordsAreReadWithTheFlex128FormsWhereTheTableHasThem)
{
    using duva::bfrops::Fields;
    using duva::bfrops::Flex128Forms;
    // The named list keeps its elements alive for the whole test, so it can be used again for both
    // tables.
    const std::initializer_list<duva_data_type_t> codes = {
        DUVA_INFO_DIRECTIVES, DUVA_UINT16, DUVA_SIZE,  DUVA_PROC_RANK, DUVA_INT32,
        DUVA_UINT32,          DUVA_UINT64, DUVA_INT64, DUVA_BOOL,      DUVA_DATA_TYPE};
    for (bool v41 : {true, false}) {
        SCOPED_TRACE(v41 ? "v41" : "v4");
        {
            V4Table t(v41, duva_flex128_module);
            Fields fields(t.types());
            EXPECT_TRUE(fields.holds<Flex128Forms>(codes, true));
        }
        {
            V4Table t(v41, duva_psquash_native_module);
            Fields fields(t.types());
            EXPECT_FALSE(fields.holds<Flex128Forms>({DUVA_UINT16}, false));
            // With no codes to compare, only the second argument can make the answer false.
            EXPECT_FALSE(fields.holds<Flex128Forms>({}, true));
        }
    }
}

// An info whose integers take their longest forms, read from a buffer that
// ends right after it and from every buffer cut short of it: a form is read
// without a check per byte only where the buffer holds the type's longest
// form, and one cut short is refused as the table's entry refuses it, with
// nothing handed out. A form one bit too wide for its type is refused where
// the buffer has room and where it ends with it.
TEST(BfropsV41, InfoIntegersAtEveryDistanceFromTheEnd)
{
    V4Table t(true, duva_flex128_module);
    // Four bytes of seven bits and four more bits in the last make exactly 32. In wide32 the last
    // byte has a fifth bit, giving 33.
    const Bytes max32 = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    const Bytes wide32 = {0xFF, 0xFF, 0xFF, 0xFF, 0x1F};
    const Bytes max64(9, 0xFF);
    // Key "k", directives, type tag, value.
    auto info_bytes = [](const Bytes &flags, uint8_t type, const Bytes &value) {
        // 04 is the key length 2 in signed form, counting the terminator. The type is pushed as
        // one byte, which is its whole form only while the code is below 128.
        Bytes b = {0x04, 'k', 0x00};
        b.insert(b.end(), flags.begin(), flags.end());
        b.push_back(type);
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };
    struct Case {
        const char *what;
        Bytes wire;
        duva_data_type_t type;
        uint64_t value;
    };
    // Each value uses the longest form of its type: five bytes for 32 bits, nine for 64, three for
    // 16 (16383 + 3 * 16384 = 65535). For DUVA_INT64 all bits set undoes the signed mapping to the
    // smallest value, 0x8000000000000000.
    const Case cases[] = {
        {"uint32", info_bytes(max32, DUVA_UINT32, max32), DUVA_UINT32, UINT32_MAX},
        {"size", info_bytes(max32, DUVA_SIZE, max64), DUVA_SIZE, UINT64_MAX},
        {"uint16", info_bytes(max32, DUVA_UINT16, {0xFF, 0xFF, 0x03}), DUVA_UINT16, UINT16_MAX},
        {"int64", info_bytes({0x00}, DUVA_INT64, max64), DUVA_INT64, 0x8000000000000000ull},
    };
    for (const Case &c : cases) {
        // The last round is the whole record and the only one that may succeed; the rounds before
        // it end in every field in turn, including inside the key.
        for (size_t len = 0; len <= c.wire.size(); ++len) {
            SCOPED_TRACE(std::string(c.what) + " cut to " + std::to_string(len));
            Buffer buf;
            if (0 < len) {
                buf.load(Bytes(c.wire.begin(), c.wire.begin() + static_cast<long>(len)));
            }
            duva_info_t out;
            // The filler shows that the DUVA_UNDEF checked after a failure was really written by
            // the unpacker and was not there by chance.
            memset(&out, 0x5a, sizeof(out));
            int32_t n = 1;
            const duva_status_t rc =
                duva_bfrops_base_unpack_buffer(t.types(), buf.b, &out, &n, DUVA_INFO);
            if (len < c.wire.size()) {
                EXPECT_NE(DUVA_SUCCESS, rc);
                EXPECT_EQ(0, n);
                EXPECT_EQ(DUVA_UNDEF, out.value.type);
                continue;
            }
            ASSERT_EQ(DUVA_SUCCESS, rc);
            EXPECT_STREQ("k", out.key);
            EXPECT_EQ(c.type, out.value.type);
            uint64_t v = 0;
            // Copies just the width of the type, because the other bytes of the union may still
            // hold the filler.
            memcpy(&v, &out.value.data, DUVA_UINT16 == c.type ? 2 : DUVA_UINT32 == c.type ? 4 : 8);
            EXPECT_EQ(c.value, v);
            EXPECT_EQ(0u, duva_bfrop_buffer_remaining(buf.b));
        }
    }
    // Counted from the first byte of the directives, 7 bytes remain without padding and 23 with 16
    // bytes of it, so the answer must not depend on how much room follows.
    for (size_t pad : {0, 1, 16}) {
        SCOPED_TRACE("33-bit directives, then " + std::to_string(pad) + " bytes");
        Bytes wire = info_bytes(wide32, DUVA_BOOL, {0x01});
        wire.resize(wire.size() + pad, 0x00);
        Buffer buf;
        buf.load(wire);
        duva_info_t out;
        memset(&out, 0x5a, sizeof(out));
        int32_t n = 1;
        EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE,
                  duva_bfrops_base_unpack_buffer(t.types(), buf.b, &out, &n, DUVA_INFO));
        EXPECT_EQ(0, n);
        EXPECT_EQ(DUVA_UNDEF, out.value.type);
    }
}

// Keys and text values of every short length (the lengths a read copies
// inline, in two moves that overlap for most of them) and a few longer
// ones, each the last thing in its buffer and followed by more.
TEST(BfropsV41, InfoTextsOfEveryShortLength)
{
    V4Table t(true, duva_flex128_module);
    std::vector<std::string> texts;
    for (size_t len = 0; len <= 40; ++len) {
        std::string s;
        for (size_t i = 0; i < len; ++i) {
            // The first letter moves with the length (length 1 is "b", length 3 is "def"), so
            // bytes copied from the wrong place do not pass for the right ones.
            s.push_back(static_cast<char>('a' + (len + i) % 26));
        }
        texts.push_back(s);
    }
    texts.emplace_back(200, 'x');
    texts.emplace_back(DUVA_MAX_KEYLEN - 1, 'y');
    std::vector<duva_info_t> infos(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        strcpy(infos[i].key, texts[i].c_str());
        infos[i].value.type = DUVA_STRING;
        // Values take the texts in reverse order, so the empty key meets the longest value and the
        // other way round. The pointers borrow from texts, which must not change from here on, and
        // infos is never destructed.
        infos[i].value.data.string = texts[texts.size() - 1 - i].data();
    }
    // With a count of 1 each value is the last thing in its buffer; with all 43 in one buffer,
    // every text but the last is followed by more data.
    for (size_t count : {size_t{1}, infos.size()}) {
        for (size_t first = 0; first + count <= infos.size(); first += count) {
            SCOPED_TRACE(std::to_string(count) + " from " + std::to_string(first));
            Buffer buf;
            ASSERT_EQ(DUVA_SUCCESS,
                      duva_bfrops_base_pack_buffer(t.types(), buf.b, &infos[first],
                                                   static_cast<int32_t>(count), DUVA_INFO));
            std::vector<duva_info_t> out(count);
            memset(out.data(), 0x5a, count * sizeof(duva_info_t));
            auto n = static_cast<int32_t>(count);
            ASSERT_EQ(DUVA_SUCCESS,
                      duva_bfrops_base_unpack_buffer(t.types(), buf.b, out.data(), &n, DUVA_INFO));
            EXPECT_EQ(0u, duva_bfrop_buffer_remaining(buf.b));
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(std::string(infos[first + i].key), out[i].key);
                ASSERT_EQ(DUVA_STRING, out[i].value.type);
                EXPECT_EQ(std::string(infos[first + i].value.data.string),
                          out[i].value.data.string);
                // The unpacked string belongs to the output record and is released here, after the
                // comparison has used it.
                duva_bfrops_base_destruct_element(&out[i], DUVA_INFO);
            }
        }
    }
}

} // namespace
