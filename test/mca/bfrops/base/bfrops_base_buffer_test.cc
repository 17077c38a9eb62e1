/*
 * Buffers: growth, the bytes left to read, the key/value item, payload
 * copies, and the buffer-type rules of packing for a peer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "include/duva_globals.h"
#include "mca/bfrops/base/bfrops_base_peer.h"
#include "mca/bfrops/bfrops_test_util.h"
#include "support/heap_count.h"

namespace
{

using duva_test::Buffer;
using duva_test::ModuleScope;

/* Writes n bytes of value c as if a packer had. */
void put(duva_buffer_t *b, size_t n, char c)
{
    // Extending only makes room and returns the pack position. The caller must then advance
    // pack_ptr and bytes_used by the same n, or the two would disagree about where the data ends.
    char *p = duva_bfrop_buffer_extend(b, n);
    ASSERT_NE(nullptr, p);
    memset(p, c, n);
    b->pack_ptr += n;
    b->bytes_used += n;
}

TEST(BfropsBuffer, GrowsByDoublingThenByWholeThresholds)
{
    struct Case {
        size_t used;
        size_t more;
        size_t allocated;
    };
    // The size needed is used plus more. Up to 1024 it doubles from 128 until it fits: 100 + 50 =
    // 150 gives 256. Above that it rounds up to a multiple of 1024: 2000 + 1000 = 3000 gives 3072,
    // where doubling the 2048 already held would give 4096.
    const Case cases[] = {
        {0, 10, 128},    {100, 50, 256}, {100, 924, 1024}, {100, 1400, 2048},
        {0, 1024, 1024}, {0, 129, 256},  {0, 1025, 2048},  {2000, 1000, 3072},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.used) + " + " + std::to_string(c.more));
        Buffer b;
        // With nothing used the put is skipped, so the extend below makes the buffer's first
        // allocation.
        if (0 != c.used) {
            put(b.get(), c.used, 'x');
        }
        char *p = duva_bfrop_buffer_extend(b.get(), c.more);
        ASSERT_NE(nullptr, p);
        // Growth may move the area, so the result has to match the pack position as it stands
        // after the call.
        EXPECT_EQ(b->pack_ptr, p);
        EXPECT_EQ(c.allocated, b->bytes_allocated);
        EXPECT_EQ(c.used, b->bytes_used);
        /* The new room is zeroed. */
        for (size_t i = 0; i < c.more; ++i) {
            ASSERT_EQ(0, p[i]);
        }
    }
}

// Runs of fixed-width elements fill the room a growth makes for them; the
// rest of it, and of the room before, still reads as zero.
TEST(BfropsBuffer, FixedWidthRunsLeaveTheRoomPastThemClear)
{
    struct Case {
        size_t used;
        int32_t n;
        bool words; // DUVA_INT32 elements (converted) rather than bytes
    };
    // Several sums sit on the edge of a growth size: 0 + 128 bytes, 120 + 2 words (8 bytes) and
    // 1000 + 24 bytes end exactly at 128, 128 and 1024, while 100 + 29 = 129 goes one byte over.
    const Case cases[] = {
        {0, 10, false},  {0, 128, false},   {100, 29, false}, {100, 1500, false},
        {0, 5000, true}, {2000, 300, true}, {120, 2, true},   {1000, 24, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.used) + " + " + std::to_string(c.n) +
                     (c.words ? " words" : " bytes"));
        Buffer b;
        if (0 != c.used) {
            put(b.get(), c.used, 'x');
        }
        // All four bytes of a word are equal, so byte-order conversion cannot change them and one
        // check serves words and bytes alike. Being nonzero, they also stand out from cleared
        // room.
        std::vector<uint32_t> src(static_cast<size_t>(c.n), 0xa5a5a5a5u);
        const duva_status_t rc =
            c.words ? duva_bfrops_base_pack_int32(nullptr, b.get(), src.data(), c.n, DUVA_INT32)
                    : duva_bfrops_base_pack_byte(nullptr, b.get(), src.data(), c.n, DUVA_BYTE);
        ASSERT_EQ(DUVA_SUCCESS, rc);
        const size_t bytes = static_cast<size_t>(c.n) * (c.words ? 4 : 1);
        ASSERT_EQ(c.used + bytes, b->bytes_used);
        for (size_t i = 0; i < bytes; ++i) {
            // The character literal matters: where char is signed, a stored 0xa5 reads as -91 and
            // would not equal the integer 0xa5.
            ASSERT_EQ('\xa5', b->base_ptr[c.used + i]) << i;
        }
        for (const char *p = b->pack_ptr; p < b->base_ptr + b->bytes_allocated; ++p) {
            ASSERT_EQ(0, *p) << (p - b->base_ptr);
        }
    }
}

