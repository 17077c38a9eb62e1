/*
 * Unpacking for the "v12" module. Everything read comes from a peer: counts
 * and lengths are checked against the unread bytes before anything is
 * allocated for them, texts must end with their terminator, nesting is
 * bounded, and an unpacker that fails leaves the caller owning nothing.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_type_table.h"
#include "mca/bfrops/base/bfrops_base_oldwire.h"
#include "mca/bfrops/base/bfrops_base_oldwire_pack.h"
#include "mca/bfrops/v12/bfrops_v12.h"
#include "mca/bfrops/v12/bfrops_v12_internal.h"
#include "util/argv.h"
#include "util/output.h"

using namespace duva::v12;
using namespace duva::oldwire;

namespace
{

duva_status_t get_one_int32(duva_buffer_t *buffer, int32_t *v)
{
    DUVA12_DEBUG("duva12_bfrop_unpack_int32 * %d\n", 1);
    return get_be<uint32_t>(buffer, v, 1);
}

/* One text: none for a length of 0, else a new text the caller frees. */
duva_status_t read_text(duva_buffer_t *buffer, char **text)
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
    /* The sender always ends a text with its terminator; one without it is
     * refused rather than read past. */
    if ('\0' != buffer->unpack_ptr[len - 1]) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    DUVA12_DEBUG("duva12_bfrop_unpack_byte * %d\n", len);
    char *s = static_cast<char *>(duva_malloc((size_t) len));
    if (nullptr == s) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(s, buffer->unpack_ptr, (size_t) len);
    buffer->unpack_ptr += len;
    *text = s;
    return DUVA_SUCCESS;
}

/* Integer reading: the width tag, then the run in the own width (through
 * the dispatcher, which checks the described tag) or in another fixed width
 * converted to dest_width bytes. */
duva_status_t read_ints(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                        int32_t *num_vals, duva_data_type_t own, size_t dest_width)
{
    duva_data_type_t tag = DUVA_UNDEF;
    duva_status_t rc = duva12_bfrop_get_data_type(regtypes, buffer, &tag);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (own == tag) {
        return duva12_bfrop_unpack_buffer(regtypes, buffer, dest, num_vals, own);
    }
    return read_other_width(regtypes, buffer, dest, num_vals, tag, dest_width);
}

duva_status_t get_one_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, int32_t *v)
{
    int32_t one = 1;
    return duva12_bfrop_unpack_int(regtypes, buffer, v, &one, DUVA_INT);
}

duva_status_t get_one_size(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, size_t *v)
{
    int32_t one = 1;
    return duva12_bfrop_unpack_sizet(regtypes, buffer, v, &one, DUVA_SIZE);
}

/* A type code carried as a tagged int32, renumbered inward. */
duva_status_t get_value_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                             duva_data_type_t *type)
{
    int32_t v = 0;
    duva_status_t rc = get_one_int(regtypes, buffer, &v);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (v >= 65536) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    *type = duva12_bfrop_local_type((duva_data_type_t) ((uint32_t) v & 0xffffu));
    return DUVA_SUCCESS;
}

/* One info element into a key field and a value (cleared first). */
duva_status_t read_info_element(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, char *key,
                                size_t keymax, duva_value_t *v, const char *debug)
{
    memset(key, 0, keymax + 1);
    memset(v, 0, sizeof(*v));
    char *text = nullptr;
    duva_status_t rc = read_text(buffer, &text);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (nullptr == text) {
        return DUVA_ERROR;
    }
    bounded_copy(key, text, keymax);
    free(text);
    rc = get_value_type(regtypes, buffer, &v->type);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    DUVA12_DEBUG(debug, (int) v->type);
    return unpack_val(regtypes, buffer, v);
}

