#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <event2/event.h>

#include "class/duva_hotel.h"

namespace
{

struct Eviction {
    int room;
    void *occupant;
    int room_after_recheckin;
};

std::vector<Eviction> evictions;
void *replacement = nullptr;

void record_eviction(duva_hotel_t *hotel, int room_num, void *occupant)
{
    Eviction e{room_num, occupant, -1};
    // The room is free again already: a new occupant can take it at once.
    if (nullptr != replacement) {
        EXPECT_EQ(DUVA_SUCCESS, duva_hotel_checkin(hotel, replacement, &e.room_after_recheckin));
        replacement = nullptr;
    }
    evictions.push_back(e);
    if (nullptr != hotel->evbase) {
        event_base_loopbreak(hotel->evbase);
    }
}

class HotelTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        evictions.clear();
        replacement = nullptr;
        DUVA_CONSTRUCT(&hotel, duva_hotel_t);
    }
    void TearDown() override
    {
        DUVA_DESTRUCT(&hotel);
        if (nullptr != base) {
            event_base_free(base);
        }
    }

    duva_hotel_t hotel;
    event_base *base = nullptr;
    int guests[4] = {0, 1, 2, 3};
};

TEST_F(HotelTest, InitRefusesBadArguments)
{
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hotel_init(&hotel, 0, nullptr, 1, record_eviction));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hotel_init(&hotel, -3, nullptr, 1, record_eviction));
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hotel_init(&hotel, 3, nullptr, 1, nullptr));
    EXPECT_EQ(nullptr, hotel.rooms);
    ASSERT_EQ(DUVA_SUCCESS, duva_hotel_init(&hotel, 3, nullptr, 1, record_eviction));
    // A second set-up would orphan the rooms of the first.
    EXPECT_EQ(DUVA_ERR_BAD_PARAM, duva_hotel_init(&hotel, 3, nullptr, 1, record_eviction));
}

TEST_F(HotelTest, RoomsAreHandedOutFromTheTopOfTheFreeStack)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_hotel_init(&hotel, 3, nullptr, 1, record_eviction));
    EXPECT_TRUE(duva_hotel_is_empty(&hotel));
    int room = 99;
    const int want[] = {2, 1, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DUVA_SUCCESS, duva_hotel_checkin(&hotel, &guests[i], &room));
        EXPECT_EQ(want[i], room);
    }
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_hotel_checkin(&hotel, &guests[3], &room));
    EXPECT_EQ(-1, room);

    duva_hotel_checkout(&hotel, 1);
    duva_hotel_checkout(&hotel, 1); // empty now: must not be pushed twice
    duva_hotel_checkout(&hotel, -1);
    duva_hotel_checkout(&hotel, 3);
    EXPECT_EQ(0, hotel.last_unoccupied_room);
    EXPECT_EQ(DUVA_SUCCESS, duva_hotel_checkin(&hotel, &guests[3], &room));
    EXPECT_EQ(1, room);
    EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_hotel_checkin(&hotel, &guests[3], &room));
}

// The free stack is kept partly implicit (entries never written read as
// their index); whatever the order of check-ins and check-outs, a room is
// handed out exactly when a plain stack would hand it out. Sizes on both
// sides of the one where the rooms are mapped instead of allocated.
TEST_F(HotelTest, FreeRoomsFollowAPlainStackInAnyOrderOfCheckInsAndOuts)
{
    for (const int nrooms : {1, 7, 200, 600}) {
        SCOPED_TRACE(nrooms);
        DUVA_DESTRUCT(&hotel);
        DUVA_CONSTRUCT(&hotel, duva_hotel_t);
        ASSERT_EQ(DUVA_SUCCESS, duva_hotel_init(&hotel, nrooms, nullptr, 1, record_eviction));
        std::vector<int> model(nrooms);
        for (int i = 0; i < nrooms; ++i) {
            model[i] = i;
        }
        std::vector<int> occupied;
        uint32_t x = 12345;
        for (int step = 0; step < 4 * nrooms + 50; ++step) {
            x = x * 1103515245u + 12345u;
            const bool in = occupied.empty() || (!model.empty() && (x >> 16) % 3 != 0);
            if (in) {
                int room = -1;
                ASSERT_EQ(DUVA_SUCCESS, duva_hotel_checkin(&hotel, &guests[step % 4], &room));
                ASSERT_EQ(model.back(), room) << "step " << step;
                model.pop_back();
                occupied.push_back(room);
            } else {
                const size_t pick = (x >> 8) % occupied.size();
                const int room = occupied[pick];
                occupied.erase(occupied.begin() + static_cast<long>(pick));
                duva_hotel_checkout(&hotel, room);
                model.push_back(room);
            }
            ASSERT_EQ(static_cast<int>(model.size()) - 1, hotel.last_unoccupied_room);
        }
        int room = -1;
        while (!model.empty()) {
            ASSERT_EQ(DUVA_SUCCESS, duva_hotel_checkin(&hotel, &guests[0], &room));
            ASSERT_EQ(model.back(), room);
            model.pop_back();
        }
        EXPECT_EQ(DUVA_ERR_OUT_OF_RESOURCE, duva_hotel_checkin(&hotel, &guests[0], &room));
    }
}

