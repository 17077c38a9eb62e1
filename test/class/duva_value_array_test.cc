/*
 * Tests a growable array that stores items by value in one block of bytes, with a count of items
 * and a separate capacity. The fixture constructs the array but does not initialise it, so each
 * test picks the init call, and with it the item size, itself. Several tests arm an allocation
 * failure to check that a refused growth changes neither the storage nor the counts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "class/duva_value_array.h"

namespace
{

class ValueArrayTest : public ::testing::Test
{
  protected:
    void SetUp() override { DUVA_CONSTRUCT(&va, duva_value_array_t); }
    void TearDown() override
    {
        // Disarms a failure that a test left armed, for instance after an early ASSERT exit, so
        // that it cannot hit a later allocation.
        duva_alloc_seam_fail_nth(0);
        DUVA_DESTRUCT(&va);
    }
    duva_value_array_t va;
};

TEST_F(ValueArrayTest, AppendDoublesStorage)
{
    EXPECT_STREQ("duva_value_array_t", duva_value_array_t_class.cls_name);
    ASSERT_EQ(DUVA_SUCCESS, duva_value_array_init(&va, sizeof(int32_t)));
    EXPECT_EQ(0u, duva_value_array_get_size(&va));
    EXPECT_EQ(1u, va.array_alloc_size);

    // Capacity starts at 1 and doubles when an append finds it full: the second, third and fifth
    // items raise it to 2, 4 and 8, while the fourth still fits into 4.
    const std::vector<size_t> alloc_after = {1, 2, 4, 4, 8};
    for (int32_t i = 0; i < 5; ++i) {
        const int32_t item = 100 + i;
        ASSERT_EQ(DUVA_SUCCESS, duva_value_array_append_item(&va, &item));
        EXPECT_EQ(static_cast<size_t>(i + 1), duva_value_array_get_size(&va));
        EXPECT_EQ(alloc_after[i], va.array_alloc_size);
    }
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(100 + i, DUVA_VALUE_ARRAY_GET_ITEM(&va, int32_t, i));
        EXPECT_EQ(100 + i, *static_cast<int32_t *>(duva_value_array_get_item(&va, i)));
    }
    EXPECT_EQ(nullptr, duva_value_array_get_item(&va, 5));
}

TEST_F(ValueArrayTest, SetSizeGrowsAndShrinksCountOnly)
{
    struct Item {
        uint64_t a, b;
    };
    ASSERT_EQ(DUVA_SUCCESS, duva_value_array_init(&va, sizeof(Item)));
    ASSERT_EQ(DUVA_SUCCESS, duva_value_array_set_size(&va, 5));
    // Doubling from 1 gives 2, 4 and 8, the first capacity that holds 5 items.
    EXPECT_EQ(8u, va.array_alloc_size);
    for (uint64_t i = 0; i < 5; ++i) {
        DUVA_VALUE_ARRAY_GET_ITEM(&va, Item, i) = Item{i, i * 2};
    }
    unsigned char *storage = va.array_items;
    ASSERT_EQ(DUVA_SUCCESS, duva_value_array_set_size(&va, 2));
    EXPECT_EQ(2u, va.array_size);
    EXPECT_EQ(8u, va.array_alloc_size);
    // Shrinking only lowers the count: the block stays where it is, and the items below the new
    // count keep their values.
    EXPECT_EQ(storage, va.array_items);
    EXPECT_EQ(1u, DUVA_VALUE_ARRAY_GET_ITEM(&va, Item, 1).a);
    ASSERT_EQ(DUVA_SUCCESS, duva_value_array_set_size(&va, 0));
    EXPECT_EQ(8u, va.array_alloc_size);
}

TEST_F(ValueArrayTest, FailedGrowthKeepsStorageAndCounts)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_value_array_init(&va, sizeof(int32_t)));
    for (int32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(DUVA_SUCCESS, duva_value_array_append_item(&va, &i));
    }
    unsigned char *storage = va.array_items;
    const int32_t more = 4;
    // Four items fill a capacity of 4, so the next append has to allocate. The failure strikes
    // once: the later append of the same item succeeds without disarming anything.
    duva_alloc_seam_fail_nth(1);
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_value_array_append_item(&va, &more));
    EXPECT_EQ(storage, va.array_items);
    EXPECT_EQ(4u, va.array_size);
    EXPECT_EQ(4u, va.array_alloc_size);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(i, DUVA_VALUE_ARRAY_GET_ITEM(&va, int32_t, i));
    }
    // Sizes whose byte count cannot be represented fail the same way.
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_value_array_set_size(&va, SIZE_MAX / 2));
    EXPECT_EQ(4u, va.array_size);
    ASSERT_EQ(DUVA_SUCCESS, duva_value_array_append_item(&va, &more));
    EXPECT_EQ(4, DUVA_VALUE_ARRAY_GET_ITEM(&va, int32_t, 4));

    // A failed init leaves the array as it was, too.
    duva_alloc_seam_fail_nth(1);
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_value_array_init(&va, 8));
    // The item size of 8 from the failed init must not replace the old one, or the five stored
    // items would be read at wrong offsets.
    EXPECT_EQ(5u, va.array_size);
    EXPECT_EQ(sizeof(int32_t), va.array_item_sizeof);
}

// An array set up without storage allocates nothing until its first item,
// then grows as one set up with room for one item would.
TEST_F(ValueArrayTest, UnallocatedInitAllocatesAtTheFirstItem)
{
    // Armed across the init, so an allocation made there would turn its status into an error.
    duva_alloc_seam_fail_nth(1);
    ASSERT_EQ(DUVA_SUCCESS, duva_value_array_init_unallocated(&va, sizeof(int32_t)));
    duva_alloc_seam_fail_nth(0);
    EXPECT_EQ(nullptr, va.array_items);
    EXPECT_EQ(0u, duva_value_array_get_size(&va));
    EXPECT_EQ(nullptr, duva_value_array_get_item(&va, 0));

    const int32_t first = 7;
    duva_alloc_seam_fail_nth(1);
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_value_array_append_item(&va, &first));
    EXPECT_EQ(0u, va.array_size);
    EXPECT_EQ(nullptr, va.array_items);

    const std::vector<size_t> alloc_after = {1, 2, 4};
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t item = first + i;
        ASSERT_EQ(DUVA_SUCCESS, duva_value_array_append_item(&va, &item));
        EXPECT_EQ(alloc_after[i], va.array_alloc_size);
        // The first item is read again after each append, because growth may move the block and
        // must carry the old items along.
        EXPECT_EQ(first, DUVA_VALUE_ARRAY_GET_ITEM(&va, int32_t, 0));
    }
    // It refuses an item size of 0 and an array that has storage already,
    // which it would otherwise leak.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_value_array_init_unallocated(&va, sizeof(int32_t)));
    EXPECT_EQ(3u, va.array_size);
    duva_value_array_t other;
    DUVA_CONSTRUCT(&other, duva_value_array_t);
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_value_array_init_unallocated(&other, 0));
    DUVA_DESTRUCT(&other);
}

TEST_F(ValueArrayTest, UninitialisedArrayRefusesToGrow)
{
    const int32_t item = 1;
    // Construction alone sets no item size, so growing is refused until an init has succeeded.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_value_array_set_size(&va, 3));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_value_array_append_item(&va, &item));
    EXPECT_EQ(0u, va.array_size);
    EXPECT_EQ(nullptr, duva_value_array_get_item(&va, 0));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_value_array_init(&va, 0));
}

} // namespace
