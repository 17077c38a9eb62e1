/*
 * Builds and tears down objects by walking their class records, and implements the lists and
 * pointer arrays on top of that. Construction runs from the root class down and destruction from
 * the object's class up, while an atomic count decides when destruction happens. Lists are
 * circular rings around a sentinel and take no lock, so callers that share one must serialise
 * access. Pointer arrays guard each public operation with their own mutex.
 */
#include "velk/core/object.h"

#include <stdlib.h>
#include <string.h>

velk_class_t velk_object_t_class = {"velk_object_t", nullptr, nullptr, nullptr,
                                    sizeof(velk_object_t)};

void velk_class_initialize(velk_class_t *) {}

namespace
{

// Recurses to the root before calling any hook, so a constructor can rely on its parent's fields
// being set.
void construct_chain(velk_object_t *obj, velk_class_t *cls)
{
    if (nullptr == cls) {
        return;
    }
    construct_chain(obj, cls->cls_parent);
    if (nullptr != cls->cls_construct) {
        cls->cls_construct(obj);
    }
}

} // namespace

void velk_obj_construct(velk_object_t *obj, velk_class_t *cls)
{
    obj->obj_class = cls;
    obj->obj_reference_count.store(1);
    // Assumes caller-owned storage; velk_obj_new corrects this afterwards.
    obj->obj_on_heap = false;
    construct_chain(obj, cls->cls_parent);
    if (nullptr != cls->cls_construct) {
        cls->cls_construct(obj);
    }
}

velk_object_t *velk_obj_new(velk_class_t *cls)
{
    // Zeroed for the full size of the class, so fields that no constructor sets start as zero.
    void *mem = calloc(1, cls->cls_sizeof);
    if (nullptr == mem) {
        return nullptr;
    }
    auto *obj = new (mem) velk_object_t;
    velk_obj_construct(obj, cls);
    // Has to follow velk_obj_construct, which clears the flag; otherwise the last release would
    // not free the memory.
    obj->obj_on_heap = true;
    return obj;
}

void velk_obj_destruct(velk_object_t *obj)
{
    // Runs the hooks only; freeing the memory is left to velk_obj_release.
    for (velk_class_t *cls = obj->obj_class; nullptr != cls; cls = cls->cls_parent) {
        if (nullptr != cls->cls_destruct) {
            cls->cls_destruct(obj);
        }
    }
}

void velk_obj_retain(velk_object_t *obj)
{
    obj->obj_reference_count.fetch_add(1);
}

void velk_obj_release(velk_object_t *obj)
{
    // fetch_sub gives the count from before the subtraction, so 1 means this was the last
    // reference. Just one caller can see that 1, and the object is destructed once.
    if (1 != obj->obj_reference_count.fetch_sub(1)) {
        return;
    }
    velk_obj_destruct(obj);
    if (obj->obj_on_heap) {
        free(obj);
    }
}

// ---- lists

namespace
{

void item_construct(velk_list_item_t *item)
{
    item->velk_list_next = nullptr;
    item->velk_list_prev = nullptr;
}

void list_construct(velk_list_t *list)
{
    // An empty list is a sentinel linked to itself, which spares insertion and removal any special
    // case for the ends.
    list->velk_list_sentinel.velk_list_next = &list->velk_list_sentinel;
    list->velk_list_sentinel.velk_list_prev = &list->velk_list_sentinel;
    list->velk_list_length = 0;
}

void namelist_construct(velk_namelist_t *n)
{
    memset(n->nspace, 0, sizeof(n->nspace));
    n->vpid = 0;
}

void parray_construct(velk_pointer_array_t *a)
{
    // velk_obj_new supplies raw memory and runs no C++ constructor for this type, so the mutex is
    // created by hand and deleted in parray_destruct.
    a->lock = new std::mutex;
    a->addr = nullptr;
    a->size = 0;
    a->number_free = 0;
}

void parray_destruct(velk_pointer_array_t *a)
{
    delete a->lock;
    a->lock = nullptr;
    // Frees the slots, not what they point to; that remains the owner's task.
    free(a->addr);
    a->addr = nullptr;
    a->size = 0;
}

// Grows the array so that index is a slot; false when memory runs out.
bool parray_grow(velk_pointer_array_t *a, int index)
{
    if (index < a->size) {
        return true;
    }
    // Doubles from 8 until index fits: index 20 in an empty array gives 8, 16, then 32 slots.
    int size = (0 == a->size) ? 8 : a->size;
    while (size <= index) {
        size *= 2;
    }
    // Kept in a separate pointer because a failed realloc leaves the old block valid, and the
    // array goes on using it.
    auto *p = static_cast<void **>(realloc(a->addr, sizeof(void *) * static_cast<size_t>(size)));
    if (nullptr == p) {
        return false;
    }
    // realloc does not clear the added slots, and a null pointer is what marks a slot as free.
    for (int i = a->size; i < size; ++i) {
        p[i] = nullptr;
    }
    a->number_free += size - a->size;
    a->addr = p;
    a->size = size;
    return true;
}

} // namespace

