/*
 * Unpacking: the base unpack entry and the per-type unpackers.
 *
 * Everything read here came from a peer and is untrusted: every read stays
 * inside the bytes between the unpack and the pack position, every count is
 * checked against the bytes left before anything is allocated for it, texts
 * must carry their terminating NUL, and nesting is bounded. An unpacker that
 * fails leaves the elements it was asked to fill owning nothing, so that a
 * caller whose count came back 0 has nothing to release.
 */
#include <endian.h>

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "util/alloc_seam.h"
#include "mca/bfrops/base/bfrops_base_fields.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "mca/bfrops/base/bfrops_base_type_table.h"
#include "mca/preg/compress/preg_compress_form.h"
#include "hwloc/duva_hwloc.h"
#include "mca/preg/preg.h"
#include "util/argv.h"

using namespace duva::bfrops;

namespace
{

/* Reads n elements of T, each through conv (inlined: no call per element);
 * without a conversion the run moves with one memcpy. */
template <class T, class Conv = std::nullptr_t>
duva_status_t unpack_fixed(duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                           Conv conv = nullptr)
{
    int32_t n = *num_vals;
    if (n < 0) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    size_t bytes = static_cast<size_t>(n) * sizeof(T);
    if (duva_bfrop_buffer_too_small(buffer, bytes)) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    if constexpr (std::is_same_v<Conv, std::nullptr_t>) {
        if (0 < bytes) {
            memcpy(dest, buffer->unpack_ptr, bytes);
        }
    } else {
        char *out = static_cast<char *>(dest);
        for (size_t off = 0; off < bytes; off += sizeof(T)) {
            T v;
            memcpy(&v, buffer->unpack_ptr + off, sizeof(T));
            v = conv(v);
            memcpy(out + off, &v, sizeof(T));
        }
    }
    buffer->unpack_ptr += bytes;
    return DUVA_SUCCESS;
}

/*
 * Unpacks a run whose sender stated the width it used: a type tag, then the
 * values in that width, converted to the local width (4 or 8 bytes; wider
 * values are cut to their low-order bits).
 */
duva_status_t unpack_width_tagged(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                                  int32_t n, duva_data_type_t local, size_t local_width)
{
    duva_data_type_t t = DUVA_UNDEF;
    duva_status_t rc = duva_bfrop_get_data_type(regtypes, buffer, &t);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    if (t == local) {
        return unpack_as(regtypes, buffer, dest, n, t);
    }
    const size_t width = fixed_int_width(t);
    if (0 == width) {
        return DUVA_ERR_NOT_FOUND;
    }
    if (n <= 0) {
        return (0 == n) ? DUVA_SUCCESS : DUVA_ERR_UNPACK_FAILURE;
    }
    if (duva_bfrop_buffer_too_small(buffer, static_cast<size_t>(n) * width)) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    void *tmp = calloc_array(static_cast<size_t>(n), width);
    if (nullptr == tmp) {
        return DUVA_ERR_NOMEM;
    }
    rc = unpack_as(regtypes, buffer, tmp, n, t);
    if (DUVA_ERR_UNKNOWN_DATA_TYPE != rc) {
        convert_int_run(tmp, t, dest, local_width, static_cast<size_t>(n));
    }
    free(tmp);
    return rc;
}

/* Reads one text; *out is NULL for an absent text. */
duva_status_t read_string(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, char **out)
{
    *out = nullptr;
    return unpack_as(regtypes, buffer, out, 1, DUVA_STRING);
}

/* Reads a text into a fixed field; an absent text is an error. */
duva_status_t read_field(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, char *field,
                         size_t size)
{
    char *text = nullptr;
    DUVA_BFROPS_TRY(read_string(regtypes, buffer, &text));
    if (nullptr == text) {
        return DUVA_ERROR;
    }
    copy_field(field, size, text);
    free(text);
    return DUVA_SUCCESS;
}

/* Reads a DUVA_SIZE count of elements and checks it against the bytes left. */
duva_status_t read_count(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, size_t *count)
{
    *count = 0;
    DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, count, 1, DUVA_SIZE));
    duva_status_t rc = check_wire_count(buffer, static_cast<uint64_t>(*count));
    if (DUVA_SUCCESS != rc || *count > static_cast<size_t>(INT32_MAX)) {
        *count = 0;
        return DUVA_ERR_UNPACK_FAILURE;
    }
    return DUVA_SUCCESS;
}

/* Reads a signed 32-bit count of the given code and checks it. */
duva_status_t read_int_count(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                             duva_data_type_t code, int32_t *count)
{
    *count = 0;
    DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, count, 1, code));
    if (DUVA_SUCCESS != check_wire_count(buffer, static_cast<int64_t>(*count))) {
        *count = 0;
        return DUVA_ERR_UNPACK_FAILURE;
    }
    return DUVA_SUCCESS;
}

/* Reads a byte area of a size already read and checked. */
duva_status_t read_area(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, size_t n,
                        char **area)
{
    *area = nullptr;
    if (0 == n) {
        return DUVA_SUCCESS;
    }
    char *p = static_cast<char *>(duva_malloc(n));
    if (nullptr == p) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = unpack_bytes(regtypes, buffer, p, n);
    if (DUVA_SUCCESS != rc) {
        free(p);
        return rc;
    }
    *area = p;
    return DUVA_SUCCESS;
}

/* Reads count infos into a new array whose last element carries the
 * array-end mark. */
duva_status_t read_infos(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, size_t count,
                         duva_info_t **out)
{
    *out = nullptr;
    if (0 == count) {
        return DUVA_SUCCESS;
    }
    duva_info_t *infos = static_cast<duva_info_t *>(calloc_array(count, sizeof(duva_info_t)));
    if (nullptr == infos) {
        return DUVA_ERR_NOMEM;
    }
    infos[count - 1].flags |= DUVA_INFO_ARRAY_END;
    duva_status_t rc = unpack_as(regtypes, buffer, infos, static_cast<int32_t>(count), DUVA_INFO);
    if (DUVA_SUCCESS != rc) {
        free(infos);
        return rc;
    }
    *out = infos;
    return DUVA_SUCCESS;
}

