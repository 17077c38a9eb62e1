/*
 * Packing for the "v20" module: the entry, the typed dispatcher and one
 * packer per kind of its type table. Every integer is fixed-width and
 * big-endian.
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
using duva::oldwire::put_be;
using duva::oldwire::put_floats;
using duva::oldwire::put_int32;
using duva::oldwire::put_text;
using duva::oldwire::put_texts;

namespace
{

duva_status_t pack_one_int32(duva_buffer_t *buffer, int32_t v)
{
    return put_int32(buffer, v, "duva20");
}

duva_status_t pack_text(duva_buffer_t *buffer, const char *s, size_t max)
{
    return put_text(buffer, s, max, "duva20");
}

/* SIZE(x): T(15), [T(15)], x as u64. */
duva_status_t pack_one_size(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, size_t v)
{
    return duva20_bfrop_pack_sizet(regtypes, buffer, &v, 1, DUVA_SIZE);
}

/* INT(x): T(9), [T(9)], x as i32. */
duva_status_t pack_one_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, int v)
{
    return duva20_bfrop_pack_int(regtypes, buffer, &v, 1, DUVA_INT);
}

duva_status_t pack_raw_bytes(duva_buffer_t *buffer, const void *bytes, size_t len)
{
    DUVA20_DEBUG("duva20_bfrop_pack_byte * %d\n", (int) len);
    return put_raw(buffer, bytes, len);
}

/* A tagged width run: the tag naming the width, then the run through the
 * dispatcher (which adds the described tag). */
duva_status_t pack_width_run(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src,
                             int32_t n, duva_data_type_t width)
{
    duva_status_t rc = duva20_bfrop_store_data_type(regtypes, buffer, width);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return duva20_bfrop_pack_buffer(regtypes, buffer, src, n, width);
}

/* The key of an info in the base form of the info-array element: key STR,
 * directives u32, T(type) written as it is, the payload from the table. */
duva_status_t pack_base_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                             const duva_info_t *info)
{
    duva_status_t rc = pack_text(buffer, info->key, DUVA_MAX_KEYLEN);
    if (DUVA_SUCCESS == rc) {
        rc = duva20_bfrop_pack_info_directives(regtypes, buffer, &info->flags, 1,
                                               DUVA_INFO_DIRECTIVES);
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    const duva_value_t *v = &info->value;
    switch (v->type) {
    case DUVA_VALUE:
    case DUVA_APP:
    case DUVA_INFO:
    case DUVA_PDATA:
    case DUVA_BUFFER:
    case DUVA_KVAL:
    case DUVA_MODEX:
    case DUVA_INFO_ARRAY:
        duva_output(0, "PACK-DUVA-VALUE[%s:%d]: UNSUPPORTED TYPE %d", "", __LINE__, (int) v->type);
        return DUVA_ERROR;
    default:
        break;
    }
    duva_bfrop_type_info_t *entry = lookup(regtypes, v->type);
    if (DUVA_UNDEF != v->type && nullptr == entry) {
        duva_output(0, "PACK-DUVA-VALUE[%s:%d]: UNSUPPORTED TYPE %d", "", __LINE__, (int) v->type);
        return DUVA_ERROR;
    }
    uint16_t tag = v->type;
    rc = duva20_bfrop_pack_datatype(regtypes, buffer, &tag, 1, DUVA_DATA_TYPE);
    if (DUVA_SUCCESS != rc || DUVA_UNDEF == v->type) {
        return rc;
    }
    const void *payload = &v->data;
    switch (v->type) {
    case DUVA_PROC:
    case DUVA_PROC_INFO:
    case DUVA_DATA_ARRAY:
    case DUVA_QUERY:
        payload = v->data.ptr;
        if (nullptr == payload) {
            return DUVA_ERR_BAD_PARAM;
        }
        break;
    default:
        break;
    }
    return entry->odti_pack_fn(regtypes, buffer, payload, 1, v->type);
}

} // namespace

