/*
 * Tests a fixed-size ring of pointers: pushes fill it, a push into a full ring hands back the
 * oldest entry, pops take entries out oldest first, and pokes read one without removing it. The
 * fixture gives each test a fresh ring that has no slots until the test calls
 * duva_ring_buffer_init. The entries are addresses of file-level chars, so the expectations
 * compare pointers, not contents.
 */
#include <gtest/gtest.h>

#include "class/duva_ring_buffer.h"

namespace
{

char a = 'a', b = 'b', c = 'c', d = 'd';

class RingBuffer : public testing::Test
{
  protected:
    void SetUp() override
    {
        ring_ = DUVA_NEW(duva_ring_buffer_t);
        ASSERT_NE(nullptr, ring_);
    }
    void TearDown() override { DUVA_RELEASE(ring_); }
    duva_ring_buffer_t *ring_ = nullptr;
};

TEST_F(RingBuffer, NewRingIsEmpty)
{
    EXPECT_EQ(0, ring_->head);
    EXPECT_EQ(-1, ring_->tail);
    EXPECT_EQ(0, ring_->size);
    ASSERT_EQ(DUVA_SUCCESS, duva_ring_buffer_init(ring_, 3));
    EXPECT_EQ(nullptr, duva_ring_buffer_pop(ring_));
    // A tail of -1 marks an empty ring, and a pop that finds nothing must leave it so.
    EXPECT_EQ(-1, ring_->tail);
    EXPECT_EQ(nullptr, duva_ring_buffer_poke(ring_, 0));
    EXPECT_EQ(nullptr, duva_ring_buffer_poke(ring_, -1));
}

TEST_F(RingBuffer, FullRingEvictsTheOldest)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_ring_buffer_init(ring_, 3));
    EXPECT_EQ(nullptr, duva_ring_buffer_push(ring_, &a));
    EXPECT_EQ(nullptr, duva_ring_buffer_push(ring_, &b));
    EXPECT_EQ(nullptr, duva_ring_buffer_push(ring_, &c));
    // With a, b and c in the three slots, d pushes out a and the caller gets that pointer back.
    // Index 0 then means b, the oldest; 2 and -1 both mean d, the newest.
    EXPECT_EQ(&a, duva_ring_buffer_push(ring_, &d));
    EXPECT_EQ(&b, duva_ring_buffer_poke(ring_, 0));
    EXPECT_EQ(&d, duva_ring_buffer_poke(ring_, 2));
    EXPECT_EQ(&d, duva_ring_buffer_poke(ring_, -1));
    EXPECT_EQ(nullptr, duva_ring_buffer_poke(ring_, 3));
    EXPECT_EQ(&b, duva_ring_buffer_pop(ring_));
    EXPECT_EQ(&c, duva_ring_buffer_pop(ring_));
    EXPECT_EQ(&d, duva_ring_buffer_pop(ring_));
    EXPECT_EQ(nullptr, duva_ring_buffer_pop(ring_));
    EXPECT_EQ(-1, ring_->tail);
}

TEST_F(RingBuffer, PokeAndWrapAround)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_ring_buffer_init(ring_, 3));
    duva_ring_buffer_push(ring_, &a);
    duva_ring_buffer_push(ring_, &b);
    EXPECT_EQ(&b, duva_ring_buffer_poke(ring_, -1));
    EXPECT_EQ(&a, duva_ring_buffer_poke(ring_, 0));
    EXPECT_EQ(nullptr, duva_ring_buffer_poke(ring_, 2)); // never written
    EXPECT_EQ(&a, duva_ring_buffer_pop(ring_));
    // Pushes past the end of the slots wrap; the order holds.
    duva_ring_buffer_push(ring_, &c);
    // c took the third slot, so d goes into the first one, which the pop of a has freed.
    duva_ring_buffer_push(ring_, &d);
    EXPECT_EQ(&d, duva_ring_buffer_poke(ring_, -1));
    EXPECT_EQ(&b, duva_ring_buffer_pop(ring_));
    EXPECT_EQ(&c, duva_ring_buffer_pop(ring_));
    EXPECT_EQ(&d, duva_ring_buffer_pop(ring_));
    EXPECT_EQ(nullptr, duva_ring_buffer_pop(ring_));
}

TEST_F(RingBuffer, BadArgumentsAreRefused)
{
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_ring_buffer_init(nullptr, 3));
    // A ring without slots would write outside its array on the first push.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_ring_buffer_init(ring_, 0));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_ring_buffer_init(ring_, -4));
    // The refused inits leave the ring without slots, so the push stores nothing.
    EXPECT_EQ(nullptr, duva_ring_buffer_push(ring_, &a));
    EXPECT_EQ(nullptr, duva_ring_buffer_pop(ring_));
}

TEST_F(RingBuffer, NullEntryIsNotStored)
{
    // A NULL entry would look like an empty slot, and a later push would
    // overwrite the oldest entry without handing it back.
    ASSERT_EQ(DUVA_SUCCESS, duva_ring_buffer_init(ring_, 2));
    duva_ring_buffer_push(ring_, &a);
    EXPECT_EQ(nullptr, duva_ring_buffer_push(ring_, nullptr));
    duva_ring_buffer_push(ring_, &b);
    // The refused NULL took no slot: a and b fill the ring, and c evicts a.
    EXPECT_EQ(&a, duva_ring_buffer_push(ring_, &c));
    EXPECT_EQ(&b, duva_ring_buffer_pop(ring_));
    EXPECT_EQ(&c, duva_ring_buffer_pop(ring_));
    EXPECT_EQ(nullptr, duva_ring_buffer_pop(ring_));
}

} // namespace
