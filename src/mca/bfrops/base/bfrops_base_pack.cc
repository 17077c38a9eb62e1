/*
 * Packing: the base pack entry and the per-type packers that fix the wire
 * encoding of every data type.
 *
 * A composite packer never writes an integer, a text or a nested record
 * itself: it goes through the type table it was given, so that a module's
 * own integer rules apply inside records too. Only the fixed-width packers
 * put bytes into the buffer directly.
 */
#include <endian.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "mca/bfrops/base/bfrops_base_fields.h"
#include "mca/bfrops/base/bfrops_base_internal.h"
#include "hwloc/duva_hwloc.h"
#include "mca/preg/preg.h"
#include "util/argv.h"

using namespace duva::bfrops;

namespace
{

/* Text of a fixed field that may lack its terminator. */
template <size_t N> struct FieldText {
    explicit FieldText(const char (&field)[N])
    {
        size_t n = strnlen(field, N - 1);
        memcpy(text, field, n);
        text[n] = '\0';
    }
    char text[N];
};

/* Reserves n elements of width bytes, or NULL. A run of 0 needs no room. */
char *reserve(duva_buffer_t *buffer, int32_t n, size_t width)
{
    return duva_bfrop_buffer_extend(buffer, static_cast<size_t>(n) * width);
}

void advance(duva_buffer_t *buffer, size_t bytes)
{
    buffer->pack_ptr += bytes;
    buffer->bytes_used += bytes;
}

/* Writes n elements of T, each through conv (inlined: no call per element);
 * without a conversion the run moves with one memcpy. */
template <class T, class Conv = std::nullptr_t>
duva_status_t pack_fixed(duva_buffer_t *buffer, const void *src, int32_t n, Conv conv = nullptr)
{
    if (n <= 0) {
        return (0 == n) ? DUVA_SUCCESS : DUVA_ERR_BAD_PARAM;
    }
    const size_t bytes = static_cast<size_t>(n) * sizeof(T);
    char *dst = reserve(buffer, n, sizeof(T));
    if (nullptr == dst) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    if constexpr (std::is_same_v<Conv, std::nullptr_t>) {
        memcpy(dst, src, bytes);
    } else {
        const char *in = static_cast<const char *>(src);
        for (size_t off = 0; off < bytes; off += sizeof(T)) {
            T v;
            memcpy(&v, in + off, sizeof(T));
            v = conv(v);
            memcpy(dst + off, &v, sizeof(T));
        }
    }
    advance(buffer, bytes);
    return DUVA_SUCCESS;
}

/* Writes the width tag and then the run through the entry of that code. */
duva_status_t pack_width_tagged(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                const void *src, int32_t n, duva_data_type_t width_code)
{
    DUVA_BFROPS_TRY(duva_bfrop_store_data_type(regtypes, buffer, width_code));
    return pack_as(regtypes, buffer, src, n, width_code);
}

/* Packs one list of texts: its count as a DUVA_INT32 is written by the
 * caller; here the run of texts. */
duva_status_t pack_strings(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, char **argv,
                           int32_t n)
{
    if (n <= 0) {
        return DUVA_SUCCESS;
    }
    return pack_as(regtypes, buffer, argv, n, DUVA_STRING);
}

/* Counts that travel as a signed 32-bit run length. */
duva_status_t checked_run(size_t n, int32_t *run)
{
    if (n > static_cast<size_t>(INT32_MAX)) {
        return DUVA_ERR_BAD_PARAM;
    }
    *run = static_cast<int32_t>(n);
    return DUVA_SUCCESS;
}

duva_status_t unsupported_value_type(duva_data_type_t type, duva_status_t rc)
{
    duva_output(0, "PACK-DUVA-VALUE[%s:%d]: UNSUPPORTED TYPE %d", DUVA_OUTPUT_SOURCE_UNIT, __LINE__,
                static_cast<int>(type));
    return rc;
}

/* A value's datum after its type tag: scalars of a known form inline,
 * records and everything else through the table. */
duva_status_t pack_payload(Fields &fields, duva_buffer_t *buffer, const duva_value_t *value)
{
    duva_data_type_t type = value->type;
    if (DUVA_UNDEF == type) {
        return DUVA_SUCCESS;
    }
    if (FieldForm::kTable != fields.pack_form(type)) {
        return fields.put(buffer, type, &value->data);
    }
    duva_pointer_array_t *regtypes = fields.table();
    if (value_holds_pointer(type)) {
        /* A record that is not there has no encoding. */
        if (nullptr == value->data.ptr) {
            return DUVA_ERR_BAD_PARAM;
        }
        return pack_as(regtypes, buffer, value->data.ptr, 1, type);
    }
    if (!value_type_travels_inline(type) || nullptr == lookup(regtypes, type)) {
        return unsupported_value_type(type, DUVA_ERROR);
    }
    duva_status_t rc = pack_as(regtypes, buffer, &value->data, 1, type);
    if (DUVA_ERR_UNKNOWN_DATA_TYPE == rc) {
        return unsupported_value_type(type, DUVA_ERROR);
    }
    return rc;
}

} // namespace