VELK_CLASS_INSTANCE(velk_list_item_t, velk_object_t, item_construct, nullptr);
// The items a list still holds at destruction belong to whoever put them
// there: velk_list_release_items drops them first where the list owns them.
VELK_CLASS_INSTANCE(velk_list_t, velk_object_t, list_construct, nullptr);
// The parent named here sets the hook order: a new velk_namelist_t gets item_construct first, then
// namelist_construct.
VELK_CLASS_INSTANCE(velk_namelist_t, velk_list_item_t, namelist_construct, nullptr);
VELK_CLASS_INSTANCE(velk_pointer_array_t, velk_object_t, parray_construct, parray_destruct);

void velk_list_append(velk_list_t *list, velk_list_item_t *item)
{
    // In an empty list this is the sentinel itself, and the same four assignments still close the
    // ring.
    velk_list_item_t *last = list->velk_list_sentinel.velk_list_prev;
    item->velk_list_prev = last;
    item->velk_list_next = &list->velk_list_sentinel;
    last->velk_list_next = item;
    list->velk_list_sentinel.velk_list_prev = item;
    ++list->velk_list_length;
}

// The item must be linked in this very list: its neighbours are followed unchecked and this list's
// length is lowered.
void velk_list_remove_item(velk_list_t *list, velk_list_item_t *item)
{
    item->velk_list_prev->velk_list_next = item->velk_list_next;
    item->velk_list_next->velk_list_prev = item->velk_list_prev;
    item->velk_list_next = nullptr;
    item->velk_list_prev = nullptr;
    --list->velk_list_length;
}

velk_list_item_t *velk_list_remove_first(velk_list_t *list)
{
    // Without this check an empty list would hand out its own sentinel as an item.
    if (0 == list->velk_list_length) {
        return nullptr;
    }
    velk_list_item_t *item = list->velk_list_sentinel.velk_list_next;
    velk_list_remove_item(list, item);
    return item;
}

size_t velk_list_get_size(const velk_list_t *list)
{
    return list->velk_list_length;
}

velk_list_item_t *velk_list_get_first(velk_list_t *list)
{
    // For an empty list this is the sentinel, equal to velk_list_get_end and not null, so loops
    // must compare with the end.
    return list->velk_list_sentinel.velk_list_next;
}

velk_list_item_t *velk_list_get_next(velk_list_item_t *item)
{
    return item->velk_list_next;
}

velk_list_item_t *velk_list_get_end(velk_list_t *list)
{
    return &list->velk_list_sentinel;
}

void velk_list_release_items(velk_list_t *list)
{
    velk_list_item_t *item;
    // Each item is unlinked before its release, since the release may free the links along with
    // it.
    while (nullptr != (item = velk_list_remove_first(list))) {
        VELK_RELEASE(item);
    }
}

int velk_pointer_array_set_item(velk_pointer_array_t *a, int index, void *ptr)
{
    if (index < 0) {
        return -1;
    }
    std::lock_guard<std::mutex> g(*a->lock);
    if (!parray_grow(a, index)) {
        return -1;
    }
    // The free count changes only when a slot turns from empty to filled or back; replacing one
    // pointer by another leaves it alone.
    if (nullptr == a->addr[index] && nullptr != ptr) {
        --a->number_free;
    } else if (nullptr != a->addr[index] && nullptr == ptr) {
        ++a->number_free;
    }
    a->addr[index] = ptr;
    return 0;
}

int velk_pointer_array_add(velk_pointer_array_t *a, void *ptr)
{
    std::lock_guard<std::mutex> g(*a->lock);
    // Takes the lowest empty slot, so indexes emptied earlier are used again. With 8 filled slots
    // the scan ends at 8 and the array grows to 16.
    int index = 0;
    while (index < a->size && nullptr != a->addr[index]) {
        ++index;
    }
    if (!parray_grow(a, index)) {
        return -1;
    }
    a->addr[index] = ptr;
    --a->number_free;
    return index;
}

void *velk_pointer_array_get_item(velk_pointer_array_t *a, int index)
{
    std::lock_guard<std::mutex> g(*a->lock);
    if (index < 0 || index >= a->size) {
        return nullptr;
    }
    return a->addr[index];
}

int velk_pointer_array_get_size(velk_pointer_array_t *a)
{
    std::lock_guard<std::mutex> g(*a->lock);
    return a->size;
}
