/*
 * Buffers, their growth, type tags and the classes of the data encoding.
 */
#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_fields.h"
#include "mca/bfrops/base/bfrops_base_internal.h"

extern "C" {

// Manages the byte area behind a buffer: base_ptr marks its start, unpack_ptr the next byte to
// read and pack_ptr the next byte to write. A writer asks extend_buffer for room, writes at the
// address it returns, then advances pack_ptr and bytes_used itself. Growth may move the area, so
// addresses taken before it must not be kept. The type-tag helpers go through the pack and unpack
// functions registered for DUVA_UINT16, and the byte helpers split long data into runs. The
// constructors set the empty state in which the first growth allocates.
static void buffer_construct(duva_buffer_t *buffer) noexcept
{
    buffer->type = DUVA_BFROP_BUFFER_UNDEF;
    buffer->base_ptr = nullptr;
    buffer->pack_ptr = nullptr;
    buffer->unpack_ptr = nullptr;
    buffer->bytes_allocated = 0;
    buffer->bytes_used = 0;
}

// Frees the area through base_ptr, so a buffer that was only lent its area must have base_ptr set
// to null before it is destructed, as duva_bfrops_base_data_buffer_append does.
static void buffer_destruct(duva_buffer_t *buffer) noexcept
{
    free(buffer->base_ptr);
    buffer->base_ptr = nullptr;
    buffer->pack_ptr = nullptr;
    buffer->unpack_ptr = nullptr;
    buffer->bytes_allocated = 0;
    buffer->bytes_used = 0;
}

DUVA_CLASS_INSTANCE(duva_buffer_t, duva_object_t, buffer_construct, buffer_destruct);

static void kval_construct(duva_kval_t *kv) noexcept
{
    kv->key = nullptr;
    kv->value = nullptr;
}

// The kval owns its key and its value. The value's contents are released first, then the value
// record itself, so both must come from the heap.
static void kval_destruct(duva_kval_t *kv) noexcept
{
    free(kv->key);
    kv->key = nullptr;
    if (nullptr != kv->value) {
        duva_value_destruct(kv->value);
        free(kv->value);
        kv->value = nullptr;
    }
}

DUVA_CLASS_INSTANCE(duva_kval_t, duva_list_item_t, kval_construct, kval_destruct);

static void type_info_construct(duva_bfrop_type_info_t *info) noexcept
{
    info->odti_type = DUVA_UNDEF;
    info->odti_name = nullptr;
    info->odti_pack_fn = nullptr;
    info->odti_unpack_fn = nullptr;
    info->odti_copy_fn = nullptr;
    info->odti_print_fn = nullptr;
}

// The name is dropped without being freed: the entry only points at it.
static void type_info_destruct(duva_bfrop_type_info_t *info) noexcept
{
    info->odti_name = nullptr;
}

DUVA_CLASS_INSTANCE(duva_bfrop_type_info_t, duva_object_t, type_info_construct, type_info_destruct);

} // extern "C"

/* Room for n more bytes at the pack position, as duva_bfrop_buffer_extend;
 * with zero_room false the room a reallocation adds is left as it comes,
 * for a caller that writes it and clears the rest itself. */
static char *extend_buffer(duva_buffer_t *buffer, size_t n, bool zero_room) noexcept
{
    // Relies on bytes_used never exceeding bytes_allocated, or the subtraction would wrap. For n
    // of 0 the result is pack_ptr as it stands, which is null in a buffer that has no area yet, so
    // null means failure only when n is above 0.
    if (0 == n || buffer->bytes_allocated - buffer->bytes_used >= n) {
        return buffer->pack_ptr;
    }
    if (n > std::numeric_limits<size_t>::max() - buffer->bytes_used) {
        return nullptr;
    }
    size_t required = buffer->bytes_used + n;
    /* Settings of 0 cannot give a size by either rule: the defaults apply. */
    size_t threshold = duva_bfrops_globals.threshold_size;
    if (0 == threshold) {
        threshold = DUVA_BFROPS_DEFAULT_THRESHOLD_SIZE;
    }
    size_t to_alloc;
    // From the threshold on, sizes are whole multiples of it; below it, the current or initial
    // size doubles. With a threshold of 1024 and an initial size of 128, a need of 300 gives 128,
    // 256, 512, while a need of 1025 gives two blocks, 2048.
    if (required >= threshold) {
        size_t blocks = required / threshold + ((0 == required % threshold) ? 0 : 1);
        // Keeps the multiplication below from wrapping when rounding up passes the largest size_t.
        if (blocks > std::numeric_limits<size_t>::max() / threshold) {
            return nullptr;
        }
        to_alloc = blocks * threshold;
    } else {
        to_alloc = buffer->bytes_allocated;
        if (0 == to_alloc) {
            to_alloc = duva_bfrops_globals.initial_size;
            if (0 == to_alloc) {
                to_alloc = DUVA_BFROPS_DEFAULT_INITIAL_SIZE;
            }
        }
        while (to_alloc < required) {
            to_alloc <<= 1;
        }
    }

    size_t pack_offset = 0;
    size_t unpack_offset = 0;
    char *area;
    if (nullptr != buffer->base_ptr) {
        // The positions are kept as offsets because the reallocation may move the area and leave
        // the old pointers dangling.
        pack_offset = static_cast<size_t>(buffer->pack_ptr - buffer->base_ptr);
        unpack_offset = static_cast<size_t>(buffer->unpack_ptr - buffer->base_ptr);
        area = static_cast<char *>(duva_realloc(buffer->base_ptr, to_alloc));
        if (nullptr == area) {
            // No field has been changed at this point, so the buffer still describes its old area.
            return nullptr;
        }
        /* Everything past the pack position is free room and reads as zero,
         * the new tail included. */
        if (zero_room) {
            memset(area + pack_offset, 0, to_alloc - pack_offset);
        }
    } else {
        area = static_cast<char *>(duva_calloc(to_alloc, 1));
        if (nullptr == area) {
            return nullptr;
        }
        buffer->bytes_used = 0;
    }
    buffer->base_ptr = area;
    buffer->pack_ptr = area + pack_offset;
    buffer->unpack_ptr = area + unpack_offset;
    buffer->bytes_allocated = to_alloc;
    return buffer->pack_ptr;
}

