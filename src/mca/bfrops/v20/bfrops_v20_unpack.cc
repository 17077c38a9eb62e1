/*
 * Unpacking for the "v20" module. Everything read here comes from a peer:
 * every count and length is checked against the unread bytes before storage
 * is allocated for it, texts must end with their terminator inside the
 * buffer, and an unpacker that fails releases what it had filled, so that a
 * caller who sees a failure owns nothing from the call.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_oldwire.h"
#include "mca/bfrops/base/bfrops_base_oldwire_pack.h"
#include "mca/bfrops/v20/bfrops_v20.h"
#include "mca/bfrops/v20/bfrops_v20_internal.h"
#include "util/argv.h"
#include "util/output.h"

using namespace duva::v20;
using namespace duva::oldwire;

namespace
{

duva_status_t get_one_int32(duva_buffer_t *buffer, int32_t *v)
{
    DUVA20_DEBUG("duva20_bfrop_unpack_int32 * %d\n", 1);
    return get_be<uint32_t>(buffer, v, 1);
}

/* Integers whose sender states the width: the width tag (always), then the
 * run. The own width is read into the destination (through the dispatcher,
 * which checks a described tag, when described is set); another fixed width
 * is read into a temporary run and converted to dest_width bytes (4 or 8),
 * wider sources keeping their low bits. */
duva_status_t unpack_width(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                           int32_t *num_vals, duva_data_type_t own, size_t dest_width,
                           bool described)
{
    duva_data_type_t tag = DUVA_UNDEF;
    duva_status_t rc = duva20_bfrop_get_data_type(regtypes, buffer, &tag);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (own == tag) {
        if (described) {
            return duva20_bfrop_unpack_buffer(regtypes, buffer, dest, num_vals, own);
        }
        duva_bfrop_type_info_t *entry = lookup(regtypes, own);
        return (nullptr == entry) ? DUVA_ERR_UNKNOWN_DATA_TYPE
                                  : entry->odti_unpack_fn(regtypes, buffer, dest, num_vals, own);
    }
    return read_other_width(regtypes, buffer, dest, num_vals, tag, dest_width);
}

duva_status_t get_one_size(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, size_t *v)
{
    int32_t one = 1;
    return duva20_bfrop_unpack_sizet(regtypes, buffer, v, &one, DUVA_SIZE);
}

duva_status_t get_one_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, int *v)
{
    int32_t one = 1;
    return duva20_bfrop_unpack_int(regtypes, buffer, v, &one, DUVA_INT);
}

/* Allocates storage for count elements announced by the peer, after checking
 * the count against the unread bytes; null with -20 or -32 otherwise. */
void *alloc_counted(const duva_buffer_t *buffer, uint64_t count, size_t min_wire, size_t elem_size,
                    duva_status_t *rc)
{
    if (count > INT32_MAX) {
        *rc = DUVA_ERR_UNPACK_FAILURE;
        return nullptr;
    }
    *rc = check_count(buffer, (int64_t) count, min_wire);
    if (DUVA_SUCCESS != *rc) {
        return nullptr;
    }
    void *p = duva_calloc((size_t) count, elem_size);
    if (nullptr == p) {
        *rc = DUVA_ERR_NOMEM;
    }
    return p;
}

/* An info array's element in the base form the info-array packer writes. */
duva_status_t unpack_base_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                               duva_info_t *info)
{
    char *key = nullptr;
    duva_status_t rc = read_string(regtypes, buffer, &key);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == key) {
        return DUVA_ERROR;
    }
    bounded_copy(info->key, key, DUVA_MAX_KEYLEN);
    free(key);
    rc = get_be<uint32_t>(buffer, &info->flags, 1);
    uint16_t type = DUVA_UNDEF;
    if (DUVA_SUCCESS == rc) {
        rc = get_be<uint16_t>(buffer, &type, 1);
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    duva_value_t *v = &info->value;
    v->type = type;
    if (DUVA_UNDEF == type) {
        return DUVA_SUCCESS;
    }
    duva_bfrop_type_info_t *entry = lookup(regtypes, type);
    switch (type) {
    case DUVA_VALUE:
    case DUVA_APP:
    case DUVA_INFO:
    case DUVA_PDATA:
    case DUVA_BUFFER:
    case DUVA_KVAL:
    case DUVA_MODEX:
    case DUVA_INFO_ARRAY:
        entry = nullptr;
        break;
    default:
        break;
    }
    if (nullptr == entry) {
        duva_output(0, "UNPACK-DUVA-VALUE: UNSUPPORTED TYPE %d", (int) type);
        v->type = DUVA_UNDEF;
        return DUVA_ERROR;
    }
    int32_t one = 1;
    size_t record = 0;
    switch (type) {
    case DUVA_PROC:
    case DUVA_PROC_INFO:
    case DUVA_DATA_ARRAY:
    case DUVA_QUERY:
        record = mem_size(type);
        break;
    default:
        break;
    }
    if (0 == record) {
        return entry->odti_unpack_fn(regtypes, buffer, &v->data, &one, type);
    }
    void *p = duva_calloc(1, record);
    if (nullptr == p) {
        v->type = DUVA_UNDEF;
        return DUVA_ERR_NOMEM;
    }
    rc = entry->odti_unpack_fn(regtypes, buffer, p, &one, type);
    if (DUVA_SUCCESS != rc) {
        free(p);
        v->type = DUVA_UNDEF;
        return rc;
    }
    v->data.ptr = p;
    return DUVA_SUCCESS;
}

