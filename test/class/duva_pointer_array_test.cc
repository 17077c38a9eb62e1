/*
 * Checks a growable table of pointers that hands out its lowest free index. The slots, a bitmap of
 * used slots, a free count and the lowest free index describe the same state, and check_invariants
 * recomputes the last three from the slots after the operations under test. The tests cover growth
 * in blocks, the size limit, claiming a slot only if it is empty, and the step from one bitmap
 * word to the next. A random run is compared with a plain vector, and injected allocation failures
 * must leave the array as it was.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "class/duva_pointer_array.h"
#include "util/alloc_seam.h"

namespace
{

// A distinct non-null pointer per number; never dereferenced.
void *P(intptr_t n)
{
    // The added 16 keeps P(0) from being null, which the array reads as an empty slot: P(0) is 16,
    // P(1) is 32.
    return reinterpret_cast<void *>(n * 16 + 16);
}

// Checks the array's invariants: the free count, the bitmap and the lowest
// free index all agree with the slots.
void check_invariants(const duva_pointer_array_t *a)
{
    int32_t free_count = 0;
    // Size stands for "no free slot", the value a full array must report. With size 0 the loop is
    // skipped and both expected values are 0.
    int32_t lowest = a->size;
    for (int32_t i = 0; i < a->size; ++i) {
        // A set bit means the slot is in use, despite the field's name. Slot 70, for example, is
        // bit 6 of word 1.
        const bool bit = 0 != (a->free_bits[i / 64] & (UINT64_C(1) << (i % 64)));
        EXPECT_EQ(bit, nullptr != a->addr[i]) << "slot " << i;
        if (!bit) {
            ++free_count;
            // Still at the starting value, so this is the first free slot met; later ones must not
            // replace it.
            if (lowest == a->size) {
                lowest = i;
            }
        }
    }
    EXPECT_EQ(free_count, a->number_free);
    EXPECT_EQ(lowest, a->lowest_free);
}

// The array is constructed but not initialised, so a test that skips duva_pointer_array_init runs
// with the defaults: no slots, blocks of 8 and a limit of INT32_MAX.
class PointerArrayTest : public ::testing::Test
{
  protected:
    void SetUp() override { DUVA_CONSTRUCT(&a, duva_pointer_array_t); }
    void TearDown() override
    {
        // An ASSERT can leave a test while a failure is still armed, and it must not reach the
        // next test.
        duva_alloc_seam_fail_nth(0);
        DUVA_DESTRUCT(&a);
    }
    duva_pointer_array_t a;
};

TEST_F(PointerArrayTest, ConstructedArrayGrowsOnFirstAdd)
{
    EXPECT_STREQ("duva_pointer_array_t", duva_pointer_array_t_class.cls_name);
    EXPECT_EQ(0, a.size);
    EXPECT_EQ(INT32_MAX, a.max_size);
    EXPECT_EQ(8, a.block_size);
    EXPECT_EQ(0, duva_pointer_array_add(&a, P(1)));
    // The first add brings in a whole block of 8 and uses one slot, leaving 7 free with index 1
    // the lowest.
    EXPECT_EQ(8, a.size);
    EXPECT_EQ(7, a.number_free);
    EXPECT_EQ(1, a.lowest_free);
    // Further blocks: 16, 24.
    for (int i = 1; i < 17; ++i) {
        // Indices 8 and 16 each find the array full and bring in another block.
        EXPECT_EQ(i, duva_pointer_array_add(&a, P(i + 1)));
    }
    EXPECT_EQ(24, a.size);
    check_invariants(&a);
}

TEST_F(PointerArrayTest, InitArguments)
{
    // size is also the expected free count, since init stores no pointer. block_after shows
    // whether the given block size was taken.
    struct Case {
        int32_t initial, max, block;
        duva_status_t rc;
        int32_t size, block_after;
    };
    // An initial size above the maximum and a negative block size are both refused, leaving no
    // slots and the default block of 8. Block size 0 falls back to 8. Initial size 0 with block 16
    // gets 16 slots at once, while -3 with block 0 succeeds with none.
    const Case cases[] = {
        {5, 4, 8, DUVA_ERR_BAD_PARAM, 0, 8},
        {4, 100, 0, DUVA_SUCCESS, 4, 8},
        {0, 100, 16, DUVA_SUCCESS, 16, 16},
        {-3, 100, 0, DUVA_SUCCESS, 0, 8},
        {128, INT32_MAX, 128, DUVA_SUCCESS, 128, 128},
        {4, 100, -1, DUVA_ERR_BAD_PARAM, 0, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << "," << c.max << "," << c.block);
        duva_pointer_array_t arr;
        DUVA_CONSTRUCT(&arr, duva_pointer_array_t);
        EXPECT_EQ(c.rc, duva_pointer_array_init(&arr, c.initial, c.max, c.block));
        EXPECT_EQ(c.size, arr.size);
        EXPECT_EQ(c.size, arr.number_free);
        EXPECT_EQ(0, arr.lowest_free);
        EXPECT_EQ(c.block_after, arr.block_size);
        if (c.size > 0) {
            check_invariants(&arr);
        }
        DUVA_DESTRUCT(&arr);
    }
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_pointer_array_init(nullptr, 1, 10, 1));
}

TEST_F(PointerArrayTest, FreedIndexIsReusedFirst)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i, duva_pointer_array_add(&a, P(i)));
    }
    EXPECT_EQ(DUVA_SUCCESS, duva_pointer_array_set_item(&a, 1, nullptr));
    // Slots 0 to 2 were in use and the lowest free index was 3, so emptying slot 1 has to pull it
    // down.
    EXPECT_EQ(1, a.lowest_free);
    EXPECT_EQ(nullptr, duva_pointer_array_get_item(&a, 1));
    EXPECT_EQ(1, duva_pointer_array_add(&a, P(7)));
    // Slot 1 is filled again and slot 2 never was empty, so the search moves on to 3.
    EXPECT_EQ(3, a.lowest_free);

    // Replacing a stored pointer changes no count.
    const int32_t free_before = a.number_free;
    EXPECT_EQ(DUVA_SUCCESS, duva_pointer_array_set_item(&a, 1, P(8)));
    EXPECT_EQ(free_before, a.number_free);
    EXPECT_EQ(P(8), duva_pointer_array_get_item(&a, 1));
    // Emptying an empty slot changes nothing either.
    EXPECT_EQ(DUVA_SUCCESS, duva_pointer_array_set_item(&a, 5, nullptr));
    EXPECT_EQ(free_before, a.number_free);
    check_invariants(&a);
}

TEST_F(PointerArrayTest, SetItemBeyondSizeGrows)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_pointer_array_init(&a, 8, INT32_MAX, 8));
    EXPECT_EQ(0, duva_pointer_array_add(&a, P(0)));
    EXPECT_EQ(DUVA_SUCCESS, duva_pointer_array_set_item(&a, 20, P(20)));
    // Index 20 needs 21 slots, which rounds up to three blocks of 8. The lowest free index stays
    // at 1 because the slots between are still empty.
    EXPECT_EQ(24, a.size);
    EXPECT_EQ(1, a.lowest_free);
    EXPECT_EQ(P(20), duva_pointer_array_get_item(&a, 20));
    EXPECT_EQ(DUVA_ERROR, duva_pointer_array_set_item(&a, -1, P(1)));
    check_invariants(&a);

    EXPECT_EQ(DUVA_SUCCESS, duva_pointer_array_set_size(&a, 10));
    EXPECT_EQ(24, a.size) << "arrays never shrink";
    EXPECT_EQ(DUVA_SUCCESS, duva_pointer_array_set_size(&a, 24));
    EXPECT_EQ(24, a.size);
    // The argument is a number of slots, not an index: 24 was already met, while 25 needs a fourth
    // block.
    EXPECT_EQ(DUVA_SUCCESS, duva_pointer_array_set_size(&a, 25));
    EXPECT_EQ(32, a.size);
    check_invariants(&a);
}

TEST_F(PointerArrayTest, MaximumSizeStopsGrowth)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_pointer_array_init(&a, 0, 16, 8));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(i, duva_pointer_array_add(&a, P(i)));
    }
    // All 16 permitted slots are taken, so add reports lack of resources, whereas the two setters
    // below signal the same limit with DUVA_ERROR and false.
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_pointer_array_add(&a, P(16)));
    EXPECT_EQ(16, a.size);
    EXPECT_EQ(DUVA_ERROR, duva_pointer_array_set_item(&a, 16, P(16)));
    EXPECT_FALSE(duva_pointer_array_test_and_set_item(&a, 16, P(16)));
    EXPECT_EQ(DUVA_SUCCESS, duva_pointer_array_set_size(&a, 16));
    EXPECT_EQ(DUVA_ERROR, duva_pointer_array_set_size(&a, 17));
    check_invariants(&a);

    // Given exactly max - 1 slots at init, an array cannot grow at all.
    duva_pointer_array_t b;
    DUVA_CONSTRUCT(&b, duva_pointer_array_t);
    ASSERT_EQ(DUVA_SUCCESS, duva_pointer_array_init(&b, 9, 10, 8));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(i, duva_pointer_array_add(&b, P(i)));
    }
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_pointer_array_add(&b, P(9)));
    EXPECT_EQ(9, b.size);
    DUVA_DESTRUCT(&b);
}

TEST_F(PointerArrayTest, TestAndSet)
{
    EXPECT_TRUE(duva_pointer_array_test_and_set_item(&a, 3, P(3)));
    EXPECT_EQ(8, a.size);
    // The slot is taken, so the call must fail and leave the first pointer in place.
    EXPECT_FALSE(duva_pointer_array_test_and_set_item(&a, 3, P(4)));
    EXPECT_EQ(P(3), duva_pointer_array_get_item(&a, 3));
    EXPECT_FALSE(duva_pointer_array_test_and_set_item(&a, -1, P(4)));
    // Storing null would not occupy the slot, so it can't count as a successful claim.
    EXPECT_FALSE(duva_pointer_array_test_and_set_item(&a, 4, nullptr));
    EXPECT_TRUE(duva_pointer_array_test_and_set_item(&a, 0, P(0)));
    EXPECT_EQ(1, a.lowest_free);
    check_invariants(&a);
    // Filling the last free slot leaves lowest free at size.
    for (int i = 1; i < 8; ++i) {
        // Slot 3 was claimed above and slot 0 as well, so this fills the remaining six.
        if (3 != i) {
            EXPECT_TRUE(duva_pointer_array_test_and_set_item(&a, i, P(i)));
        }
    }
    EXPECT_EQ(8, a.lowest_free);
    check_invariants(&a);
}

TEST_F(PointerArrayTest, GetItemOutsideArray)
{
    EXPECT_EQ(nullptr, duva_pointer_array_get_item(&a, 0));
    duva_pointer_array_add(&a, P(1));
    EXPECT_EQ(nullptr, duva_pointer_array_get_item(&a, -1));
    // Size is the first index outside the array. Null comes back for an outside index and for an
    // empty slot alike, so callers can't tell the two apart.
    EXPECT_EQ(nullptr, duva_pointer_array_get_item(&a, a.size));
    EXPECT_EQ(P(1), duva_pointer_array_get_item(&a, 0));
}

TEST_F(PointerArrayTest, LowestFreeCrossesWordBoundary)
{
    // 128 slots span two 64-bit words of the bitmap, with the boundary between indices 63 and 64.
    ASSERT_EQ(DUVA_SUCCESS, duva_pointer_array_init(&a, 128, INT32_MAX, 128));
    for (int i = 0; i < 63; ++i) {
        ASSERT_EQ(i, duva_pointer_array_add(&a, P(i)));
    }
    EXPECT_EQ(63, a.lowest_free);
    EXPECT_EQ(DUVA_SUCCESS, duva_pointer_array_set_item(&a, 63, P(63)));
    // Filling slot 63 completes the first word, so the search has to carry on at bit 0 of the
    // second.
    EXPECT_EQ(64, a.lowest_free);
    // Same through test-and-set after emptying slot 63 again.
    EXPECT_EQ(DUVA_SUCCESS, duva_pointer_array_set_item(&a, 63, nullptr));
    EXPECT_EQ(63, a.lowest_free);
    EXPECT_TRUE(duva_pointer_array_test_and_set_item(&a, 63, P(63)));
    EXPECT_EQ(64, a.lowest_free);
    check_invariants(&a);
}

// Random adds, removals and sets against a plain vector: every index handed
// out is the lowest free one, and the invariants hold after each step.
TEST_F(PointerArrayTest, RandomOperationsMatchModel)
{
    // The seed is fixed, so a failing step can be reproduced; the standard defines this
    // generator's output exactly.
    std::mt19937 rng(12345);
    std::vector<void *> model;
    // The model is only as long as the highest index stored so far. If it has no gap, its length
    // is the answer, as the array's next slot is free or has yet to be grown.
    auto lowest_in_model = [&] {
        for (size_t i = 0; i < model.size(); ++i) {
            if (nullptr == model[i]) {
                return static_cast<int32_t>(i);
            }
        }
        return static_cast<int32_t>(model.size());
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const int op = static_cast<int>(rng() % 4);
        const int32_t idx = static_cast<int32_t>(rng() % 200);
        // Differs at every step, so a pointer left over from an earlier step can't pass for the
        // current one.
        void *p = P(step + 1);
        if (0 == op) {
            // Taken before the add, which changes what is free.
            const int32_t want = lowest_in_model();
            ASSERT_EQ(want, duva_pointer_array_add(&a, p));
            if (static_cast<size_t>(want) >= model.size()) {
                model.resize(want + 1);
            }
            model[want] = p;
        } else if (1 == op) {
            ASSERT_EQ(DUVA_SUCCESS, duva_pointer_array_set_item(&a, idx, nullptr));
            // An index past the model's end already counts as empty, so there is nothing to
            // record.
            if (static_cast<size_t>(idx) < model.size()) {
                model[idx] = nullptr;
            }
        } else if (2 == op) {
            ASSERT_EQ(DUVA_SUCCESS, duva_pointer_array_set_item(&a, idx, p));
            if (static_cast<size_t>(idx) >= model.size()) {
                model.resize(idx + 1);
            }
            model[idx] = p;
        } else {
            // Worked out before the call, which succeeds exactly when the slot is empty or not
            // there yet, and otherwise keeps the old pointer.
            const bool empty = static_cast<size_t>(idx) >= model.size() || nullptr == model[idx];
            ASSERT_EQ(empty, duva_pointer_array_test_and_set_item(&a, idx, p));
            if (empty) {
                if (static_cast<size_t>(idx) >= model.size()) {
                    model.resize(idx + 1);
                }
                model[idx] = p;
            }
        }
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(model[i], duva_pointer_array_get_item(&a, static_cast<int32_t>(i)));
        }
        ASSERT_NO_FATAL_FAILURE(check_invariants(&a));
    }
}

// Growth allocates the slots and then the bit words; failing either leaves
// the array consistent with every pointer at its index, and a later attempt
// grows it.
TEST_F(PointerArrayTest, FailedGrowthLeavesArrayConsistent)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_pointer_array_init(&a, 64, INT32_MAX, 64));
    // Fills every slot and with them the whole first bitmap word, so the next add needs both more
    // slots and another word.
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(i, duva_pointer_array_add(&a, P(i)));
    }
    for (long nth = 1; nth <= 2; ++nth) {
        SCOPED_TRACE(nth);
        // Armed anew before each call so that the count starts over: 1 fails the slots, 2 the bit
        // words. In the second case the slots have already been allocated, yet size must stay at
        // 64.
        duva_alloc_seam_fail_nth(nth);
        EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_pointer_array_add(&a, P(64)));
        duva_alloc_seam_fail_nth(nth);
        EXPECT_EQ(DUVA_ERROR, duva_pointer_array_set_item(&a, 70, P(70)));
        duva_alloc_seam_fail_nth(nth);
        EXPECT_FALSE(duva_pointer_array_test_and_set_item(&a, 70, P(70)));
        duva_alloc_seam_fail_nth(0);
        EXPECT_EQ(64, a.size);
        EXPECT_EQ(0, a.number_free);
        // Every pointer must still be at its index, even where the slots were enlarged before the
        // second allocation failed.
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(P(i), duva_pointer_array_get_item(&a, i));
        }
        check_invariants(&a);
    }
    // With failures off, the same add succeeds, showing that the failed attempts didn't block
    // later growth. Index 64 is the first slot of the new block.
    EXPECT_EQ(64, duva_pointer_array_add(&a, P(64)));
    EXPECT_EQ(128, a.size);
    check_invariants(&a);

    // A failed init keeps what the array had.
    duva_alloc_seam_fail_nth(2);
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_pointer_array_init(&a, 8, 100, 8));
    duva_alloc_seam_fail_nth(0);
    // The old storage may be given up only once both new allocations have succeeded, so size and
    // contents are those from before the call.
    EXPECT_EQ(128, a.size);
    EXPECT_EQ(P(64), duva_pointer_array_get_item(&a, 64));
}

} // namespace