extern "C" {

char *duva_bfrop_buffer_extend(duva_buffer_t *buffer, size_t n) noexcept
{
    return extend_buffer(buffer, n, true);
}

// True when fewer than n unread bytes are left. An unpack position past the pack position counts
// as too small, even for n of 0.
bool duva_bfrop_buffer_too_small(duva_buffer_t *buffer, size_t n) noexcept
{
    if (buffer->unpack_ptr > buffer->pack_ptr) {
        return true;
    }
    return static_cast<size_t>(buffer->pack_ptr - buffer->unpack_ptr) < n;
}

// Counts the bytes packed but not yet unpacked; a buffer without an area, or with its positions
// crossed, has none.
size_t duva_bfrop_buffer_remaining(const duva_buffer_t *buffer) noexcept
{
    if (nullptr == buffer->unpack_ptr || buffer->unpack_ptr > buffer->pack_ptr) {
        return 0;
    }
    return static_cast<size_t>(buffer->pack_ptr - buffer->unpack_ptr);
}

// The type code is itself the index into the table. Callers must check for null before using the
// entry.
duva_bfrop_type_info_t *duva_bfrops_base_lookup(duva_pointer_array_t *regtypes,
                                                duva_data_type_t type) noexcept
{
    if (nullptr == regtypes) {
        return nullptr;
    }
    return static_cast<duva_bfrop_type_info_t *>(duva_pointer_array_get_item(regtypes, type));
}

// Writes the type code as a plain DUVA_UINT16 value with the registered packer, so a table without
// that type cannot store tags at all. duva_bfrop_get_data_type reads it back the same way.
duva_status_t duva_bfrop_store_data_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         duva_data_type_t type) noexcept
{
    duva_bfrop_type_info_t *info = duva_bfrops_base_lookup(regtypes, DUVA_UINT16);
    if (nullptr == info || nullptr == info->odti_pack_fn) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    return info->odti_pack_fn(regtypes, buffer, &type, 1, DUVA_UINT16);
}

duva_status_t duva_bfrop_get_data_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       duva_data_type_t *type) noexcept
{
    duva_bfrop_type_info_t *info = duva_bfrops_base_lookup(regtypes, DUVA_UINT16);
    if (nullptr == info || nullptr == info->odti_unpack_fn) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    int32_t n = 1;
    return info->odti_unpack_fn(regtypes, buffer, type, &n, DUVA_UINT16);
}

// Returns the pointer held by the entry, not a copy, so the caller must not free it.
const char *duva_bfrops_base_data_type_string(duva_pointer_array_t *regtypes,
                                              duva_data_type_t type) noexcept
{
    duva_bfrop_type_info_t *info = duva_bfrops_base_lookup(regtypes, type);
    return (nullptr == info) ? nullptr : info->odti_name;
}

} // extern "C"

namespace duva::bfrops
{

// One counter for each thread, so nesting in one thread does not add to the depth seen in another.
thread_local int NestingGuard::depth_ = 0;

// A first allocation is still cleared; only the room gained by reallocating holds leftover bytes,
// which the caller must overwrite or clear.
char *extend_unzeroed(duva_buffer_t *buffer, size_t n) noexcept
{
    return extend_buffer(buffer, n, false);
}

duva_status_t pack_bytes(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src,
                         size_t n)
{
    const char *p = static_cast<const char *>(src);
    while (n > 0) {
        // The count passed on is an int32_t, so longer data goes in several runs: 3000000000 bytes
        // become one run of 2147483647 and one of 852516353. If a later run fails, the earlier
        // ones are not taken back.
        size_t run = (n > static_cast<size_t>(INT32_MAX)) ? static_cast<size_t>(INT32_MAX) : n;
        duva_status_t rc = pack_as(regtypes, buffer, p, static_cast<int32_t>(run), DUVA_BYTE);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        p += run;
        n -= run;
    }
    return DUVA_SUCCESS;
}

// Splits n exactly as pack_bytes does, so the same n gives the same sequence of runs. The
// destination must have room for n bytes, and may be partly filled when an error is returned.
duva_status_t unpack_bytes(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                           size_t n)
{
    char *p = static_cast<char *>(dest);
    while (n > 0) {
        size_t run = (n > static_cast<size_t>(INT32_MAX)) ? static_cast<size_t>(INT32_MAX) : n;
        duva_status_t rc = unpack_as(regtypes, buffer, p, static_cast<int32_t>(run), DUVA_BYTE);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        p += run;
        n -= run;
    }
    return DUVA_SUCCESS;
}

} // namespace duva::bfrops