/* Reads count texts into a new NULL-terminated array. */
duva_status_t read_string_array(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                int32_t count, char ***out)
{
    *out = nullptr;
    if (count <= 0) {
        return DUVA_SUCCESS;
    }
    char **a = static_cast<char **>(calloc_array(static_cast<size_t>(count) + 1, sizeof(char *)));
    if (nullptr == a) {
        return DUVA_ERR_NOMEM;
    }
    duva_status_t rc = unpack_as(regtypes, buffer, a, count, DUVA_STRING);
    if (DUVA_SUCCESS != rc) {
        free(a);
        return rc;
    }
    /* The array ends at its first absent entry: one in the middle would cut
     * it short and orphan the texts after it. */
    for (int32_t i = 0; i < count; ++i) {
        if (nullptr == a[i]) {
            release_elements(a, static_cast<size_t>(count), DUVA_STRING);
            free(a);
            return DUVA_ERROR;
        }
    }
    *out = a;
    return DUVA_SUCCESS;
}

/* Reads count texts, none of which may be absent, and appends them one by
 * one to a string array. */
duva_status_t read_argv(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, int32_t count,
                        char ***argv)
{
    for (int32_t j = 0; j < count; ++j) {
        char *s = nullptr;
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &s));
        if (nullptr == s) {
            return DUVA_ERROR;
        }
        duva_status_t rc = duva_argv_append_nosize(argv, s);
        free(s);
        if (DUVA_SUCCESS != rc) {
            return DUVA_ERR_NOMEM;
        }
    }
    return DUVA_SUCCESS;
}

/* Element types whose in-memory storage a data array may be unpacked into. */
bool darray_storable(duva_data_type_t t)
{
    if ((1 <= t && t <= 25) || 27 == t || (30 <= t && t <= 33) || (35 <= t && t <= 38) ||
        (40 <= t && t <= 43) || (45 <= t && t <= 48) || (51 <= t && t <= 55) ||
        (60 <= t && t <= 64)) {
        return true;
    }
    return false;
}

duva_status_t unsupported_payload(duva_data_type_t type)
{
    duva_output(0, "UNPACK-DUVA-VALUE: UNSUPPORTED TYPE %d", static_cast<int>(type));
    return DUVA_ERR_UNKNOWN_DATA_TYPE;
}

/* Floating-point numbers travel as texts; each is parsed with parse into
 * the T at its place (a missing text leaves the place as it is). */
template <class T>
duva_status_t read_number_texts(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest,
                                int32_t n, T (*parse)(const char *, char **))
{
    T *out = static_cast<T *>(dest);
    for (int32_t i = 0; i < n; ++i) {
        char *text = nullptr;
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &text));
        if (nullptr != text) {
            out[i] = parse(text, nullptr);
            free(text);
        }
    }
    return DUVA_SUCCESS;
}

/* A value's datum after its type tag: scalars of a known form inline,
 * records and everything else through the table. */
duva_status_t unpack_payload(Fields &fields, duva_buffer_t *buffer, duva_value_t *value)
{
    duva_data_type_t type = value->type;
    memset(&value->data, 0, sizeof(value->data));
    if (DUVA_UNDEF == type) {
        return DUVA_SUCCESS;
    }
    NestingGuard guard;
    if (guard.too_deep()) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    if (FieldForm::kTable != fields.unpack_form(type)) {
        return fields.get(buffer, type, &value->data);
    }
    duva_pointer_array_t *regtypes = fields.table();
    if (value_holds_pointer(type)) {
        if (nullptr == lookup(regtypes, type)) {
            return DUVA_ERR_UNKNOWN_DATA_TYPE;
        }
        void *rec = new_record(type);
        if (nullptr == rec) {
            return DUVA_ERR_NOMEM;
        }
        duva_status_t rc = unpack_as(regtypes, buffer, rec, 1, type);
        if (DUVA_SUCCESS != rc) {
            free(rec);
            return rc;
        }
        value->data.ptr = rec;
        return DUVA_SUCCESS;
    }
    /* Only what fits the value's union may land there: a record that values
     * never hold would overrun it. */
    if (!value_type_travels_inline(type) || nullptr == lookup(regtypes, type)) {
        return unsupported_payload(type);
    }
    duva_status_t rc = unpack_as(regtypes, buffer, &value->data, 1, type);
    if (DUVA_ERR_UNKNOWN_DATA_TYPE == rc) {
        return unsupported_payload(type);
    }
    if (DUVA_SUCCESS == rc && DUVA_REGEX == type && nullptr != value->data.bo.bytes) {
        /* The value holds the text as a byte object, whose size the copy of
         * a value needs: a compressed form holds NUL bytes. */
        char *text = value->data.bo.bytes;
        rc = regex_bytes(&value->data.bo, text);
        free(text);
    }
    return rc;
}

} // namespace

