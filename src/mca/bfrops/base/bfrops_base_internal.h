/*
 * C++ helpers shared by the base routines and the modules of the data
 * encoding. Not part of the C interface.
 */
#ifndef DUVA_MCA_BFROPS_BASE_INTERNAL_H
#define DUVA_MCA_BFROPS_BASE_INTERNAL_H

#ifndef __cplusplus
#error "bfrops_base_internal.h is C++ only"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "include/duva_status.h"
#include "util/alloc_seam.h"
#include "mca/bfrops/base/base.h"
#include "util/output.h"

/* Debug line on the framework's stream, built only when the level is on. */
#define DUVA_BFROPS_DEBUG(level, ...)                                                              \
    do {                                                                                           \
        if (duva_output_check_verbosity((level), duva_bfrops_base_output)) {                       \
            duva_output(duva_bfrops_base_output, __VA_ARGS__);                                     \
        }                                                                                          \
    } while (0)

/* Returns the status of expr from the calling function unless it is 0. */
#define DUVA_BFROPS_TRY(expr)                                                                      \
    do {                                                                                           \
        duva_status_t rc_ = (expr);                                                                \
        if (DUVA_SUCCESS != rc_) {                                                                 \
            return rc_;                                                                            \
        }                                                                                          \
    } while (0)

/* As DUVA_BFROPS_TRY, with the error report. */
#define DUVA_BFROPS_TRY_REPORT(expr)                                                               \
    do {                                                                                           \
        duva_status_t rc_ = (expr);                                                                \
        if (DUVA_SUCCESS != rc_) {                                                                 \
            DUVA_REPORT(rc_);                                                                      \
            return rc_;                                                                            \
        }                                                                                          \
    } while (0)

namespace duva::bfrops
{

/* Size of one element of a type in memory, 0 for codes without one. */
size_t element_size(duva_data_type_t type);

/* True for the codes whose value holds its datum behind an owned pointer. */
bool value_holds_pointer(duva_data_type_t type);

/* True for the codes a value carries inside its union and that have a wire
 * form: everything but the records that values never hold (a value, app,
 * info, pdata, buffer, kval, modex, query or info array would overrun the
 * union). */
bool value_type_travels_inline(duva_data_type_t type);

inline duva_bfrop_type_info_t *lookup(duva_pointer_array_t *regtypes, duva_data_type_t type)
{
    return duva_bfrops_base_lookup(regtypes, type);
}

/* Packs n elements through the table's entry for type; DUVA_ERR_UNKNOWN_DATA_TYPE without one. */
DUVA_NODISCARD inline duva_status_t pack_as(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            const void *src, int32_t n, duva_data_type_t type)
{
    duva_bfrop_type_info_t *info = lookup(regtypes, type);
    if (nullptr == info || nullptr == info->odti_pack_fn) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    return info->odti_pack_fn(regtypes, buffer, src, n, type);
}

/* Unpacks exactly n elements through the table's entry for type. */
DUVA_NODISCARD inline duva_status_t unpack_as(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                              void *dest, int32_t n, duva_data_type_t type)
{
    duva_bfrop_type_info_t *info = lookup(regtypes, type);
    if (nullptr == info || nullptr == info->odti_unpack_fn) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    int32_t m = n;
    return info->odti_unpack_fn(regtypes, buffer, dest, &m, type);
}

/* Packs a string that may be NULL. */
DUVA_NODISCARD inline duva_status_t pack_string(duva_pointer_array_t *regtypes,
                                                duva_buffer_t *buffer, const char *s)
{
    return pack_as(regtypes, buffer, &s, 1, DUVA_STRING);
}

/* Packs n raw bytes through the table's DUVA_BYTE entry, in runs that fit
 * the entry's signed 32-bit count. */
DUVA_NODISCARD duva_status_t pack_bytes(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *src, size_t n);

/* Unpacks n raw bytes into dest, in runs that fit a signed 32-bit count. */
DUVA_NODISCARD duva_status_t unpack_bytes(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, size_t n);

/*
 * Checks a count read from the wire before anything is allocated for it:
 * every element of every type takes at least one byte on the wire, so a
 * count above the bytes left cannot be genuine. 0 when the count may be
 * honoured, DUVA_ERR_UNPACK_FAILURE otherwise.
 */
DUVA_NODISCARD inline duva_status_t check_wire_count(duva_buffer_t *buffer, uint64_t count)
{
    if (count > duva_bfrop_buffer_remaining(buffer)) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    return DUVA_SUCCESS;
}

/* The same for a signed count: negative counts are refused too. */
DUVA_NODISCARD inline duva_status_t check_wire_count(duva_buffer_t *buffer, int64_t count)
{
    if (count < 0) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    return check_wire_count(buffer, static_cast<uint64_t>(count));
}

/*
 * Most elements of a data array of pointers. A pointer never travels: the
 * whole run is one marker byte on the wire, so the bytes left cannot bound
 * its length, and this does (8 MiB of null pointers at most).
 */
constexpr uint64_t kMaxPointerRun = uint64_t{1} << 20;

/* The check of a data array's element count: one wire byte per element,
 * except for a pointer run, which takes one byte whatever its length. */
DUVA_NODISCARD inline duva_status_t check_darray_count(duva_buffer_t *buffer, duva_data_type_t type,
                                                       uint64_t count)
{
    if (count > static_cast<uint64_t>(INT32_MAX)) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    if (DUVA_POINTER == type) {
        return count > kMaxPointerRun ? DUVA_ERR_UNPACK_FAILURE
                                      : check_wire_count(buffer, uint64_t{1});
    }
    return check_wire_count(buffer, count);
}

/* calloc of count elements of size bytes; NULL on overflow or no memory. */
inline void *calloc_array(size_t count, size_t size)
{
    if (0 == count || 0 == size) {
        return nullptr;
    }
    return duva_calloc(count, size);
}

/*
 * Nesting depth of the unpackers on this thread. A value may hold a data
 * array of values, each holding a data array, and so on; a peer could nest
 * them until the stack runs out, so nesting beyond a fixed depth is refused.
 */
class NestingGuard
{
  public:
    static constexpr int kMaxDepth = 64;
    NestingGuard() { ++depth_; }
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;
    bool too_deep() const { return depth_ > kMaxDepth; }