extern "C" {

duva_status_t duva_bfrops_base_pack(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                    const void *src, int32_t num_vals,
                                    duva_data_type_t type) noexcept
{
    if (nullptr == buffer || nullptr == src || num_vals < 0) {
        DUVA_ERROR_LOG(DUVA_ERR_BAD_PARAM);
        return DUVA_ERR_BAD_PARAM;
    }
    if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
        DUVA_BFROPS_TRY(duva_bfrop_store_data_type(regtypes, buffer, DUVA_INT32));
    }
    DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &num_vals, 1, DUVA_INT32));
    return duva_bfrops_base_pack_buffer(regtypes, buffer, src, num_vals, type);
}

duva_status_t duva_bfrops_base_pack_buffer(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t type) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_buffer( %p, %p, %lu, %d )\n",
                      static_cast<void *>(buffer), src, static_cast<unsigned long>(num_vals),
                      static_cast<int>(type));
    if (DUVA_BFROP_BUFFER_FULLY_DESC == buffer->type) {
        DUVA_BFROPS_TRY(duva_bfrop_store_data_type(regtypes, buffer, type));
    }
    return pack_as(regtypes, buffer, src, num_vals, type);
}

/* ---- Fixed width ---- */

duva_status_t duva_bfrops_base_pack_bool(duva_pointer_array_t *, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals,
                                         duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_bool * %d\n", num_vals);
    return pack_fixed<uint8_t>(buffer, src, num_vals,
                               [](uint8_t b) -> uint8_t { return (0 != b) ? 1 : 0; });
}

duva_status_t duva_bfrops_base_pack_byte(duva_pointer_array_t *, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals,
                                         duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_byte * %d\n", num_vals);
    return pack_fixed<uint8_t>(buffer, src, num_vals);
}

duva_status_t duva_bfrops_base_pack_int16(duva_pointer_array_t *, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_int16 * %d\n", num_vals);
    return pack_fixed<uint16_t>(buffer, src, num_vals, [](uint16_t v) { return htobe16(v); });
}

duva_status_t duva_bfrops_base_pack_int32(duva_pointer_array_t *, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_int32 * %d\n", num_vals);
    return pack_fixed<uint32_t>(buffer, src, num_vals, [](uint32_t v) { return htobe32(v); });
}

duva_status_t duva_bfrops_base_pack_int64(duva_pointer_array_t *, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva_bfrops_base_pack_int64 * %d\n", num_vals);
    return pack_fixed<uint64_t>(buffer, src, num_vals, [](uint64_t v) { return htobe64(v); });
}

/* ---- Integers that state their width ---- */

duva_status_t duva_bfrops_base_pack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *src, int32_t num_vals,
                                        duva_data_type_t) noexcept
{
    return pack_width_tagged(regtypes, buffer, src, num_vals, DUVA_INT32);
}

duva_status_t duva_bfrops_base_pack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    return pack_width_tagged(regtypes, buffer, src, num_vals, DUVA_UINT64);
}