template <typename F>
duva_status_t unpack_floats(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                            int32_t n)
{
    if (n <= 0) {
        return DUVA_SUCCESS;
    }
    if (duva_bfrop_buffer_too_small(buffer, (size_t) n * sizeof(F))) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    F *out = static_cast<F *>(dest);
    for (int32_t i = 0; i < n; i++) {
        char *text = nullptr;
        duva_status_t rc = read_string(regtypes, buffer, &text);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if (nullptr != text) {
            if constexpr (sizeof(F) == sizeof(float)) {
                out[i] = strtof(text, nullptr);
            } else {
                out[i] = strtod(text, nullptr);
            }
            free(text);
        }
    }
    return DUVA_SUCCESS;
}

} // namespace

namespace duva::v20
{

duva_status_t read_string(duva_pointer_array_t *, duva_buffer_t *buffer, char **text)
{
    *text = nullptr;
    int32_t len = 0;
    duva_status_t rc = get_one_int32(buffer, &len);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (len < 0) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    if (0 == len) {
        return DUVA_SUCCESS;
    }
    if (unread(buffer) < (size_t) len) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    /* The sender includes the terminator; a text without one is refused
     * rather than read past. */
    if ('\0' != buffer->unpack_ptr[len - 1]) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    DUVA20_DEBUG("duva20_bfrop_unpack_byte * %d\n", len);
    char *s = static_cast<char *>(duva_malloc((size_t) len));
    if (nullptr == s) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(s, buffer->unpack_ptr, (size_t) len);
    buffer->unpack_ptr += len;
    *text = s;
    return DUVA_SUCCESS;
}

duva_status_t unpack_value_type_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    duva_data_type_t *type)
{
    int v = 0;
    duva_status_t rc = get_one_int(regtypes, buffer, &v);
    if (DUVA_SUCCESS == rc) {
        *type = (duva_data_type_t) ((unsigned) v & 0xffffu);
    }
    return rc;
}

