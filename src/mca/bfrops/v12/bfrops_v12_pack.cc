/*
 * Packing for the "v12" module: fixed-width big-endian integers, 32-bit
 * tags in the older numbering, and the general integer types always behind
 * a width tag of their own.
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
using duva::oldwire::put_be;
using duva::oldwire::put_floats;
using duva::oldwire::put_int32;
using duva::oldwire::put_text;
using duva::oldwire::put_texts;

namespace
{

duva_status_t pack_one_int32(duva_buffer_t *buffer, int32_t v)
{
    return put_int32(buffer, v, "duva12");
}

duva_status_t pack_raw(duva_buffer_t *buffer, const void *bytes, size_t len)
{
    if (0 == len) {
        return DUVA_SUCCESS;
    }
    DUVA12_DEBUG("duva12_bfrop_pack_byte * %d\n", (int) len);
    char *dst = duva_bfrop_buffer_extend(buffer, len);
    if (nullptr == dst) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    memcpy(dst, bytes, len);
    buffer->pack_ptr += len;
    buffer->bytes_used += len;
    return DUVA_SUCCESS;
}

duva_status_t pack_text(duva_buffer_t *buffer, const char *s, size_t max)
{
    return put_text(buffer, s, max, "duva12");
}

/* A tagged run: the width tag, then the run through the dispatcher (which
 * writes the tag a second time in a described buffer). */
duva_status_t pack_width_run(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src,
                             int32_t n, duva_data_type_t width)
{
    DUVA12_DEBUG("duva12_bfrop_pack_buffer( %p, %p, %lu, %d )\n", (void *) buffer, src,
                 (unsigned long) n, (int) width);
    duva_status_t rc = duva12_bfrop_store_data_type(regtypes, buffer, width);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return duva12_bfrop_pack_buffer(regtypes, buffer, src, n, width);
}

duva_status_t pack_one_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, int32_t v)
{
    return pack_width_run(regtypes, buffer, &v, 1, DUVA_INT32);
}

duva_status_t pack_one_size(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, size_t v)
{
    return pack_width_run(regtypes, buffer, &v, 1, DUVA_UINT64);
}

/* One info element: key, value type renumbered outward, payload. */
duva_status_t pack_info_element(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                const char *key, const duva_value_t *v)
{
    duva_status_t rc = pack_text(buffer, key, DUVA_MAX_KEYLEN);
    if (DUVA_SUCCESS == rc) {
        rc = pack_one_int(regtypes, buffer, duva12_bfrop_wire_type(v->type));
    }
    if (DUVA_SUCCESS == rc) {
        rc = pack_val(regtypes, buffer, v);
    }
    return rc;
}

} // namespace

namespace duva::v12
{

duva_status_t pack_val(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const duva_value_t *v)
{
    DUVA12_DEBUG("duva12_bfrop_pack_buffer( %p, %p, %lu, %d )\n", (void *) buffer, (void *) v, 1ul,
                 (int) v->type);
    if (DUVA_BOOL <= v->type && v->type <= DUVA_TIMEVAL) {
        return duva12_bfrop_pack_buffer(regtypes, buffer, &v->data, 1, v->type);
    }
    switch (v->type) {
    case DUVA_BYTE_OBJECT:
        return duva12_bfrop_pack_buffer(regtypes, buffer, &v->data.bo, 1, DUVA_BYTE_OBJECT);
    case DUVA_PROC_RANK:
        return duva12_bfrop_pack_buffer(regtypes, buffer, &v->data.rank, 1, DUVA_PROC_RANK);
    case DUVA_DATA_ARRAY: {
        /* Only an array of infos travels: as an info array of one. */
        const duva_data_array_t *d = v->data.darray;
        if (nullptr == d || DUVA_INFO != d->type || (0 < d->size && nullptr == d->array)) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        duva_info_array_t a = {d->size, static_cast<duva_info_t *>(d->array)};
        return duva12_bfrop_pack_buffer(regtypes, buffer, &a, 1, DUVA_INFO_ARRAY);
    }
    default:
        duva_output(0, "PACK-DUVA-VALUE: UNSUPPORTED TYPE %d", (int) v->type);
        return DUVA_ERROR;
    }
}

} // namespace duva::v12