extern "C" {

duva_status_t duva_bfrops_base_unpack(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      void *dest, int32_t *num_vals, duva_data_type_t type) noexcept
{
    if (nullptr == buffer || nullptr == dest || nullptr == num_vals || *num_vals < 0) {
        return DUVA_ERR_BAD_PARAM;
    }
    int32_t available = *num_vals;
    if (0 == available) {
        DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: inadequate space ( %p, %p, %lu, %d )\n",
                          static_cast<void *>(buffer), dest, static_cast<unsigned long>(0),
                          static_cast<int>(type));
        return DUVA_ERR_UNPACK_INADEQUATE_SPACE;
    }
    *num_vals = 0;
    if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
        duva_data_type_t t = DUVA_UNDEF;
        DUVA_BFROPS_TRY(duva_bfrop_get_data_type(regtypes, buffer, &t));
        if (DUVA_INT32 != t) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
    }
    int32_t declared = 0;
    DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &declared, 1, DUVA_INT32));
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: found %d values for %d provided storage", declared,
                      available);
    if (declared < 0) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    int32_t n = declared;
    duva_status_t result = DUVA_SUCCESS;
    if (declared > available) {
        n = available;
        DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: inadequate space ( %p, %p, %lu, %d )\n",
                          static_cast<void *>(buffer), dest, static_cast<unsigned long>(n),
                          static_cast<int>(type));
        result = DUVA_ERR_UNPACK_INADEQUATE_SPACE;
    }
    duva_status_t rc = duva_bfrops_base_unpack_buffer(regtypes, buffer, dest, &n, type);
    if (DUVA_SUCCESS != rc) {
        /* The one report of a failed read: the per-type readers below only
         * pass their status up. The end of the data is how a reader learns
         * that a message is done, and a type mismatch has printed its own
         * line. */
        if (DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER != rc && DUVA_ERR_PACK_MISMATCH != rc) {
            DUVA_BFROPS_REPORT(rc);
        }
        return rc;
    }
    *num_vals = n;
    return result;
}

duva_status_t duva_bfrops_base_unpack_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals,
                                             duva_data_type_t type) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_unpack_buffer( %p, %p, %lu, %d )\n",
                      static_cast<void *>(buffer), dest, static_cast<unsigned long>(*num_vals),
                      static_cast<int>(type));
    duva_status_t rc;
    if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
        duva_data_type_t t = DUVA_UNDEF;
        rc = duva_bfrop_get_data_type(regtypes, buffer, &t);
        if (DUVA_SUCCESS != rc) {
            *num_vals = 0;
            return rc;
        }
        if (t != type) {
            duva_output(0, "DUVA bfrop:unpack: got type %d when expecting type %d",
                        static_cast<int>(t), static_cast<int>(type));
            *num_vals = 0;
            return DUVA_ERR_PACK_MISMATCH;
        }
    }
    duva_bfrop_type_info_t *info = lookup(regtypes, type);
    if (nullptr == info || nullptr == info->odti_unpack_fn) {
        *num_vals = 0;
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    rc = info->odti_unpack_fn(regtypes, buffer, dest, num_vals, type);
    if (DUVA_SUCCESS != rc) {
        *num_vals = 0;
    }
    return rc;
}

/* ---- Fixed width ---- */

duva_status_t duva_bfrops_base_unpack_bool(duva_pointer_array_t *, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_bool * %d\n", *num_vals);
    return unpack_fixed<uint8_t>(buffer, dest, num_vals,
                                 [](uint8_t b) -> uint8_t { return (0 != b) ? 1 : 0; });
}

duva_status_t duva_bfrops_base_unpack_byte(duva_pointer_array_t *, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_byte * %d\n", *num_vals);
    return unpack_fixed<uint8_t>(buffer, dest, num_vals);
}

duva_status_t duva_bfrops_base_unpack_int16(duva_pointer_array_t *, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_int16 * %d\n", *num_vals);
    return unpack_fixed<uint16_t>(buffer, dest, num_vals, [](uint16_t v) { return be16toh(v); });
}

duva_status_t duva_bfrops_base_unpack_int32(duva_pointer_array_t *, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_int32 * %d\n", *num_vals);
    return unpack_fixed<uint32_t>(buffer, dest, num_vals, [](uint32_t v) { return be32toh(v); });
}

duva_status_t duva_bfrops_base_unpack_int64(duva_pointer_array_t *, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_int64 * %d\n", *num_vals);
    return unpack_fixed<uint64_t>(buffer, dest, num_vals, [](uint64_t v) { return be64toh(v); });
}

/* ---- Integers that state their width ---- */

duva_status_t duva_bfrops_base_unpack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return unpack_width_tagged(regtypes, buffer, dest, *num_vals, DUVA_INT32, 4);
}

duva_status_t duva_bfrops_base_unpack_pid(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    return unpack_width_tagged(regtypes, buffer, dest, *num_vals, DUVA_UINT32, 4);
}

duva_status_t duva_bfrops_base_unpack_size(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals,
                                           duva_data_type_t type) noexcept
{
    if (DUVA_SIZE != type) {
        return DUVA_ERR_BAD_PARAM;
    }
    return unpack_width_tagged(regtypes, buffer, dest, *num_vals, DUVA_UINT64, 8);
}

/* ---- Scalars that delegate to another code ---- */

