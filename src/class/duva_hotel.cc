#include "class/duva_hotel.h"

#include <cstdlib>

#include "include/duva_globals.h"
#include "util/output.h"

namespace
{

void hotel_construct(duva_hotel_t *hotel)
{
    hotel->num_rooms = 0;
    hotel->evbase = nullptr;
    hotel->eviction_timeout.tv_sec = 0;
    hotel->eviction_timeout.tv_usec = 0;
    hotel->evict_callback_fn = nullptr;
    hotel->rooms = nullptr;
    hotel->eviction_args = nullptr;
    hotel->unoccupied_rooms = nullptr;
    hotel->last_unoccupied_room = -1;
}

void hotel_destruct(duva_hotel_t *hotel)
{
    // Occupants are not released: their owners check them out first. Only
    // armed timers need deleting, but deleting an unarmed one is harmless.
    if (nullptr != hotel->evbase && nullptr != hotel->rooms) {
        for (int i = 0; i < hotel->num_rooms; ++i) {
            if (nullptr != hotel->rooms[i].occupant) {
                event_del(&hotel->rooms[i].eviction_timer_event);
            }
        }
    }
    free(hotel->rooms);
    free(hotel->eviction_args);
    free(hotel->unoccupied_rooms);
    hotel->rooms = nullptr;
    hotel->eviction_args = nullptr;
    hotel->unoccupied_rooms = nullptr;
    hotel->num_rooms = 0;
    hotel->last_unoccupied_room = -1;
}

// Timer callback of one room: empties the room and frees it before the
// hotel's callback runs, so that the callback can check someone in at once.
void local_eviction_callback(int /*fd*/, short /*flags*/, void *arg)
{
    auto *args = static_cast<duva_hotel_room_eviction_t *>(arg);
    duva_hotel_t *hotel = args->hotel;
    const int room_num = args->room_num;
    void *occupant = hotel->rooms[room_num].occupant;
    if (nullptr == occupant) {
        // A timer can only fire for an occupied room; nothing to hand over.
        return;
    }
    hotel->rooms[room_num].occupant = nullptr;
    ++hotel->last_unoccupied_room;
    hotel->unoccupied_rooms[hotel->last_unoccupied_room] = room_num;
    hotel->evict_callback_fn(hotel, room_num, occupant);
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_hotel_t, duva_object_t, hotel_construct, hotel_destruct);

duva_status_t duva_hotel_init(duva_hotel_t *hotel, int num_rooms, struct event_base *evbase,
                              uint32_t eviction_timeout,
                              duva_hotel_eviction_callback_fn_t evict_callback_fn) noexcept
{
    if (nullptr == hotel || num_rooms < 1 || nullptr == evict_callback_fn ||
        nullptr != hotel->rooms) {
        return DUVA_ERR_BAD_PARAM;
    }
    auto *rooms = static_cast<duva_hotel_room_t *>(calloc(num_rooms, sizeof(duva_hotel_room_t)));
    auto *args = static_cast<duva_hotel_room_eviction_t *>(
        calloc(num_rooms, sizeof(duva_hotel_room_eviction_t)));
    auto *stack = static_cast<int *>(calloc(num_rooms, sizeof(int)));
    if (nullptr == rooms || nullptr == args || nullptr == stack) {
        // Leave the hotel exactly as constructed rather than half set up.
        free(rooms);
        free(args);
        free(stack);
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    hotel->num_rooms = num_rooms;
    hotel->evbase = evbase;
    hotel->eviction_timeout.tv_sec = eviction_timeout;
    hotel->eviction_timeout.tv_usec = 0;
    hotel->evict_callback_fn = evict_callback_fn;
    hotel->rooms = rooms;
    hotel->eviction_args = args;
    hotel->unoccupied_rooms = stack;
    // Room numbers 0 .. n-1 with n-1 on top: check-ins count downwards.
    // The rooms themselves are left as calloc made them (empty): a room's
    // timer is bound when someone checks in, so a process that keeps a
    // few occupants never touches the memory of the hundreds of rooms it
    // does not use.
    for (int i = 0; i < num_rooms; ++i) {
        stack[i] = i;
        args[i].hotel = hotel;
        args[i].room_num = i;
    }
    hotel->last_unoccupied_room = num_rooms - 1;
    return DUVA_SUCCESS;
}

void duva_hotel_arm_timer_(duva_hotel_t *hotel, int room_num) noexcept
{
    duva_hotel_room_t *room = &hotel->rooms[room_num];
    duva_event_assign(&room->eviction_timer_event, hotel->evbase, -1, 0, local_eviction_callback,
                      &hotel->eviction_args[room_num]);
    event_add(&room->eviction_timer_event, &hotel->eviction_timeout);
}

void duva_hotel_note_checkout_(void *occupant, int room_num) noexcept
{
    duva_output(10, "checking out occupant %p from room num %d", occupant, room_num);
}

void duva_hotel_note_knock_(void *occupant, int room_num) noexcept
{
    duva_output(10, "occupant %p in room num %d responded to knock", occupant, room_num);
}

} // extern "C"