  private:
    static thread_local int depth_;
};

/*
 * The bytes of a text whose length len (its terminator included) has been
 * read: checked against the bytes left, then moved by read(s) into a new
 * allocation that *out owns on success. A text without its terminator would
 * let readers run past the allocation and is refused. A length of 0 is an
 * absent text (*out NULL).
 */
template <class Read>
DUVA_NODISCARD duva_status_t read_text(duva_buffer_t *buffer, int32_t len, char **out, Read read)
{
    *out = nullptr;
    if (0 == len) {
        return DUVA_SUCCESS;
    }
    duva_status_t rc = check_wire_count(buffer, static_cast<int64_t>(len));
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    char *s = static_cast<char *>(duva_malloc(static_cast<size_t>(len)));
    if (nullptr == s) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    rc = read(s);
    if (DUVA_SUCCESS == rc && '\0' != s[len - 1]) {
        rc = DUVA_ERR_UNPACK_FAILURE;
    }
    if (DUVA_SUCCESS != rc) {
        free(s);
        return rc;
    }
    *out = s;
    return DUVA_SUCCESS;
}

/* Sets the byte-area positions of a buffer record (a buffer or a data
 * buffer: both name them alike) to those of another. */
template <class To, class From> void set_area(To &to, const From &from)
{
    to.base_ptr = from.base_ptr;
    to.pack_ptr = from.pack_ptr;
    to.unpack_ptr = from.unpack_ptr;
    to.bytes_allocated = from.bytes_allocated;
    to.bytes_used = from.bytes_used;
}

/* Bounded copy of a text into a fixed field of field_size bytes. */
inline void copy_field(char *field, size_t field_size, const char *src)
{
    memset(field, 0, field_size);
    if (nullptr != src) {
        size_t n = strnlen(src, field_size - 1);
        memcpy(field, src, n);
    }
}

inline char *dup_or_null(const char *s)
{
    return (nullptr == s) ? nullptr : duva_strdup(s);
}

/* Releases what each of n elements owns and clears them. */
inline void release_elements(void *array, size_t n, duva_data_type_t type)
{
    size_t width = element_size(type);
    char *p = static_cast<char *>(array);
    for (size_t i = 0; i < n && nullptr != p; ++i) {
        duva_bfrops_base_destruct_element(p + i * width, type);
    }
}

/*
 * Runs fn(i) for each of n elements. When one fails, the elements up to and
 * including the failing one are released, so that the caller is left owning
 * nothing. Each fn must leave its element releasable (cleared first).
 */
template <class Fn>
DUVA_NODISCARD duva_status_t for_each_element(void *dest, int32_t n, duva_data_type_t type, Fn fn)
{
    for (int32_t i = 0; i < n; ++i) {
        duva_status_t rc = fn(i);
        if (DUVA_SUCCESS != rc) {
            release_elements(dest, static_cast<size_t>(i) + 1, type);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

/* Deep copy of one element into storage the caller provides (cleared by
 * the caller). On failure the element owns nothing. */
DUVA_NODISCARD duva_status_t copy_element(void *dest, const void *src, duva_data_type_t type);

/* One cleared record of the type (a device distance with both distances
 * unknown), or NULL when memory runs out. */
void *new_record(duva_data_type_t type);

/* Allocates one new record of the type and deep-copies src into it; nomem
 * is the status when memory runs out. DUVA_ERR_BAD_PARAM without a destination. */
DUVA_NODISCARD duva_status_t copy_alloc(void **dest, const void *src, duva_data_type_t type,
                                        duva_status_t nomem);

/* A value's byte object for the regular expression `text`: the service's
 * copy of it with the length of its form (a compressed form holds NUL bytes,
 * so the length cannot be read off the text). On failure *bo is cleared. */
DUVA_NODISCARD duva_status_t regex_bytes(duva_byte_object_t *bo, const char *text);

} // namespace duva::bfrops

#endif /* DUVA_MCA_BFROPS_BASE_INTERNAL_H */