// clang-format off
duva_status_t duva_bfrops_base_unpack_status(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_INT32); }
duva_status_t duva_bfrops_base_unpack_datatype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_unpack_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_BYTE); }
duva_status_t duva_bfrops_base_unpack_scope(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_range(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_cmd(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_pstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_alloc_directive(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_jobstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_linkstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_unpack_info_directives(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT32); }
duva_status_t duva_bfrops_base_unpack_rank(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT32); }
duva_status_t duva_bfrops_base_unpack_iof_channel(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_unpack_locality(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_unpack_stor_access_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_unpack_devtype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_unpack_stor_medium(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_unpack_stor_access(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_unpack_stor_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, void *dest, int32_t *num_vals, duva_data_type_t) noexcept { return unpack_as(regtypes, buffer, dest, *num_vals, DUVA_UINT64); }
// clang-format on

duva_status_t duva_bfrops_base_unpack_time(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_time * %d\n", *num_vals);
    time_t *out = static_cast<time_t *>(dest);
    for (int32_t i = 0; i < *num_vals; ++i) {
        uint64_t v = 0;
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &v, 1, DUVA_UINT64));
        out[i] = static_cast<time_t>(v);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_unpack_timeval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                              void *dest, int32_t *num_vals,
                                              duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_timeval * %d\n", *num_vals);
    struct timeval *out = static_cast<struct timeval *>(dest);
    for (int32_t i = 0; i < *num_vals; ++i) {
        int64_t v[2] = {0, 0};
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, v, 2, DUVA_INT64));
        out[i].tv_sec = static_cast<time_t>(v[0]);
        out[i].tv_usec = static_cast<suseconds_t>(v[1]);
    }
    return DUVA_SUCCESS;
}

/* One marker byte stands for a whole run of references; the destination is
 * left as it was. */
duva_status_t duva_bfrops_base_unpack_ptr(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *, int32_t *, duva_data_type_t) noexcept
{
    uint8_t foo = 0;
    return unpack_as(regtypes, buffer, &foo, 1, DUVA_UINT8);
}

/* ---- Texts and numbers as text ---- */

duva_status_t duva_bfrops_base_unpack_string(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals,
                                             duva_data_type_t) noexcept
{
    char **out = static_cast<char **>(dest);
    return for_each_element(dest, *num_vals, DUVA_STRING, [&](int32_t i) -> duva_status_t {
        out[i] = nullptr;
        int32_t len = 0;
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &len, 1, DUVA_INT32));
        if (0 == len) {
            return DUVA_SUCCESS;
        }
        DUVA_BFROPS_TRY(check_wire_count(buffer, static_cast<int64_t>(len)));
        char *s = static_cast<char *>(duva_malloc(static_cast<size_t>(len)));
        if (nullptr == s) {
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        duva_status_t rc = unpack_as(regtypes, buffer, s, len, DUVA_BYTE);
        if (DUVA_SUCCESS != rc) {
            free(s);
            return rc;
        }
        /* The sender counts the terminator; a text without it would let
         * readers run past the allocation. */
        if ('\0' != s[len - 1]) {
            free(s);
            return DUVA_ERR_UNPACK_FAILURE;
        }
        out[i] = s;
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_float(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_float * %d\n", *num_vals);
    return read_number_texts<float>(regtypes, buffer, dest, *num_vals, strtof);
}

duva_status_t duva_bfrops_base_unpack_double(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals,
                                             duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack_double * %d\n", *num_vals);
    return read_number_texts<double>(regtypes, buffer, dest, *num_vals, strtod);
}

/* ---- Values ---- */

duva_status_t duva_bfrops_base_unpack_value_payload(duva_pointer_array_t *regtypes,
                                                    duva_buffer_t *buffer,
                                                    duva_value_t *value) noexcept
{
    Fields fields(regtypes);
    return unpack_payload(fields, buffer, value);
}

duva_status_t duva_bfrops_base_unpack_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    duva_value_t *v = static_cast<duva_value_t *>(dest);
    Fields fields(regtypes);
    return for_each_element(dest, *num_vals, DUVA_VALUE, [&](int32_t i) -> duva_status_t {
        memset(&v[i], 0, sizeof(v[i]));
        duva_data_type_t t = DUVA_UNDEF;
        DUVA_BFROPS_TRY(fields.get_type(buffer, &t));
        v[i].type = t;
        duva_status_t rc = unpack_payload(fields, buffer, &v[i]);
        if (DUVA_SUCCESS != rc) {
            v[i].type = DUVA_UNDEF;
        }
        return rc;
    });
}

duva_status_t duva_bfrops_base_unpack_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    duva_info_t *info = static_cast<duva_info_t *>(dest);
    Fields fields(regtypes);
    return for_each_element(dest, *num_vals, DUVA_INFO, [&](int32_t i) -> duva_status_t {
        /* The array-end mark a caller set in advance is kept until the
         * directives are read. */
        info[i].key[0] = '\0';
        memset(&info[i].value, 0, sizeof(info[i].value));
        DUVA_BFROPS_TRY(fields.get_field(buffer, info[i].key, sizeof(info[i].key)));
        DUVA_BFROPS_TRY(fields.get(buffer, DUVA_INFO_DIRECTIVES, &info[i].flags));
        duva_data_type_t t = DUVA_UNDEF;
        DUVA_BFROPS_TRY(fields.get_type(buffer, &t));
        info[i].value.type = t;
        duva_status_t rc = unpack_payload(fields, buffer, &info[i].value);
        if (DUVA_SUCCESS != rc) {
            info[i].value.type = DUVA_UNDEF;
        }
        return rc;
    });
}

duva_status_t duva_bfrops_base_unpack_pdata(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    duva_pdata_t *pd = static_cast<duva_pdata_t *>(dest);
    Fields fields(regtypes);
    return for_each_element(dest, *num_vals, DUVA_PDATA, [&](int32_t i) -> duva_status_t {
        memset(&pd[i], 0, sizeof(pd[i]));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &pd[i].proc, 1, DUVA_PROC));
        DUVA_BFROPS_TRY(fields.get_field(buffer, pd[i].key, sizeof(pd[i].key)));
        duva_data_type_t t = DUVA_UNDEF;
        DUVA_BFROPS_TRY(fields.get_type(buffer, &t));
        pd[i].value.type = t;
        duva_status_t rc = unpack_payload(fields, buffer, &pd[i].value);
        if (DUVA_SUCCESS != rc) {
            pd[i].value.type = DUVA_UNDEF;
        }
        return rc;
    });
}

duva_status_t duva_bfrops_base_unpack_kval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d kvals", *num_vals);
    duva_kval_t *kv = static_cast<duva_kval_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_KVAL, [&](int32_t i) -> duva_status_t {
        DUVA_CONSTRUCT(&kv[i], duva_kval_t);
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &kv[i].key));
        kv[i].value = static_cast<duva_value_t *>(duva_calloc(1, sizeof(duva_value_t)));
        if (nullptr == kv[i].value) {
            return DUVA_ERR_NOMEM;
        }
        return unpack_as(regtypes, buffer, kv[i].value, 1, DUVA_VALUE);
    });
}

/* ---- Processes and applications ---- */

