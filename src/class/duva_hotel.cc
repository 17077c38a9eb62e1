#include "class/duva_hotel.h"

#include <sys/mman.h>

#include <cstdlib>

#include "util/sanitizer.h"

#if DUVA_SANITIZE_ADDRESS
#include <sanitizer/lsan_interface.h>
#endif

#include "include/duva_globals.h"
#include "util/output.h"

namespace
{

// Rooms arrays from this size up are mapped on their own: fresh zero pages
// that cost nothing until a room on them is used. Smaller ones come from
// the heap.
constexpr size_t kMappedRoomsBytes = 16 * 1024;

size_t rooms_bytes(int num_rooms)
{
    return static_cast<size_t>(num_rooms) * sizeof(duva_hotel_room_t);
}

// The leak checker does not look into mappings of our own: occupants held
// only by a mapped hotel would be reported as lost. Its mapped rooms are
// made one of the places it looks.
void watch_mapped_rooms(void *p, size_t bytes, bool watch)
{
#if DUVA_SANITIZE_ADDRESS
    if (watch) {
        __lsan_register_root_region(p, bytes);
    } else {
        __lsan_unregister_root_region(p, bytes);
    }
#else
    (void) p;
    (void) bytes;
    (void) watch;
#endif
}

// Zeroed rooms for num_rooms, or none when memory is short.
duva_hotel_room_t *allocate_rooms(int num_rooms)
{
    const size_t bytes = rooms_bytes(num_rooms);
    if (bytes < kMappedRoomsBytes) {
        return static_cast<duva_hotel_room_t *>(calloc(num_rooms, sizeof(duva_hotel_room_t)));
    }
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (MAP_FAILED == p) {
        return nullptr;
    }
    watch_mapped_rooms(p, bytes, true);
    return static_cast<duva_hotel_room_t *>(p);
}

void free_rooms(duva_hotel_room_t *rooms, int num_rooms)
{
    if (nullptr == rooms) {
        return;
    }
    const size_t bytes = rooms_bytes(num_rooms);
    if (bytes < kMappedRoomsBytes) {
        free(rooms);
    } else {
        watch_mapped_rooms(rooms, bytes, false);
        (void) munmap(rooms, bytes);
    }
}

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
    hotel->untouched_rooms = 0;
}

void hotel_destruct(duva_hotel_t *hotel)
{
    // Occupants are not released: their owners check them out first. Only
    // armed timers need deleting, but deleting an unarmed one is harmless.
    if (nullptr != hotel->evbase && nullptr != hotel->rooms && !duva_hotel_is_empty(hotel)) {
        for (int i = 0; i < hotel->num_rooms; ++i) {
            if (nullptr != hotel->rooms[i].occupant) {
                event_del(&hotel->rooms[i].eviction_timer_event);
            }
        }
    }
    free_rooms(hotel->rooms, hotel->num_rooms);
    free(hotel->eviction_args);
    free(hotel->unoccupied_rooms);
    hotel->rooms = nullptr;
    hotel->eviction_args = nullptr;
    hotel->unoccupied_rooms = nullptr;
    hotel->num_rooms = 0;
    hotel->last_unoccupied_room = -1;
    hotel->untouched_rooms = 0;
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
    duva_hotel_push_free_(hotel, room_num);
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
    // The eviction arguments and the free stack are written only as rooms
    // are used, so they need no clearing.
    duva_hotel_room_t *rooms = allocate_rooms(num_rooms);
    auto *args = static_cast<duva_hotel_room_eviction_t *>(
        malloc(static_cast<size_t>(num_rooms) * sizeof(duva_hotel_room_eviction_t)));
    auto *stack = static_cast<int *>(malloc(static_cast<size_t>(num_rooms) * sizeof(int)));
    if (nullptr == rooms || nullptr == args || nullptr == stack) {
        // Leave the hotel exactly as constructed rather than half set up.
        free_rooms(rooms, num_rooms);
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
    // None of them is written out: the whole stack is untouched.
    hotel->untouched_rooms = num_rooms;
    hotel->last_unoccupied_room = num_rooms - 1;
    return DUVA_SUCCESS;
}

void duva_hotel_arm_timer_(duva_hotel_t *hotel, int room_num) noexcept
{
    duva_hotel_room_t *room = &hotel->rooms[room_num];
    duva_hotel_room_eviction_t *args = &hotel->eviction_args[room_num];
    args->hotel = hotel;
    args->room_num = room_num;
    duva_event_assign(&room->eviction_timer_event, hotel->evbase, -1, 0, local_eviction_callback,
                      args);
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