duva_status_t duva_bfrops_base_pack_pid(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *src, int32_t num_vals,
                                        duva_data_type_t) noexcept
{
    return pack_width_tagged(regtypes, buffer, src, num_vals, DUVA_UINT32);
}

/* ---- Scalars that delegate to another code ---- */

// clang-format off
duva_status_t duva_bfrops_base_pack_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_BYTE); }
duva_status_t duva_bfrops_base_pack_datatype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_pack_scope(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_range(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_cmd(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_pstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_alloc_directive(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_jobstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_linkstate(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT8); }
duva_status_t duva_bfrops_base_pack_info_directives(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT32); }
duva_status_t duva_bfrops_base_pack_rank(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT32); }
duva_status_t duva_bfrops_base_pack_iof_channel(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_pack_locality(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_pack_stor_access_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT16); }
duva_status_t duva_bfrops_base_pack_devtype(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_pack_stor_medium(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_pack_stor_access(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT64); }
duva_status_t duva_bfrops_base_pack_stor_persist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer, const void *src, int32_t num_vals, duva_data_type_t) noexcept { return pack_as(regtypes, buffer, src, num_vals, DUVA_UINT64); }
// clang-format on

duva_status_t duva_bfrops_base_pack_status(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t) noexcept
{
    const duva_status_t *s = static_cast<const duva_status_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &s[i], 1, DUVA_INT32));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_time(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals,
                                         duva_data_type_t) noexcept
{
    const time_t *t = static_cast<const time_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        uint64_t v = static_cast<uint64_t>(t[i]);
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &v, 1, DUVA_UINT64));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_timeval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            const void *src, int32_t num_vals,
                                            duva_data_type_t) noexcept
{
    const struct timeval *tv = static_cast<const struct timeval *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        int64_t v[2] = {static_cast<int64_t>(tv[i].tv_sec), static_cast<int64_t>(tv[i].tv_usec)};
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, v, 2, DUVA_INT64));
    }
    return DUVA_SUCCESS;
}

/* A reference never travels: one marker byte stands for the whole run. */
duva_status_t duva_bfrops_base_pack_ptr(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *, int32_t, duva_data_type_t) noexcept
{
    uint8_t foo = 1;
    return pack_as(regtypes, buffer, &foo, 1, DUVA_UINT8);
}

/* ---- Texts and numbers as text ---- */

duva_status_t duva_bfrops_base_pack_string(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t) noexcept
{
    char *const *ssrc = static_cast<char *const *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        if (nullptr == ssrc[i]) {
            int32_t len = 0;
            DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &len, 1, DUVA_INT32));
            continue;
        }
        size_t n = strlen(ssrc[i]) + 1;
        int32_t len;
        DUVA_BFROPS_TRY(checked_run(n, &len));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &len, 1, DUVA_INT32));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, ssrc[i], len, DUVA_BYTE));
    }
    return DUVA_SUCCESS;
}

static duva_status_t pack_number_text(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      double v) noexcept
{
    char *text = nullptr;
    if (0 > asprintf(&text, "%f", v)) {
        return DUVA_ERR_OUT_OF_RESOURCE;
    }
    duva_status_t rc = pack_string(regtypes, buffer, text);
    free(text);
    return rc;
}

/* A run of floating-point numbers of type T, each as its text. */
extern "C++" {
template <class T>
static duva_status_t pack_number_texts(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals) noexcept
{
    const T *v = static_cast<const T *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(pack_number_text(regtypes, buffer, static_cast<double>(v[i])));
    }
    return DUVA_SUCCESS;
}
} // extern "C++"

duva_status_t duva_bfrops_base_pack_float(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    return pack_number_texts<float>(regtypes, buffer, src, num_vals);
}

duva_status_t duva_bfrops_base_pack_double(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t) noexcept
{
    return pack_number_texts<double>(regtypes, buffer, src, num_vals);
}

/* ---- Values ---- */

duva_status_t duva_bfrops_base_pack_value_payload(duva_pointer_array_t *regtypes,
                                                  duva_buffer_t *buffer,
                                                  const duva_value_t *value) noexcept
{
    Fields fields(regtypes);
    return pack_payload(fields, buffer, value);
}