duva_status_t unpack_value_body(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                duva_value_t *v)
{
    /* Values can hold arrays of infos holding values: a peer must not be
     * able to nest them until the stack runs out. */
    duva::bfrops::NestingGuard guard;
    if (guard.too_deep()) {
        memset(&v->data, 0, sizeof(v->data));
        return DUVA_ERR_UNPACK_FAILURE;
    }
    int32_t one = 1;
    duva_status_t rc;
    memset(&v->data, 0, sizeof(v->data));
    switch (v->type) {
    case DUVA_UNDEF:
        return DUVA_SUCCESS;
    case DUVA_BOOL:
    case DUVA_BYTE:
    case DUVA_STRING:
    case DUVA_SIZE:
    case DUVA_PID:
    case DUVA_INT:
    case DUVA_INT8:
    case DUVA_INT16:
    case DUVA_INT32:
    case DUVA_INT64:
    case DUVA_UINT:
    case DUVA_UINT8:
    case DUVA_UINT16:
    case DUVA_UINT32:
    case DUVA_UINT64:
    case DUVA_FLOAT:
    case DUVA_DOUBLE:
    case DUVA_TIMEVAL:
    case DUVA_TIME:
    case DUVA_STATUS:
    case DUVA_PERSIST:
    case DUVA_POINTER:
    case DUVA_SCOPE:
    case DUVA_DATA_RANGE:
    case DUVA_PROC_STATE:
    case DUVA_PROC_RANK:
        return duva20_bfrop_unpack_buffer(regtypes, buffer, &v->data, &one, v->type);
    case DUVA_BYTE_OBJECT:
    case DUVA_COMPRESSED_STRING:
        return duva20_bfrop_unpack_buffer(regtypes, buffer, &v->data.bo, &one, DUVA_BYTE_OBJECT);
    case DUVA_PROC:
    case DUVA_PROC_INFO:
    case DUVA_DATA_ARRAY:
    case DUVA_QUERY: {
        void *p = duva_calloc(1, mem_size(v->type));
        if (nullptr == p) {
            return DUVA_ERR_NOMEM;
        }
        rc = duva20_bfrop_unpack_buffer(regtypes, buffer, p, &one, v->type);
        if (DUVA_SUCCESS != rc) {
            free(p);
            return rc;
        }
        v->data.ptr = p;
        return DUVA_SUCCESS;
    }
    case DUVA_INFO_ARRAY: {
        /* Held as a data array of one info array. */
        auto *d = static_cast<duva_data_array_t *>(duva_calloc(1, sizeof(duva_data_array_t)));
        auto *a = static_cast<duva_info_array_t *>(duva_calloc(1, sizeof(duva_info_array_t)));
        if (nullptr == d || nullptr == a) {
            free(d);
            free(a);
            return DUVA_ERR_NOMEM;
        }
        rc = duva20_bfrop_unpack_buffer(regtypes, buffer, a, &one, DUVA_INFO_ARRAY);
        if (DUVA_SUCCESS != rc) {
            free(a);
            free(d);
            return rc;
        }
        d->type = DUVA_INFO_ARRAY;
        d->size = 1;
        d->array = a;
        v->data.darray = d;
        return DUVA_SUCCESS;
    }
    default:
        duva_output(0, "UNPACK-DUVA-VALUE: UNSUPPORTED TYPE %d", (int) v->type);
        return DUVA_ERROR;
    }
}

} // namespace duva::v20

extern "C" {

duva_status_t duva20_bfrop_get_data_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         duva_data_type_t *type) noexcept
{
    duva_bfrop_type_info_t *entry = lookup(regtypes, DUVA_DATA_TYPE);
    if (nullptr == entry) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    int32_t one = 1;
    uint16_t code = 0;
    duva_status_t rc = entry->odti_unpack_fn(regtypes, buffer, &code, &one, DUVA_DATA_TYPE);
    if (DUVA_SUCCESS == rc) {
        *type = code;
    }
    return rc;
}

