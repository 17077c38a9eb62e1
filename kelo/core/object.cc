/*
 * Builds, runs and releases objects that carry a class pointer and a reference count. The first
 * construction of a class flattens its parent chain into two null-terminated hook arrays, which
 * later constructions and destructions simply walk. One mutex serves the setup of all classes,
 * while an acquire/release flag lets later callers skip it.
 */
#include "kelo/core/object.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace
{

std::mutex class_mutex;

std::atomic_ref<int> initialized_flag(kelo_class_t *cls)
{
    return std::atomic_ref<int>(cls->cls_initialized);
}

} // namespace

extern "C" {

kelo_class_t kelo_object_t_class = {
    "kelo_object_t", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, sizeof(kelo_object_t)};

void kelo_class_initialize(kelo_class_t *cls) noexcept
{
    if (0 != initialized_flag(cls).load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> guard(class_mutex);
    // Checked again under the lock, because another thread may have built the arrays since the
    // first check.
    if (0 != cls->cls_initialized) {
        return;
    }
    std::vector<kelo_class_t *> chain; // this class first, the root last
    for (kelo_class_t *c = cls; nullptr != c; c = c->cls_parent) {
        chain.push_back(c);
    }
    // The extra slot leaves room for the terminator when every class in the chain has a hook.
    auto *cons = new (std::nothrow) kelo_construct_t[chain.size() + 1];
    auto *des = new (std::nothrow) kelo_destruct_t[chain.size() + 1];
    if (nullptr == cons || nullptr == des) {
        fprintf(stderr, "out of memory building class %s\n", cls->cls_name);
        abort();
    }
    size_t nc = 0;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (nullptr != (*it)->cls_construct) {
            cons[nc++] = (*it)->cls_construct;
        }
    }
    cons[nc] = nullptr;
    size_t nd = 0;
    for (kelo_class_t *c : chain) {
        if (nullptr != c->cls_destruct) {
            des[nd++] = c->cls_destruct;
        }
    }
    des[nd] = nullptr;
    cls->cls_depth = static_cast<int>(chain.size());
    cls->cls_construct_array = cons;
    cls->cls_destruct_array = des;
    // Stored last with release order, so a thread that reads 1 without the lock also sees the
    // finished arrays.
    initialized_flag(cls).store(1, std::memory_order_release);
}

void kelo_obj_construct(kelo_object_t *object, kelo_class_t *cls) noexcept
{
    kelo_class_initialize(cls);
    object->obj_class = cls;
    object->obj_reference_count = 1;
    for (kelo_construct_t *c = cls->cls_construct_array; nullptr != *c; ++c) {
        (*c)(object);
    }
}

void kelo_obj_destruct(kelo_object_t *object) noexcept
{
    for (kelo_destruct_t *d = object->obj_class->cls_destruct_array; nullptr != *d; ++d) {
        (*d)(object);
    }
}

kelo_object_t *kelo_obj_new(kelo_class_t *cls) noexcept
{
    auto *object = static_cast<kelo_object_t *>(malloc(cls->cls_sizeof));
    if (nullptr != object) {
        kelo_obj_construct(object, cls);
    }
    return object;
}

void kelo_obj_retain(kelo_object_t *object) noexcept
{
    std::atomic_ref<int32_t>(object->obj_reference_count).fetch_add(1, std::memory_order_relaxed);
}

void kelo_obj_release(kelo_object_t *object) noexcept
{
    // fetch_sub returns the count before the drop, so 1 means the last reference went. The acquire
    // half makes writes by earlier releasers visible before the destructors run.
    if (1 == std::atomic_ref<int32_t>(object->obj_reference_count)
                 .fetch_sub(1, std::memory_order_acq_rel)) {
        kelo_obj_destruct(object);
        free(object);
    }
}

} // extern "C"
