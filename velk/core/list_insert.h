/*
 * Inserting into a list of the class system at a given place, for the
 * selections that keep their modules ordered by priority.
 */
#ifndef VELK_CORE_LIST_INSERT_H
#define VELK_CORE_LIST_INSERT_H

#include "velk/core/object.h"

/* Links item (the list takes over the caller's reference) just before at,
 * which is an item of list or its end. */
inline void velk_list_insert_before(velk_list_t *list, velk_list_item_t *at, velk_list_item_t *item)
{
    item->velk_list_prev = at->velk_list_prev;
    item->velk_list_next = at;
    at->velk_list_prev->velk_list_next = item;
    at->velk_list_prev = item;
    ++list->velk_list_length;
}

#endif /* VELK_CORE_LIST_INSERT_H */