duva_status_t duva20_bfrop_unpack(duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                  duva_data_type_t type) noexcept
{
    if (nullptr == buffer || nullptr == dest || nullptr == num_vals) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (*num_vals <= 0) {
        DUVA20_DEBUG("duva20_bfrop_unpack: inadequate space ( %p, %p, %lu, %d )\n", (void *) buffer,
                     dest, (unsigned long) *num_vals, (int) type);
        return DUVA_ERR_UNPACK_INADEQUATE_SPACE;
    }
    duva_pointer_array_t *regtypes = table();
    duva_status_t rc;
    if (fully_described(buffer)) {
        duva_data_type_t tag = DUVA_UNDEF;
        rc = duva20_bfrop_get_data_type(regtypes, buffer, &tag);
        if (DUVA_SUCCESS != rc) {
            *num_vals = 0;
            return rc;
        }
        if (DUVA_INT32 != tag) {
            *num_vals = 0;
            return DUVA_ERR_UNPACK_FAILURE;
        }
    }
    duva_bfrop_type_info_t *i32 = lookup(regtypes, DUVA_INT32);
    if (nullptr == i32) {
        *num_vals = 0;
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    int32_t stored = 0;
    int32_t one = 1;
    rc = i32->odti_unpack_fn(regtypes, buffer, &stored, &one, DUVA_INT32);
    if (DUVA_SUCCESS != rc) {
        *num_vals = 0;
        return rc;
    }
    DUVA20_DEBUG("duva20_bfrop_unpack: found %d values for %d provided storage", stored, *num_vals);
    if (stored < 0) {
        *num_vals = 0;
        return DUVA_ERR_UNPACK_FAILURE;
    }
    duva_status_t result = DUVA_SUCCESS;
    int32_t n = stored;
    if (stored > *num_vals) {
        DUVA20_DEBUG("duva20_bfrop_unpack: inadequate space ( %p, %p, %lu, %d )\n", (void *) buffer,
                     dest, (unsigned long) *num_vals, (int) type);
        n = *num_vals;
        result = DUVA_ERR_UNPACK_INADEQUATE_SPACE;
    } else {
        *num_vals = stored;
    }
    rc = duva20_bfrop_unpack_buffer(regtypes, buffer, dest, &n, type);
    if (DUVA_SUCCESS != rc) {
        *num_vals = 0;
        return rc;
    }
    return result;
}

duva_status_t duva20_bfrop_unpack_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         void *dest, int32_t *num_vals,
                                         duva_data_type_t type) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack_buffer( %p, %p, %lu, %d )\n", (void *) buffer, dest,
                 (unsigned long) *num_vals, (int) type);
    const duva_data_type_t wire = duva20_bfrop_wire_type(type);
    duva_status_t rc;
    if (fully_described(buffer)) {
        duva_data_type_t tag = DUVA_UNDEF;
        rc = duva20_bfrop_get_data_type(regtypes, buffer, &tag);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if (tag != wire) {
            duva_output(0, "DUVA bfrop:unpack: got type %d when expecting type %d", (int) tag,
                        (int) wire);
            return DUVA_ERR_PACK_MISMATCH;
        }
    }
    duva_bfrop_type_info_t *entry = lookup(regtypes, wire);
    if (nullptr == entry) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    if (DUVA_COMMAND != type || *num_vals <= 0) {
        return entry->odti_unpack_fn(regtypes, buffer, dest, num_vals, wire);
    }
    /* Commands arrive as four bytes each; the low byte is the command. */
    const int32_t n = *num_vals;
    if (duva_bfrop_buffer_too_small(buffer, (size_t) n * 4)) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    auto *wide = static_cast<uint32_t *>(duva_calloc((size_t) n, sizeof(uint32_t)));
    if (nullptr == wide) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    rc = entry->odti_unpack_fn(regtypes, buffer, wide, num_vals, wire);
    if (DUVA_SUCCESS == rc) {
        for (int32_t i = 0; i < n; i++) {
            static_cast<uint8_t *>(dest)[i] = (uint8_t) (wide[i] & 0xffu);
        }
    }
    free(wide);
    return rc;
}

duva_status_t duva20_bfrop_unpack_bool(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                       int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack_bool * %d\n", *num_vals);
    return get_bools(buffer, dest, *num_vals);
}

duva_status_t duva20_bfrop_unpack_byte(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                       int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack_byte * %d\n", *num_vals);
    return get_be<uint8_t>(buffer, dest, *num_vals);
}

duva_status_t duva20_bfrop_unpack_int16(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                        int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack_int16 * %d\n", *num_vals);
    return get_be<uint16_t>(buffer, dest, *num_vals);
}

duva_status_t duva20_bfrop_unpack_int32(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                        int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack_int32 * %d\n", *num_vals);
    return get_be<uint32_t>(buffer, dest, *num_vals);
}

duva_status_t duva20_bfrop_unpack_int64(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                        int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack_int64 * %d\n", *num_vals);
    return get_be<uint64_t>(buffer, dest, *num_vals);
}

#define DUVA20_BYTE_KIND_(kind)                                                                    \
    duva_status_t duva20_bfrop_unpack_##kind(duva_pointer_array_t *regtypes,                       \
                                             duva_buffer_t *buffer, void *dest, int32_t *num_vals, \
                                             duva_data_type_t type) noexcept                       \
    {                                                                                              \
        return duva20_bfrop_unpack_byte(regtypes, buffer, dest, num_vals, type);                   \
    }
DUVA20_BYTE_KIND_(persist)
DUVA20_BYTE_KIND_(scope)
DUVA20_BYTE_KIND_(range)
DUVA20_BYTE_KIND_(cmd)
DUVA20_BYTE_KIND_(pstate)
DUVA20_BYTE_KIND_(alloc_directive)
#undef DUVA20_BYTE_KIND_

duva_status_t duva20_bfrop_unpack_info_directives(duva_pointer_array_t *regtypes,
                                                  duva_buffer_t *buffer, void *dest,
                                                  int32_t *num_vals, duva_data_type_t type) noexcept
{
    return duva20_bfrop_unpack_int32(regtypes, buffer, dest, num_vals, type);
}