namespace duva::v20
{

duva_status_t pack_value_type_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                  duva_data_type_t type)
{
    return pack_one_int(regtypes, buffer, (int) type);
}

duva_status_t pack_value_body(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                              const duva_value_t *v)
{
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
        return duva20_bfrop_pack_buffer(regtypes, buffer, &v->data, 1, v->type);
    case DUVA_PROC:
    case DUVA_PROC_INFO:
    case DUVA_DATA_ARRAY:
    case DUVA_QUERY:
        if (nullptr == v->data.ptr) {
            return DUVA_ERR_BAD_PARAM;
        }
        return duva20_bfrop_pack_buffer(regtypes, buffer, v->data.ptr, 1, v->type);
    case DUVA_BYTE_OBJECT:
    case DUVA_COMPRESSED_STRING:
        /* A compressed string goes as a byte object after its own type. */
        return duva20_bfrop_pack_buffer(regtypes, buffer, &v->data.bo, 1, DUVA_BYTE_OBJECT);
    default:
        duva_output(0, "PACK-DUVA-VALUE: UNSUPPORTED TYPE %d", (int) v->type);
        return DUVA_ERROR;
    }
}

} // namespace duva::v20

extern "C" {

duva_status_t duva20_bfrop_store_data_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           duva_data_type_t type) noexcept
{
    duva_bfrop_type_info_t *entry = lookup(regtypes, DUVA_DATA_TYPE);
    if (nullptr == entry) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    uint16_t code = duva20_bfrop_wire_type(type);
    return entry->odti_pack_fn(regtypes, buffer, &code, 1, DUVA_DATA_TYPE);
}

duva_status_t duva20_bfrop_pack(duva_buffer_t *buffer, const void *src, int32_t num_vals,
                                duva_data_type_t type) noexcept
{
    /* The source is checked as well: every packer but the pointer packer
     * reads it, and a missing one must not be read. */
    if (nullptr == buffer || nullptr == src || num_vals < 0) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_pointer_array_t *regtypes = table();
    duva_status_t rc;
    if (fully_described(buffer)) {
        rc = duva20_bfrop_store_data_type(regtypes, buffer, DUVA_INT32);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    rc = pack_one_int32(buffer, num_vals);
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    return duva20_bfrop_pack_buffer(regtypes, buffer, src, num_vals, type);
}

duva_status_t duva20_bfrop_pack_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals,
                                       duva_data_type_t type) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_pack_buffer( %p, %p, %lu, %d )\n", (void *) buffer, src,
                 (unsigned long) num_vals, (int) type);
    const duva_data_type_t wire = duva20_bfrop_wire_type(type);
    duva_status_t rc;
    if (fully_described(buffer)) {
        rc = duva20_bfrop_store_data_type(regtypes, buffer, wire);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    duva_bfrop_type_info_t *entry = lookup(regtypes, wire);
    if (nullptr == entry) {
        return DUVA_ERR_PACK_FAILURE;
    }
    if (DUVA_COMMAND != type || num_vals <= 0) {
        return entry->odti_pack_fn(regtypes, buffer, src, num_vals, wire);
    }
    /* A command is one byte in memory and four on the wire: widen each. */
    auto *wide = static_cast<uint32_t *>(duva_malloc((size_t) num_vals * sizeof(uint32_t)));
    if (nullptr == wide) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    for (int32_t i = 0; i < num_vals; i++) {
        wide[i] = static_cast<const uint8_t *>(src)[i];
    }
    rc = entry->odti_pack_fn(regtypes, buffer, wide, num_vals, wire);
    free(wide);
    return rc;
}

