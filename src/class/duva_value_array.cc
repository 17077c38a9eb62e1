/*
 * Keeps the storage and counts of a value array in step; the header's inline append asks the
 * resize here for one more item, then copies into the place gained.
 */
#include "class/duva_value_array.h"

#include <cstdint>
#include <cstdlib>

extern "C" {

DUVA_CLASS_INSTANCE(duva_value_array_t, duva_object_t, duva_value_array_construct,
                    duva_value_array_destruct);

void duva_value_array_construct(duva_value_array_t *array) noexcept
{
    array->array_items = nullptr;
    array->array_item_sizeof = 0;
    array->array_size = 0;
    array->array_alloc_size = 0;
}

void duva_value_array_destruct(duva_value_array_t *array) noexcept
{
    free(array->array_items);
    // Resetting also zeroes the item size, so a later resize is refused until the array is
    // initialised again.
    duva_value_array_construct(array);
}

duva_status_t duva_value_array_set_size(duva_value_array_t *array, size_t size) noexcept
{
    // Without an item size there is nothing to size the storage by.
    if (0 == array->array_item_sizeof) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (size > array->array_alloc_size) {
        // Starts at 1 because doubling 0 would never end; from 4 items, a request for 9 goes
        // through 8 to 16.
        size_t alloc = (0 == array->array_alloc_size) ? 1 : array->array_alloc_size;
        while (alloc < size) {
            // Stops before the doubling could wrap around.
            if (alloc > SIZE_MAX / 2) {
                return DUVA_ERR_OUT_OF_RESOURCE;
            }
            alloc *= 2;
        }
        size_t bytes;
        if (__builtin_mul_overflow(alloc, array->array_item_sizeof, &bytes)) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        // Counts change only once the larger storage is in hand.
        auto *items = static_cast<unsigned char *>(duva_realloc(array->array_items, bytes));
        if (nullptr == items) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        array->array_items = items;
        array->array_alloc_size = alloc;
    }
    // A smaller size lowers only this count; the storage stays.
    array->array_size = size;
    return DUVA_SUCCESS;
}

} // extern "C"