duva_status_t duva20_bfrop_unpack_rank(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       void *dest, int32_t *num_vals,
                                       duva_data_type_t type) noexcept
{
    return duva20_bfrop_unpack_int32(regtypes, buffer, dest, num_vals, type);
}

duva_status_t duva20_bfrop_unpack_datatype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals,
                                           duva_data_type_t type) noexcept
{
    return duva20_bfrop_unpack_int16(regtypes, buffer, dest, num_vals, type);
}

duva_status_t duva20_bfrop_unpack_status(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         void *dest, int32_t *num_vals,
                                         duva_data_type_t type) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack_status * %d\n", *num_vals);
    return duva20_bfrop_unpack_int32(regtypes, buffer, dest, num_vals, type);
}

duva_status_t duva20_bfrop_unpack_time(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                       int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack_time * %d\n", *num_vals);
    return get_be<uint64_t>(buffer, dest, *num_vals);
}

duva_status_t duva20_bfrop_unpack_timeval(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                          int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack_timeval * %d\n", *num_vals);
    const int32_t n = *num_vals;
    if (n <= 0) {
        return DUVA_SUCCESS;
    }
    if (duva_bfrop_buffer_too_small(buffer, (size_t) n * 16)) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    auto *tv = static_cast<struct timeval *>(dest);
    for (int32_t i = 0; i < n; i++) {
        int64_t pair[2] = {0, 0};
        (void) get_be<uint64_t>(buffer, pair, 2);
        tv[i].tv_sec = (time_t) pair[0];
        tv[i].tv_usec = (suseconds_t) pair[1];
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_unpack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return unpack_width(regtypes, buffer, dest, num_vals, DUVA_INT32, sizeof(int), true);
}

duva_status_t duva20_bfrop_unpack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return unpack_width(regtypes, buffer, dest, num_vals, DUVA_UINT64, sizeof(size_t), true);
}

duva_status_t duva20_bfrop_unpack_pid(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return unpack_width(regtypes, buffer, dest, num_vals, DUVA_UINT32, sizeof(pid_t), true);
}

duva_status_t duva20_bfrop_unpack_string(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    char **s = static_cast<char **>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        duva_status_t rc = read_string(regtypes, buffer, &s[i]);
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_STRING, s, (size_t) i);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_unpack_float(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack_float * %d\n", *num_vals);
    return unpack_floats<float>(regtypes, buffer, dest, *num_vals);
}

duva_status_t duva20_bfrop_unpack_double(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack_double * %d\n", *num_vals);
    return unpack_floats<double>(regtypes, buffer, dest, *num_vals);
}