TEST(BfropsBuffer, ExtendWithinRoomOrByNothingChangesNothing)
{
    Buffer b;
    // A zero-byte request on a buffer with no area allocates nothing and returns null, so null is
    // not a sign of failed allocation here.
    EXPECT_EQ(nullptr, duva_bfrop_buffer_extend(b.get(), 0)) << "never grown";
    EXPECT_EQ(nullptr, b->base_ptr);
    put(b.get(), 10, 'a');
    char *base = b->base_ptr;
    // 10 used + 100 asked = 110, which fits the 128 bytes already held, so the area must not move.
    EXPECT_EQ(b->pack_ptr, duva_bfrop_buffer_extend(b.get(), 100));
    EXPECT_EQ(base, b->base_ptr);
    EXPECT_EQ(128u, b->bytes_allocated);
}

TEST(BfropsBuffer, GrowthKeepsTheUnreadPosition)
{
    Buffer b;
    put(b.get(), 100, 'a');
    b->unpack_ptr += 40;
    // The mark sits at offset 40. Growing to 5100 bytes replaces the 128-byte area, so the read
    // position has to be carried over as an offset; the old pointer could refer to freed memory.
    b->unpack_ptr[0] = 'Z';
    put(b.get(), 5000, 'b');
    EXPECT_EQ(b->base_ptr + 40, b->unpack_ptr);
    EXPECT_EQ('Z', *b->unpack_ptr);
    EXPECT_EQ(b->base_ptr + 5100, b->pack_ptr);
}

TEST(BfropsBuffer, TooSmallCountsTheBytesLeft)
{
    Buffer b;
    EXPECT_FALSE(duva_bfrop_buffer_too_small(b.get(), 0));
    EXPECT_TRUE(duva_bfrop_buffer_too_small(b.get(), 1));
    put(b.get(), 4, 'a');
    EXPECT_FALSE(duva_bfrop_buffer_too_small(b.get(), 4));
    EXPECT_TRUE(duva_bfrop_buffer_too_small(b.get(), 5));
    // The read position is now one byte past the data. The count left must come out as 0 rather
    // than a negative or wrapped difference, and even a request for 0 bytes is reported as too
    // small.
    b->unpack_ptr = b->pack_ptr + 1;
    EXPECT_TRUE(duva_bfrop_buffer_too_small(b.get(), 0));
    EXPECT_EQ(0u, duva_bfrop_buffer_remaining(b.get()));
}

TEST(BfropsBuffer, KvalReleasesKeyValueAndValueRecord)
{
    duva_kval_t *kv = DUVA_NEW(duva_kval_t);
    ASSERT_NE(nullptr, kv);
    EXPECT_EQ(nullptr, kv->key);
    EXPECT_EQ(nullptr, kv->value);
    // Key and value record both come from the heap because the item owns them: its release frees
    // the key, the record and the string inside the record.
    kv->key = strdup("key");
    kv->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
    duva_value_load(kv->value, "a string", DUVA_STRING);
    DUVA_RELEASE(kv);
    /* Counted in the plain build; the sanitizer build's leak checker judges
     * the same. */
    EXPECT_EQ(0, duva_test::heap_kept([] {
                  duva_kval_t *k = DUVA_NEW(duva_kval_t);
                  k->key = strdup("key");
                  k->value = static_cast<duva_value_t *>(calloc(1, sizeof(duva_value_t)));
                  duva_value_load(k->value, "a string", DUVA_STRING);
                  DUVA_RELEASE(k);
              }));
}

TEST(BfropsBuffer, TypeNamesComeFromTheModulesTable)
{
    ModuleScope v3("v3");
    EXPECT_STREQ("DUVA_MODEX", duva_bfrops_base_data_type_string(v3.types(), DUVA_MODEX));
    // A code without an entry in this module's table gives null, so callers must check before
    // printing the name.
    EXPECT_EQ(nullptr, duva_bfrops_base_data_type_string(v3.types(), DUVA_COORD));
    EXPECT_EQ(nullptr, duva_bfrops_base_data_type_string(v3.types(), 5000));
}

TEST(BfropsBuffer, TagsNeedTheUint16Entry)
{
    // The table is constructed but holds no entries. A type tag is itself packed as a 16-bit
    // integer through the table, so storing and reading a tag both fail on the lookup, whatever
    // type the tag names.
    duva_pointer_array_t empty;
    DUVA_CONSTRUCT(&empty, duva_pointer_array_t);
    Buffer b;
    duva_data_type_t t = 0;
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, duva_bfrop_store_data_type(&empty, b.get(), 3));
    EXPECT_EQ(DUVA_ERR_UNKNOWN_DATA_TYPE, duva_bfrop_get_data_type(&empty, b.get(), &t));
    DUVA_DESTRUCT(&empty);
}

