#include "class/duva_pointer_array.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"

namespace
{

constexpr int32_t kDefaultBlock = 8;

size_t words_for(int64_t slots)
{
    return static_cast<size_t>((slots + 63) / 64);
}

bool is_taken(const duva_pointer_array_t *array, int32_t index)
{
    return 0 != (array->free_bits[index / 64] & (UINT64_C(1) << (index % 64)));
}

void mark_taken(duva_pointer_array_t *array, int32_t index)
{
    array->free_bits[index / 64] |= UINT64_C(1) << (index % 64);
}

void mark_free(duva_pointer_array_t *array, int32_t index)
{
    array->free_bits[index / 64] &= ~(UINT64_C(1) << (index % 64));
}

void pointer_array_construct(duva_pointer_array_t *array)
{
    array->lowest_free = 0;
    array->number_free = 0;
    array->size = 0;
    array->max_size = INT32_MAX;
    array->block_size = kDefaultBlock;
    array->free_bits = nullptr;
    array->addr = nullptr;
}

// The stored pointers belong to whoever stored them.
void pointer_array_destruct(duva_pointer_array_t *array)
{
    free(array->free_bits);
    free(array->addr);
    array->free_bits = nullptr;
    array->addr = nullptr;
    array->size = 0;
    array->number_free = 0;
    array->lowest_free = 0;
}

// Grows the array so that it holds index at_least: to the next multiple of
// the block size above it, capped at the maximum. Size and the free count
// change only once both the slots and the bit words have been allocated, so
// a failure at either step leaves the array consistent, with every stored
// pointer at its index.
bool grow_to_hold(duva_pointer_array_t *array, int64_t at_least)
{
    const int64_t block = (array->block_size > 0) ? array->block_size : kDefaultBlock;
    int64_t new_size = block * ((at_least + block) / block);
    if (new_size >= array->max_size) {
        if (at_least >= array->max_size) {
            return false;
        }
        new_size = array->max_size;
    }
    if (new_size <= array->size) {
        return true;
    }
    void **slots = static_cast<void **>(
        duva_realloc(array->addr, static_cast<size_t>(new_size) * sizeof(void *)));
    if (nullptr == slots) {
        return false;
    }
    array->addr = slots;
    for (int64_t i = array->size; i < new_size; ++i) {
        slots[i] = nullptr;
    }
    const size_t old_words = words_for(array->size);
    const size_t new_words = words_for(new_size);
    if (new_words != old_words) {
        uint64_t *bits =
            static_cast<uint64_t *>(duva_realloc(array->free_bits, new_words * sizeof(uint64_t)));
        if (nullptr == bits) {
            // The larger slot storage is kept; nothing reads beyond size.
            return false;
        }
        memset(bits + old_words, 0, (new_words - old_words) * sizeof(uint64_t));
        array->free_bits = bits;
    }
    array->number_free += static_cast<int32_t>(new_size - array->size);
    array->size = static_cast<int32_t>(new_size);
    return true;
}

// Finds the lowest free slot after the slot at lowest free (index) was
// filled. Every slot below index is taken, so the search starts at index's
// word.
void find_lowest_free(duva_pointer_array_t *array, int32_t index)
{
    if (0 == array->number_free) {
        array->lowest_free = array->size;
        return;
    }
    const size_t words = words_for(array->size);
    for (size_t w = static_cast<size_t>(index) / 64; w < words; ++w) {
        if (~UINT64_C(0) != array->free_bits[w]) {
            const int64_t slot =
                static_cast<int64_t>(w) * 64 + __builtin_ctzll(~array->free_bits[w]);
            array->lowest_free = (slot < array->size) ? static_cast<int32_t>(slot) : array->size;
            return;
        }
    }
    array->lowest_free = array->size;
}

} // namespace

extern "C" {

DUVA_CLASS_INSTANCE(duva_pointer_array_t, duva_object_t, pointer_array_construct,
                    pointer_array_destruct);

duva_status_t duva_pointer_array_init(duva_pointer_array_t *array, int32_t initial_allocation,
                                      int32_t max_size, int32_t block_size) noexcept
{
    if (nullptr == array || block_size < 0 || max_size < block_size) {
        return DUVA_ERR_BAD_PARAM;
    }
    const int32_t initial = (initial_allocation > 0) ? initial_allocation : block_size;
    void **slots = nullptr;
    uint64_t *bits = nullptr;
    if (initial > 0) {
        slots = static_cast<void **>(duva_calloc(static_cast<size_t>(initial), sizeof(void *)));
        if (nullptr == slots) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        bits = static_cast<uint64_t *>(duva_calloc(words_for(initial), sizeof(uint64_t)));
        if (nullptr == bits) {
            free(slots);
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
    }
    // A second init replaces the storage instead of leaking it.
    free(array->addr);
    free(array->free_bits);
    array->addr = slots;
    array->free_bits = bits;
    array->lowest_free = 0;
    array->number_free = initial;
    array->size = initial;
    array->max_size = max_size;
    array->block_size = (0 == block_size) ? kDefaultBlock : block_size;
    return DUVA_SUCCESS;
}

int32_t duva_pointer_array_add(duva_pointer_array_t *array, void *ptr) noexcept
{
    // A full array grows to hold index size + 1, one beyond the slot the
    // pointer goes into; so an array never fills its last allowed slot by
    // add alone.
    if (0 == array->number_free && !grow_to_hold(array, static_cast<int64_t>(array->size) + 1)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    const int32_t index = array->lowest_free;
    array->addr[index] = ptr;
    array->number_free--;
    mark_taken(array, index);
    find_lowest_free(array, index);
    return index;
}

duva_status_t duva_pointer_array_set_item(duva_pointer_array_t *array, int32_t index,
                                          void *ptr) noexcept
{
    if (index < 0) {
        return DUVA_ERROR;
    }
    if (index >= array->size && !grow_to_hold(array, index)) {
        return DUVA_ERROR;
    }
    if (nullptr == ptr) {
        if (is_taken(array, index)) {
            array->number_free++;
            mark_free(array, index);
            if (index < array->lowest_free) {
                array->lowest_free = index;
            }
        }
    } else if (!is_taken(array, index)) {
        array->number_free--;
        mark_taken(array, index);
        if (index == array->lowest_free) {
            find_lowest_free(array, index);
        }
    }
    array->addr[index] = ptr;
    return DUVA_SUCCESS;
}

bool duva_pointer_array_test_and_set_item(duva_pointer_array_t *array, int32_t index,
                                          void *ptr) noexcept
{
    // A NULL pointer in a slot marked taken would break the bitmap's meaning.
    if (index < 0 || nullptr == ptr) {
        return false;
    }
    if (index < array->size) {
        if (is_taken(array, index)) {
            return false;
        }
    } else if (!grow_to_hold(array, index)) {
        return false;
    }
    array->addr[index] = ptr;
    array->number_free--;
    mark_taken(array, index);
    if (0 == array->number_free) {
        array->lowest_free = array->size;
    } else if (index == array->lowest_free) {
        find_lowest_free(array, index);
    }
    return true;
}

duva_status_t duva_pointer_array_set_size(duva_pointer_array_t *array, int32_t new_size) noexcept
{
    if (new_size > array->size && !grow_to_hold(array, new_size)) {
        return DUVA_ERROR;
    }
    return DUVA_SUCCESS;
}

} // extern "C"