duva_status_t duva_bfrops_base_unpack_proc(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d procs", *num_vals);
    duva_proc_t *proc = static_cast<duva_proc_t *>(dest);
    for (int32_t i = 0; i < *num_vals; ++i) {
        DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: init proc[%d]", i);
        memset(&proc[i], 0, sizeof(proc[i]));
        char *ns = nullptr;
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &ns));
        if (nullptr == ns) {
            return DUVA_ERROR;
        }
        copy_field(proc[i].nspace, sizeof(proc[i].nspace), ns);
        free(ns);
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &proc[i].rank, 1, DUVA_PROC_RANK));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_unpack_nspace(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals,
                                             duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d nspace", *num_vals);
    duva_nspace_t *ns = static_cast<duva_nspace_t *>(dest);
    for (int32_t i = 0; i < *num_vals; ++i) {
        char *text = nullptr;
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &text));
        copy_field(ns[i], sizeof(ns[i]), text);
        free(text);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_unpack_app(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d apps", *num_vals);
    duva_app_t *app = static_cast<duva_app_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_APP, [&](int32_t i) -> duva_status_t {
        memset(&app[i], 0, sizeof(app[i]));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &app[i].cmd));
        int argc = 0;
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &argc, 1, DUVA_INT));
        DUVA_BFROPS_TRY(check_wire_count(buffer, static_cast<int64_t>(argc)));
        DUVA_BFROPS_TRY(read_argv(regtypes, buffer, argc, &app[i].argv));
        int32_t envc = 0;
        DUVA_BFROPS_TRY(read_int_count(regtypes, buffer, DUVA_INT32, &envc));
        DUVA_BFROPS_TRY(read_argv(regtypes, buffer, envc, &app[i].env));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &app[i].cwd));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &app[i].maxprocs, 1, DUVA_INT));
        size_t ninfo = 0;
        DUVA_BFROPS_TRY(read_count(regtypes, buffer, &ninfo));
        DUVA_BFROPS_TRY(read_infos(regtypes, buffer, ninfo, &app[i].info));
        app[i].ninfo = ninfo;
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_pinfo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d pinfo", *num_vals);
    duva_proc_info_t *pi = static_cast<duva_proc_info_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_PROC_INFO, [&](int32_t i) -> duva_status_t {
        memset(&pi[i], 0, sizeof(pi[i]));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &pi[i].proc, 1, DUVA_PROC));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &pi[i].hostname));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &pi[i].executable_name));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &pi[i].pid, 1, DUVA_PID));
        return unpack_as(regtypes, buffer, &pi[i].state, 1, DUVA_PROC_STATE);
    });
}

/* ---- Byte areas ---- */

duva_status_t duva_bfrops_base_unpack_buf(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, int32_t *num_vals, duva_data_type_t) noexcept
{
    duva_buffer_t *b = static_cast<duva_buffer_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_BUFFER, [&](int32_t i) -> duva_status_t {
        DUVA_CONSTRUCT(&b[i], duva_buffer_t);
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &b[i].type, 1, DUVA_BYTE));
        size_t n = 0;
        DUVA_BFROPS_TRY(read_count(regtypes, buffer, &n));
        char *area = nullptr;
        DUVA_BFROPS_TRY(read_area(regtypes, buffer, n, &area));
        if (nullptr != area) {
            b[i].base_ptr = area;
            b[i].unpack_ptr = area;
            b[i].pack_ptr = area + n;
            b[i].bytes_allocated = n;
            b[i].bytes_used = n;
        }
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_data_buffer(duva_pointer_array_t *regtypes,
                                                  duva_buffer_t *buffer, void *dest,
                                                  int32_t *num_vals, duva_data_type_t) noexcept
{
    duva_data_buffer_t *b = static_cast<duva_data_buffer_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_DATA_BUFFER, [&](int32_t i) -> duva_status_t {
        memset(&b[i], 0, sizeof(b[i]));
        size_t n = 0;
        DUVA_BFROPS_TRY(read_count(regtypes, buffer, &n));
        char *area = nullptr;
        DUVA_BFROPS_TRY(read_area(regtypes, buffer, n, &area));
        if (nullptr != area) {
            b[i].base_ptr = area;
            b[i].unpack_ptr = area;
            b[i].pack_ptr = area + n;
            b[i].bytes_allocated = n;
            b[i].bytes_used = n;
        }
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_bo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         void *dest, int32_t *num_vals,
                                         duva_data_type_t type) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d byte_object", *num_vals);
    duva_byte_object_t *bo = static_cast<duva_byte_object_t *>(dest);
    return for_each_element(dest, *num_vals, type, [&](int32_t i) -> duva_status_t {
        bo[i].bytes = nullptr;
        bo[i].size = 0;
        size_t n = 0;
        DUVA_BFROPS_TRY(read_count(regtypes, buffer, &n));
        DUVA_BFROPS_TRY(read_area(regtypes, buffer, n, &bo[i].bytes));
        bo[i].size = n;
        return DUVA_SUCCESS;
    });
}

/* ---- Arrays and queries ---- */

