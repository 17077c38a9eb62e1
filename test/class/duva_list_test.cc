/*
 * Exercises a circular doubly linked list through a small element type whose destructor counts its
 * runs. The fixture holds two constructed lists: fill appends newly allocated elements, and values
 * reads a list back as a vector, so comparing contents also checks links and length. The list owns
 * no references, so whoever takes an element out has to release it, and drain does that for both
 * lists in TearDown. The sort test under memory shortage arms a failing allocation and disarms it
 * again before going on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "class/duva_list.h"
#include "util/alloc_seam.h"

namespace
{

struct num_item_t {
    // Must stay the first member: by_value and other tests cast a duva_list_item_t pointer
    // straight to num_item_t, which needs offset zero.
    duva_list_item_t super;
    int value;
};

// Shared by the whole program and also raised by the drains in TearDown, so a test that counts has
// to set it to zero first.
int destructed = 0;
void num_item_destruct(num_item_t *)
{
    ++destructed;
}

} // namespace

extern "C" {
// No constructor is given, so value is indeterminate until make_item stores it.
DUVA_CLASS_INSTANCE(num_item_t, duva_list_item_t, nullptr, num_item_destruct);
}

namespace
{

num_item_t *make_item(int value)
{
    num_item_t *item = DUVA_NEW(num_item_t);
    item->value = value;
    return item;
}

// Reads the list forwards and checks the backward links and the length on
// the way, so every test also checks the ring's invariants.
std::vector<int> values(duva_list_t *list)
{
    std::vector<int> out;
    // In a ring the first element points back at the end marker, so the walk starts with that as
    // the expected predecessor.
    duva_list_item_t *prev = duva_list_get_end(list);
    num_item_t *item;
    DUVA_LIST_FOREACH(item, list, num_item_t)
    {
        EXPECT_EQ(prev, item->super.duva_list_prev);
        prev = &item->super;
        out.push_back(item->value);
    }
    // Closes the ring: after {1, 2, 3}, prev is element 3 and the sentinel must point back to it.
    // On an empty list prev is still the end marker.
    EXPECT_EQ(prev, list->duva_list_sentinel.duva_list_prev);
    EXPECT_EQ(out.size(), duva_list_get_size(list));
    return out;
}

// Appends to whatever the list already holds; it doesn't clear it first.
void fill(duva_list_t *list, std::initializer_list<int> vals)
{
    for (int v : vals) {
        duva_list_append(list, &make_item(v)->super);
    }
}

// Empties a list the way its holders do, releasing every element.
void drain(duva_list_t *list)
{
    duva_list_item_t *item;
    // Unlinks before releasing, as the list would otherwise keep pointing at freed memory. A null
    // return marks the empty list.
    while (nullptr != (item = duva_list_remove_first(list))) {
        DUVA_RELEASE(item);
    }
}

class ListTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        DUVA_CONSTRUCT(&a, duva_list_t);
        DUVA_CONSTRUCT(&b, duva_list_t);
    }
    void TearDown() override
    {
        // Must come before the destruct calls, which empty a list without releasing its elements.
        drain(&a);
        drain(&b);
        DUVA_DESTRUCT(&a);
        DUVA_DESTRUCT(&b);
    }
    duva_list_t a, b;
};

// Gets pointers to element pointers, as a qsort comparison over an array of pointers does, hence
// the one dereference on each side. The difference has to fit in an int, which holds for the small
// values used here.
int by_value(duva_list_item_t **x, duva_list_item_t **y)
{
    return reinterpret_cast<num_item_t *>(*x)->value - reinterpret_cast<num_item_t *>(*y)->value;
}

TEST_F(ListTest, ConstructedListIsEmptyAndNewItemUnlinked)
{
    EXPECT_TRUE(duva_list_is_empty(&a));
    EXPECT_EQ(0u, duva_list_get_size(&a));
    EXPECT_EQ(duva_list_get_end(&a), duva_list_get_first(&a));
    EXPECT_TRUE(values(&a).empty());
    EXPECT_EQ(nullptr, duva_list_remove_first(&a));
    EXPECT_EQ(0u, duva_list_get_size(&a));

    num_item_t *item = make_item(1);
    EXPECT_EQ(nullptr, item->super.duva_list_next);
    EXPECT_EQ(nullptr, item->super.duva_list_prev);
    EXPECT_EQ(1, item->super.item_free);
    EXPECT_STREQ("duva_list_t", duva_list_t_class.cls_name);
    EXPECT_STREQ("duva_list_item_t", duva_list_item_t_class.cls_name);
    DUVA_RELEASE(item);
}

TEST_F(ListTest, AppendPrependRemove)
{
    fill(&a, {2, 3});
    duva_list_prepend(&a, &make_item(1)->super);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), values(&a));

    // Removing the middle element while walking, reading next first.
    num_item_t *item, *next;
    // The body can free the current element, so its successor can't be read from it afterwards.
    DUVA_LIST_FOREACH_SAFE(item, next, &a, num_item_t)
    {
        if (2 == item->value) {
            DUVA_RELEASE(duva_list_remove_item(&a, &item->super));
        }
    }
    EXPECT_EQ((std::vector<int>{1, 3}), values(&a));

    duva_list_item_t *first = duva_list_remove_first(&a);
    EXPECT_EQ(1, reinterpret_cast<num_item_t *>(first)->value);
    DUVA_RELEASE(first);
    EXPECT_EQ((std::vector<int>{3}), values(&a));
}

TEST_F(ListTest, InsertAtIndex)
{
    struct Case {
        int64_t idx;
        bool ok;
        std::vector<int> want;
    };
    // The new element goes in front of the one at idx: with {1, 2, 3}, index 2 gives {1, 2, 9, 3}.
    // Index 3 equals the length and names no element, so insertion can't be used to append.
    const Case cases[] = {
        {0, true, {9, 1, 2, 3}}, {2, true, {1, 2, 9, 3}}, {1, true, {1, 9, 2, 3}},
        {3, false, {1, 2, 3}},   {-1, false, {1, 2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.idx);
        fill(&a, {1, 2, 3});
        num_item_t *item = make_item(9);
        EXPECT_EQ(c.ok, duva_list_insert(&a, &item->super, c.idx));
        EXPECT_EQ(c.want, values(&a));
        // A refused element never entered the list and still belongs to the test; an accepted one
        // is released by drain.
        if (!c.ok) {
            DUVA_RELEASE(item);
        }
        drain(&a);
    }
    num_item_t *item = make_item(9);
    EXPECT_FALSE(duva_list_insert(&a, &item->super, 0)) << "empty list";
    EXPECT_EQ(0u, duva_list_get_size(&a));
    DUVA_RELEASE(item);
}

TEST_F(ListTest, Join)
{
    fill(&a, {1, 2, 3});
    duva_list_join(&a, duva_list_get_end(&a), &b); // empty: nothing changes
    EXPECT_EQ((std::vector<int>{1, 2, 3}), values(&a));

    fill(&b, {4, 5});
    duva_list_join(&a, duva_list_get_end(&a), &b);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), values(&a));
    // The source must be left as a valid empty ring, because it is filled and joined again below.
    EXPECT_TRUE(duva_list_is_empty(&b));
    EXPECT_TRUE(values(&b).empty());

    // In front of an inner position.
    fill(&b, {7, 8});
    duva_list_join(&a, duva_list_get_next(duva_list_get_first(&a)), &b);
    EXPECT_EQ((std::vector<int>{1, 7, 8, 2, 3, 4, 5}), values(&a));
    EXPECT_TRUE(values(&b).empty());
}

TEST_F(ListTest, Splice)
{
    fill(&a, {1, 2});
    fill(&b, {10, 11, 12, 13});
    duva_list_item_t *b0 = duva_list_get_first(&b);
    duva_list_item_t *b1 = duva_list_get_next(b0);
    // Element 13, two steps after 11. A splice range stops before its last argument, so b1 to b3
    // covers 11 and 12 only.
    duva_list_item_t *b3 = duva_list_get_next(duva_list_get_next(b1));

    // First and last are the same, so the range is empty and neither list changes.
    duva_list_splice(&a, duva_list_get_first(&a), &b, b1, b1);
    EXPECT_EQ((std::vector<int>{1, 2}), values(&a));
    EXPECT_EQ((std::vector<int>{10, 11, 12, 13}), values(&b));

    // 11 and 12 in front of 2.
    duva_list_splice(&a, duva_list_get_next(duva_list_get_first(&a)), &b, b1, b3);
    EXPECT_EQ((std::vector<int>{1, 11, 12, 2}), values(&a));
    // The gap has closed: 10 now links directly to 13, so a range starting at b0 still reaches the
    // end of b.
    EXPECT_EQ((std::vector<int>{10, 13}), values(&b));

    // The rest of b, up to its end, at the back of a.
    duva_list_splice(&a, duva_list_get_end(&a), &b, b0, duva_list_get_end(&b));
    EXPECT_EQ((std::vector<int>{1, 11, 12, 2, 10, 13}), values(&a));
    EXPECT_TRUE(values(&b).empty());
}

TEST_F(ListTest, Sort)
{
    EXPECT_EQ(DUVA_SUCCESS, duva_list_sort(&a, by_value));
    fill(&a, {5});
    EXPECT_EQ(DUVA_SUCCESS, duva_list_sort(&a, by_value));
    EXPECT_EQ((std::vector<int>{5}), values(&a));
    // Joins the 5 already in the list, so seven elements are sorted, with 3 present twice.
    fill(&a, {3, 9, -1, 3, 0, 7});
    EXPECT_EQ(DUVA_SUCCESS, duva_list_sort(&a, by_value));
    EXPECT_EQ((std::vector<int>{-1, 0, 3, 3, 5, 7, 9}), values(&a));
}

TEST_F(ListTest, SortWithoutMemoryLeavesListUnchanged)
{
    fill(&a, {3, 1, 2});
    // Armed after the list is filled, so that the failure is kept for the sort. The sort must then
    // give up before changing any link.
    duva_alloc_seam_fail_nth(1);
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_list_sort(&a, by_value));
    duva_alloc_seam_fail_nth(0);
    EXPECT_EQ((std::vector<int>{3, 1, 2}), values(&a));
}

TEST_F(ListTest, DestructDoesNotReleaseElements)
{
    duva_list_t *list = DUVA_NEW(duva_list_t);
    num_item_t *x = make_item(1);
    duva_list_append(list, &x->super);
    destructed = 0;
    DUVA_RELEASE(list);
    EXPECT_EQ(0, destructed);
    // Still the creator's single reference: appending added none and destructing the list dropped
    // none.
    EXPECT_EQ(1, x->super.super.obj_reference_count);
    DUVA_RELEASE(x);
    EXPECT_EQ(1, destructed);

    // A destructed list that held elements is empty again.
    fill(&a, {1});
    // Fetched now because the destructed list no longer leads to its elements.
    duva_list_item_t *held = duva_list_get_first(&a);
    DUVA_DESTRUCT(&a);
    // TearDown drains and destructs this list once more, so it depends on this empty state.
    EXPECT_TRUE(duva_list_is_empty(&a));
    EXPECT_EQ(0u, duva_list_get_size(&a));
    DUVA_RELEASE(held);
}

} // namespace