duva_status_t duva_bfrops_base_pack_value(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    const duva_value_t *v = static_cast<const duva_value_t *>(src);
    Fields fields(regtypes);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(fields.put_type(buffer, v[i].type));
        DUVA_BFROPS_TRY(pack_payload(fields, buffer, &v[i]));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals,
                                         duva_data_type_t) noexcept
{
    const duva_info_t *info = static_cast<const duva_info_t *>(src);
    Fields fields(regtypes);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(fields.put_field(buffer, info[i].key, sizeof(info[i].key)));
        DUVA_BFROPS_TRY(fields.put(buffer, DUVA_INFO_DIRECTIVES, &info[i].flags));
        DUVA_BFROPS_TRY(fields.put_type(buffer, info[i].value.type));
        DUVA_BFROPS_TRY(pack_payload(fields, buffer, &info[i].value));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_pdata(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    const duva_pdata_t *pd = static_cast<const duva_pdata_t *>(src);
    Fields fields(regtypes);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &pd[i].proc, 1, DUVA_PROC));
        DUVA_BFROPS_TRY_REPORT(fields.put_field(buffer, pd[i].key, sizeof(pd[i].key)));
        DUVA_BFROPS_TRY_REPORT(fields.put_type(buffer, pd[i].value.type));
        DUVA_BFROPS_TRY_REPORT(pack_payload(fields, buffer, &pd[i].value));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_kval(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals,
                                         duva_data_type_t) noexcept
{
    const duva_kval_t *kv = static_cast<const duva_kval_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        if (nullptr == kv[i].value) {
            return DUVA_ERR_BAD_PARAM;
        }
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, kv[i].key));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, kv[i].value, 1, DUVA_VALUE));
    }
    return DUVA_SUCCESS;
}

/* ---- Processes and applications ---- */

duva_status_t duva_bfrops_base_pack_proc(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals,
                                         duva_data_type_t) noexcept
{
    const duva_proc_t *proc = static_cast<const duva_proc_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        FieldText ns(proc[i].nspace);
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, ns.text));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &proc[i].rank, 1, DUVA_PROC_RANK));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_proc_nspace(duva_pointer_array_t *regtypes,
                                                duva_buffer_t *buffer, const void *src,
                                                int32_t num_vals, duva_data_type_t) noexcept
{
    const duva_nspace_t *ns = static_cast<const duva_nspace_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        FieldText text(ns[i]);
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, text.text));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_app(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *src, int32_t num_vals,
                                        duva_data_type_t) noexcept
{
    const duva_app_t *app = static_cast<const duva_app_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, app[i].cmd));
        int argc = duva_argv_count(app[i].argv);
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &argc, 1, DUVA_INT));
        DUVA_BFROPS_TRY(pack_strings(regtypes, buffer, app[i].argv, argc));
        int32_t envc = duva_argv_count(app[i].env);
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &envc, 1, DUVA_INT32));
        DUVA_BFROPS_TRY(pack_strings(regtypes, buffer, app[i].env, envc));
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, app[i].cwd));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &app[i].maxprocs, 1, DUVA_INT));
        int32_t ninfo;
        DUVA_BFROPS_TRY(checked_run(app[i].ninfo, &ninfo));
        if (0 < ninfo && nullptr == app[i].info) {
            return DUVA_ERR_BAD_PARAM;
        }
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &app[i].ninfo, 1, DUVA_SIZE));
        if (0 < ninfo) {
            DUVA_BFROPS_TRY(pack_as(regtypes, buffer, app[i].info, ninfo, DUVA_INFO));
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_pinfo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    const duva_proc_info_t *pi = static_cast<const duva_proc_info_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &pi[i].proc, 1, DUVA_PROC));
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, pi[i].hostname));
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, pi[i].executable_name));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &pi[i].pid, 1, DUVA_PID));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &pi[i].state, 1, DUVA_PROC_STATE));
    }
    return DUVA_SUCCESS;
}