duva_status_t duva_bfrops_base_unpack_darray(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals,
                                             duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d data arrays", *num_vals);
    duva_data_array_t *da = static_cast<duva_data_array_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_DATA_ARRAY, [&](int32_t i) -> duva_status_t {
        memset(&da[i], 0, sizeof(da[i]));
        duva_data_type_t t = DUVA_UNDEF;
        DUVA_BFROPS_TRY(duva_bfrop_get_data_type(regtypes, buffer, &t));
        da[i].type = t;
        size_t n = 0;
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &n, 1, DUVA_SIZE));
        if (0 == n || DUVA_UNDEF == t) {
            // With no element type nothing follows and nothing can be held:
            // a size without an array would invite a walk of a null array.
            da[i].size = 0;
            return DUVA_SUCCESS;
        }
        if (!darray_storable(t)) {
            return DUVA_ERR_NOMEM;
        }
        if (nullptr == lookup(regtypes, t)) {
            return DUVA_ERR_UNKNOWN_DATA_TYPE;
        }
        if (DUVA_SUCCESS != check_darray_count(buffer, t, n)) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        NestingGuard guard;
        if (guard.too_deep()) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        void *array = calloc_array(n, element_size(t));
        if (nullptr == array) {
            return DUVA_ERR_NOMEM;
        }
        if (DUVA_INFO == t) {
            static_cast<duva_info_t *>(array)[n - 1].flags |= DUVA_INFO_ARRAY_END;
        } else if (DUVA_DEVICE_DIST == t) {
            duva_device_distance_t *d = static_cast<duva_device_distance_t *>(array);
            for (size_t j = 0; j < n; ++j) {
                d[j].mindist = UINT16_MAX;
                d[j].maxdist = UINT16_MAX;
            }
        }
        duva_status_t rc = unpack_as(regtypes, buffer, array, static_cast<int32_t>(n), t);
        if (DUVA_SUCCESS != rc) {
            free(array);
            return rc;
        }
        da[i].size = n;
        da[i].array = array;
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_query(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d queries", *num_vals);
    duva_query_t *q = static_cast<duva_query_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_QUERY, [&](int32_t i) -> duva_status_t {
        memset(&q[i], 0, sizeof(q[i]));
        int32_t nkeys = 0;
        DUVA_BFROPS_TRY(read_int_count(regtypes, buffer, DUVA_INT32, &nkeys));
        DUVA_BFROPS_TRY(read_string_array(regtypes, buffer, nkeys, &q[i].keys));
        size_t nqual = 0;
        DUVA_BFROPS_TRY(read_count(regtypes, buffer, &nqual));
        DUVA_BFROPS_TRY(read_infos(regtypes, buffer, nqual, &q[i].qualifiers));
        q[i].nqual = nqual;
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_envar(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d envars", *num_vals);
    duva_envar_t *e = static_cast<duva_envar_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_ENVAR, [&](int32_t i) -> duva_status_t {
        memset(&e[i], 0, sizeof(e[i]));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &e[i].envar));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &e[i].value));
        return unpack_as(regtypes, buffer, &e[i].separator, 1, DUVA_BYTE);
    });
}

duva_status_t duva_bfrops_base_unpack_coord(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d coordinates", *num_vals);
    duva_coord_t *c = static_cast<duva_coord_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_COORD, [&](int32_t i) -> duva_status_t {
        memset(&c[i], 0, sizeof(c[i]));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &c[i].view, 1, DUVA_UINT8));
        size_t n = 0;
        DUVA_BFROPS_TRY(read_count(regtypes, buffer, &n));
        if (0 == n) {
            return DUVA_SUCCESS;
        }
        c[i].coord = static_cast<uint32_t *>(calloc_array(n, sizeof(uint32_t)));
        if (nullptr == c[i].coord) {
            return DUVA_ERR_NOMEM;
        }
        c[i].dims = n;
        return unpack_as(regtypes, buffer, c[i].coord, static_cast<int32_t>(n), DUVA_UINT32);
    });
}

duva_status_t duva_bfrops_base_unpack_regattr(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                              void *dest, int32_t *num_vals,
                                              duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d regattrs", *num_vals);
    duva_regattr_t *r = static_cast<duva_regattr_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_REGATTR, [&](int32_t i) -> duva_status_t {
        memset(&r[i], 0, sizeof(r[i]));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &r[i].name));
        DUVA_BFROPS_TRY(read_field(regtypes, buffer, r[i].string, sizeof(r[i].string)));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &r[i].type, 1, DUVA_DATA_TYPE));
        int32_t n = 0;
        DUVA_BFROPS_TRY(read_int_count(regtypes, buffer, DUVA_INT32, &n));
        DUVA_BFROPS_TRY(read_string_array(regtypes, buffer, n, &r[i].description));
        return DUVA_SUCCESS;
    });
}

namespace
{

/* True when the unread bytes end before a whole regular expression: no NUL
 * ends a text among them, or a compressed form ("blob:", NUL, ...) states
 * more bytes than are left. */
bool regex_cut_short(const duva_buffer_t *buffer) noexcept
{
    const size_t left = duva_bfrop_buffer_remaining(buffer);
    const char *p = buffer->unpack_ptr;
    if (0 == left || nullptr == memchr(p, '\0', left)) {
        return true;
    }
    static constexpr char kBlob[] = "blob:";
    if (left >= sizeof(kBlob) && 0 == memcmp(p, kBlob, sizeof(kBlob))) {
        size_t offset = 0;
        size_t block = 0;
        return 0 == duva::preg::compressed_form_length(p, left, &offset, &block);
    }
    return false;
}

} // namespace

/* Each regular expression is read by the regular-expression service. */
duva_status_t duva_bfrops_base_unpack_regex(duva_pointer_array_t *, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d regex", *num_vals);
    auto *texts = static_cast<char **>(dest);
    duva_status_t rc = for_each_element(dest, *num_vals, DUVA_REGEX, [&](int32_t i) {
        texts[i] = nullptr;
        duva_status_t status = duva_preg.unpack(buffer, &texts[i]);
        /* When no module takes the text, the service has nothing to say
         * about a form the data ends inside of; that is the end of the data,
         * as for every other type. */
        if ((DUVA_ERR_INIT == status || DUVA_ERR_TAKE_NEXT_OPTION == status) &&
            regex_cut_short(buffer)) {
            status = DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
        }
        return status;
    });
    if (DUVA_SUCCESS != rc) {
        *num_vals = 0;
    }
    return rc;
}

/* The topology module reads these types, one element at a time, through
 * the same type table. */

duva_status_t duva_bfrops_base_unpack_cpuset(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals,
                                             duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d cpuset", *num_vals);
    auto *c = static_cast<duva_cpuset_t *>(dest);
    duva_status_t rc =
        for_each_element(dest, *num_vals, DUVA_PROC_CPUSET, [&](int32_t i) -> duva_status_t {
            memset(&c[i], 0, sizeof(c[i]));
            return duva_hwloc_unpack_cpuset(buffer, &c[i], regtypes);
        });
    if (DUVA_SUCCESS != rc) {
        *num_vals = 0;
    }
    return rc;
}

