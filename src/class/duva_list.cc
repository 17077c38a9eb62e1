/*
 * Builds the class descriptors for elements and lists and implements the operations that need more
 * than a few pointer writes. Joining and splicing relink a whole run through one helper, then
 * adjust the two lengths themselves. Sorting drains the list into an array of pointers, orders
 * that and appends everything back.
 */
#include "class/duva_list.h"

#include <cstdlib>

#include "util/alloc_seam.h"

namespace
{

void item_construct(duva_list_item_t *item)
{
    item->duva_list_next = nullptr;
    item->duva_list_prev = nullptr;
    item->item_free = 1;
}

// The constructor chain run for a list does not cover the sentinel embedded in it, so its links
// are set here, before any operation follows them.
void list_construct(duva_list_t *list)
{
    list->duva_list_sentinel.duva_list_next = &list->duva_list_sentinel;
    list->duva_list_sentinel.duva_list_prev = &list->duva_list_sentinel;
    list->duva_list_length = 0;
}

// Destruction only resets the ring: the elements still on it belong to
// whoever put them there.
void list_destruct(duva_list_t *list)
{
    list_construct(list);
}

// Cuts the run [begin, end) out of its ring and sews it in front of pos, in
// one pass with no per-element work.
void move_run(duva_list_item_t *pos, duva_list_item_t *begin, duva_list_item_t *end)
{
    // The run already sits just before pos. Callers rule out an empty run (begin equal to end),
    // for which the writes below would break the ring.
    if (pos == end) {
        return;
    }
    // Moving A and B out of the ring S, A, B to before P, whose previous is Q, gives Q, A, B, P
    // and leaves S linked to itself.
    duva_list_item_t *before_end = end->duva_list_prev;
    duva_list_item_t *before_begin = begin->duva_list_prev;
    duva_list_item_t *before_pos = pos->duva_list_prev;
    before_end->duva_list_next = pos;
    before_begin->duva_list_next = end;
    before_pos->duva_list_next = begin;
    pos->duva_list_prev = before_end;
    end->duva_list_prev = before_begin;
    begin->duva_list_prev = before_pos;
}

int compare_trampoline(const void *a, const void *b, void *compare)
{
    auto *fn = reinterpret_cast<duva_list_item_compare_fn_t>(compare);
    return fn(static_cast<duva_list_item_t **>(const_cast<void *>(a)),
              static_cast<duva_list_item_t **>(const_cast<void *>(b)));
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_list_item_t, duva_object_t, item_construct, nullptr);
DUVA_CLASS_INSTANCE(duva_list_t, duva_object_t, list_construct, list_destruct);

bool duva_list_insert(duva_list_t *list, duva_list_item_t *item, int64_t idx) noexcept
{
    if (idx < 0 || static_cast<uint64_t>(idx) >= list->duva_list_length) {
        return false;
    }
    if (0 == idx) {
        duva_list_prepend(list, item);
        return true;
    }
    duva_list_item_t *ptr = list->duva_list_sentinel.duva_list_next;
    // Stops one element short of the target: with length 3 and idx 2, one step reaches element 1,
    // and item goes between elements 1 and 2.
    for (int64_t i = 0; i < idx - 1; ++i) {
        ptr = ptr->duva_list_next;
    }
    item->duva_list_next = ptr->duva_list_next;
    item->duva_list_prev = ptr;
    ptr->duva_list_next->duva_list_prev = item;
    ptr->duva_list_next = item;
    list->duva_list_length++;
    return true;
}

void duva_list_join(duva_list_t *list, duva_list_item_t *pos, duva_list_t *other) noexcept
{
    if (0 == other->duva_list_length) {
        return;
    }
    move_run(pos, duva_list_get_first(other), duva_list_get_end(other));
    list->duva_list_length += other->duva_list_length;
    other->duva_list_length = 0;
}

void duva_list_splice(duva_list_t *list, duva_list_item_t *pos, duva_list_t *other,
                      duva_list_item_t *first, duva_list_item_t *last) noexcept
{
    if (first == last) {
        return;
    }
    size_t change = 0;
    // Counted before the move, because afterwards the run leads on to pos instead of last.
    for (duva_list_item_t *p = first; p != last; p = p->duva_list_next) {
        ++change;
    }
    move_run(pos, first, last);
    list->duva_list_length += change;
    other->duva_list_length -= change;
}

duva_status_t duva_list_sort(duva_list_t *list, duva_list_item_compare_fn_t compare) noexcept
{
    const size_t n = list->duva_list_length;
    if (0 == n) {
        return DUVA_SUCCESS;
    }
    auto **items = static_cast<duva_list_item_t **>(duva_malloc(n * sizeof(duva_list_item_t *)));
    if (nullptr == items) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    for (size_t i = 0; i < n; ++i) {
        // Draining takes the length to 0, hence the saved n; the appends below rewrite both links
        // of each element and restore the length.
        items[i] = duva_list_remove_first(list);
    }
    // qsort_r passes the caller's comparator through as context, so it is
    // called with its own type rather than through a cast function pointer.
    qsort_r(items, n, sizeof(duva_list_item_t *), compare_trampoline,
            reinterpret_cast<void *>(compare));
    for (size_t i = 0; i < n; ++i) {
        duva_list_append(list, items[i]);
    }
    free(items);
    return DUVA_SUCCESS;
}

} // extern "C"
