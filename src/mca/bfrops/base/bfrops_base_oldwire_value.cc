/*
 * Copy routines and value texts shared by the older wire versions ("v20" and "v12").
 */
#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_oldwire_value.h"

#include <cstdlib>
#include <cstring>

#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_oldwire.h"
#include "util/output.h"

namespace duva::oldwire
{

// Sizes come from this table rather than from sizeof, so every memcpy that uses it relies on
// size_t, pointers and time_t taking 8 bytes and struct timeval 16. A type added here becomes
// copyable by copy_cell at once, and may also become inline in values through value_cell_width.
size_t cell_width(duva_data_type_t type, bool knows_alloc_directive)
{
    switch (type) {
    case DUVA_BOOL:
    case DUVA_BYTE:
    case DUVA_INT8:
    case DUVA_UINT8:
    case DUVA_PERSIST:
    case DUVA_SCOPE:
    case DUVA_DATA_RANGE:
    case DUVA_COMMAND:
    case DUVA_PROC_STATE:
        return 1;
    // Where the directive is unknown, the 0 makes copy_cell refuse it with
    // DUVA_ERR_UNKNOWN_DATA_TYPE. value_cell_width passes false, so a value does not carry it as a
    // plain cell.
    case DUVA_ALLOC_DIRECTIVE:
        return knows_alloc_directive ? 1 : 0;
    case DUVA_INT16:
    case DUVA_UINT16:
    case DUVA_DATA_TYPE:
        return 2;
    case DUVA_PID:
    case DUVA_INT:
    case DUVA_INT32:
    case DUVA_UINT:
    case DUVA_UINT32:
    case DUVA_FLOAT:
    case DUVA_STATUS:
    case DUVA_INFO_DIRECTIVES:
    case DUVA_PROC_RANK:
        return 4;
    case DUVA_SIZE:
    case DUVA_INT64:
    case DUVA_UINT64:
    case DUVA_DOUBLE:
    case DUVA_TIME:
    case DUVA_POINTER:
        return 8;
    case DUVA_TIMEVAL:
        return 16;
    default:
        return 0;
    }
}

// Narrows cell_width to what may sit inside a value. The 0 it gives is what sends xfer_plain on to
// its text check and then to a refusal.
size_t value_cell_width(duva_data_type_t type, bool extended)
{
    if (!extended) {
        // The range test depends on the numeric order of the type codes. A code inside the range
        // that cell_width does not list still comes out as 0.
        const bool number = DUVA_BOOL <= type && type <= DUVA_TIMEVAL && DUVA_STRING != type;
        return number ? cell_width(type, false) : 0;
    }
    // These three have a cell width but are not taken as inline data: DUVA_DATA_TYPE is 2 bytes
    // wide for copy_cell, yet gives 0 here.
    const bool coded =
        DUVA_COMMAND == type || DUVA_INFO_DIRECTIVES == type || DUVA_DATA_TYPE == type;
    return coded ? 0 : cell_width(type, false);
}

// Ownership differs by type: a text comes out as a fresh copy for the caller to free, while a byte
// area is still the one the value holds. True means only that the type was handled, so *rc must be
// read as well.
bool unload_area(const duva_value_t *kv, void **data, size_t *sz, duva_status_t nomem,
                 duva_status_t *rc)
{
    *rc = DUVA_SUCCESS;
    if (DUVA_STRING == kv->type) {
        // A null text succeeds without touching *data or *sz, so the caller has to set both
        // beforehand. For a real text *sz leaves out the terminator: "abc" gives 3, though the
        // copy takes 4 bytes.
        if (nullptr != kv->data.string) {
            char *s = duva_strdup(kv->data.string);
            if (nullptr == s) {
                *rc = nomem;
                return true;
            }
            *data = s;
            *sz = strlen(s);
        }
        return true;
    }
    if (DUVA_BYTE_OBJECT != kv->type) {
        return false;
    }
    // A null pointer with a size, or a pointer with size 0, is turned into the one empty form,
    // null and 0.
    const bool empty = nullptr == kv->data.bo.bytes || 0 == kv->data.bo.size;
    *data = empty ? nullptr : kv->data.bo.bytes;
    *sz = empty ? 0 : kv->data.bo.size;
    return true;
}

// src must point to at least the full width of the type. *dest is written only on success.
duva_status_t copy_cell(void **dest, const void *src, duva_data_type_t type,
                        bool knows_alloc_directive)
{
    size_t width = cell_width(type, knows_alloc_directive);
    if (0 == width) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    void *p = duva_malloc(width);
    if (nullptr == p) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(p, src, width);
    *dest = p;
    return DUVA_SUCCESS;
}

// Unlike copy_cell, this clears *dest first, so it is null after a failure too. A null result with
// DUVA_SUCCESS means that the source was null.
duva_status_t copy_text(void **dest, const void *src)
{
    *dest = nullptr;
    if (nullptr != src && nullptr == (*dest = duva_strdup(static_cast<const char *>(src)))) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    return DUVA_SUCCESS;
}

duva_status_t copy_value(void **dest, const void *src, value_xfer_fn xfer, value_release_fn release)
{
    return new_record<duva_value_t>(dest, DUVA_ERR_OUT_OF_RESOURCE, [&](duva_value_t *v) {
        duva_status_t rc = xfer(v, static_cast<const duva_value_t *>(src));
        // release must free only what the value holds, not the value itself: new_record frees the
        // record once this lambda returns an error, and a second free would follow otherwise.
        if (DUVA_SUCCESS != rc) {
            release(v);
        }
        return rc;
    });
}

duva_status_t copy_infos(duva_info_t **dest, const duva_info_t *src, size_t n, value_xfer_fn xfer,
                         bool report, duva_status_t nomem)
{
    *dest = nullptr;
    if (0 == n || nullptr == src) {
        return DUVA_SUCCESS;
    }
    auto *infos = static_cast<duva_info_t *>(duva_calloc(n, sizeof(duva_info_t)));
    if (nullptr == infos) {
        return nomem;
    }
    for (size_t i = 0; i < n; i++) {
        // The key's terminator is not copied; the zeros from duva_calloc supply it. A 5-character
        // key copies 5 bytes and the sixth is already 0.
        size_t len = strnlen(src[i].key, DUVA_MAX_KEYLEN);
        memcpy(infos[i].key, src[i].key, len);
        infos[i].flags = src[i].flags;
        duva_status_t rc = xfer(&infos[i].value, &src[i].value);
        // With report unset, a failed transfer leaves its entry as xfer left it, and the loop goes
        // on to an overall DUVA_SUCCESS. With it set, a failure at i = 1 of 3 releases all 3
        // entries, the last still zeroed, and *dest stays null.
        if (report && DUVA_SUCCESS != rc) {
            release_items(DUVA_INFO, infos, n);
            free(infos);
            return rc;
        }
    }
    *dest = infos;
    return DUVA_SUCCESS;
}

// Runs copy_infos for an array of one, so a null src gives a null *dest with DUVA_SUCCESS. On
// failure *dest is left alone.
duva_status_t copy_info(void **dest, const void *src, value_xfer_fn xfer)
{
    duva_info_t *info = nullptr;
    duva_status_t rc = copy_infos(&info, static_cast<const duva_info_t *>(src), 1, xfer, true,
                                  DUVA_ERR_OUT_OF_RESOURCE);
    if (DUVA_SUCCESS == rc) {
        *dest = info;
    }
    return rc;
}

duva_status_t copy_kval(void **dest, const void *src, value_xfer_fn xfer, value_release_fn release)
{
    const auto *s = static_cast<const duva_kval_t *>(src);
    duva_kval_t *kv = DUVA_NEW(duva_kval_t);
    if (nullptr == kv) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    duva_status_t rc = DUVA_SUCCESS;
    // A failed key copy skips the value step below, so rc keeps the first error.
    if (nullptr != s->key && nullptr == (kv->key = duva_strdup(s->key))) {
        rc = DUVA_ERR_OUT_OF_RESOURCE;
    }
    if (DUVA_SUCCESS == rc && nullptr != s->value) {
        kv->value = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
        rc = (nullptr == kv->value) ? DUVA_ERR_OUT_OF_RESOURCE : xfer(kv->value, s->value);
        // Tells the two failures apart: only when the allocation worked and the transfer failed
        // can there be partly copied contents to release.
        if (DUVA_SUCCESS != rc && nullptr != kv->value) {
            release(kv->value);
        }
    }
    if (DUVA_SUCCESS != rc) {
        DUVA_RELEASE(kv);
        return rc;
    }
    *dest = kv;
    return DUVA_SUCCESS;
}

duva_status_t copy_info_array(void **dest, const void *src, value_xfer_fn xfer, duva_status_t nomem)
{
    const auto *s = static_cast<const duva_info_array_t *>(src);
    return new_record<duva_info_array_t>(dest, DUVA_ERR_OUT_OF_RESOURCE, [&](duva_info_array_t *a) {
        // nomem covers the inner array only; a shortage for the outer record reports
        // DUVA_ERR_OUT_OF_RESOURCE. No cleanup is needed here, since copy_infos frees its own
        // array on failure.
        duva_status_t rc = copy_infos(&a->array, s->array, s->size, xfer, true, nomem);
        // Keeps size in step with the array: a source with size 4 but a null array copies as size
        // 0.
        a->size = (nullptr == a->array) ? 0 : s->size;
        return rc;
    });
}

// The return value must be tested before *rc, which is DUVA_SUCCESS even when the type is not
// handled. Whatever dest held is overwritten without being freed.
bool xfer_plain(duva_value_t *dest, const duva_value_t *src, bool extended, duva_status_t nomem,
                duva_status_t *rc)
{
    dest->type = src->type;
    *rc = DUVA_SUCCESS;
    const size_t width = value_cell_width(src->type, extended);
    if (0 != width) {
        // Only width bytes of the data are written, the rest staying as it was. A DUVA_POINTER
        // copied this way copies the address, so both values refer to the same target.
        memcpy(&dest->data, &src->data, width);
        return true;
    }
    if (DUVA_STRING != src->type) {
        return false;
    }
    dest->data.string = nullptr;
    if (nullptr != src->data.string &&
        nullptr == (dest->data.string = duva_strdup(src->data.string))) {
        *rc = nomem;
    }
    return true;
}

// An info array is refused silently with its own status, so a caller can tell it from the other
// types, which are logged.
duva_status_t xfer_refused(duva_data_type_t type)
{
    if (DUVA_INFO_ARRAY == type) {
        return DUVA_ERR_NOT_SUPPORTED;
    }
    duva_output(0, "COPY-DUVA-VALUE: UNSUPPORTED TYPE %d", (int) type);
    return DUVA_ERROR;
}

// Tests equality only and gives no order: 3 against 5 and 5 against 3 both return
// DUVA_VALUE1_GREATER, so it cannot serve for sorting.
duva_value_cmp_t value_cmp(const duva_value_t *p1, const duva_value_t *p2)
{
    /* Values of different types differ; neither payload is read. */
    if (p1->type != p2->type) {
        return DUVA_VALUE1_GREATER;
    }
    bool equal;
    // Signed and unsigned types of one width share a comparison through the unsigned member, as
    // equal bits mean equal values either way.
    switch (p1->type) {
    case DUVA_BOOL:
    case DUVA_BYTE:
    case DUVA_INT8:
    case DUVA_UINT8:
        equal = p1->data.byte == p2->data.byte;
        break;
    case DUVA_INT16:
    case DUVA_UINT16:
        equal = p1->data.uint16 == p2->data.uint16;
        break;
    case DUVA_INT:
    case DUVA_INT32:
    case DUVA_UINT:
    case DUVA_UINT32:
        equal = p1->data.uint32 == p2->data.uint32;
        break;
    case DUVA_SIZE:
    case DUVA_INT64:
    case DUVA_UINT64:
        equal = p1->data.uint64 == p2->data.uint64;
        break;
    case DUVA_STRING:
        // With at least one text null, comparing the pointers is enough: two nulls are equal, and
        // a null differs from any text, even an empty one.
        if (nullptr == p1->data.string || nullptr == p2->data.string) {
            equal = p1->data.string == p2->data.string;
        } else {
            equal = 0 == strcmp(p1->data.string, p2->data.string);
        }
        break;
    // Types without a case, such as DUVA_DOUBLE or DUVA_TIMEVAL, are logged and count as different
    // even when both values are identical.
    default:
        duva_output(0, "COMPARE-DUVA-VALUE: UNSUPPORTED TYPE %d", (int) p1->type);
        return DUVA_VALUE1_GREATER;
    }
    return equal ? DUVA_EQUAL : DUVA_VALUE1_GREATER;
}

// The const_cast is there because payload_copy_fn takes a non-const source. *dest is set only
// after the payload has been copied.
duva_status_t copy_buffer(void **dest, const void *src, payload_copy_fn payload)
{
    duva_buffer_t *b = DUVA_NEW(duva_buffer_t);
    if (nullptr == b) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    /* A copy that could not take the payload is no copy: hand nothing out. */
    duva_status_t rc =
        payload(b, const_cast<duva_buffer_t *>(static_cast<const duva_buffer_t *>(src)));
    if (DUVA_SUCCESS != rc) {
        DUVA_RELEASE(b);
        return rc;
    }
    *dest = b;
    return DUVA_SUCCESS;
}

// *rc is written only when the result is true. Each line is prefix, head, type name, a tab and the
// datum.
bool plain_value_text(char **output, const char *p, const char *head, const duva_value_t *v,
                      duva_status_t *rc)
{
    switch (v->type) {
    case DUVA_BYTE:
        *rc = emit(output, "%s%sDUVA_BYTE\tValue: %x", p, head, v->data.byte);
        return true;
    case DUVA_STRING:
        *rc = emit(output, "%s%sDUVA_STRING\tValue: %s", p, head,
                   (nullptr == v->data.string) ? "NULL" : v->data.string);
        return true;
    case DUVA_SIZE:
        *rc = emit(output, "%s%sDUVA_SIZE\tValue: %lu", p, head, (unsigned long) v->data.size);
        return true;
    // Widening through long first keeps the sign, so with a 64-bit long a pid of -1 prints as
    // 18446744073709551615.
    case DUVA_PID:
        *rc = emit(output, "%s%sDUVA_PID\tValue: %lu", p, head, (unsigned long) (long) v->data.pid);
        return true;
    case DUVA_INT:
        *rc = emit(output, "%s%sDUVA_INT\tValue: %d", p, head, v->data.integer);
        return true;
    case DUVA_INT8:
        *rc = emit(output, "%s%sDUVA_INT8\tValue: %d", p, head, (int) v->data.int8);
        return true;
    case DUVA_INT16:
        *rc = emit(output, "%s%sDUVA_INT16\tValue: %d", p, head, (int) v->data.int16);
        return true;
    case DUVA_INT32:
        *rc = emit(output, "%s%sDUVA_INT32\tValue: %d", p, head, v->data.int32);
        return true;
    case DUVA_INT64:
        *rc = emit(output, "%s%sDUVA_INT64\tValue: %ld", p, head, (long) v->data.int64);
        return true;
    case DUVA_UINT:
        *rc = emit(output, "%s%sDUVA_UINT\tValue: %u", p, head, v->data.uint);
        return true;
    case DUVA_UINT8:
        *rc = emit(output, "%s%sDUVA_UINT8\tValue: %u", p, head, (unsigned) v->data.uint8);
        return true;
    case DUVA_UINT16:
        *rc = emit(output, "%s%sDUVA_UINT16\tValue: %u", p, head, (unsigned) v->data.uint16);
        return true;
    case DUVA_UINT32:
        *rc = emit(output, "%s%sDUVA_UINT32\tValue: %u", p, head, v->data.uint32);
        return true;
    case DUVA_UINT64:
        *rc = emit(output, "%s%sDUVA_UINT64\tValue: %lu", p, head, (unsigned long) v->data.uint64);
        return true;
    case DUVA_FLOAT:
        *rc = emit(output, "%s%sDUVA_FLOAT\tValue: %f", p, head, (double) v->data.fval);
        return true;
    case DUVA_DOUBLE:
        *rc = emit(output, "%s%sDUVA_DOUBLE\tValue: %f", p, head, v->data.dval);
        return true;
    // Microseconds are padded to six digits so that they read as a fraction: 5 s and 42 us print
    // as 5.000042, where no padding would give 5.42.
    case DUVA_TIMEVAL:
        *rc = emit(output, "%s%sDUVA_TIMEVAL\tValue: %ld.%06ld", p, head, (long) v->data.tv.tv_sec,
                   (long) v->data.tv.tv_usec);
        return true;
    // DUVA_BOOL, DUVA_TIME and DUVA_STATUS end up here too, although they have a cell width, so
    // the caller has to form their text.
    default:
        return false;
    }
}

} // namespace duva::oldwire
