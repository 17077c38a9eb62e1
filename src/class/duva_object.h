/*
 * The object and class system: every shared record of the library begins
 * with a duva_object_t and is described by one static duva_class_t.
 *
 * Single inheritance: a derived record places its parent's record first, so
 * a pointer to an object is also a pointer to each of its ancestors. Each
 * class's constructor and destructor chains are flattened into arrays the
 * first time the class is used in an epoch; duva_class_finalize starts a new
 * epoch so that every class is rebuilt at its next use.
 *
 * The five object operations (new, construct, retain, release, destruct)
 * are inline at every call site. The header is plain C so that C callers and
 * plug-ins can use it; C++ code gets the same macros.
 */
#ifndef DUVA_CLASS_OBJECT_H
#define DUVA_CLASS_OBJECT_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "duva_common.h"

#ifdef __cplusplus
#include <type_traits>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*duva_construct_t)(void *obj);
typedef void (*duva_destruct_t)(void *obj);

typedef struct duva_class_t duva_class_t;
typedef struct duva_object_t duva_object_t;

/* One static descriptor per class, named <type>_class. */
struct duva_class_t {
    const char *cls_name;     /* the type's name, "duva_list_t" */
    duva_class_t *cls_parent; /* none for the root class */
    duva_construct_t cls_construct;
    duva_destruct_t cls_destruct;
    int32_t cls_initialized;               /* epoch the arrays below were built at */
    int32_t cls_depth;                     /* classes from this one to the root */
    duva_construct_t *cls_construct_array; /* root first, NULL-terminated */
    duva_destruct_t *cls_destruct_array;   /* this class first, NULL-terminated */
    size_t cls_sizeof;
};

/* The header at the start of every object. */
struct duva_object_t {
    duva_class_t *obj_class;
    volatile int32_t obj_reference_count;
};

extern duva_class_t duva_object_t_class;
extern int32_t duva_class_init_epoch;

/* Builds the descriptor's depth and flattened arrays unless they are current.
 * Safe from any thread. */
void duva_class_initialize(duva_class_t *cls) DUVA_NOEXCEPT;

/* Starts a new epoch and frees every built array. Call only when no other
 * library thread runs. Returns 0. */
int duva_class_finalize(void) DUVA_NOEXCEPT;

/* Declares and defines class descriptors. */
#define DUVA_CLASS_DECLARATION(NAME) extern duva_class_t NAME##_class

/* Constructors and destructors take a pointer to their own record, but the
 * class calls them through void(*)(void *). Calling a function through a
 * pointer of another type is undefined, so C++ stores a small adapter per
 * hook that converts the pointer and calls the hook with its own type; C,
 * which has no such means, keeps the plain conversion. */
#ifdef __cplusplus
#define DUVA_CLASS_HOOK_(NAME, FN) (duva::class_hook<NAME, FN>())
#else
#define DUVA_CLASS_HOOK_(NAME, FN) ((duva_construct_t) (FN))
#endif

#define DUVA_CLASS_INSTANCE(NAME, PARENT, CONSTRUCTOR, DESTRUCTOR)                                 \
    duva_class_t NAME##_class = {#NAME,                                                            \
                                 &PARENT##_class,                                                  \
                                 DUVA_CLASS_HOOK_(NAME, CONSTRUCTOR),                              \
                                 DUVA_CLASS_HOOK_(NAME, DESTRUCTOR),                               \
                                 0,                                                                \
                                 0,                                                                \
                                 NULL,                                                             \
                                 NULL,                                                             \
                                 sizeof(NAME)}

/* Initialiser of a static object whose zero-filled body is already valid:
 * the class and a count of 1, with no constructor run. */
#define DUVA_OBJ_STATIC_INIT(NAME)                                                                 \
    {                                                                                              \
        &NAME##_class, 1                                                                           \
    }

/* The epoch test every new and construct makes: one compare once current. */
static inline void duva_class_ensure_(duva_class_t *cls)
{
    if (__atomic_load_n(&duva_class_init_epoch, __ATOMIC_RELAXED) !=
        __atomic_load_n(&cls->cls_initialized, __ATOMIC_ACQUIRE)) {
        duva_class_initialize(cls);
    }
}