extern "C" {

duva_status_t duva12_bfrop_store_data_type(duva_pointer_array_t *, duva_buffer_t *buffer,
                                           duva_data_type_t type) noexcept
{
    return pack_one_int32(buffer, (int32_t) duva12_bfrop_wire_type(type));
}

duva_status_t duva12_bfrop_pack(duva_buffer_t *buffer, const void *src, int32_t num_vals,
                                duva_data_type_t type) noexcept
{
    if (nullptr == buffer || nullptr == src || num_vals < 0) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_pointer_array_t *regtypes = table();
    duva_status_t rc;
    if (fully_described(buffer)) {
        rc = duva12_bfrop_store_data_type(regtypes, buffer, DUVA_INT32);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    rc = pack_one_int32(buffer, num_vals);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return duva12_bfrop_pack_buffer(regtypes, buffer, src, num_vals, type);
}

duva_status_t duva12_bfrop_pack_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals,
                                       duva_data_type_t type) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_pack_buffer( %p, %p, %lu, %d )\n", (void *) buffer, src,
                 (unsigned long) num_vals, (int) type);
    duva_data_type_t travels = type;
    switch (type) {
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
        /* The info-array tag is the outward code of 44 (22). */
        rc = duva12_bfrop_store_data_type(regtypes, buffer, travels);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    duva_bfrop_type_info_t *entry = lookup(regtypes, travels);
    if (nullptr == entry) {
        return DUVA_ERR_PACK_FAILURE;
    }
    const size_t narrow = duva::bfrops::v12_narrow_width(type);
    if (0 == narrow || num_vals <= 0) {
        return entry->odti_pack_fn(regtypes, buffer, src, num_vals, travels);
    }
    /* Held in 8 or 16 bits, travels in 32: widen without sign. */
    auto *wide = static_cast<uint32_t *>(duva_malloc((size_t) num_vals * sizeof(uint32_t)));
    if (nullptr == wide) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    for (int32_t i = 0; i < num_vals; i++) {
        wide[i] = (1 == narrow) ? static_cast<const uint8_t *>(src)[i]
                                : static_cast<const uint16_t *>(src)[i];
    }
    rc = entry->odti_pack_fn(regtypes, buffer, wide, num_vals, travels);
    free(wide);
    return rc;
}

duva_status_t duva12_bfrop_pack_bool(duva_pointer_array_t *, duva_buffer_t *buffer, const void *src,
                                     int32_t num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_pack_bool * %d\n", num_vals);
    /* A bool is written as its byte. */
    return put_be<uint8_t>(buffer, src, num_vals);
}

duva_status_t duva12_bfrop_pack_byte(duva_pointer_array_t *, duva_buffer_t *buffer, const void *src,
                                     int32_t num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_pack_byte * %d\n", num_vals);
    return put_be<uint8_t>(buffer, src, num_vals);
}

duva_status_t duva12_bfrop_pack_int16(duva_pointer_array_t *, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_pack_int16 * %d\n", num_vals);
    return put_be<uint16_t>(buffer, src, num_vals);
}

duva_status_t duva12_bfrop_pack_int32(duva_pointer_array_t *, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_pack_int32 * %d\n", num_vals);
    return put_be<uint32_t>(buffer, src, num_vals);
}

duva_status_t duva12_bfrop_pack_int64(duva_pointer_array_t *, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    DUVA12_DEBUG("duva12_bfrop_pack_int64 * %d\n", num_vals);
    return put_be<uint64_t>(buffer, src, num_vals);
}

duva_status_t duva12_bfrop_pack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return pack_width_run(regtypes, buffer, src, num_vals, DUVA_INT32);
}

duva_status_t duva12_bfrop_pack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return pack_width_run(regtypes, buffer, src, num_vals, DUVA_UINT64);
}

duva_status_t duva12_bfrop_pack_pid(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return pack_width_run(regtypes, buffer, src, num_vals, DUVA_UINT32);
}

duva_status_t duva12_bfrop_pack_string(duva_pointer_array_t *, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return put_texts(buffer, src, num_vals, "duva12");
}

duva_status_t duva12_bfrop_pack_float(duva_pointer_array_t *, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return put_floats<float>(buffer, src, num_vals, "duva12");
}

duva_status_t duva12_bfrop_pack_double(duva_pointer_array_t *, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return put_floats<double>(buffer, src, num_vals, "duva12");
}

