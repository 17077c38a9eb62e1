/*
 * Packing and unpacking routines shared by the older wire versions; see
 * bfrops_oldwire_pack.h.
 */
#include "mca/bfrops/base/bfrops_oldwire_pack.h"

#include <cstdlib>
#include <cstring>

#include "mca/bfrops/base/bfrops_oldwire.h"

namespace duva::oldwire {

namespace {

/* How each kind of sized byte area is cleared, filled and released. */
struct buffer_area {
    using type = duva_buffer_t;
    /* Made in place, as every module's buffer unpacker does, so that no
     * field of the caller's storage is read before it is set. */
    static void clear(duva_buffer_t *b) { DUVA_CONSTRUCT(b, duva_buffer_t); }
    static void fill(duva_buffer_t *b, char *bytes, size_t size)
    {
        b->base_ptr = bytes;
        b->unpack_ptr = bytes;
        b->pack_ptr = bytes + size;
        b->bytes_allocated = size;
        b->bytes_used = size;
    }
    /* Destructed rather than wiped, so that each stays a valid empty buffer. */
    static void release(duva_buffer_t *b, size_t n)
    {
        for (size_t j = 0; j < n; j++) {
            DUVA_DESTRUCT(&b[j]);
        }
    }
};

struct byte_object_area {
    using type = duva_byte_object_t;
    static void clear(duva_byte_object_t *bo)
    {
        bo->bytes = nullptr;
        bo->size = 0;
    }
    static void fill(duva_byte_object_t *bo, char *bytes, size_t size)
    {
        bo->bytes = bytes;
        bo->size = size;
    }
    static void release(duva_byte_object_t *bo, size_t n)
    {
        for (size_t j = 0; j < n; j++) {
            free(bo[j].bytes);
            clear(&bo[j]);
        }
    }
};

struct modex_area {
    using type = duva_modex_data_t;
    static void clear(duva_modex_data_t *m) { memset(m, 0, sizeof(*m)); }
    static void fill(duva_modex_data_t *m, char *bytes, size_t size)
    {
        m->blob = reinterpret_cast<uint8_t *>(bytes);
        m->size = size;
    }
    static void release(duva_modex_data_t *m, size_t n)
    {
        for (size_t j = 0; j < n; j++) {
            free(m[j].blob);
            clear(&m[j]);
        }
    }
};

template <typename Area>
duva_status_t unpack_areas(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                           int32_t *num_vals, size_reader get_size, const char *module)
{
    auto *items = static_cast<typename Area::type *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        Area::clear(&items[i]);
        size_t size = 0;
        char *bytes = nullptr;
        duva_status_t rc = get_size(regtypes, buffer, &size);
        if (DUVA_SUCCESS == rc) {
            rc = get_bytes(buffer, size, &bytes, module);
        }
        if (DUVA_SUCCESS != rc) {
            /* The failing element holds nothing yet; it is released with
             * the others only to leave it in the same state. */
            Area::release(items, (size_t) i + 1);
            return rc;
        }
        Area::fill(&items[i], bytes, size);
    }
    return DUVA_SUCCESS;
}

} // namespace

duva_status_t unpack_buffers(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                             int32_t *num_vals, size_reader get_size, const char *module)
{
    return unpack_areas<buffer_area>(regtypes, buffer, dest, num_vals, get_size, module);
}

duva_status_t unpack_byte_objects(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                  void *dest, int32_t *num_vals, size_reader get_size,
                                  const char *module)
{
    return unpack_areas<byte_object_area>(regtypes, buffer, dest, num_vals, get_size, module);
}

duva_status_t unpack_modex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                           int32_t *num_vals, size_reader get_size, const char *module)
{
    return unpack_areas<modex_area>(regtypes, buffer, dest, num_vals, get_size, module);
}

} // namespace duva::oldwire
