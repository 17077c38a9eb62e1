/*
 * Flattens each class's inherited constructors and destructors into arrays at its first use in an
 * epoch, so that making or destroying an object is a plain array walk. The arrays are recorded as
 * they are built; finalisation frees them and moves the epoch on, which makes the descriptors
 * stale.
 */
#include "class/duva_object.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {

duva_class_t duva_object_t_class = {
    "duva_object_t", nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr, sizeof(duva_object_t)};

// Descriptors made by DUVA_CLASS_INSTANCE start at 0, so an epoch of 1 marks them as not yet
// built.
int32_t duva_class_init_epoch = 1;
}

namespace
{

// Serialises descriptor initialisation. A plain mutex, not an object, since
// the object system cannot depend on itself.
std::mutex class_mutex;

// Every constructor/destructor block built so far, so that finalisation can
// free them.
void **built_blocks = nullptr;
int num_built_blocks = 0;
int max_built_blocks = 0;

[[noreturn]] void die_with_system_error(const char *what)
{
    perror(what);
    exit(-1);
}

// Capacity grows ten entries at a time: the eleventh block enlarges the table from 10 to 20.
void record_block(void *block)
{
    if (num_built_blocks >= max_built_blocks) {
        const int new_max = max_built_blocks + 10;
        void **grown;
        if (nullptr == built_blocks) {
            grown = static_cast<void **>(calloc(new_max, sizeof(void *)));
        } else {
            grown = static_cast<void **>(realloc(built_blocks, new_max * sizeof(void *)));
            if (nullptr != grown) {
                memset(grown + max_built_blocks, 0, 10 * sizeof(void *));
            }
        }
        if (nullptr == grown) {
            die_with_system_error("class malloc failed");
        }
        built_blocks = grown;
        max_built_blocks = new_max;
    }
    built_blocks[num_built_blocks++] = block;
}

} // namespace

extern "C" void duva_class_initialize(duva_class_t *cls) noexcept
{
    if (__atomic_load_n(&duva_class_init_epoch, __ATOMIC_ACQUIRE) ==
        __atomic_load_n(&cls->cls_initialized, __ATOMIC_ACQUIRE)) {
        return;
    }
    std::lock_guard<std::mutex> guard(class_mutex);
    const int32_t epoch = __atomic_load_n(&duva_class_init_epoch, __ATOMIC_ACQUIRE);
    // Another thread may have built the class while this one waited for the lock.
    if (epoch == cls->cls_initialized) {
        return;
    }

    int32_t depth = 0;
    int n_cons = 0;
    int n_des = 0;
    for (duva_class_t *c = cls; nullptr != c; c = c->cls_parent) {
        if (nullptr != c->cls_construct) {
            ++n_cons;
        }
        if (nullptr != c->cls_destruct) {
            ++n_des;
        }
        ++depth;
    }
    cls->cls_depth = depth;

    // One block: the constructors and their end marker, then the destructors
    // and theirs.
    void *block = malloc((n_cons + n_des + 2) * sizeof(void *));
    if (nullptr == block) {
        die_with_system_error("Out of memory");
    }
    // For duva_list_t, with one constructor and one destructor, the four slots hold the
    // constructor, NULL, the destructor, NULL. The walk runs from derived to root, so constructors
    // are filled in from the back to put the root's first.
    auto *cons = static_cast<duva_construct_t *>(block);
    auto *des = cons + n_cons + 1;
    cons[n_cons] = nullptr;
    int ci = n_cons;
    int di = 0;
    for (duva_class_t *c = cls; nullptr != c; c = c->cls_parent) {
        if (nullptr != c->cls_construct) {
            cons[--ci] = c->cls_construct;
        }
        if (nullptr != c->cls_destruct) {
            des[di++] = c->cls_destruct;
        }
    }
    des[n_des] = nullptr;
    cls->cls_construct_array = cons;
    cls->cls_destruct_array = des;

    record_block(block);
    // Publish the epoch last so that a lock-free reader that sees it also sees
    // the arrays.
    __atomic_store_n(&cls->cls_initialized, epoch, __ATOMIC_RELEASE);
}

// Objects must be destructed before this call, since DUVA_RELEASE and DUVA_DESTRUCT read the
// destructor array without an epoch test.
extern "C" int duva_class_finalize(void) noexcept
{
    // Wrapping to 1 skips 0, the value of a descriptor never built.
    if (INT32_MAX == duva_class_init_epoch) {
        duva_class_init_epoch = 1;
    } else {
        duva_class_init_epoch++;
    }
    if (nullptr != built_blocks) {
        for (int i = 0; i < num_built_blocks; ++i) {
            free(built_blocks[i]);
        }
        free(built_blocks);
        built_blocks = nullptr;
        num_built_blocks = 0;
        max_built_blocks = 0;
    }
    return 0;
}
