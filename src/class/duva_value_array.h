/*
 * Value arrays: growable arrays of fixed-size items copied in by value.
 *
 * The array owns its item storage and frees it on destruction; what the
 * items themselves point to is the caller's. Storage doubles as it grows and
 * never shrinks. The array has no lock; one thread at a time uses it.
 *
 * Initialise an array (duva_value_array_init) before anything else.
 */
#ifndef DUVA_CLASS_VALUE_ARRAY_H
#define DUVA_CLASS_VALUE_ARRAY_H

#include <stddef.h>
#include <string.h>

#include "class/duva_object.h"
#include "util/alloc_seam.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_value_array_t {
    duva_object_t super;
    unsigned char *array_items; /* array_alloc_size items */
    size_t array_item_sizeof;   /* bytes of one item; 0 until initialised */
    size_t array_size;          /* items in use */
    size_t array_alloc_size;    /* items the storage holds */
} duva_value_array_t;

DUVA_CLASS_DECLARATION(duva_value_array_t);

void duva_value_array_construct(duva_value_array_t *array) DUVA_NOEXCEPT;
void duva_value_array_destruct(duva_value_array_t *array) DUVA_NOEXCEPT;

/* Sets the number of items in use, doubling the storage until it holds them;
 * items added this way are not cleared. 0; DUVA_ERR_BAD_PARAM for an array that was never
 * initialised; DUVA_ERR_OUT_OF_RESOURCE when the storage cannot grow (the array is then
 * unchanged). */
duva_status_t duva_value_array_set_size(duva_value_array_t *array, size_t size) DUVA_NOEXCEPT;

/* Sets the item size and makes the array empty with room for one item.
 * 0; DUVA_ERR_BAD_PARAM for an item size of 0; DUVA_ERR_OUT_OF_RESOURCE when memory runs out (the
 * array is then unchanged). */
static inline duva_status_t duva_value_array_init(duva_value_array_t *array, size_t item_sizeof)
{
    if (0 == item_sizeof) {
        return DUVA_ERR_BAD_PARAM;
    }
    unsigned char *items = (unsigned char *) duva_realloc(array->array_items, item_sizeof);
    if (NULL == items) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    array->array_items = items;
    array->array_item_sizeof = item_sizeof;
    array->array_alloc_size = 1;
    array->array_size = 0;
    return DUVA_SUCCESS;
}

/* Sets the item size and makes the array empty with no storage yet: the
 * first item added allocates it. Cannot fail; for arrays that often stay
 * empty, such as a parameter's synonyms. 0; DUVA_ERR_BAD_PARAM for an item
 * size of 0 or an array that already has storage. */
static inline duva_status_t duva_value_array_init_unallocated(duva_value_array_t *array,
                                                              size_t item_sizeof)
{
    if (0 == item_sizeof || NULL != array->array_items) {
        return DUVA_ERR_BAD_PARAM;
    }
    array->array_item_sizeof = item_sizeof;
    array->array_alloc_size = 0;
    array->array_size = 0;
    return DUVA_SUCCESS;
}

static inline size_t duva_value_array_get_size(const duva_value_array_t *array)
{
    return array->array_size;
}

/* Address of item index, valid until the array next grows; NULL when index
 * is not below the size. */
static inline void *duva_value_array_get_item(duva_value_array_t *array, size_t index)
{
    if (index >= array->array_size) {
        return NULL;
    }
    return array->array_items + index * array->array_item_sizeof;
}

/* Copies item_sizeof bytes from item into a new last place. 0, or the
 * status of duva_value_array_set_size. */
static inline duva_status_t duva_value_array_append_item(duva_value_array_t *array,
                                                         const void *item)
{
    const duva_status_t rc = duva_value_array_set_size(array, array->array_size + 1);
    if (DUVA_SUCCESS == rc) {
        memcpy(array->array_items + (array->array_size - 1) * array->array_item_sizeof, item,
               array->array_item_sizeof);
    }
    return rc;
}

/* The item at item_index as an lvalue of item_type; no bounds check. */
#define DUVA_VALUE_ARRAY_GET_ITEM(array, item_type, item_index)                                    \
    (((item_type *) ((array)->array_items))[item_index])

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLASS_VALUE_ARRAY_H */
