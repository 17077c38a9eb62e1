/*
 * A fixed-capacity ring of pointers keeping the most recent entries: a push
 * into a full ring evicts the oldest entry and hands it back. The ring owns
 * its slot array; the entries stay the caller's.
 *
 * Built as a separate object, outside libprocmgmt. Not thread-safe.
 */
#ifndef DUVA_CLASS_DUVA_RING_BUFFER_H
#define DUVA_CLASS_DUVA_RING_BUFFER_H

#include <stdint.h>

#include "duva_common.h"
#include "class/duva_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    duva_object_t super;
    int32_t head; /* slot the next push writes; 0 at construction */
    int32_t tail; /* slot of the oldest entry; -1 when empty */
    int32_t size; /* capacity; 0 until initialised */
    char **addr;  /* the slots, NULL where empty */
} duva_ring_buffer_t;
DUVA_CLASS_DECLARATION(duva_ring_buffer_t);

/* Gives the ring `size` empty slots. Returns 0; DUVA_ERR_BAD_PARAM for a
 * NULL ring or a capacity below 1; DUVA_ERR_OUT_OF_RESOURCE. */
int duva_ring_buffer_init(duva_ring_buffer_t *ring, int size) DUVA_NOEXCEPT;

/* Stores ptr as the newest entry. Returns the oldest entry when the ring
 * was full (it is the caller's again), else NULL. A NULL ptr, which the ring
 * could not tell from an empty slot, is not stored. */
void *duva_ring_buffer_push(duva_ring_buffer_t *ring, void *ptr) DUVA_NOEXCEPT;

/* Removes and returns the oldest entry; NULL when the ring is empty. */
void *duva_ring_buffer_pop(duva_ring_buffer_t *ring) DUVA_NOEXCEPT;

/* The entry i places after the oldest (i below 0: the newest) without
 * removing it; NULL when the ring is empty or i is not below the capacity.
 * An index past the stored entries gives what that slot holds, NULL for a
 * slot never written or already popped. */
void *duva_ring_buffer_poke(duva_ring_buffer_t *ring, int i) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLASS_DUVA_RING_BUFFER_H */