/* n infos announced by the peer into a new zeroed array. */
duva_status_t read_infos(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, size_t n,
                         duva_info_t **infos, bool mark_end)
{
    *infos = nullptr;
    if (0 == n) {
        return DUVA_SUCCESS;
    }
    if (n > INT32_MAX) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    duva_status_t rc = check_count(buffer, (int64_t) n, kMinInfoWire);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    auto *a = static_cast<duva_info_t *>(duva_calloc(n, sizeof(duva_info_t)));
    if (nullptr == a) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    if (mark_end) {
        a[n - 1].flags = DUVA_INFO_ARRAY_END;
    }
    int32_t m = (int32_t) n;
    rc = duva12_bfrop_unpack_info(regtypes, buffer, a, &m, DUVA_INFO);
    if (DUVA_SUCCESS != rc) {
        free(a);
        return rc;
    }
    *infos = a;
    return DUVA_SUCCESS;
}

template <typename F> duva_status_t read_floats(duva_buffer_t *buffer, void *dest, int32_t n)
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
        duva_status_t rc = read_text(buffer, &text);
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

namespace duva::v12
{

duva_status_t unpack_val(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, duva_value_t *v)
{
    duva::bfrops::NestingGuard guard;
    if (guard.too_deep()) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    int32_t one = 1;
    memset(&v->data, 0, sizeof(v->data));
    if (DUVA_BOOL <= v->type && v->type <= DUVA_TIMEVAL) {
        return duva12_bfrop_unpack_buffer(regtypes, buffer, &v->data, &one, v->type);
    }
    if (DUVA_BYTE_OBJECT == v->type) {
        return duva12_bfrop_unpack_buffer(regtypes, buffer, &v->data.bo, &one, DUVA_BYTE_OBJECT);
    }
    if (DUVA_INFO_ARRAY == v->type) {
        /* Held as a data array of one info array. */
        auto *d = static_cast<duva_data_array_t *>(duva_calloc(1, sizeof(duva_data_array_t)));
        auto *a = static_cast<duva_info_array_t *>(duva_calloc(1, sizeof(duva_info_array_t)));
        if (nullptr == d || nullptr == a) {
            free(d);
            free(a);
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        duva_status_t rc = duva12_bfrop_unpack_buffer(regtypes, buffer, a, &one, DUVA_INFO_ARRAY);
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
    duva_output(0, "UNPACK-DUVA-VALUE: UNSUPPORTED TYPE");
    return DUVA_ERROR;
}

} // namespace duva::v12

extern "C" {

duva_status_t duva12_bfrop_get_data_type(duva_pointer_array_t *, duva_buffer_t *buffer,
                                         duva_data_type_t *type) noexcept
{
    int32_t v = 0;
    duva_status_t rc = get_one_int32(buffer, &v);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (v >= 65536) {
        *type = DUVA_UNDEF;
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    *type = duva12_bfrop_local_type((duva_data_type_t) ((uint32_t) v & 0xffffu));
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_unpack(duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                  duva_data_type_t type) noexcept
{
    if (nullptr == buffer || nullptr == dest || nullptr == num_vals) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    DUVA12_DEBUG("duva12_bfrop_unpack: for type %d", (int) type);
    if (*num_vals <= 0) {
        DUVA12_DEBUG("duva12_bfrop_unpack: inadequate space ( %p, %p, %lu, %d )\n", (void *) buffer,
                     dest, (unsigned long) *num_vals, (int) type);
        DUVA_ERROR_LOG(DUVA_ERR_UNPACK_INADEQUATE_SPACE);
        return DUVA_ERR_UNPACK_INADEQUATE_SPACE;
    }
    duva_pointer_array_t *regtypes = table();
    duva_status_t rc;
    if (fully_described(buffer)) {
        duva_data_type_t tag = DUVA_UNDEF;
        rc = duva12_bfrop_get_data_type(regtypes, buffer, &tag);
        if (DUVA_SUCCESS != rc) {
            *num_vals = 0;
            return rc;
        }
        if (DUVA_INT32 != tag) {
            *num_vals = 0;
            DUVA_ERROR_LOG(DUVA_ERR_UNPACK_FAILURE);
            return DUVA_ERR_UNPACK_FAILURE;
        }
    }
    int32_t stored = 0;
    rc = get_one_int32(buffer, &stored);
    if (DUVA_SUCCESS != rc) {
        *num_vals = 0;
        return rc;
    }
    DUVA12_DEBUG("duva12_bfrop_unpack: found %d values for %d provided storage", stored, *num_vals);
    if (stored < 0) {
        *num_vals = 0;
        DUVA_ERROR_LOG(DUVA_ERR_UNPACK_FAILURE);
        return DUVA_ERR_UNPACK_FAILURE;
    }
    duva_status_t result = DUVA_SUCCESS;
    int32_t n = stored;
    if (stored > *num_vals) {
        n = *num_vals;
        result = DUVA_ERR_UNPACK_INADEQUATE_SPACE;
    } else {
        *num_vals = stored;
    }
    rc = duva12_bfrop_unpack_buffer(regtypes, buffer, dest, &n, type);
    if (DUVA_SUCCESS != rc) {
        *num_vals = 0;
        return report(rc);
    }
    return result;
}

duva_status_t duva12_bfrop_unpack_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         void *dest, int32_t *num_vals,
                                         duva_data_type_t type) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack_buffer( %p, %p, %lu, %d )\n", (void *) buffer, dest,
                 (unsigned long) *num_vals, (int) type);
    duva_data_type_t travels = type;
    switch (type) {
    case DUVA_STATUS:
    case DUVA_PERSIST:
    case DUVA_PROC_RANK:
        travels = DUVA_INT;
        break;
    case DUVA_SCOPE:
    case DUVA_DATA_RANGE:
        travels = DUVA_UINT;
        break;
    case DUVA_COMMAND:
        travels = DUVA_UINT32;
        break;
    default:
        break;
    }
    duva_status_t rc;
    if (fully_described(buffer)) {
        duva_data_type_t tag = DUVA_UNDEF;
        rc = duva12_bfrop_get_data_type(regtypes, buffer, &tag);
        if (DUVA_SUCCESS != rc) {
            return (DUVA_ERR_SILENT == rc) ? rc : report(rc);
        }
        if (tag != travels) {
            duva_output_verbose(1, duva_bfrops_base_output,
                                "DUVA bfrop:unpack: got type %d when expecting type %d", (int) tag,
                                (int) travels);
            return DUVA_ERR_PACK_MISMATCH;
        }
    }
    duva_bfrop_type_info_t *entry = lookup(regtypes, travels);
    if (nullptr == entry) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    const size_t narrow = duva::bfrops::v12_narrow_width(type);
    if (0 == narrow || *num_vals <= 0) {
        return entry->odti_unpack_fn(regtypes, buffer, dest, num_vals, travels);
    }
    /* Arrives in 32 bits, held in 8 or 16: the low bits are kept. */
    const int32_t n = *num_vals;
    if (duva_bfrop_buffer_too_small(buffer, (size_t) n * 4)) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    auto *wide = static_cast<uint32_t *>(duva_calloc((size_t) n, sizeof(uint32_t)));
    if (nullptr == wide) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    rc = entry->odti_unpack_fn(regtypes, buffer, wide, num_vals, travels);
    if (DUVA_SUCCESS == rc) {
        for (int32_t i = 0; i < n; i++) {
            if (1 == narrow) {
                static_cast<uint8_t *>(dest)[i] = (uint8_t) wide[i];
            } else {
                static_cast<uint16_t *>(dest)[i] = (uint16_t) wide[i];
            }
        }
    }
    free(wide);
    return rc;
}

duva_status_t duva12_bfrop_unpack_bool(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                       int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack_bool * %d\n", *num_vals);
    return get_bools(buffer, dest, *num_vals);
}

duva_status_t duva12_bfrop_unpack_byte(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                       int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack_byte * %d\n", *num_vals);
    return get_be<uint8_t>(buffer, dest, *num_vals);
}

duva_status_t duva12_bfrop_unpack_int16(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                        int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack_int16 * %d\n", *num_vals);
    return get_be<uint16_t>(buffer, dest, *num_vals);
}

duva_status_t duva12_bfrop_unpack_int32(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                        int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack_int32 * %d\n", *num_vals);
    return get_be<uint32_t>(buffer, dest, *num_vals);
}

duva_status_t duva12_bfrop_unpack_int64(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                        int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack_int64 * %d\n", *num_vals);
    return get_be<uint64_t>(buffer, dest, *num_vals);
}

duva_status_t duva12_bfrop_unpack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return read_ints(regtypes, buffer, dest, num_vals, DUVA_INT32, 4);
}

duva_status_t duva12_bfrop_unpack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return read_ints(regtypes, buffer, dest, num_vals, DUVA_UINT64, 8);
}