TEST_F(HotelTest, KnockAndCheckoutReturnTheOccupant)
{
    ASSERT_EQ(DUVA_SUCCESS, duva_hotel_init(&hotel, 2, nullptr, 1, record_eviction));
    int room;
    ASSERT_EQ(DUVA_SUCCESS, duva_hotel_checkin(&hotel, &guests[0], &room));
    void *who = nullptr;
    duva_hotel_knock(&hotel, room, &who);
    EXPECT_EQ(&guests[0], who);
    duva_hotel_knock(&hotel, 0, &who); // the other room is empty
    EXPECT_EQ(nullptr, who);
    duva_hotel_checkout_and_return_occupant(&hotel, room, &who);
    EXPECT_EQ(&guests[0], who);
    duva_hotel_checkout_and_return_occupant(&hotel, room, &who);
    EXPECT_EQ(nullptr, who);
    EXPECT_TRUE(duva_hotel_is_empty(&hotel));
}

TEST_F(HotelTest, RealTimerEvictsAndTheCallbackCanCheckANewOccupantIn)
{
    base = event_base_new();
    ASSERT_NE(nullptr, base);
    ASSERT_EQ(DUVA_SUCCESS, duva_hotel_init(&hotel, 2, base, 1, record_eviction));
    int kept, evicted;
    ASSERT_EQ(DUVA_SUCCESS, duva_hotel_checkin(&hotel, &guests[0], &kept));
    ASSERT_EQ(DUVA_SUCCESS, duva_hotel_checkin(&hotel, &guests[1], &evicted));
    // Checking out before the timer fires disarms that room's timer.
    duva_hotel_checkout(&hotel, kept);
    replacement = &guests[2];

    ASSERT_EQ(0, event_base_dispatch(base)); // returns once the eviction breaks the loop
    ASSERT_EQ(1u, evictions.size());
    EXPECT_EQ(evicted, evictions[0].room);
    EXPECT_EQ(&guests[1], evictions[0].occupant);
    // The evicted room was on top of the free stack again before the
    // callback ran, so the newcomer got it.
    EXPECT_EQ(evicted, evictions[0].room_after_recheckin);
    void *who = nullptr;
    duva_hotel_knock(&hotel, evicted, &who);
    EXPECT_EQ(&guests[2], who);

    // The newcomer's own timer runs; the checked-out room never fires.
    ASSERT_EQ(0, event_base_dispatch(base));
    ASSERT_EQ(2u, evictions.size());
    EXPECT_EQ(evicted, evictions[1].room);
    EXPECT_EQ(&guests[2], evictions[1].occupant);
    EXPECT_TRUE(duva_hotel_is_empty(&hotel));
    // No timer is left: the loop has nothing to wait for.
    EXPECT_EQ(1, event_base_dispatch(base));
}

TEST_F(HotelTest, DestructionDeletesTimersOfOccupiedRooms)
{
    base = event_base_new();
    ASSERT_NE(nullptr, base);
    ASSERT_EQ(DUVA_SUCCESS, duva_hotel_init(&hotel, 2, base, 1, record_eviction));
    int room;
    ASSERT_EQ(DUVA_SUCCESS, duva_hotel_checkin(&hotel, &guests[0], &room));
    DUVA_DESTRUCT(&hotel);
    EXPECT_EQ(1, event_base_dispatch(base)); // no event left on the base
    EXPECT_TRUE(evictions.empty());
    DUVA_CONSTRUCT(&hotel, duva_hotel_t); // for TearDown
}

} // namespace