duva_status_t duva12_bfrop_pack_timeval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *src, int32_t num_vals,
                                        duva_data_type_t) noexcept
{
    const auto *tv = static_cast<const struct timeval *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        int64_t pair[2] = {(int64_t) tv[i].tv_sec, (int64_t) tv[i].tv_usec};
        duva_status_t rc = duva12_bfrop_pack_int64(regtypes, buffer, pair, 2, DUVA_INT64);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_pack_time(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return duva12_bfrop_pack_int64(regtypes, buffer, src, num_vals, DUVA_UINT64);
}

duva_status_t duva12_bfrop_pack_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *v = static_cast<const duva_value_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        duva_status_t rc = pack_one_int(regtypes, buffer, duva12_bfrop_wire_type(v[i].type));
        if (DUVA_SUCCESS == rc) {
            rc = pack_val(regtypes, buffer, &v[i]);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_pack_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *info = static_cast<const duva_info_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        duva_status_t rc = pack_info_element(regtypes, buffer, info[i].key, &info[i].value);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_pack_proc(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *p = static_cast<const duva_proc_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        duva_status_t rc = pack_text(buffer, p[i].nspace, DUVA_MAX_NSLEN);
        if (DUVA_SUCCESS == rc) {
            rc = pack_one_int(regtypes, buffer, (int32_t) p[i].rank);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_pack_pdata(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *pd = static_cast<const duva_pdata_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        duva_status_t rc = duva12_bfrop_pack_proc(regtypes, buffer, &pd[i].proc, 1, DUVA_PROC);
        if (DUVA_SUCCESS == rc) {
            rc = pack_info_element(regtypes, buffer, pd[i].key, &pd[i].value);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_pack_buf(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *b = static_cast<const duva_buffer_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        duva_status_t rc = pack_one_size(regtypes, buffer, b[i].bytes_used);
        if (DUVA_SUCCESS == rc) {
            rc = pack_raw(buffer, b[i].base_ptr, b[i].bytes_used);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_pack_bo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                   const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *bo = static_cast<const duva_byte_object_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        size_t size = (nullptr == bo[i].bytes) ? 0 : bo[i].size;
        duva_status_t rc = pack_one_size(regtypes, buffer, size);
        if (DUVA_SUCCESS == rc) {
            rc = pack_raw(buffer, bo[i].bytes, size);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_pack_kval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *kv = static_cast<const duva_kval_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        /* This version has no form for a key without a value. */
        if (nullptr == kv[i].value) {
            return DUVA_ERR_BAD_PARAM;
        }
        duva_status_t rc = pack_info_element(regtypes, buffer, kv[i].key, kv[i].value);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_pack_modex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *m = static_cast<const duva_modex_data_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        size_t size = (nullptr == m[i].blob) ? 0 : m[i].size;
        duva_status_t rc = pack_one_size(regtypes, buffer, size);
        if (DUVA_SUCCESS == rc) {
            rc = pack_raw(buffer, m[i].blob, size);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_pack_app(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *app = static_cast<const duva_app_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        const duva_app_t *a = &app[i];
        if (0 < a->ninfo && (nullptr == a->info || a->ninfo > INT32_MAX)) {
            return DUVA_ERR_BAD_PARAM;
        }
        duva_status_t rc = pack_text(buffer, a->cmd, SIZE_MAX);
        int argc = duva_argv_count(a->argv);
        if (DUVA_SUCCESS == rc) {
            rc = pack_one_int(regtypes, buffer, argc);
        }
        for (int j = 0; DUVA_SUCCESS == rc && j < argc; j++) {
            rc = pack_text(buffer, a->argv[j], SIZE_MAX);
        }
        int envc = duva_argv_count(a->env);
        if (DUVA_SUCCESS == rc) {
            rc = pack_one_int32(buffer, envc);
        }
        for (int j = 0; DUVA_SUCCESS == rc && j < envc; j++) {
            rc = pack_text(buffer, a->env[j], SIZE_MAX);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_one_int(regtypes, buffer, a->maxprocs);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_one_size(regtypes, buffer, a->ninfo);
        }
        if (DUVA_SUCCESS == rc && 0 < a->ninfo) {
            rc = duva12_bfrop_pack_info(regtypes, buffer, a->info, (int32_t) a->ninfo, DUVA_INFO);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva12_bfrop_pack_array(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *a = static_cast<const duva_info_array_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        if (0 < a[i].size && (nullptr == a[i].array || a[i].size > INT32_MAX)) {
            return DUVA_ERR_BAD_PARAM;
        }
        duva_status_t rc = pack_one_size(regtypes, buffer, a[i].size);
        if (DUVA_SUCCESS == rc && 0 < a[i].size) {
            rc = duva12_bfrop_pack_info(regtypes, buffer, a[i].array, (int32_t) a[i].size,
                                        DUVA_INFO);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

} // extern "C"