duva_status_t duva12_bfrop_unpack_pid(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return read_ints(regtypes, buffer, dest, num_vals, DUVA_UINT32, 4);
}

duva_status_t duva12_bfrop_unpack_string(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                         int32_t *num_vals, duva_data_type_t) noexcept
{
    char **s = static_cast<char **>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        duva_status_t rc = read_text(buffer, &s[i]);
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_STRING, s, (size_t) i);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_unpack_float(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                        int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack_float * %d\n", *num_vals);
    return read_floats<float>(buffer, dest, *num_vals);
}

duva_status_t duva12_bfrop_unpack_double(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                         int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack_double * %d\n", *num_vals);
    return read_floats<double>(buffer, dest, *num_vals);
}

duva_status_t duva12_bfrop_unpack_timeval(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                          int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack_timeval * %d\n", *num_vals);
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

duva_status_t duva12_bfrop_unpack_time(duva_pointer_array_t *, duva_buffer_t *buffer, void *dest,
                                       int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack_time * %d\n", *num_vals);
    return get_be<uint64_t>(buffer, dest, *num_vals);
}

duva_status_t duva12_bfrop_unpack_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    auto *v = static_cast<duva_value_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        memset(&v[i], 0, sizeof(duva_value_t));
        duva_status_t rc = get_value_type(regtypes, buffer, &v[i].type);
        if (DUVA_SUCCESS == rc) {
            rc = unpack_val(regtypes, buffer, &v[i]);
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_VALUE, v, (size_t) i + 1);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_unpack_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack: %d info", *num_vals);
    auto *info = static_cast<duva_info_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        /* The directives do not travel: the element keeps its own. */
        duva_status_t rc = read_info_element(regtypes, buffer, info[i].key, DUVA_MAX_KEYLEN,
                                             &info[i].value, "duva12_bfrop_unpack: info type %d");
        if (DUVA_SUCCESS != rc) {
            for (int32_t j = 0; j <= i; j++) {
                duva_value_destruct(&info[j].value);
            }
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_unpack_proc(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack: %d procs", *num_vals);
    auto *p = static_cast<duva_proc_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        DUVA12_DEBUG("duva12_bfrop_unpack: init proc[%d]", i);
        memset(&p[i], 0, sizeof(duva_proc_t));
        char *ns = nullptr;
        duva_status_t rc = read_text(buffer, &ns);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        if (nullptr == ns) {
            return DUVA_ERROR;
        }
        bounded_copy(p[i].nspace, ns, DUVA_MAX_NSLEN);
        free(ns);
        int32_t rank = 0;
        rc = get_one_int(regtypes, buffer, &rank);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
        /* The older protocol's special ranks are 31-bit. */
        if (0x7FFFFFFF == rank) {
            p[i].rank = DUVA_RANK_UNDEF;
        } else if (0x7FFFFFFE == rank) {
            p[i].rank = DUVA_RANK_WILDCARD;
        } else {
            p[i].rank = (duva_rank_t) rank;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_unpack_pdata(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack: %d pdata", *num_vals);
    auto *pd = static_cast<duva_pdata_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        memset(&pd[i], 0, sizeof(duva_pdata_t));
        int32_t one = 1;
        duva_status_t rc = duva12_bfrop_unpack_proc(regtypes, buffer, &pd[i].proc, &one, DUVA_PROC);
        if (DUVA_SUCCESS == rc) {
            rc = read_info_element(regtypes, buffer, pd[i].key, DUVA_MAX_KEYLEN, &pd[i].value,
                                   "duva12_bfrop_unpack: pdata type %d");
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_PDATA, pd, (size_t) i + 1);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_unpack_buf(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return unpack_buffers(regtypes, buffer, dest, num_vals, get_one_size, "duva12");
}

duva_status_t duva12_bfrop_unpack_bo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack: %d byte_object", *num_vals);
    return unpack_byte_objects(regtypes, buffer, dest, num_vals, get_one_size, "duva12");
}

duva_status_t duva12_bfrop_unpack_kval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack: %d kvals", *num_vals);
    auto *kv = static_cast<duva_kval_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        DUVA_CONSTRUCT(&kv[i], duva_kval_t);
        duva_status_t rc = read_text(buffer, &kv[i].key);
        if (DUVA_SUCCESS == rc) {
            kv[i].value = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
            if (nullptr == kv[i].value) {
                rc = DUVA_ERR_OUT_OF_RESOURCE;
            }
        }
        if (DUVA_SUCCESS == rc) {
            rc = get_value_type(regtypes, buffer, &kv[i].value->type);
        }
        if (DUVA_SUCCESS == rc) {
            rc = unpack_val(regtypes, buffer, kv[i].value);
        }
        if (DUVA_SUCCESS != rc) {
            for (int32_t j = 0; j <= i; j++) {
                DUVA_DESTRUCT(&kv[j]);
            }
            return report(rc);
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_unpack_modex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack: %d modex", *num_vals);
    return unpack_modex(regtypes, buffer, dest, num_vals, get_one_size, "duva12");
}

duva_status_t duva12_bfrop_unpack_app(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack: %d apps", *num_vals);
    auto *app = static_cast<duva_app_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        duva_app_t *a = &app[i];
        memset(a, 0, sizeof(*a));
        duva_status_t rc = read_text(buffer, &a->cmd);
        int32_t argc = 0, envc = 0;
        if (DUVA_SUCCESS == rc) {
            rc = get_one_int(regtypes, buffer, &argc);
        }
        if (DUVA_SUCCESS == rc) {
            rc = check_count(buffer, argc, 4);
        }
        for (int32_t j = 0; DUVA_SUCCESS == rc && j < argc; j++) {
            char *text = nullptr;
            rc = read_text(buffer, &text);
            if (DUVA_SUCCESS == rc) {
                rc = (nullptr == text) ? DUVA_ERROR : duva_argv_append_nosize(&a->argv, text);
            }
            free(text);
        }
        if (DUVA_SUCCESS == rc) {
            rc = get_one_int32(buffer, &envc);
        }
        if (DUVA_SUCCESS == rc) {
            rc = check_count(buffer, envc, 4);
        }
        for (int32_t j = 0; DUVA_SUCCESS == rc && j < envc; j++) {
            char *text = nullptr;
            rc = read_text(buffer, &text);
            if (DUVA_SUCCESS == rc) {
                rc = (nullptr == text) ? DUVA_ERROR : duva_argv_append_nosize(&a->env, text);
            }
            free(text);
        }
        if (DUVA_SUCCESS == rc) {
            rc = get_one_int(regtypes, buffer, &a->maxprocs);
        }
        size_t ninfo = 0;
        if (DUVA_SUCCESS == rc) {
            rc = get_one_size(regtypes, buffer, &ninfo);
        }
        if (DUVA_SUCCESS == rc) {
            rc = read_infos(regtypes, buffer, ninfo, &a->info, true);
            a->ninfo = (nullptr == a->info) ? 0 : ninfo;
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_APP, app, (size_t) i + 1);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_unpack_array(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_unpack: %d info arrays", *num_vals);
    auto *a = static_cast<duva_info_array_t *>(dest);
    for (int32_t i = 0; i < *num_vals; i++) {
        DUVA12_DEBUG("duva12_bfrop_unpack: init array[%d]", i);
        memset(&a[i], 0, sizeof(duva_info_array_t));
        size_t size = 0;
        duva_status_t rc = get_one_size(regtypes, buffer, &size);
        if (DUVA_SUCCESS == rc) {
            rc = read_infos(regtypes, buffer, size, &a[i].array, false);
            a[i].size = (nullptr == a[i].array) ? 0 : size;
        }
        if (DUVA_SUCCESS != rc) {
            release_items(DUVA_INFO_ARRAY, a, (size_t) i + 1);
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

} // extern "C"