duva_status_t duva_bfrops_base_unpack_topology(duva_pointer_array_t *regtypes,
                                               duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                               duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d topology", *num_vals);
    auto *t = static_cast<duva_topology_t *>(dest);
    duva_status_t rc =
        for_each_element(dest, *num_vals, DUVA_TOPO, [&](int32_t i) -> duva_status_t {
            memset(&t[i], 0, sizeof(t[i]));
            return duva_hwloc_unpack_topology(buffer, &t[i], regtypes);
        });
    if (DUVA_SUCCESS != rc) {
        *num_vals = 0;
    }
    return rc;
}

/* ---- Fabric records ---- */

duva_status_t duva_bfrops_base_unpack_geometry(duva_pointer_array_t *regtypes,
                                               duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                               duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d geometry", *num_vals);
    duva_geometry_t *g = static_cast<duva_geometry_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_GEOMETRY, [&](int32_t i) -> duva_status_t {
        memset(&g[i], 0, sizeof(g[i]));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &g[i].fabric, 1, DUVA_SIZE));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &g[i].uuid));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &g[i].osname));
        size_t n = 0;
        DUVA_BFROPS_TRY(read_count(regtypes, buffer, &n));
        if (0 == n) {
            return DUVA_SUCCESS;
        }
        duva_coord_t *coords = static_cast<duva_coord_t *>(calloc_array(n, sizeof(duva_coord_t)));
        if (nullptr == coords) {
            return DUVA_ERR_NOMEM;
        }
        duva_status_t rc = unpack_as(regtypes, buffer, coords, static_cast<int32_t>(n), DUVA_COORD);
        if (DUVA_SUCCESS != rc) {
            free(coords);
            return rc;
        }
        g[i].coordinates = coords;
        g[i].ncoords = n;
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_devdist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                              void *dest, int32_t *num_vals,
                                              duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d device distances", *num_vals);
    duva_device_distance_t *d = static_cast<duva_device_distance_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_DEVICE_DIST, [&](int32_t i) -> duva_status_t {
        memset(&d[i], 0, sizeof(d[i]));
        d[i].mindist = UINT16_MAX;
        d[i].maxdist = UINT16_MAX;
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &d[i].uuid));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &d[i].osname));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &d[i].type, 1, DUVA_DEVTYPE));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &d[i].mindist, 1, DUVA_UINT16));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &d[i].maxdist, 1, DUVA_UINT16));
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_endpoint(duva_pointer_array_t *regtypes,
                                               duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                               duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrop_unpack: %d endpts", *num_vals);
    duva_endpoint_t *e = static_cast<duva_endpoint_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_ENDPOINT, [&](int32_t i) -> duva_status_t {
        memset(&e[i], 0, sizeof(e[i]));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &e[i].uuid));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &e[i].osname));
        size_t n = 0;
        DUVA_BFROPS_TRY(read_count(regtypes, buffer, &n));
        DUVA_BFROPS_TRY(read_area(regtypes, buffer, n, &e[i].endpt.bytes));
        e[i].endpt.size = n;
        return DUVA_SUCCESS;
    });
}

/* ---- Statistics ---- */

duva_status_t duva_bfrops_base_unpack_proc_stats(duva_pointer_array_t *regtypes,
                                                 duva_buffer_t *buffer, void *dest,
                                                 int32_t *num_vals, duva_data_type_t) noexcept
{
    duva_proc_stats_t *p = static_cast<duva_proc_stats_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_PROC_STATS, [&](int32_t i) -> duva_status_t {
        /* The CPU share does not travel and keeps what the record held. */
        float cpu = p[i].percent_cpu;
        memset(&p[i], 0, sizeof(p[i]));
        p[i].percent_cpu = cpu;
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &p[i].node));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].proc, 1, DUVA_PROC));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].pid, 1, DUVA_PID));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &p[i].cmd));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].state, 1, DUVA_BYTE));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].time, 1, DUVA_TIMEVAL));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].priority, 1, DUVA_INT32));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].num_threads, 1, DUVA_INT16));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].pss, 1, DUVA_FLOAT));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].vsize, 1, DUVA_FLOAT));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].rss, 1, DUVA_FLOAT));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].peak_vsize, 1, DUVA_FLOAT));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].processor, 1, DUVA_INT16));
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &p[i].sample_time, 1, DUVA_TIMEVAL));
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_disk_stats(duva_pointer_array_t *regtypes,
                                                 duva_buffer_t *buffer, void *dest,
                                                 int32_t *num_vals, duva_data_type_t) noexcept
{
    duva_disk_stats_t *d = static_cast<duva_disk_stats_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_DISK_STATS, [&](int32_t i) -> duva_status_t {
        memset(&d[i], 0, sizeof(d[i]));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &d[i].disk));
        uint64_t *counters[] = {
            &d[i].num_reads_completed,  &d[i].num_reads_merged,        &d[i].num_sectors_read,
            &d[i].milliseconds_reading, &d[i].num_writes_completed,    &d[i].num_writes_merged,
            &d[i].num_sectors_written,  &d[i].milliseconds_writing,    &d[i].num_ios_in_progress,
            &d[i].milliseconds_io,      &d[i].weighted_milliseconds_io};
        for (uint64_t *c : counters) {
            DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, c, 1, DUVA_UINT64));
        }
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_net_stats(duva_pointer_array_t *regtypes,
                                                duva_buffer_t *buffer, void *dest,
                                                int32_t *num_vals, duva_data_type_t) noexcept
{
    duva_net_stats_t *d = static_cast<duva_net_stats_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_NET_STATS, [&](int32_t i) -> duva_status_t {
        memset(&d[i], 0, sizeof(d[i]));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &d[i].net_interface));
        uint64_t *counters[] = {&d[i].num_bytes_recvd,  &d[i].num_packets_recvd,
                                &d[i].num_recv_errs,    &d[i].num_bytes_sent,
                                &d[i].num_packets_sent, &d[i].num_send_errs};
        for (uint64_t *c : counters) {
            DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, c, 1, DUVA_UINT64));
        }
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_node_stats(duva_pointer_array_t *regtypes,
                                                 duva_buffer_t *buffer, void *dest,
                                                 int32_t *num_vals, duva_data_type_t) noexcept
{
    duva_node_stats_t *n = static_cast<duva_node_stats_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_NODE_STATS, [&](int32_t i) -> duva_status_t {
        memset(&n[i], 0, sizeof(n[i]));
        DUVA_BFROPS_TRY(read_string(regtypes, buffer, &n[i].node));
        float *figures[] = {&n[i].la,         &n[i].la5,       &n[i].la15,   &n[i].total_mem,
                            &n[i].free_mem,   &n[i].buffers,   &n[i].cached, &n[i].swap_cached,
                            &n[i].swap_total, &n[i].swap_free, &n[i].mapped};
        for (float *f : figures) {
            DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, f, 1, DUVA_FLOAT));
        }
        DUVA_BFROPS_TRY(unpack_as(regtypes, buffer, &n[i].sample_time, 1, DUVA_TIMEVAL));
        size_t nd = 0;
        DUVA_BFROPS_TRY(read_count(regtypes, buffer, &nd));
        if (0 < nd) {
            auto *d = static_cast<duva_disk_stats_t *>(calloc_array(nd, sizeof(duva_disk_stats_t)));
            if (nullptr == d) {
                return DUVA_ERR_NOMEM;
            }
            duva_status_t rc =
                unpack_as(regtypes, buffer, d, static_cast<int32_t>(nd), DUVA_DISK_STATS);
            if (DUVA_SUCCESS != rc) {
                free(d);
                return rc;
            }
            n[i].diskstats = d;
            n[i].ndiskstats = nd;
        }
        size_t nn = 0;
        DUVA_BFROPS_TRY(read_count(regtypes, buffer, &nn));
        if (0 < nn) {
            auto *d = static_cast<duva_net_stats_t *>(calloc_array(nn, sizeof(duva_net_stats_t)));
            if (nullptr == d) {
                return DUVA_ERR_NOMEM;
            }
            duva_status_t rc =
                unpack_as(regtypes, buffer, d, static_cast<int32_t>(nn), DUVA_NET_STATS);
            if (DUVA_SUCCESS != rc) {
                free(d);
                return rc;
            }
            n[i].netstats = d;
            n[i].nnetstats = nn;
        }
        return DUVA_SUCCESS;
    });
}

