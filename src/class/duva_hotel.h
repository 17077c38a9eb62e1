/*
 * The hotel: a fixed set of numbered rooms, each holding at most one
 * occupant for a limited time. When the hotel has an event base, every room
 * owns a one-shot timer on it; checking in arms the timer, checking out
 * deletes it, and a timer that fires evicts the occupant and hands it to the
 * hotel's eviction callback.
 *
 * The hotel never retains or releases its occupants, and it has no lock: a
 * hotel and its timers belong to the thread that runs its event base (for the
 * library's notification cache, the progress thread).
 *
 * Free rooms are kept on a stack: check-ins take rooms from the top, and the
 * most recently freed room is the next one handed out.
 *
 * A process holds few occupants at a time, usually none, so setting up a
 * hotel touches none of its rooms' memory: the rooms of a large hotel are
 * fresh zero pages that become resident only when a room is used, and the
 * free stack starts as 0 .. n-1 without being written out (see
 * untouched_rooms).
 */
#ifndef DUVA_CLASS_HOTEL_H
#define DUVA_CLASS_HOTEL_H

#include <stdint.h>

#include <event2/event.h>
#include <event2/event_struct.h>

#include "class/duva_object.h"
#include "duva_common.h"

#ifdef __cplusplus
extern "C" {
#endif

struct duva_hotel_t;

/* Called after an occupant has been evicted: the room is already empty and
 * back on the free stack, so the callback may check a new occupant in at
 * once. The callback owns what happens to the occupant. */
typedef void (*duva_hotel_eviction_callback_fn_t)(struct duva_hotel_t *hotel, int room_num,
                                                  void *occupant);

typedef struct {
    void *occupant;                    /* none when the room is empty */
    struct event eviction_timer_event; /* bound at check-in when there is a base */
} duva_hotel_room_t;

/* The argument of one room's timer. */
typedef struct {
    struct duva_hotel_t *hotel;
    int room_num;
} duva_hotel_room_eviction_t;

typedef struct duva_hotel_t {
    duva_object_t super;
    int num_rooms;
    struct event_base *evbase;       /* none: rooms have no timers */
    struct timeval eviction_timeout; /* microseconds are always 0 */
    duva_hotel_eviction_callback_fn_t evict_callback_fn;
    duva_hotel_room_t *rooms;
    duva_hotel_room_eviction_t *eviction_args;
    int *unoccupied_rooms;    /* stack of empty room numbers */
    int last_unoccupied_room; /* top of the stack; -1 when none is free */
    /* Stack entries below this index hold their first value (entry i is
     * room i) and were never written: they are read as their index. */
    int untouched_rooms;
} duva_hotel_t;

DUVA_CLASS_DECLARATION(duva_hotel_t);

/* Sets up a constructed hotel with num_rooms empty rooms whose occupants may
 * stay eviction_timeout seconds. With an event base, each room's timer is
 * bound to it when the room is filled; without one the hotel never evicts. Returns 0;
 * DUVA_ERR_BAD_PARAM for fewer than one room or no callback; DUVA_ERR_OUT_OF_RESOURCE when memory
 * runs out, in which case the hotel stays as constructed (no rooms). Calling it on a hotel that was
 * set up already is refused with DUVA_ERR_BAD_PARAM so that no timer is orphaned. */
duva_status_t duva_hotel_init(duva_hotel_t *hotel, int num_rooms, struct event_base *evbase,
                              uint32_t eviction_timeout,
                              duva_hotel_eviction_callback_fn_t evict_callback_fn) DUVA_NOEXCEPT;

/* Binds the timer of room room_num, just filled, and arms it. */
void duva_hotel_arm_timer_(duva_hotel_t *hotel, int room_num) DUVA_NOEXCEPT;

/* Write the hotel's debug lines on output stream 10. Out of line so that
 * this header does not depend on the output system. */
void duva_hotel_note_checkout_(void *occupant, int room_num) DUVA_NOEXCEPT;
void duva_hotel_note_knock_(void *occupant, int room_num) DUVA_NOEXCEPT;

/* Puts the occupant (not retained) into the highest-numbered free room and
 * arms the room's timer. Returns 0 with the room number in *room_num, or DUVA_ERR_OUT_OF_RESOURCE
 * with *room_num = -1 when every room is occupied. */
/* The free stack's top room, taken off the stack; the stack is not empty. */
static inline int duva_hotel_pop_free_(duva_hotel_t *hotel)
{
    const int top = hotel->last_unoccupied_room--;
    return (top < hotel->untouched_rooms) ? top : hotel->unoccupied_rooms[top];
}

/* Puts room_num on top of the free stack. The entry written no longer holds
 * its first value, and the entries above it are overwritten before they are
 * read again, so only those below it stay untouched. */
static inline void duva_hotel_push_free_(duva_hotel_t *hotel, int room_num)
{
    const int top = ++hotel->last_unoccupied_room;
    hotel->unoccupied_rooms[top] = room_num;
    if (top < hotel->untouched_rooms) {
        hotel->untouched_rooms = top;
    }
}

static inline duva_status_t duva_hotel_checkin(duva_hotel_t *hotel, void *occupant, int *room_num)
{
    if (hotel->last_unoccupied_room < 0) {
        *room_num = -1;
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    *room_num = duva_hotel_pop_free_(hotel);
    duva_hotel_room_t *room = &hotel->rooms[*room_num];
    room->occupant = occupant;
    if (NULL != hotel->evbase) {
        duva_hotel_arm_timer_(hotel, *room_num);
    }
    return DUVA_SUCCESS;
}

/* Empties a room, deletes its timer and returns the number to the free
 * stack. Empty rooms and numbers outside the hotel change nothing, so a
 * room can never be pushed twice. */
static inline void duva_hotel_checkout(duva_hotel_t *hotel, int room_num)
{
    if (room_num < 0 || room_num >= hotel->num_rooms) {
        return;
    }
    duva_hotel_room_t *room = &hotel->rooms[room_num];
    if (NULL == room->occupant) {
        return;
    }
    room->occupant = NULL;
    if (NULL != hotel->evbase) {
        event_del(&room->eviction_timer_event);
    }
    duva_hotel_push_free_(hotel, room_num);
}

/* As checkout, also giving the occupant (none for an empty room). */
static inline void duva_hotel_checkout_and_return_occupant(duva_hotel_t *hotel, int room_num,
                                                           void **occupant)
{
    if (room_num < 0 || room_num >= hotel->num_rooms) {
        *occupant = NULL;
        return;
    }
    duva_hotel_room_t *room = &hotel->rooms[room_num];
    *occupant = room->occupant;
    if (NULL != *occupant) {
        duva_hotel_note_checkout_(*occupant, room_num);
        duva_hotel_checkout(hotel, room_num);
    }
}

/* Gives the room's occupant without changing anything. */
static inline void duva_hotel_knock(duva_hotel_t *hotel, int room_num, void **occupant)
{
    if (room_num < 0 || room_num >= hotel->num_rooms) {
        *occupant = NULL;
        return;
    }
    *occupant = hotel->rooms[room_num].occupant;
    if (NULL != *occupant) {
        duva_hotel_note_knock_(*occupant, room_num);
    }
}

static inline int duva_hotel_is_empty(duva_hotel_t *hotel)
{
    return hotel->last_unoccupied_room == hotel->num_rooms - 1;
}

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLASS_HOTEL_H */