duva_status_t duva20_bfrop_pack_bool(duva_pointer_array_t *, duva_buffer_t *buffer, const void *src,
                                     int32_t num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_pack_bool * %d\n", num_vals);
    if (num_vals <= 0) {
        return DUVA_SUCCESS;
    }
    char *dst = duva_bfrop_buffer_extend(buffer, (size_t) num_vals);
    if (nullptr == dst) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    const bool *in = static_cast<const bool *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        dst[i] = in[i] ? 1 : 0;
    }
    buffer->pack_ptr += num_vals;
    buffer->bytes_used += (size_t) num_vals;
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_byte(duva_pointer_array_t *, duva_buffer_t *buffer, const void *src,
                                     int32_t num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_pack_byte * %d\n", num_vals);
    return put_be<uint8_t>(buffer, src, num_vals);
}

duva_status_t duva20_bfrop_pack_int16(duva_pointer_array_t *, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_pack_int16 * %d\n", num_vals);
    return put_be<uint16_t>(buffer, src, num_vals);
}

duva_status_t duva20_bfrop_pack_int32(duva_pointer_array_t *, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_pack_int32 * %d\n", num_vals);
    return put_be<uint32_t>(buffer, src, num_vals);
}

duva_status_t duva20_bfrop_pack_int64(duva_pointer_array_t *, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    DUVA20_DEBUG("duva20_bfrop_pack_int64 * %d\n", num_vals);
    return put_be<uint64_t>(buffer, src, num_vals);
}

/* The one-byte kinds travel exactly as bytes do. */
#define DUVA20_BYTE_KIND_(kind)                                                                    \
    duva_status_t duva20_bfrop_pack_##kind(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,  \
                                           const void *src, int32_t num_vals,                      \
                                           duva_data_type_t type) noexcept                         \
    {                                                                                              \
        return duva20_bfrop_pack_byte(regtypes, buffer, src, num_vals, type);                      \
    }
DUVA20_BYTE_KIND_(persist)
DUVA20_BYTE_KIND_(scope)
DUVA20_BYTE_KIND_(range)
DUVA20_BYTE_KIND_(cmd)
DUVA20_BYTE_KIND_(pstate)
DUVA20_BYTE_KIND_(alloc_directive)
#undef DUVA20_BYTE_KIND_

duva_status_t duva20_bfrop_pack_info_directives(duva_pointer_array_t *regtypes,
                                                duva_buffer_t *buffer, const void *src,
                                                int32_t num_vals, duva_data_type_t type) noexcept
{
    return duva20_bfrop_pack_int32(regtypes, buffer, src, num_vals, type);
}

duva_status_t duva20_bfrop_pack_rank(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     const void *src, int32_t num_vals,
                                     duva_data_type_t type) noexcept
{
    return duva20_bfrop_pack_int32(regtypes, buffer, src, num_vals, type);
}

duva_status_t duva20_bfrop_pack_status(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals,
                                       duva_data_type_t type) noexcept
{
    return duva20_bfrop_pack_int32(regtypes, buffer, src, num_vals, type);
}

duva_status_t duva20_bfrop_pack_datatype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals,
                                         duva_data_type_t type) noexcept
{
    return duva20_bfrop_pack_int16(regtypes, buffer, src, num_vals, type);
}

duva_status_t duva20_bfrop_pack_time(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     const void *src, int32_t num_vals,
                                     duva_data_type_t type) noexcept
{
    return duva20_bfrop_pack_int64(regtypes, buffer, src, num_vals, type);
}

duva_status_t duva20_bfrop_pack_timeval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *src, int32_t num_vals,
                                        duva_data_type_t) noexcept
{
    const auto *tv = static_cast<const struct timeval *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        int64_t pair[2] = {(int64_t) tv[i].tv_sec, (int64_t) tv[i].tv_usec};
        duva_status_t rc = duva20_bfrop_pack_int64(regtypes, buffer, pair, 2, DUVA_INT64);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return pack_width_run(regtypes, buffer, src, num_vals, DUVA_INT32);
}

duva_status_t duva20_bfrop_pack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return pack_width_run(regtypes, buffer, src, num_vals, DUVA_UINT64);
}

duva_status_t duva20_bfrop_pack_pid(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return pack_width_run(regtypes, buffer, src, num_vals, DUVA_UINT32);
}