/* ---- Byte areas ---- */

static duva_status_t pack_sized_bytes(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *bytes, size_t size) noexcept
{
    if (0 < size && nullptr == bytes) {
        return DUVA_ERR_BAD_PARAM;
    }
    DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &size, 1, DUVA_SIZE));
    return pack_bytes(regtypes, buffer, bytes, size);
}

duva_status_t duva_bfrops_base_pack_buf(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *src, int32_t num_vals,
                                        duva_data_type_t) noexcept
{
    const duva_buffer_t *b = static_cast<const duva_buffer_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &b[i].type, 1, DUVA_BYTE));
        DUVA_BFROPS_TRY(pack_sized_bytes(regtypes, buffer, b[i].base_ptr, b[i].bytes_used));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_data_buffer(duva_pointer_array_t *regtypes,
                                                duva_buffer_t *buffer, const void *src,
                                                int32_t num_vals, duva_data_type_t) noexcept
{
    const duva_data_buffer_t *b = static_cast<const duva_data_buffer_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(pack_sized_bytes(regtypes, buffer, b[i].base_ptr, b[i].bytes_used));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_bo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    const duva_byte_object_t *bo = static_cast<const duva_byte_object_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(pack_sized_bytes(regtypes, buffer, bo[i].bytes, bo[i].size));
    }
    return DUVA_SUCCESS;
}

/* ---- Arrays and queries ---- */

duva_status_t duva_bfrops_base_pack_darray(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t) noexcept
{
    const duva_data_array_t *da = static_cast<const duva_data_array_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(duva_bfrop_store_data_type(regtypes, buffer, da[i].type));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &da[i].size, 1, DUVA_SIZE));
        if (0 == da[i].size || DUVA_UNDEF == da[i].type) {
            continue;
        }
        if (nullptr == lookup(regtypes, da[i].type)) {
            return unsupported_value_type(da[i].type, DUVA_ERR_UNKNOWN_DATA_TYPE);
        }
        int32_t n;
        DUVA_BFROPS_TRY(checked_run(da[i].size, &n));
        if (nullptr == da[i].array) {
            return DUVA_ERR_BAD_PARAM;
        }
        duva_status_t rc = pack_as(regtypes, buffer, da[i].array, n, da[i].type);
        if (DUVA_ERR_UNKNOWN_DATA_TYPE == rc) {
            return unsupported_value_type(da[i].type, rc);
        }
        DUVA_BFROPS_TRY(rc);
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_query(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    const duva_query_t *q = static_cast<const duva_query_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        int32_t nkeys = duva_argv_count(q[i].keys);
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &nkeys, 1, DUVA_INT32));
        DUVA_BFROPS_TRY(pack_strings(regtypes, buffer, q[i].keys, nkeys));
        int32_t nqual;
        DUVA_BFROPS_TRY(checked_run(q[i].nqual, &nqual));
        if (0 < nqual && nullptr == q[i].qualifiers) {
            return DUVA_ERR_BAD_PARAM;
        }
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &q[i].nqual, 1, DUVA_SIZE));
        if (0 < nqual) {
            DUVA_BFROPS_TRY(pack_as(regtypes, buffer, q[i].qualifiers, nqual, DUVA_INFO));
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_envar(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    const duva_envar_t *e = static_cast<const duva_envar_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, e[i].envar));
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, e[i].value));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &e[i].separator, 1, DUVA_BYTE));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_coord(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    const duva_coord_t *c = static_cast<const duva_coord_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        int32_t n;
        DUVA_BFROPS_TRY(checked_run(c[i].dims, &n));
        if (0 < n && nullptr == c[i].coord) {
            return DUVA_ERR_BAD_PARAM;
        }
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &c[i].view, 1, DUVA_UINT8));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &c[i].dims, 1, DUVA_SIZE));
        if (0 < n) {
            DUVA_BFROPS_TRY(pack_as(regtypes, buffer, c[i].coord, n, DUVA_UINT32));
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_regattr(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            const void *src, int32_t num_vals,
                                            duva_data_type_t) noexcept
{
    const duva_regattr_t *r = static_cast<const duva_regattr_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, r[i].name));
        FieldText key(r[i].string);
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, key.text));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &r[i].type, 1, DUVA_DATA_TYPE));
        int32_t n = duva_argv_count(r[i].description);
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &n, 1, DUVA_INT32));
        DUVA_BFROPS_TRY_REPORT(pack_strings(regtypes, buffer, r[i].description, n));
    }
    return DUVA_SUCCESS;
}

