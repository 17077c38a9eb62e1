/*
 * Doubly linked lists of objects.
 *
 * A list is a ring closed by one sentinel element embedded in the list
 * record, so an empty list needs no allocation and linking and unlinking
 * never test for the ends. Elements are objects of classes derived from
 * duva_list_item_t; an element is on at most one list at a time.
 *
 * Ownership: the list neither retains nor releases its elements. Appending a
 * new element hands the caller's reference to the list in the sense that the
 * caller stops releasing it; removing one hands that reference back.
 * Destructing a list does not release what is still on it, so holders empty
 * it first:
 *
 *     duva_list_item_t *item;
 *     while (NULL != (item = duva_list_remove_first(list))) {
 *         DUVA_RELEASE(item);
 *     }
 *
 * A list has no lock; one thread at a time uses it.
 */
#ifndef DUVA_CLASS_LIST_H
#define DUVA_CLASS_LIST_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "class/duva_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct duva_list_item_t duva_list_item_t;

struct duva_list_item_t {
    duva_object_t super;
    duva_list_item_t *duva_list_next; /* NULL until the element is linked */
    duva_list_item_t *duva_list_prev;
    int32_t item_free; /* 1 after construction; no list operation uses it */
};

typedef struct duva_list_t {
    duva_object_t super;
    /* Its next is the first element and its previous the last; an empty
     * list's sentinel points at itself. Its object header is never used. */
    duva_list_item_t duva_list_sentinel;
    size_t duva_list_length;
} duva_list_t;

DUVA_CLASS_DECLARATION(duva_list_item_t);
DUVA_CLASS_DECLARATION(duva_list_t);

/* Compares two elements for duva_list_sort; each argument points at a place
 * holding an element pointer. Negative, zero or positive, as for qsort. */
typedef int (*duva_list_item_compare_fn_t)(duva_list_item_t **a, duva_list_item_t **b);

static inline duva_list_item_t *duva_list_get_first(duva_list_t *list)
{
    return list->duva_list_sentinel.duva_list_next;
}

/* The stop mark of every walk: not an element. */
static inline duva_list_item_t *duva_list_get_end(duva_list_t *list)
{
    return &list->duva_list_sentinel;
}

static inline duva_list_item_t *duva_list_get_next(duva_list_item_t *item)
{
    return item->duva_list_next;
}

static inline size_t duva_list_get_size(duva_list_t *list)
{
    return list->duva_list_length;
}

static inline bool duva_list_is_empty(duva_list_t *list)
{
    return list->duva_list_sentinel.duva_list_next == &list->duva_list_sentinel;
}

/* Links item at the back. */
static inline void duva_list_append(duva_list_t *list, duva_list_item_t *item)
{
    duva_list_item_t *sentinel = &list->duva_list_sentinel;
    item->duva_list_prev = sentinel->duva_list_prev;
    sentinel->duva_list_prev->duva_list_next = item;
    item->duva_list_next = sentinel;
    sentinel->duva_list_prev = item;
    list->duva_list_length++;
}

/* Links item at the front. */
static inline void duva_list_prepend(duva_list_t *list, duva_list_item_t *item)
{
    duva_list_item_t *sentinel = &list->duva_list_sentinel;
    item->duva_list_next = sentinel->duva_list_next;
    sentinel->duva_list_next->duva_list_prev = item;
    item->duva_list_prev = sentinel;
    sentinel->duva_list_next = item;
    list->duva_list_length++;
}

/* Unlinks and returns the first element, or NULL when the list is empty. The
 * caller gets the list's reference. The element's own links are left as they
 * were. */
static inline duva_list_item_t *duva_list_remove_first(duva_list_t *list)
{
    if (0 == list->duva_list_length) {
        return NULL;
    }
    duva_list_item_t *item = list->duva_list_sentinel.duva_list_next;
    list->duva_list_length--;
    item->duva_list_next->duva_list_prev = &list->duva_list_sentinel;
    list->duva_list_sentinel.duva_list_next = item->duva_list_next;
    return item;
}

/* Unlinks item, which must be on this list, and returns it; the caller gets
 * the list's reference. The element's own links are left as they were. */
static inline duva_list_item_t *duva_list_remove_item(duva_list_t *list, duva_list_item_t *item)
{
    item->duva_list_prev->duva_list_next = item->duva_list_next;
    item->duva_list_next->duva_list_prev = item->duva_list_prev;
    list->duva_list_length--;
    return item;
}

/* Empties the list, dropping the list's reference to each element. */
static inline void duva_list_release_items(duva_list_t *list)
{
    duva_list_item_t *item;
    while (NULL != (item = duva_list_remove_first(list))) {
        DUVA_RELEASE(item);
    }
}

/* Empties the list as duva_list_release_items does, then destructs it. */
static inline void duva_list_release_and_destruct(duva_list_t *list)
{
    duva_list_release_items(list);
    DUVA_DESTRUCT(list);
}

/* Walks the list with item (a pointer of the element type) set to each
 * element in turn. The loop body must not remove item. */
#define DUVA_LIST_FOREACH(item, list, type)                                                        \
    for (item = (type *) (list)->duva_list_sentinel.duva_list_next;                                \
         item != (type *) &(list)->duva_list_sentinel;                                             \
         item = (type *) ((duva_list_item_t *) (item))->duva_list_next)

/* As DUVA_LIST_FOREACH, reading the following element into next before the
 * body runs, so the body may remove (and release) item. */
#define DUVA_LIST_FOREACH_SAFE(item, next, list, type)                                             \
    for (item = (type *) (list)->duva_list_sentinel.duva_list_next,                                \
        next = (type *) ((duva_list_item_t *) (item))->duva_list_next;                             \
         item != (type *) &(list)->duva_list_sentinel;                                             \
         item = next, next = (type *) ((duva_list_item_t *) (item))->duva_list_next)

/* Links item so that it ends up at position idx (0 is the front). Returns
 * false and changes nothing when idx is negative or not below the length. */
bool duva_list_insert(duva_list_t *list, duva_list_item_t *item, int64_t idx) DUVA_NOEXCEPT;

/* Moves every element of other, in order, in front of pos (an element of
 * list, or its end to add them at the back). other is left empty. */
void duva_list_join(duva_list_t *list, duva_list_item_t *pos, duva_list_t *other) DUVA_NOEXCEPT;

/* Moves the elements of other from first up to, not including, last in front
 * of pos (an element of list or its end). Nothing moves when first is last. */
void duva_list_splice(duva_list_t *list, duva_list_item_t *pos, duva_list_t *other,
                      duva_list_item_t *first, duva_list_item_t *last) DUVA_NOEXCEPT;

/* Sorts the list in place with the C library's sort; equal elements keep no
 * guaranteed order. 0, or DUVA_ERR_OUT_OF_RESOURCE when the work array cannot be allocated (the
 * list is then unchanged). */
duva_status_t duva_list_sort(duva_list_t *list, duva_list_item_compare_fn_t compare) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_CLASS_LIST_H */
