/*
 * The kelo layer's reference-counted objects: a class descriptor per type
 * (named after the type with the suffix _class) whose constructor chain runs
 * parent first and whose destructor chain runs child first.
 */
#ifndef KELO_CORE_OBJECT_H
#define KELO_CORE_OBJECT_H

#include <stddef.h>
#include <stdint.h>

#include "kelo/core/kelo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kelo_object_t kelo_object_t;
typedef void (*kelo_construct_t)(kelo_object_t *);
typedef void (*kelo_destruct_t)(kelo_object_t *);

typedef struct kelo_class_t {
    const char *cls_name;
    struct kelo_class_t *cls_parent;
    kelo_construct_t cls_construct;        /* may be NULL */
    kelo_destruct_t cls_destruct;          /* may be NULL */
    int cls_initialized;                   /* set once the arrays are built */
    int cls_depth;                         /* classes from the root to this one */
    kelo_construct_t *cls_construct_array; /* parent first, NULL-terminated */
    kelo_destruct_t *cls_destruct_array;   /* child first, NULL-terminated */
    size_t cls_sizeof;
} kelo_class_t;

struct kelo_object_t {
    kelo_class_t *obj_class;
    int32_t obj_reference_count; /* changed atomically */
};

KELO_EXPORT extern kelo_class_t kelo_object_t_class;

/* Constructors and destructors take a pointer to their own record, but the
 * class calls them through a pointer to the base object. Calling a function
 * through a pointer of another type is undefined, so C++ stores a small
 * adapter per hook that converts the pointer and calls the hook with its own
 * type; C, which has no such means, keeps the plain conversion. */
#ifdef __cplusplus
#define KELO_CLASS_HOOK_(NAME, FN) (kelo::class_hook<NAME, FN>())
#else
#define KELO_CLASS_HOOK_(NAME, FN) ((kelo_construct_t) (FN))
#endif

#define KELO_CLASS_INSTANCE(NAME, PARENT, CONSTRUCT, DESTRUCT)                                     \
    kelo_class_t NAME##_class = {#NAME,                                                            \
                                 &(PARENT##_class),                                                \
                                 KELO_CLASS_HOOK_(NAME, CONSTRUCT),                                \
                                 KELO_CLASS_HOOK_(NAME, DESTRUCT),                                 \
                                 0,                                                                \
                                 0,                                                                \
                                 NULL,                                                             \
                                 NULL,                                                             \
                                 sizeof(NAME)}

/* Builds the class's constructor and destructor arrays on first use; safe
 * to call from several threads. Ends the process when memory runs out: a
 * class that cannot be built cannot make objects. */
KELO_EXPORT void kelo_class_initialize(kelo_class_t *cls) KELO_NOEXCEPT;

/* Runs the constructor chain on an object in place (reference count 1). */
KELO_EXPORT void kelo_obj_construct(kelo_object_t *object, kelo_class_t *cls) KELO_NOEXCEPT;
/* Runs the destructor chain of an object in place. */
KELO_EXPORT void kelo_obj_destruct(kelo_object_t *object) KELO_NOEXCEPT;
/* Allocates and constructs an object; NULL when memory runs out. The
 * caller owns the one reference. */
KELO_EXPORT kelo_object_t *kelo_obj_new(kelo_class_t *cls) KELO_NOEXCEPT;
/* Adds a reference. */
KELO_EXPORT void kelo_obj_retain(kelo_object_t *object) KELO_NOEXCEPT;
/* Drops a reference; the last one destructs and frees the object. */
KELO_EXPORT void kelo_obj_release(kelo_object_t *object) KELO_NOEXCEPT;

#define KELO_CONSTRUCT(OBJ, TYPE) kelo_obj_construct(&(OBJ)->super, &(TYPE##_class))
#define KELO_DESTRUCT(OBJ) kelo_obj_destruct(&(OBJ)->super)
#define KELO_NEW(TYPE) ((TYPE *) kelo_obj_new(&(TYPE##_class)))
#define KELO_RELEASE(OBJ) kelo_obj_release(&(OBJ)->super)

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <type_traits>

namespace kelo
{

/* The hook stored for FN in the class of T: none when FN is none, else a
 * function of the class's own signature that calls FN with the object's
 * pointer converted back to T *. */
template <class T, auto FN> constexpr kelo_construct_t class_hook() noexcept
{
    using F = decltype(FN);
    if constexpr (std::is_null_pointer_v<F> || std::is_integral_v<F>) {
        return nullptr;
    } else {
        return [](kelo_object_t *obj) { FN(reinterpret_cast<T *>(obj)); };
    }
}

} // namespace kelo
#endif

#endif /* KELO_CORE_OBJECT_H */