/* Regular expressions are written by the regular-expression service in the
 * form of the module that recognises each text. */
duva_status_t duva_bfrops_base_pack_regex(duva_pointer_array_t *, duva_buffer_t *buffer,
                                          const void *src, int32_t num_vals,
                                          duva_data_type_t) noexcept
{
    const auto *texts = static_cast<const char *const *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        duva_status_t rc = duva_preg.pack(buffer, texts[i]);
        if (DUVA_SUCCESS != rc) {
            return rc;
        }
    }
    return DUVA_SUCCESS;
}

/* Processor sets and topologies are written by the topology module, one
 * element at a time, through the same type table. */

duva_status_t duva_bfrops_base_pack_cpuset(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals,
                                           duva_data_type_t) noexcept
{
    const auto *c = static_cast<const duva_cpuset_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(duva_hwloc_pack_cpuset(buffer, &c[i], regtypes));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_topology(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             const void *src, int32_t num_vals,
                                             duva_data_type_t) noexcept
{
    const auto *t = static_cast<const duva_topology_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(duva_hwloc_pack_topology(buffer, &t[i], regtypes));
    }
    return DUVA_SUCCESS;
}

/* ---- Fabric records ---- */

duva_status_t duva_bfrops_base_pack_geometry(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             const void *src, int32_t num_vals,
                                             duva_data_type_t) noexcept
{
    const duva_geometry_t *g = static_cast<const duva_geometry_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        int32_t n;
        DUVA_BFROPS_TRY(checked_run(g[i].ncoords, &n));
        if (0 < n && nullptr == g[i].coordinates) {
            return DUVA_ERR_BAD_PARAM;
        }
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &g[i].fabric, 1, DUVA_SIZE));
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, g[i].uuid));
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, g[i].osname));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &g[i].ncoords, 1, DUVA_SIZE));
        if (0 < n) {
            DUVA_BFROPS_TRY(pack_as(regtypes, buffer, g[i].coordinates, n, DUVA_COORD));
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_devdist(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            const void *src, int32_t num_vals,
                                            duva_data_type_t) noexcept
{
    const duva_device_distance_t *d = static_cast<const duva_device_distance_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, d[i].uuid));
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, d[i].osname));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &d[i].type, 1, DUVA_DEVTYPE));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &d[i].mindist, 1, DUVA_UINT16));
        DUVA_BFROPS_TRY(pack_as(regtypes, buffer, &d[i].maxdist, 1, DUVA_UINT16));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_endpoint(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             const void *src, int32_t num_vals,
                                             duva_data_type_t) noexcept
{
    const duva_endpoint_t *e = static_cast<const duva_endpoint_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, e[i].uuid));
        DUVA_BFROPS_TRY(pack_string(regtypes, buffer, e[i].osname));
        DUVA_BFROPS_TRY(pack_sized_bytes(regtypes, buffer, e[i].endpt.bytes, e[i].endpt.size));
    }
    return DUVA_SUCCESS;
}

/* ---- Statistics ---- */

