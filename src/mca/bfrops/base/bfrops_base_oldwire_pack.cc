/*
 * Packing and unpacking routines shared by the older wire versions; see
 * bfrops_base_oldwire_pack.h.
 */
#include "mca/bfrops/base/bfrops_base_oldwire_pack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mca/bfrops/base/bfrops_base_oldwire.h"

namespace duva::oldwire
{

// The debug line is issued before the write, so it shows up whether or not put_be succeeds. A
// negative value is handed over as its four raw bytes viewed as a uint32_t.
duva_status_t put_int32(duva_buffer_t *buffer, int32_t v, const char *module)
{
    DUVA_BFROPS_DEBUG(20, "%s_bfrop_pack_int32 * %d\n", module, 1);
    return put_be<uint32_t>(buffer, &v, 1);
}

// A null s becomes a lone length of 0, while an empty string becomes length 1 plus its terminator,
// so the two stay distinct on the wire. For example, "abc" goes out as the length 4 followed by
// four characters, 8 bytes in all.
duva_status_t put_text(duva_buffer_t *buffer, const char *s, size_t max, const char *module)
{
    if (nullptr == s) {
        return put_int32(buffer, 0, module);
    }
    // strnlen looks at no more than max characters, so a fixed-size field that is completely full
    // needs no terminator.
    size_t len = strnlen(s, max);
    // The length sent is len + 1 and has to fit an int32_t, so the longest text accepted has
    // INT32_MAX - 1 characters. The check comes before any write, so a refused text leaves the
    // buffer untouched.
    if (len >= INT32_MAX) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_status_t rc = put_int32(buffer, (int32_t) (len + 1), module);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    DUVA_BFROPS_DEBUG(20, "%s_bfrop_pack_byte * %d\n", module, (int) (len + 1));
    char *dst = duva_bfrop_buffer_extend(buffer, len + 1);
    if (nullptr == dst) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    // The terminator is set by hand because a text cut off at max has some other character, or
    // nothing readable, at s[len].
    memcpy(dst, s, len);
    dst[len] = '\0';
    // Extending the buffer does not advance it, so both fields must move by the same amount once
    // the bytes are in place.
    buffer->pack_ptr += len + 1;
    buffer->bytes_used += len + 1;
    return DUVA_SUCCESS;
}

// Stops at the first text that fails; the texts before it stay in the buffer. A null entry is
// legal and takes only its 4-byte zero length.
duva_status_t put_texts(duva_buffer_t *buffer, const void *src, int32_t n, const char *module)
{
    char *const *s = static_cast<char *const *>(src);
    for (int32_t i = 0; i < n; i++) {
        duva_status_t rc = put_text(buffer, s[i], SIZE_MAX, module);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// Each value travels as text with six decimals, so 1.5 becomes "1.500000": a length of 9, then 9
// bytes. Digits beyond the sixth decimal are lost, and 0.0000002 arrives as "0.000000".
template <typename F>
duva_status_t put_floats(duva_buffer_t *buffer, const void *src, int32_t n, const char *module)
{
    const F *f = static_cast<const F *>(src);
    for (int32_t i = 0; i < n; i++) {
        char *text = nullptr;
        if (0 > asprintf(&text, "%f", (double) f[i])) {
            return DUVA_ERR_NOMEM;
        }
        duva_status_t rc = put_text(buffer, text, SIZE_MAX, module);
        // put_text has copied the characters by now, so the string is freed before the status is
        // looked at and both outcomes release it.
        free(text);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

// The template's body is visible only in this file, so these two instantiations are what other
// files link against; a further type would need its own line here.
template duva_status_t put_floats<float>(duva_buffer_t *, const void *, int32_t, const char *);
template duva_status_t put_floats<double>(duva_buffer_t *, const void *, int32_t, const char *);

namespace
{

/* How each kind of sized byte area is cleared, filled and released. */
struct buffer_area {
    using type = duva_buffer_t;
    /* Made in place, as every module's buffer unpacker does, so that no
     * field of the caller's storage is read before it is set. */
    static void clear(duva_buffer_t *b) { DUVA_CONSTRUCT(b, duva_buffer_t); }
    // Takes over bytes as the buffer's own storage. With the read position at the start and the
    // write position at the end, the whole area counts as packed and not yet read.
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
            // Clearing after the free drops the stale pointer and size, so releasing the same
            // element again would only free a null pointer.
            clear(&bo[j]);
        }
    }
};

struct modex_area {
    using type = duva_modex_data_t;
    // Wipes the whole record, so fields that fill does not set are zero as well.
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

// The loop common to the three public unpackers; Area supplies the element type and how to clear,
// fill and release it. *num_vals is only read, so it keeps the requested count even on failure.
template <typename Area>
duva_status_t unpack_areas(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                           int32_t *num_vals, size_reader get_size, const char *module)
{
    auto *items = static_cast<typename Area::type *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        // Must come before the reads: if one of them fails, release visits this element too and
        // would otherwise free whatever the caller's memory held.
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

duva_status_t unpack_byte_objects(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                                  int32_t *num_vals, size_reader get_size, const char *module)
{
    return unpack_areas<byte_object_area>(regtypes, buffer, dest, num_vals, get_size, module);
}

duva_status_t unpack_modex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                           int32_t *num_vals, size_reader get_size, const char *module)
{
    return unpack_areas<modex_area>(regtypes, buffer, dest, num_vals, get_size, module);
}

} // namespace duva::oldwire
