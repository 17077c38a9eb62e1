/*
 * Pointer arrays: growable tables of pointers addressed by a small index.
 *
 * An add hands out the lowest free index; the array grows in blocks up to a
 * maximum size and keeps one bit per slot so that the next free slot is
 * found without walking the pointers. The array holds plain pointers: it
 * never retains or releases what it stores, and destructing it frees only its
 * own storage. It has no lock; one thread at a time uses it.
 *
 * Callers walk a whole array by index from 0 to size - 1, skipping NULL
 * slots, reading size directly.
 */
#ifndef DUVA_CLASS_POINTER_ARRAY_H
#define DUVA_CLASS_POINTER_ARRAY_H

#include <stdbool.h>
#include <stdint.h>

#include "class/duva_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_pointer_array_t {
    duva_object_t super;
    int32_t lowest_free; /* lowest empty index; size when none is empty */
    int32_t number_free; /* count of empty slots */
    int32_t size;        /* slots allocated */
    int32_t max_size;    /* the array never grows beyond this many slots */
    int32_t block_size;  /* growth step */
    /* Bit (i % 64) of word (i / 64) is 1 when slot i holds a pointer;
     * (size + 63) / 64 words. */
    uint64_t *free_bits;
    void **addr; /* size slots; an empty slot is NULL */
} duva_pointer_array_t;

DUVA_CLASS_DECLARATION(duva_pointer_array_t);

/* Allocates initial_allocation empty slots (block_size of them when it is 0
 * or less), and sets the maximum size and the growth step (8 when 0). Storage
 * the array already had is freed; the pointers it held are not released.
 * 0; DUVA_ERR_BAD_PARAM for a NULL array, a negative block size or a maximum below the
 * block size; DUVA_ERR_OUT_OF_RESOURCE when memory runs out (the array is then empty). */
duva_status_t duva_pointer_array_init(duva_pointer_array_t *array, int32_t initial_allocation,
                                      int32_t max_size, int32_t block_size) DUVA_NOEXCEPT;

/* Stores ptr in the lowest free slot, growing the array when it is full, and
 * returns that index; DUVA_ERR_OUT_OF_RESOURCE when the array is full and cannot grow. */
int32_t duva_pointer_array_add(duva_pointer_array_t *array, void *ptr) DUVA_NOEXCEPT;

/* Stores ptr (NULL empties the slot) at index, growing the array to hold it.
 * A pointer it replaces is not released. 0, or DUVA_ERROR for a negative index or
 * when the array cannot grow to hold it. */
duva_status_t duva_pointer_array_set_item(duva_pointer_array_t *array, int32_t index,
                                          void *ptr) DUVA_NOEXCEPT;

/* Stores ptr at index only when that slot is empty, growing the array to
 * hold it. True when it was stored; false when the slot was taken (nothing
 * changes), the index is negative, ptr is NULL or the array cannot grow. */
bool duva_pointer_array_test_and_set_item(duva_pointer_array_t *array, int32_t index,
                                          void *ptr) DUVA_NOEXCEPT;

/* Grows the array to hold index new_size; arrays never shrink. 0, or DUVA_ERROR when
 * it cannot grow. */
duva_status_t duva_pointer_array_set_size(duva_pointer_array_t *array,
                                          int32_t new_size) DUVA_NOEXCEPT;

/* The pointer at index; NULL for an empty slot or an index outside the
 * array. */
static inline void *duva_pointer_array_get_item(const duva_pointer_array_t *array, int32_t index)
{
    if (index < 0 || index >= array->size) {
        return NULL;
    }
    return array->addr[index];
}

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLASS_POINTER_ARRAY_H */