TEST(BfropsBuffer, CopyPayloadAppendsOnlyTheUnreadBytes)
{
    Buffer src(DUVA_BFROP_BUFFER_FULLY_DESC);
    put(src.get(), 10, 's');
    // 10 bytes written less 4 read leaves the 6 that the copy should append.
    src->unpack_ptr += 4;
    Buffer fresh;
    fresh->type = DUVA_BFROP_BUFFER_UNDEF;
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_copy_payload(fresh.get(), src.get()));
    EXPECT_EQ(DUVA_BFROP_BUFFER_FULLY_DESC, fresh->type) << "takes the source's type";
    EXPECT_EQ(6u, fresh->bytes_used);
    EXPECT_EQ(src->base_ptr + 4, src->unpack_ptr) << "the source is not read";

    Buffer other(DUVA_BFROP_BUFFER_NON_DESC);
    put(other.get(), 3, 'o');
    // The destination already holds bytes of the other type, and one buffer cannot mix described
    // and undescribed data, so the copy is refused and its 3 bytes stay as they were.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_bfrops_base_copy_payload(other.get(), src.get()));
    EXPECT_EQ(3u, other->bytes_used);

    /* An empty source still types an empty destination. */
    Buffer none(DUVA_BFROP_BUFFER_FULLY_DESC);
    // Unlike the refused destination above, this one holds no bytes, so its declared type gives
    // way to the source's.
    Buffer dest(DUVA_BFROP_BUFFER_NON_DESC);
    ASSERT_EQ(DUVA_SUCCESS, duva_bfrops_base_copy_payload(dest.get(), none.get()));
    EXPECT_EQ(DUVA_BFROP_BUFFER_FULLY_DESC, dest->type);
    EXPECT_EQ(0u, dest->bytes_used);
}

// Sets up a peer whose namespace names the v3 module and the fully described buffer type, the two
// things the pack and unpack macros consult before they touch a buffer.
class BfropsPeerRules : public ::testing::Test
{
  protected:
    BfropsPeerRules() : v3_("v3")
    {
        ns_ = DUVA_NEW(duva_namespace_t);
        peer_ = DUVA_NEW(duva_peer_t);
        ns_->bfrops = v3_.module();
        ns_->buffer_type = DUVA_BFROP_BUFFER_FULLY_DESC;
        peer_->nptr = ns_;
    }
    ~BfropsPeerRules() override
    {
        // The peer was given the namespace without an extra reference. Detaching it first keeps
        // the peer's release away from the namespace, whose one reference is dropped last.
        peer_->nptr = nullptr;
        DUVA_RELEASE(peer_);
        DUVA_RELEASE(ns_);
    }
    // Declared first so that the module is ready before the constructor body takes its pointer; it
    // is closed only after the destructor body has released the namespace using it.
    ModuleScope v3_;
    duva_namespace_t *ns_;
    duva_peer_t *peer_;
};

TEST_F(BfropsPeerRules, AnUntypedBufferTakesThePeersType)
{
    Buffer b(DUVA_BFROP_BUFFER_UNDEF);
    int32_t v = 7;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, peer_, b.get(), &v, 1, DUVA_INT32);
    ASSERT_EQ(DUVA_SUCCESS, rc);
    EXPECT_EQ(DUVA_BFROP_BUFFER_FULLY_DESC, b->type);
    // The value itself takes 4 bytes; the other 8 are the description that a fully described
    // buffer carries with it.
    EXPECT_EQ(12u, b->bytes_used);

    int32_t out = 0;
    int32_t n = 1;
    DUVA_BFROPS_UNPACK(rc, peer_, b.get(), &out, &n, DUVA_INT32);
    ASSERT_EQ(DUVA_SUCCESS, rc);
    EXPECT_EQ(7, out);
}

TEST_F(BfropsPeerRules, TheOtherTypeIsRefusedWithNothingWrittenOrRead)
{
    Buffer b(DUVA_BFROP_BUFFER_NON_DESC);
    int32_t v = 7;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, peer_, b.get(), &v, 1, DUVA_INT32);
    EXPECT_EQ(DUVA_ERR_PACK_MISMATCH, rc);
    EXPECT_EQ(0u, b->bytes_used);

    // Calling the module directly skips the macro's type check, so the buffer now holds readable
    // data and the refusal below can only come from the type mismatch.
    ASSERT_EQ(DUVA_SUCCESS, v3_.module()->pack(b.get(), &v, 1, DUVA_INT32));
    int32_t n = 1;
    DUVA_BFROPS_UNPACK(rc, peer_, b.get(), &v, &n, DUVA_INT32);
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, rc);
    EXPECT_EQ(b->base_ptr, b->unpack_ptr);

    Buffer untyped(DUVA_BFROP_BUFFER_UNDEF);
    DUVA_BFROPS_UNPACK(rc, peer_, untyped.get(), &v, &n, DUVA_INT32);
    EXPECT_EQ(DUVA_ERR_UNPACK_FAILURE, rc) << "unpacking does not adopt the peer's type";
}

TEST_F(BfropsPeerRules, APeerWithoutAWireVersionIsRefused)
{
    // Without a module there is no pack function to call, so the macro has to report the error
    // before it follows the pointer.
    ns_->bfrops = nullptr;
    Buffer b;
    int32_t v = 1;
    duva_status_t rc;
    DUVA_BFROPS_PACK(rc, peer_, b.get(), &v, 1, DUVA_INT32);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, rc);
}

} // namespace