duva_status_t duva_bfrops_base_pack_proc_stats(duva_pointer_array_t *regtypes,
                                               duva_buffer_t *buffer, const void *src,
                                               int32_t num_vals, duva_data_type_t) noexcept
{
    const duva_proc_stats_t *p = static_cast<const duva_proc_stats_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY_REPORT(pack_string(regtypes, buffer, p[i].node));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].proc, 1, DUVA_PROC));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].pid, 1, DUVA_PID));
        DUVA_BFROPS_TRY_REPORT(pack_string(regtypes, buffer, p[i].cmd));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].state, 1, DUVA_BYTE));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].time, 1, DUVA_TIMEVAL));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].priority, 1, DUVA_INT32));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].num_threads, 1, DUVA_INT16));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].pss, 1, DUVA_FLOAT));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].vsize, 1, DUVA_FLOAT));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].rss, 1, DUVA_FLOAT));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].peak_vsize, 1, DUVA_FLOAT));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].processor, 1, DUVA_INT16));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &p[i].sample_time, 1, DUVA_TIMEVAL));
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_disk_stats(duva_pointer_array_t *regtypes,
                                               duva_buffer_t *buffer, const void *src,
                                               int32_t num_vals, duva_data_type_t) noexcept
{
    const duva_disk_stats_t *d = static_cast<const duva_disk_stats_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY_REPORT(pack_string(regtypes, buffer, d[i].disk));
        const uint64_t counters[] = {
            d[i].num_reads_completed,  d[i].num_reads_merged,        d[i].num_sectors_read,
            d[i].milliseconds_reading, d[i].num_writes_completed,    d[i].num_writes_merged,
            d[i].num_sectors_written,  d[i].milliseconds_writing,    d[i].num_ios_in_progress,
            d[i].milliseconds_io,      d[i].weighted_milliseconds_io};
        for (const uint64_t &c : counters) {
            DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &c, 1, DUVA_UINT64));
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_net_stats(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                              const void *src, int32_t num_vals,
                                              duva_data_type_t) noexcept
{
    const duva_net_stats_t *d = static_cast<const duva_net_stats_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        DUVA_BFROPS_TRY_REPORT(pack_string(regtypes, buffer, d[i].net_interface));
        const uint64_t counters[] = {d[i].num_bytes_recvd,  d[i].num_packets_recvd,
                                     d[i].num_recv_errs,    d[i].num_bytes_sent,
                                     d[i].num_packets_sent, d[i].num_send_errs};
        for (const uint64_t &c : counters) {
            DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &c, 1, DUVA_UINT64));
        }
    }
    return DUVA_SUCCESS;
}

duva_status_t duva_bfrops_base_pack_node_stats(duva_pointer_array_t *regtypes,
                                               duva_buffer_t *buffer, const void *src,
                                               int32_t num_vals, duva_data_type_t) noexcept
{
    const duva_node_stats_t *n = static_cast<const duva_node_stats_t *>(src);
    for (int32_t i = 0; i < num_vals; ++i) {
        int32_t ndisk;
        int32_t nnet;
        DUVA_BFROPS_TRY(checked_run(n[i].ndiskstats, &ndisk));
        DUVA_BFROPS_TRY(checked_run(n[i].nnetstats, &nnet));
        if ((0 < ndisk && nullptr == n[i].diskstats) || (0 < nnet && nullptr == n[i].netstats)) {
            return DUVA_ERR_BAD_PARAM;
        }
        DUVA_BFROPS_TRY_REPORT(pack_string(regtypes, buffer, n[i].node));
        const float figures[] = {n[i].la,         n[i].la5,       n[i].la15,   n[i].total_mem,
                                 n[i].free_mem,   n[i].buffers,   n[i].cached, n[i].swap_cached,
                                 n[i].swap_total, n[i].swap_free, n[i].mapped};
        for (const float &f : figures) {
            DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &f, 1, DUVA_FLOAT));
        }
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &n[i].sample_time, 1, DUVA_TIMEVAL));
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &n[i].ndiskstats, 1, DUVA_SIZE));
        if (0 < ndisk) {
            DUVA_BFROPS_TRY_REPORT(
                pack_as(regtypes, buffer, n[i].diskstats, ndisk, DUVA_DISK_STATS));
        }
        DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, &n[i].nnetstats, 1, DUVA_SIZE));
        if (0 < nnet) {
            DUVA_BFROPS_TRY_REPORT(pack_as(regtypes, buffer, n[i].netstats, nnet, DUVA_NET_STATS));
        }
    }
    return DUVA_SUCCESS;
}

} // extern "C"
