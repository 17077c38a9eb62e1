/*
 * The runtime environment's class system: reference-counted objects with a
 * constructor and destructor per class (run parent first, and child first
 * on destruction), lists of objects, and pointer arrays.
 *
 * An object made with VELK_NEW is freed when its last reference is
 * released; an object built in place with VELK_CONSTRUCT is only
 * destructed (VELK_DESTRUCT) and its storage stays with the caller.
 */
#ifndef VELK_CORE_OBJECT_H
#define VELK_CORE_OBJECT_H

#include <atomic>
#include <mutex>
#include <stddef.h>
#include <stdint.h>
#include <type_traits>

struct velk_object_t;

typedef void (*velk_construct_t)(velk_object_t *);
typedef void (*velk_destruct_t)(velk_object_t *);

typedef struct velk_class_t {
    const char *cls_name;
    velk_class_t *cls_parent;
    velk_construct_t cls_construct;
    velk_destruct_t cls_destruct;
    size_t cls_sizeof;
} velk_class_t;

typedef struct velk_object_t {
    velk_class_t *obj_class;
    std::atomic<int32_t> obj_reference_count;
    bool obj_on_heap;
} velk_object_t;

// A class's constructor and destructor take a pointer to the class's own
// record, but the class system calls them with the base object. Calling a
// function through a pointer of another type is undefined, so the class
// stores a small adapter per hook that converts the pointer back and calls
// the hook through its own type; none when the hook is nullptr.
template <typename T, auto FN> constexpr velk_construct_t velk_class_hook() noexcept
{
    if constexpr (std::is_null_pointer_v<decltype(FN)>) {
        return nullptr;
    } else {
        return [](velk_object_t *obj) { FN(reinterpret_cast<T *>(obj)); };
    }
}

#define VELK_CLASS(type) type##_class
#define VELK_CLASS_DECLARATION(type) extern velk_class_t type##_class
#define VELK_CLASS_INSTANCE(type, parent, construct, destruct)                                     \
    velk_class_t type##_class = {#type, &parent##_class, velk_class_hook<type, construct>(),       \
                                 velk_class_hook<type, destruct>(), sizeof(type)}

VELK_CLASS_DECLARATION(velk_object_t);

/* Kept for callers that initialise a class before first use; classes here
 * need no set-up, so it does nothing. */
void velk_class_initialize(velk_class_t *cls);

/* Allocates and constructs an object of cls with one reference; NULL when
 * memory runs out. */
velk_object_t *velk_obj_new(velk_class_t *cls);
void velk_obj_construct(velk_object_t *obj, velk_class_t *cls);
void velk_obj_destruct(velk_object_t *obj);
void velk_obj_retain(velk_object_t *obj);
/* Drops one reference; at the last it destructs the object and frees it
 * when VELK_NEW made it. */
void velk_obj_release(velk_object_t *obj);

#define VELK_NEW(type) reinterpret_cast<type *>(velk_obj_new(&type##_class))
#define VELK_CONSTRUCT(obj, type)                                                                  \
    velk_obj_construct(reinterpret_cast<velk_object_t *>(obj), &type##_class)
#define VELK_DESTRUCT(obj) velk_obj_destruct(reinterpret_cast<velk_object_t *>(obj))
#define VELK_RETAIN(obj) velk_obj_retain(reinterpret_cast<velk_object_t *>(obj))
#define VELK_RELEASE(obj)                                                                          \
    do {                                                                                           \
        if (nullptr != (obj)) {                                                                    \
            velk_obj_release(reinterpret_cast<velk_object_t *>(obj));                              \
            (obj) = nullptr;                                                                       \
        }                                                                                          \
    } while (0)

/* ---- Lists: items are objects; a list holds the reference it was given. */

typedef struct velk_list_item_t {
    velk_object_t super;
    velk_list_item_t *velk_list_next;
    velk_list_item_t *velk_list_prev;
} velk_list_item_t;
VELK_CLASS_DECLARATION(velk_list_item_t);

typedef struct velk_list_t {
    velk_object_t super;
    velk_list_item_t velk_list_sentinel;
    size_t velk_list_length;
} velk_list_t;
VELK_CLASS_DECLARATION(velk_list_t);

/* The list takes over the caller's reference to item. */
void velk_list_append(velk_list_t *list, velk_list_item_t *item);
/* Unlinks item; the caller gets the list's reference back. */
void velk_list_remove_item(velk_list_t *list, velk_list_item_t *item);
/* Unlinks and returns the first item (the caller owns it), NULL when empty. */
velk_list_item_t *velk_list_remove_first(velk_list_t *list);
size_t velk_list_get_size(const velk_list_t *list);
velk_list_item_t *velk_list_get_first(velk_list_t *list);
velk_list_item_t *velk_list_get_next(velk_list_item_t *item);
velk_list_item_t *velk_list_get_end(velk_list_t *list);
/* Releases every item the list holds and leaves it empty. */
void velk_list_release_items(velk_list_t *list);

#define VELK_LIST_FOREACH(item, list, type)                                                        \
    for (item = reinterpret_cast<type *>(velk_list_get_first(list));                               \
         reinterpret_cast<velk_list_item_t *>(item) != velk_list_get_end(list);                    \
         item = reinterpret_cast<type *>(                                                          \
             velk_list_get_next(reinterpret_cast<velk_list_item_t *>(item))))

/* A list item holding a process name. */
typedef struct velk_namelist_t {
    velk_list_item_t super;
    char nspace[256];
    uint32_t vpid;
} velk_namelist_t;
VELK_CLASS_DECLARATION(velk_namelist_t);

/* ---- Pointer arrays: slots of borrowed or owned pointers (the owner says),
 * each read or written under the array's mutex. */

typedef struct velk_pointer_array_t {
    velk_object_t super;
    std::mutex *lock;
    void **addr;
    int size;
    int number_free;
} velk_pointer_array_t;
VELK_CLASS_DECLARATION(velk_pointer_array_t);

/* Stores ptr in slot index, growing the array; 0 or -1 for a bad index. */
int velk_pointer_array_set_item(velk_pointer_array_t *array, int index, void *ptr);
/* Stores ptr in the first empty slot and returns its index (-1 on failure). */
int velk_pointer_array_add(velk_pointer_array_t *array, void *ptr);
/* The pointer in slot index, NULL for an empty or missing slot. */
void *velk_pointer_array_get_item(velk_pointer_array_t *array, int index);
int velk_pointer_array_get_size(velk_pointer_array_t *array);

#endif /* VELK_CORE_OBJECT_H */