static inline void duva_obj_run_constructors_(duva_object_t *obj)
{
    duva_construct_t *c = obj->obj_class->cls_construct_array;
    while (NULL != *c) {
        (*c)(obj);
        ++c;
    }
}

static inline void duva_obj_run_destructors_(duva_object_t *obj)
{
    duva_destruct_t *d = obj->obj_class->cls_destruct_array;
    while (NULL != *d) {
        (*d)(obj);
        ++d;
    }
}

static inline duva_object_t *duva_obj_new_(duva_class_t *cls)
{
    duva_object_t *obj = (duva_object_t *) malloc(cls->cls_sizeof);
    /* The class is initialised even when the allocation failed. */
    duva_class_ensure_(cls);
    if (NULL == obj) {
        return NULL;
    }
    obj->obj_class = cls;
    __atomic_store_n(&obj->obj_reference_count, 1, __ATOMIC_RELEASE);
    duva_obj_run_constructors_(obj);
    return obj;
}

static inline void duva_obj_construct_(duva_object_t *obj, duva_class_t *cls)
{
    duva_class_ensure_(cls);
    obj->obj_class = cls;
    __atomic_store_n(&obj->obj_reference_count, 1, __ATOMIC_RELEASE);
    duva_obj_run_constructors_(obj);
}

static inline void duva_obj_retain_(duva_object_t *obj)
{
    __atomic_add_fetch(&obj->obj_reference_count, 1, __ATOMIC_RELAXED);
}

/* Returns 1 when this release destroyed the object. */
static inline int duva_obj_release_(duva_object_t *obj)
{
    if (1 == __atomic_fetch_sub(&obj->obj_reference_count, 1, __ATOMIC_ACQ_REL)) {
        duva_obj_run_destructors_(obj);
        free(obj);
        return 1;
    }
    return 0;
}

/* New object of a class, or NULL when memory runs out. */
#define DUVA_NEW(type) ((type *) duva_obj_new_(&type##_class))
/* Makes an object of a class in storage the caller owns. */
#define DUVA_CONSTRUCT(object, type) duva_obj_construct_((duva_object_t *) (object), &type##_class)
#define DUVA_RETAIN(object) duva_obj_retain_((duva_object_t *) (object))
/* Drops one reference; at zero the object is destructed and freed. */
#define DUVA_RELEASE(object) ((void) duva_obj_release_((duva_object_t *) (object)))
/* Runs the destructor chain of a constructed object; frees nothing. */
#define DUVA_DESTRUCT(object) duva_obj_run_destructors_((duva_object_t *) (object))

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace duva
{

/* The hook stored for FN in the class of T: none when FN is none, else a
 * function of the class's own signature that calls FN with the object's
 * pointer converted back to T *. */
template <class T, auto FN> constexpr duva_construct_t class_hook() noexcept
{
    using F = decltype(FN);
    if constexpr (std::is_null_pointer_v<F> || std::is_integral_v<F>) {
        return nullptr;
    } else {
        return [](void *obj) { FN(static_cast<T *>(obj)); };
    }
}

/* Owning reference to an object: releases it when it goes out of scope.
 * Useful for locals on error paths; records keep plain pointers. */
template <class T> class ObjRef
{
  public:
    ObjRef() = default;
    explicit ObjRef(T *obj) : obj_(obj) {}
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
    ObjRef(ObjRef &&other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    ObjRef &operator=(ObjRef &&other) noexcept
    {
        if (this != &other) {
            reset();
            obj_ = other.obj_;
            other.obj_ = nullptr;
        }
        return *this;
    }
    ~ObjRef() { reset(); }

    T *get() const { return obj_; }
    T *operator->() const { return obj_; }
    explicit operator bool() const { return nullptr != obj_; }
    /* Gives up ownership without releasing. */
    T *release()
    {
        T *o = obj_;
        obj_ = nullptr;
        return o;
    }
    void reset(T *obj = nullptr)
    {
        if (nullptr != obj_) {
            DUVA_RELEASE(obj_);
        }
        obj_ = obj;
    }

  private:
    T *obj_ = nullptr;
};

} // namespace duva
#endif

#endif /* DUVA_CLASS_OBJECT_H */