duva_status_t duva20_bfrop_unpack_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    auto *v = static_cast<duva_value_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        memset(&v[i], 0, sizeof(duva_value_t));
        duva_status_t rc = duva20_bfrop_get_data_type(regtypes, buffer, &v[i].type);
        if (DUVA_SUCCESS == rc) {
            rc = unpack_value_body(regtypes, buffer, &v[i]);
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_VALUE, v, (size_t) i + 1);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_unpack_proc(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack: %d procs", *num_vals);
    auto *p = static_cast<duva_proc_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        DUVA20_DEBUG("duva20_bfrop_unpack: init proc[%d]", i);
        memset(&p[i], 0, sizeof(duva_proc_t));
        char *ns = nullptr;
        duva_status_t rc = read_string(regtypes, buffer, &ns);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if (nullptr == ns) {
            /* A process must have a namespace. */
            return DUVA_ERROR;
        }
        bounded_copy(p[i].nspace, ns, DUVA_MAX_NSLEN);
        free(ns);
        int32_t one = 1;
        rc = duva20_bfrop_unpack_rank(regtypes, buffer, &p[i].rank, &one, DUVA_PROC_RANK);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_unpack_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack: %d info", *num_vals);
    auto *info = static_cast<duva_info_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        memset(info[i].key, 0, sizeof(info[i].key));
        memset(&info[i].value, 0, sizeof(duva_value_t));
        char *key = nullptr;
        duva_status_t rc = read_string(regtypes, buffer, &key);
        if (DUVA_SUCCESS == rc && nullptr == key) {
            rc = DUVA_ERROR;
        }
        if (DUVA_SUCCESS == rc) {
            bounded_copy(info[i].key, key, DUVA_MAX_KEYLEN);
            free(key);
            rc = get_be<uint32_t>(buffer, &info[i].flags, 1);
        }
        if (DUVA_SUCCESS == rc) {
            rc = unpack_value_type_int(regtypes, buffer, &info[i].value.type);
        }
        if (DUVA_SUCCESS == rc) {
            DUVA20_DEBUG("duva20_bfrop_unpack: info type %d", (int) info[i].value.type);
            rc = unpack_value_body(regtypes, buffer, &info[i].value);
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_INFO, info, (size_t) i + 1);
            return report(rc);
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_unpack_pdata(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack: %d pdata", *num_vals);
    auto *pd = static_cast<duva_pdata_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        memset(&pd[i], 0, sizeof(duva_pdata_t));
        int32_t one = 1;
        duva_status_t rc = duva20_bfrop_unpack_proc(regtypes, buffer, &pd[i].proc, &one, DUVA_PROC);
        char *key = nullptr;
        if (DUVA_SUCCESS == rc) {
            rc = read_string(regtypes, buffer, &key);
        }
        if (DUVA_SUCCESS == rc && nullptr == key) {
            rc = DUVA_ERROR;
        }
        if (DUVA_SUCCESS == rc) {
            bounded_copy(pd[i].key, key, DUVA_MAX_KEYLEN);
            free(key);
            rc = unpack_value_type_int(regtypes, buffer, &pd[i].value.type);
        }
        if (DUVA_SUCCESS == rc) {
            DUVA20_DEBUG("duva20_bfrop_unpack: pdata type %d", (int) pd[i].value.type);
            rc = unpack_value_body(regtypes, buffer, &pd[i].value);
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_PDATA, pd, (size_t) i + 1);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

namespace
{

/* count texts appended one by one to a NULL-terminated list; a missing text
 * is refused. */
duva_status_t read_text_list(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, int64_t count,
                             char ***list) noexcept
{
    duva_status_t rc = check_count(buffer, count, 4);
    for (int64_t j = 0; DUVA_SUCCESS == rc && j < count; j++) {
        char *text = nullptr;
        rc = read_string(regtypes, buffer, &text);
        if (DUVA_SUCCESS == rc && nullptr == text) {
            rc = DUVA_ERROR;
        }
        if (DUVA_SUCCESS == rc) {
            rc = duva_argv_append_nosize(list, text);
            free(text);
        }
    }
    return rc;
}

/* n infos announced by the peer into a new array marked at its end. */
duva_status_t read_info_array(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, size_t n,
                              duva_info_t **infos, size_t *ninfo) noexcept
{
    if (0 == n) {
        return DUVA_SUCCESS;
    }
    duva_status_t rc;
    auto *a = static_cast<duva_info_t *>(
        alloc_counted(buffer, n, min_wire_size(DUVA_INFO), sizeof(duva_info_t), &rc));
    if (nullptr == a) {
        return rc;
    }
    a[n - 1].flags = DUVA_INFO_ARRAY_END;
    int32_t m = (int32_t) n;
    rc = duva20_bfrop_unpack_info(regtypes, buffer, a, &m, DUVA_INFO);
    if (DUVA_SUCCESS != rc) {
        free(a);
        return rc;
    }
    *infos = a;
    *ninfo = n;
    return DUVA_SUCCESS;
}

} // namespace

duva_status_t duva20_bfrop_unpack_app(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack: %d apps", *num_vals);
    auto *app = static_cast<duva_app_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        duva_app_t *a = &app[i];
        memset(a, 0, sizeof(*a));
        duva_status_t rc = read_string(regtypes, buffer, &a->cmd);
        int argc = 0;
        if (DUVA_SUCCESS == rc) {
            rc = get_one_int(regtypes, buffer, &argc);
        }
        if (DUVA_SUCCESS == rc) {
            rc = read_text_list(regtypes, buffer, argc, &a->argv);
        }
        int32_t envc = 0;
        if (DUVA_SUCCESS == rc) {
            rc = get_one_int32(buffer, &envc);
        }
        if (DUVA_SUCCESS == rc) {
            rc = read_text_list(regtypes, buffer, envc, &a->env);
        }
        if (DUVA_SUCCESS == rc) {
            rc = read_string(regtypes, buffer, &a->cwd);
        }
        if (DUVA_SUCCESS == rc) {
            rc = get_one_int(regtypes, buffer, &a->maxprocs);
        }
        size_t ninfo = 0;
        if (DUVA_SUCCESS == rc) {
            rc = get_one_size(regtypes, buffer, &ninfo);
        }
        if (DUVA_SUCCESS == rc) {
            rc = read_info_array(regtypes, buffer, ninfo, &a->info, &a->ninfo);
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_APP, app, (size_t) i + 1);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_unpack_buf(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return unpack_buffers(regtypes, buffer, dest, num_vals, get_one_size, "duva20");
}

duva_status_t duva20_bfrop_unpack_bo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack: %d byte_object", *num_vals);
    return unpack_byte_objects(regtypes, buffer, dest, num_vals, get_one_size, "duva20");
}

duva_status_t duva20_bfrop_unpack_kval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack: %d kvals", *num_vals);
    auto *kv = static_cast<duva_kval_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        DUVA_CONSTRUCT(&kv[i], duva_kval_t);
        duva_status_t rc = read_string(regtypes, buffer, &kv[i].key);
        if (DUVA_SUCCESS == rc) {
            kv[i].value = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
            if (nullptr == kv[i].value) {
                rc = DUVA_ERR_OUT_OF_RESOURCE;
            }
        }
        if (DUVA_SUCCESS == rc) {
            rc = duva20_bfrop_get_data_type(regtypes, buffer, &kv[i].value->type);
        }
        if (DUVA_SUCCESS == rc) {
            rc = unpack_value_body(regtypes, buffer, kv[i].value);
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_KVAL, kv, (size_t) i + 1);
            return report(rc);
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_unpack_modex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack: %d modex", *num_vals);
    return unpack_modex(regtypes, buffer, dest, num_vals, get_one_size, "duva20");
}

duva_status_t duva20_bfrop_unpack_ptr(duva_pointer_array_t *, duva_buffer_t *buffer, void *,
                                      int32_t *, duva_data_type_t) noexcept
{
    uint8_t scratch;
    return get_raw(buffer, &scratch, 1);
}

duva_status_t duva20_bfrop_unpack_pinfo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack: %d pinfo", *num_vals);
    auto *p = static_cast<duva_proc_info_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        memset(&p[i], 0, sizeof(duva_proc_info_t));
        int32_t one = 1;
        duva_status_t rc = duva20_bfrop_unpack_proc(regtypes, buffer, &p[i].proc, &one, DUVA_PROC);
        if (DUVA_SUCCESS == rc) {
            rc = read_string(regtypes, buffer, &p[i].hostname);
        }
        if (DUVA_SUCCESS == rc) {
            rc = read_string(regtypes, buffer, &p[i].executable_name);
        }
        if (DUVA_SUCCESS == rc) {
            rc = duva20_bfrop_unpack_pid(regtypes, buffer, &p[i].pid, &one, DUVA_PID);
        }
        if (DUVA_SUCCESS == rc) {
            rc = get_raw(buffer, &p[i].state, 1);
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_PROC_INFO, p, (size_t) i + 1);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_unpack_darray(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack: %d data arrays", *num_vals);
    auto *d = static_cast<duva_data_array_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        memset(&d[i], 0, sizeof(duva_data_array_t));
        duva_bfrop_type_info_t *i16 = lookup(regtypes, DUVA_INT16);
        if (nullptr == i16) {
            release_items(DUVA_DATA_ARRAY, d, (size_t) i);
            return DUVA_ERR_UNKNOWN_DATA_TYPE;
        }
        int32_t one = 1;
        uint16_t etype = 0;
        duva_status_t rc = i16->odti_unpack_fn(regtypes, buffer, &etype, &one, DUVA_INT16);
        size_t size = 0;
        if (DUVA_SUCCESS == rc) {
            d[i].type = etype;
            rc = get_one_size(regtypes, buffer, &size);
        }
        if (DUVA_SUCCESS == rc) {
            // With no element type nothing follows and nothing can be held:
            // the form reads as empty.
            d[i].size = (DUVA_UNDEF == etype) ? 0 : size;
        }
        if (DUVA_SUCCESS == rc && 0 != size && DUVA_UNDEF != etype) {
            switch (etype) {
            case DUVA_VALUE:
            case DUVA_APP:
            case DUVA_PDATA:
            case DUVA_BUFFER:
            case DUVA_KVAL:
            case DUVA_MODEX:
            case DUVA_COMMAND:
            case DUVA_INFO_DIRECTIVES:
            case DUVA_DATA_TYPE:
            case DUVA_DATA_ARRAY:
            case DUVA_PROC_RANK:
            case DUVA_ALLOC_DIRECTIVE:
                rc = DUVA_ERR_NOT_SUPPORTED;
                break;
            default:
                if (DUVA_BOOL > etype || DUVA_COMPRESSED_STRING < etype) {
                    rc = DUVA_ERR_NOT_SUPPORTED;
                }
                break;
            }
            if (DUVA_SUCCESS == rc && DUVA_POINTER == etype) {
                // A pointer run is one marker byte on the wire whatever its
                // length, as the packer writes it.
                rc = duva::bfrops::check_darray_count(buffer, etype, size);
                if (DUVA_SUCCESS == rc && nullptr == (d[i].array = calloc(size, sizeof(void *)))) {
                    rc = DUVA_ERR_NOMEM;
                }
            } else if (DUVA_SUCCESS == rc) {
                d[i].array =
                    alloc_counted(buffer, size, min_wire_size(etype), mem_size(etype), &rc);
            }
            if (DUVA_SUCCESS == rc) {
                int32_t m = (int32_t) size;
                rc = duva20_bfrop_unpack_buffer(regtypes, buffer, d[i].array, &m, etype);
                if (DUVA_SUCCESS != rc) {
                    /* The element unpacker released what it had filled. */
                    free(d[i].array);
                    d[i].array = nullptr;
                    d[i].size = 0;
                }
            }
        }
        if (DUVA_SUCCESS != rc) {
            d[i].size = (nullptr == d[i].array) ? 0 : d[i].size;
            release_items(DUVA_DATA_ARRAY, d, (size_t) i + 1);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_unpack_query(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack: %d queries", *num_vals);
    auto *q = static_cast<duva_query_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        memset(&q[i], 0, sizeof(duva_query_t));
        int32_t nkeys = 0;
        duva_status_t rc = get_one_int32(buffer, &nkeys);
        if (DUVA_SUCCESS == rc && 0 < nkeys) {
            rc = check_count(buffer, nkeys, 4);
            if (DUVA_SUCCESS == rc) {
                /* One more slot keeps the list NULL-terminated. */
                q[i].keys = static_cast<char **>(duva_calloc((size_t) nkeys + 1, sizeof(char *)));
                if (nullptr == q[i].keys) {
                    rc = DUVA_ERR_NOMEM;
                }
            }
            for (int32_t j = 0; DUVA_SUCCESS == rc && j < nkeys; j++) {
                rc = read_string(regtypes, buffer, &q[i].keys[j]);
                if (DUVA_SUCCESS == rc && nullptr == q[i].keys[j]) {
                    /* A hole would cut the list short and hide the keys
                     * after it. */
                    rc = DUVA_ERROR;
                }
            }
        } else if (DUVA_SUCCESS == rc && nkeys < 0) {
            rc = DUVA_ERR_UNPACK_FAILURE;
        }
        size_t nqual = 0;
        if (DUVA_SUCCESS == rc) {
            rc = get_one_size(regtypes, buffer, &nqual);
        }
        if (DUVA_SUCCESS == rc) {
            rc = read_info_array(regtypes, buffer, nqual, &q[i].qualifiers, &q[i].nqual);
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_QUERY, q, (size_t) i + 1);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_unpack_array(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_unpack: %d info arrays", *num_vals);
    auto *a = static_cast<duva_info_array_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        DUVA20_DEBUG("duva20_bfrop_unpack: init array[%d]", i);
        memset(&a[i], 0, sizeof(duva_info_array_t));
        size_t size = 0;
        int32_t one = 1;
        duva_status_t rc =
            unpack_width(regtypes, buffer, &size, &one, DUVA_UINT64, sizeof(size_t), false);
        if (DUVA_SUCCESS == rc && 0 < size) {
            /* key length, directives and type tag at the least */
            a[i].array = static_cast<duva_info_t *>(
                alloc_counted(buffer, size, 10, sizeof(duva_info_t), &rc));
            if (nullptr != a[i].array) {
                a[i].size = size;
            }
            for (size_t j = 0; DUVA_SUCCESS == rc && j < size; j++) {
                rc = unpack_base_info(regtypes, buffer, &a[i].array[j]);
            }
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_INFO_ARRAY, a, (size_t) i + 1);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

} // extern "C"