duva_status_t duva20_bfrop_pack_string(duva_pointer_array_t *, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return put_texts(buffer, src, num_vals, "duva20");
}

duva_status_t duva20_bfrop_pack_float(duva_pointer_array_t *, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return put_floats<float>(buffer, src, num_vals, "duva20");
}

duva_status_t duva20_bfrop_pack_double(duva_pointer_array_t *, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return put_floats<double>(buffer, src, num_vals, "duva20");
}

duva_status_t duva20_bfrop_pack_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *v = static_cast<const duva_value_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        duva_status_t rc = duva20_bfrop_store_data_type(regtypes, buffer, v[i].type);
        if (DUVA_SUCCESS == rc) {
            rc = pack_value_body(regtypes, buffer, &v[i]);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_proc(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *p = static_cast<const duva_proc_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        duva_status_t rc = pack_text(buffer, p[i].nspace, DUVA_MAX_NSLEN);
        if (DUVA_SUCCESS == rc) {
            rc = duva20_bfrop_pack_rank(regtypes, buffer, &p[i].rank, 1, DUVA_PROC_RANK);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *info = static_cast<const duva_info_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        duva_status_t rc = pack_text(buffer, info[i].key, DUVA_MAX_KEYLEN);
        if (DUVA_SUCCESS == rc) {
            rc = duva20_bfrop_pack_int32(regtypes, buffer, &info[i].flags, 1, DUVA_INFO_DIRECTIVES);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_value_type_int(regtypes, buffer, info[i].value.type);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_value_body(regtypes, buffer, &info[i].value);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_pdata(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *pd = static_cast<const duva_pdata_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        duva_status_t rc = duva20_bfrop_pack_proc(regtypes, buffer, &pd[i].proc, 1, DUVA_PROC);
        if (DUVA_SUCCESS == rc) {
            rc = pack_text(buffer, pd[i].key, DUVA_MAX_KEYLEN);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_value_type_int(regtypes, buffer, pd[i].value.type);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_value_body(regtypes, buffer, &pd[i].value);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_app(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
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
            rc = pack_text(buffer, a->cwd, SIZE_MAX);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_one_int(regtypes, buffer, a->maxprocs);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_one_size(regtypes, buffer, a->ninfo);
        }
        if (DUVA_SUCCESS == rc && 0 < a->ninfo) {
            rc = duva20_bfrop_pack_info(regtypes, buffer, a->info, (int32_t) a->ninfo, DUVA_INFO);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_buf(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *b = static_cast<const duva_buffer_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        duva_status_t rc = pack_one_size(regtypes, buffer, b[i].bytes_used);
        if (DUVA_SUCCESS == rc) {
            rc = pack_raw_bytes(buffer, b[i].base_ptr, b[i].bytes_used);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_bo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                   const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *bo = static_cast<const duva_byte_object_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        size_t size = (nullptr == bo[i].bytes) ? 0 : bo[i].size;
        duva_status_t rc = pack_one_size(regtypes, buffer, size);
        if (DUVA_SUCCESS == rc) {
            rc = pack_raw_bytes(buffer, bo[i].bytes, size);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_kval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                     const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *kv = static_cast<const duva_kval_t *>(src);
    const duva_value_t empty = {};
    for (int32_t i = 0; i < num_vals; i++) {
        /* A key without a value travels with an empty value. */
        const duva_value_t *v = (nullptr == kv[i].value) ? &empty : kv[i].value;
        duva_status_t rc = pack_text(buffer, kv[i].key, SIZE_MAX);
        if (DUVA_SUCCESS == rc) {
            rc = duva20_bfrop_pack_value(regtypes, buffer, v, 1, DUVA_VALUE);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_modex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *m = static_cast<const duva_modex_data_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        size_t size = (nullptr == m[i].blob) ? 0 : m[i].size;
        duva_status_t rc = pack_one_size(regtypes, buffer, size);
        if (DUVA_SUCCESS == rc) {
            rc = pack_raw_bytes(buffer, m[i].blob, size);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_ptr(duva_pointer_array_t *, duva_buffer_t *buffer, const void *,
                                    int32_t, duva_data_type_t) noexcept
{
    /* An address never travels: one byte stands for the whole run. */
    uint8_t one = 1;
    return pack_raw_bytes(buffer, &one, 1);
}

duva_status_t duva20_bfrop_pack_pinfo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *p = static_cast<const duva_proc_info_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        duva_status_t rc = duva20_bfrop_pack_proc(regtypes, buffer, &p[i].proc, 1, DUVA_PROC);
        if (DUVA_SUCCESS == rc) {
            rc = pack_text(buffer, p[i].hostname, SIZE_MAX);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_text(buffer, p[i].executable_name, SIZE_MAX);
        }
        if (DUVA_SUCCESS == rc) {
            rc = duva20_bfrop_pack_pid(regtypes, buffer, &p[i].pid, 1, DUVA_PID);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_raw_bytes(buffer, &p[i].state, 1);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_darray(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *d = static_cast<const duva_data_array_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        if (0 < d[i].size && DUVA_UNDEF != d[i].type &&
            (nullptr == d[i].array || d[i].size > INT32_MAX)) {
            return DUVA_ERR_BAD_PARAM;
        }
        duva_bfrop_type_info_t *i16 = lookup(regtypes, DUVA_INT16);
        if (nullptr == i16) {
            return DUVA_ERR_UNKNOWN_DATA_TYPE;
        }
        uint16_t etype = d[i].type;
        duva_status_t rc = i16->odti_pack_fn(regtypes, buffer, &etype, 1, DUVA_INT16);
        if (DUVA_SUCCESS == rc) {
            rc = pack_one_size(regtypes, buffer, d[i].size);
        }
        if (DUVA_SUCCESS == rc && 0 < d[i].size && DUVA_UNDEF != d[i].type) {
            rc = duva20_bfrop_pack_buffer(regtypes, buffer, d[i].array, (int32_t) d[i].size,
                                          d[i].type);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_query(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *q = static_cast<const duva_query_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        if (0 < q[i].nqual && (nullptr == q[i].qualifiers || q[i].nqual > INT32_MAX)) {
            return DUVA_ERR_BAD_PARAM;
        }
        int nkeys = duva_argv_count(q[i].keys);
        duva_status_t rc = pack_one_int32(buffer, nkeys);
        for (int j = 0; DUVA_SUCCESS == rc && j < nkeys; j++) {
            rc = pack_text(buffer, q[i].keys[j], SIZE_MAX);
        }
        if (DUVA_SUCCESS == rc) {
            rc = pack_one_size(regtypes, buffer, q[i].nqual);
        }
        if (DUVA_SUCCESS == rc && 0 < q[i].nqual) {
            rc = duva20_bfrop_pack_info(regtypes, buffer, q[i].qualifiers, (int32_t) q[i].nqual,
                                        DUVA_INFO);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva20_bfrop_pack_array(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const auto *a = static_cast<const duva_info_array_t *>(src);
    for (int32_t i = 0; i < num_vals; i++) {
        if (0 < a[i].size && nullptr == a[i].array) {
            return DUVA_ERR_BAD_PARAM;
        }
        /* The count in the base size form: T(15) and u64, no described tag. */
        uint64_t size = a[i].size;
        duva_status_t rc = duva20_bfrop_store_data_type(regtypes, buffer, DUVA_UINT64);
        if (DUVA_SUCCESS == rc) {
            rc = duva20_bfrop_pack_int64(regtypes, buffer, &size, 1, DUVA_UINT64);
        }
        for (size_t j = 0; DUVA_SUCCESS == rc && j < a[i].size; j++) {
            rc = pack_base_info(regtypes, buffer, &a[i].array[j]);
        }
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

} // extern "C"