/* ---- Records of the older wire versions ---- */

duva_status_t duva_bfrops_base_unpack_modex(const char *version, duva_pointer_array_t *regtypes,
                                            duva_buffer_t *buffer, void *dest, int32_t *num_vals,
                                            duva_data_type_t) noexcept
{
    (void) version;
    /* Both older modules print the same text here. */
    DUVA_BFROPS_DEBUG(20, "duva20_bfrop_unpack: %d modex", *num_vals);
    duva_modex_data_t *m = static_cast<duva_modex_data_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_MODEX, [&](int32_t i) -> duva_status_t {
        memset(&m[i], 0, sizeof(m[i]));
        int32_t one = 1;
        size_t n = 0;
        DUVA_BFROPS_TRY(duva_bfrops_base_unpack_size(regtypes, buffer, &n, &one, DUVA_SIZE));
        if (DUVA_SUCCESS != check_wire_count(buffer, static_cast<uint64_t>(n))) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        if (0 == n) {
            return DUVA_SUCCESS;
        }
        uint8_t *blob = static_cast<uint8_t *>(duva_malloc(n));
        if (nullptr == blob) {
            return DUVA_ERR_NOMEM;
        }
        /* The size was checked against the bytes left, so it fits a run. */
        int32_t run = static_cast<int32_t>(n);
        duva_status_t rc = duva_bfrops_base_unpack_byte(regtypes, buffer, blob, &run, DUVA_UINT8);
        if (DUVA_SUCCESS != rc) {
            free(blob);
            return rc;
        }
        m[i].blob = blob;
        m[i].size = n;
        return DUVA_SUCCESS;
    });
}

duva_status_t duva_bfrops_base_unpack_info_array(const char *version,
                                                 duva_pointer_array_t *regtypes,
                                                 duva_buffer_t *buffer, void *dest,
                                                 int32_t *num_vals, duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: %d info arrays", version, *num_vals);
    duva_info_array_t *a = static_cast<duva_info_array_t *>(dest);
    return for_each_element(dest, *num_vals, DUVA_INFO_ARRAY, [&](int32_t i) -> duva_status_t {
        DUVA_BFROPS_DEBUG(20, "%s_bfrop_unpack: init array[%d]", version, i);
        a[i].size = 0;
        a[i].array = nullptr;
        int32_t one = 1;
        size_t n = 0;
        DUVA_BFROPS_TRY(duva_bfrops_base_unpack_size(regtypes, buffer, &n, &one, DUVA_SIZE));
        if (DUVA_SUCCESS != check_wire_count(buffer, static_cast<uint64_t>(n))) {
            return DUVA_ERR_UNPACK_FAILURE;
        }
        if (0 == n) {
            return DUVA_SUCCESS;
        }
        duva_info_t *infos = static_cast<duva_info_t *>(calloc_array(n, sizeof(duva_info_t)));
        if (nullptr == infos) {
            return DUVA_ERR_NOMEM;
        }
        int32_t run = static_cast<int32_t>(n);
        duva_status_t rc = duva_bfrops_base_unpack_info(regtypes, buffer, infos, &run, DUVA_INFO);
        if (DUVA_SUCCESS != rc) {
            free(infos);
            return rc;
        }
        a[i].array = infos;
        a[i].size = n;
        return DUVA_SUCCESS;
    });
}

} // extern "C"
