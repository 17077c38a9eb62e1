/*
 * The "v12" module: its table, the renumbering of type codes,
 * value routines, the copy entry and the copy routines.
 */
#include "util/alloc_seam.h"
#include "mca/bfrops/v12/bfrops_v12.h"
#include "mca/bfrops/base/bfrops_base_records.h"

#include <cstdlib>
#include <iterator>
#include <cstring>

#include "mca/bfrops/base/bfrops_base_type_table.h"
#include "mca/bfrops/base/bfrops_base_oldwire_value.h"
#include "mca/bfrops/v12/bfrops_v12_internal.h"
#include "util/argv.h"
#include "util/output.h"

using duva::oldwire::release_items;
using duva::v12::Codec;

/* ---- stubs of the types the older protocol lacks ---- */

namespace
{

// Writes nothing yet answers DUVA_SUCCESS, so the buffer carries no trace of the element. The
// DUVA_POINTER and DUVA_PROC_STATE rows use it, which lets a record holding such a field be packed
// without failing.
duva_status_t pack_stub0(duva_pointer_array_t *, duva_buffer_t *, const void *, int32_t,
                         duva_data_type_t)
{
    return DUVA_SUCCESS;
}
// Refuses before touching the buffer, so whatever was packed earlier stays as it was.
duva_status_t pack_stub47(duva_pointer_array_t *, duva_buffer_t *, const void *, int32_t,
                          duva_data_type_t)
{
    return DUVA_ERR_NOT_SUPPORTED;
}
// Leaves dest, *num_vals and the buffer untouched; a caller must check the status before it reads
// dest.
duva_status_t unpack_stub47(duva_pointer_array_t *, duva_buffer_t *, void *, int32_t *,
                            duva_data_type_t)
{
    return DUVA_ERR_NOT_SUPPORTED;
}
// *dest is not written, not even with null, so on this status the caller must neither use nor free
// it.
duva_status_t copy_stub47(void **, const void *, duva_data_type_t)
{
    return DUVA_ERR_NOT_SUPPORTED;
}

// Shorthands for the rows below: P_(int16) becomes duva12_bfrop_pack_int16. Signed and unsigned
// types of one width share a packer and an unpacker, as DUVA_INT16 and DUVA_UINT16 do, while their
// printers differ because the text depends on the sign.
#define P_(k) duva12_bfrop_pack_##k
#define U_(k) duva12_bfrop_unpack_##k
#define C_(k) duva12_bfrop_copy_##k
#define R_(k) duva12_bfrop_print_##k
#define STD_ duva12_bfrop_std_copy

/* Codes 1 to 41 and 44; the entries convert some codes before they look the
 * table up (see the pack and unpack dispatchers). */
const duva::oldwire::Registration kTypes[] = {
    {DUVA_BOOL, "DUVA_BOOL", P_(bool), U_(bool), STD_, R_(bool)},
    {DUVA_BYTE, "DUVA_BYTE", P_(byte), U_(byte), STD_, R_(byte)},
    {DUVA_STRING, "DUVA_STRING", P_(string), U_(string), C_(string), R_(string)},
    {DUVA_SIZE, "DUVA_SIZE", P_(sizet), U_(sizet), STD_, R_(size)},
    {DUVA_PID, "DUVA_PID", P_(pid), U_(pid), STD_, R_(pid)},
    {DUVA_INT, "DUVA_INT", P_(int), U_(int), STD_, R_(int)},
    {DUVA_INT8, "DUVA_INT8", P_(byte), U_(byte), STD_, R_(int8)},
    {DUVA_INT16, "DUVA_INT16", P_(int16), U_(int16), STD_, R_(int16)},
    {DUVA_INT32, "DUVA_INT32", P_(int32), U_(int32), STD_, R_(int32)},
    {DUVA_INT64, "DUVA_INT64", P_(int64), U_(int64), STD_, R_(int64)},
    {DUVA_UINT, "DUVA_UINT", P_(int), U_(int), STD_, R_(uint)},
    {DUVA_UINT8, "DUVA_UINT8", P_(byte), U_(byte), STD_, R_(uint8)},
    {DUVA_UINT16, "DUVA_UINT16", P_(int16), U_(int16), STD_, R_(uint16)},
    {DUVA_UINT32, "DUVA_UINT32", P_(int32), U_(int32), STD_, R_(uint32)},
    {DUVA_UINT64, "DUVA_UINT64", P_(int64), U_(int64), STD_, R_(uint64)},
    {DUVA_FLOAT, "DUVA_FLOAT", P_(float), U_(float), STD_, R_(float)},
    {DUVA_DOUBLE, "DUVA_DOUBLE", P_(double), U_(double), STD_, R_(double)},
    {DUVA_TIMEVAL, "DUVA_TIMEVAL", P_(timeval), U_(timeval), STD_, R_(timeval)},
    {DUVA_TIME, "DUVA_TIME", P_(time), U_(time), STD_, R_(time)},
    {DUVA_STATUS, "DUVA_STATUS", P_(int), unpack_stub47, STD_, R_(status)},
    {DUVA_VALUE, "DUVA_VALUE", P_(value), U_(value), C_(value), R_(value)},
    {DUVA_PROC, "DUVA_PROC", P_(proc), U_(proc), C_(proc), R_(proc)},
    {DUVA_APP, "DUVA_APP", P_(app), U_(app), C_(app), R_(app)},
    {DUVA_INFO, "DUVA_INFO", P_(info), U_(info), C_(info), R_(info)},
    {DUVA_PDATA, "DUVA_PDATA", P_(pdata), U_(pdata), C_(pdata), R_(pdata)},
    {DUVA_BUFFER, "DUVA_BUFFER", P_(buf), U_(buf), C_(buf), R_(buf)},
    {DUVA_BYTE_OBJECT, "DUVA_BYTE_OBJECT", P_(bo), U_(bo), C_(bo), R_(bo)},
    {DUVA_KVAL, "DUVA_KVAL", P_(kval), U_(kval), C_(kval), R_(kval)},
    {DUVA_MODEX, "DUVA_MODEX", P_(modex), U_(modex), C_(modex), R_(modex)},
    {DUVA_PERSIST, "DUVA_PERSIST", P_(int), U_(int), STD_, R_(persist)},
    {DUVA_POINTER, "DUVA_POINTER", pack_stub0, unpack_stub47, STD_, R_(ptr)},
    {DUVA_SCOPE, "DUVA_SCOPE", P_(int), unpack_stub47, STD_, R_(scope)},
    {DUVA_DATA_RANGE, "DUVA_DATA_RANGE", P_(int), unpack_stub47, STD_, R_(ptr)},
    {DUVA_COMMAND, "DUVA_COMMAND", P_(int32), unpack_stub47, STD_, R_(cmd)},
    /* Refused both ways: writing nothing and reporting success would drop
     * the directives while the reader answers DUVA_ERR_NOT_SUPPORTED for the same type. */
    {DUVA_INFO_DIRECTIVES, "DUVA_INFO_DIRECTIVES", pack_stub47, unpack_stub47, STD_,
     R_(info_directives)},
    {DUVA_DATA_TYPE, "DUVA_DATA_TYPE", P_(int32), U_(int32), STD_, R_(datatype)},
    {DUVA_PROC_STATE, "DUVA_PROC_STATE", pack_stub0, unpack_stub47, STD_, R_(pstate)},
    {DUVA_PROC_INFO, "DUVA_PROC_INFO", pack_stub47, unpack_stub47, copy_stub47, R_(pinfo)},
    {DUVA_DATA_ARRAY, "DUVA_DATA_ARRAY", pack_stub47, unpack_stub47, copy_stub47, R_(darray)},
    {DUVA_PROC_RANK, "DUVA_PROC_RANK", P_(int), unpack_stub47, STD_, R_(rank)},
    {DUVA_QUERY, "DUVA_QUERY", pack_stub47, unpack_stub47, copy_stub47, R_(query)},
    {DUVA_INFO_ARRAY, "DUVA_INFO_ARRAY", P_(array), U_(array), C_(array), R_(array)},
};

#undef P_
#undef U_
#undef C_
#undef R_
#undef STD_

} // namespace

DUVA_OLDWIRE_TYPE_TABLE(duva12, mca_bfrops_v12_component, kTypes);

extern "C" {

// The initializer is positional, so the entries must keep the slot order of duva_bfrops_module_t.
// Several slots have distinct signatures, but a swap of two alike, such as init with another
// no-argument status function, would compile unnoticed.
duva_bfrops_module_t duva_bfrops_duva12_module = {
    "v12",
    duva12_bfrop_init,
    duva12_bfrop_finalize,
    duva12_bfrop_pack,
    duva12_bfrop_unpack,
    duva12_bfrop_copy,
    duva12_bfrop_print,
    duva12_bfrop_copy_payload,
    duva12_bfrop_value_xfer,
    duva12_bfrop_value_load,
    duva12_bfrop_value_unload,
    duva12_bfrop_value_cmp,
    duva12_bfrop_data_type_string,
};

DUVA_OLDWIRE_TABLE_ENTRIES(duva12, Codec, kTypes)

duva_data_type_t duva12_bfrop_wire_type(duva_data_type_t type) noexcept
{
    // DUVA_UNDEF in v12_code marks a type whose number is the same on the wire. A changed v12_code
    // needs the matching change in duva12_bfrop_local_type, which holds the reverse mapping as
    // literal numbers.
    const duva_data_type_t wire = duva::bfrops::type_row(type).v12_code;
    return (DUVA_UNDEF == wire) ? type : wire;
}

duva_data_type_t duva12_bfrop_local_type(duva_data_type_t type) noexcept
{
    // Wire code 22 is taken by the info array, so the types from local 22 to 30 sit one higher on
    // the wire: 23 becomes 22, and 31 becomes 30.
    if (23 <= type && type <= 31) {
        return (duva_data_type_t) (type - 1);
    }
    if (20 == type) {
        // Wire code 20 has no local counterpart, so callers must be ready for DUVA_UNDEF here.
        return DUVA_UNDEF;
    }
    if (22 == type) {
        return DUVA_INFO_ARRAY;
    }
    // Codes outside the cases above keep their number, for example 19, 21 and 32.
    return type;
}

} // extern "C"

/* ---- values ---- */

namespace
{

size_t scalar_width(duva_data_type_t type)
{
    // A width of 0 means the type is not a plain scalar; load and unload both test for it before
    // they copy raw bytes.
    return duva::oldwire::value_cell_width(type, false);
}

/* Deep copy of n infos: keys, directives and values (base transfer). */
duva_status_t copy_infos(duva_info_t **dest, const duva_info_t *src, size_t n)
{
    // Values go through duva_value_xfer rather than duva12_bfrop_value_xfer, which refuses types
    // it does not handle; an info in a local copy may hold more types than this module transfers.
    return duva::oldwire::copy_infos(dest, src, n, duva_value_xfer, true, DUVA_ERR_OUT_OF_RESOURCE);
}

} // namespace

extern "C" {

void duva12_bfrop_value_load(duva_value_t *v, const void *data, duva_data_type_t type) noexcept
{
    if (nullptr == v) {
        return;
    }
    // Set ahead of the null check, so null data still yields a value of the requested type with
    // zeroed contents. Whatever the value held before is overwritten without being released.
    v->type = type;
    // Clears the whole data area, since a scalar narrower than it fills only the first bytes: with
    // width 4, the bytes after the fourth would otherwise keep old contents.
    memset(&v->data, 0, sizeof(v->data));
    if (nullptr == data) {
        return;
    }
    size_t width = scalar_width(type);
    if (0 != width) {
        memcpy(&v->data, data, width);
    } else if (DUVA_STRING == type) {
        v->data.string = duva_strdup(static_cast<const char *>(data));
    } else if (DUVA_BYTE_OBJECT == type) {
        /* The value gets bytes of its own: it frees what it holds. */
        if (!duva::oldwire::dup_bytes(&v->data.bo, static_cast<const duva_byte_object_t *>(data))) {
            // The function returns nothing, so the log is the only sign that the bytes were not
            // copied.
            DUVA_ERROR_LOG(DUVA_ERR_OUT_OF_RESOURCE);
        }
    }
    /* Any other type: only the type is set, with nothing stale behind it. */
}

duva_status_t duva12_bfrop_value_unload(duva_value_t *kv, void **data, size_t *sz) noexcept
{
    if (nullptr == kv || nullptr == data || nullptr == sz) {
        return DUVA_ERR_BAD_PARAM;
    }
    duva_status_t rc;
    // A true result means the helper has dealt with this kind of value and rc holds the final
    // answer, success or failure. It runs before the check of *data because those kinds do not
    // need storage from the caller.
    if (duva::oldwire::unload_area(kv, data, sz, DUVA_ERR_OUT_OF_RESOURCE, &rc)) {
        return rc;
    }
    // From here on the datum is written into the caller's own storage, so *data must already point
    // to it.
    if (nullptr == *data) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (DUVA_UNDEF == kv->type) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    size_t width = scalar_width(kv->type);
    if (0 != width) {
        // The storage must hold at least width bytes, which is not checked: a scalar of width 4
        // writes 4 bytes and sets *sz to 4.
        memcpy(*data, &kv->data, width);
        *sz = width;
        return DUVA_SUCCESS;
    }
    // These types are told apart from the remaining ones by DUVA_ERROR; in both cases this code
    // writes neither *data nor *sz.
    if (duva::oldwire::holds_records(kv->type) || DUVA_TIME == kv->type || DUVA_PROC == kv->type ||
        DUVA_PERSIST == kv->type) {
        return DUVA_ERROR;
    }
    /* Nothing was handed out: that must not read as success. */
    return DUVA_ERR_NOT_SUPPORTED;
}

duva_status_t duva12_bfrop_value_xfer(duva_value_t *p, const duva_value_t *src) noexcept
{
    if (nullptr == p || nullptr == src) {
        return DUVA_ERR_BAD_PARAM;
    }
    // p is cleared before src is read, so the two must be different values, and p must own nothing
    // that still needs releasing.
    memset(&p->data, 0, sizeof(p->data));
    duva_status_t rc;
    // As in the unload, true means the transfer is settled and rc is the answer; only the types
    // left over reach the switch.
    if (duva::oldwire::xfer_plain(p, src, false, DUVA_ERR_OUT_OF_RESOURCE, &rc)) {
        return rc;
    }
    switch (src->type) {
    case DUVA_BYTE_OBJECT:
        return duva::oldwire::dup_bytes(&p->data.bo, &src->data.bo) ? DUVA_SUCCESS
                                                                    : DUVA_ERR_OUT_OF_RESOURCE;
    default:
        // The type is passed on because the status depends on it. The data of p stays zeroed, so
        // releasing p later finds no pointers shared with src.
        return duva::oldwire::xfer_refused(src->type);
    }
}

/* ---- copies ---- */

DUVA_OLDWIRE_COPY_ENTRIES(duva12, Codec)

/* The directives and the working directory are the records' own: only the
 * wire lacks them. */
duva_status_t duva12_bfrop_copy_app(void **dest, const void *src, duva_data_type_t) noexcept
{
    const auto *s = static_cast<const duva_app_t *>(src);
    return duva::oldwire::new_record<duva_app_t>(
        dest, DUVA_ERR_OUT_OF_RESOURCE, [&](duva_app_t *a) {
            duva_status_t rc = DUVA_SUCCESS;
            a->cmd = duva::bfrops::dup_or_null(s->cmd);
            a->argv = duva_argv_copy(s->argv);
            a->env = duva_argv_copy(s->env);
            a->cwd = duva::bfrops::dup_or_null(s->cwd);
            a->maxprocs = s->maxprocs;
            // A null field in the source is valid and stays null in the copy. Only a null copy of
            // a non-null field counts as a failure, so all four copies can be tried first and
            // judged by one test.
            if ((nullptr != s->cmd && nullptr == a->cmd) ||
                (nullptr != s->argv && nullptr == a->argv) ||
                (nullptr != s->env && nullptr == a->env) ||
                (nullptr != s->cwd && nullptr == a->cwd)) {
                rc = DUVA_ERR_OUT_OF_RESOURCE;
            }
            if (DUVA_SUCCESS == rc) {
                rc = copy_infos(&a->info, s->info, s->ninfo);
                // Set even when copy_infos failed, and before the release below, so that the count
                // never promises elements of an absent array: with s->ninfo at 3 and a->info null,
                // a->ninfo becomes 0.
                a->ninfo = (nullptr == a->info) ? 0 : s->ninfo;
            }
            if (DUVA_SUCCESS != rc) {
                // Frees whichever fields were copied before the failure, so that a half-filled
                // record does not leak them.
                release_items(DUVA_APP, a, 1);
            }
            return rc;
        });
}

duva_status_t duva12_bfrop_copy_pdata(void **dest, const void *src, duva_data_type_t) noexcept
{
    // The type code is fixed to DUVA_PDATA and the caller's argument ignored, so src must really
    // be a pdata record.
    return duva::bfrops::copy_alloc(dest, src, DUVA_PDATA, DUVA_ERR_OUT_OF_RESOURCE);
}

duva_status_t duva12_bfrop_copy_darray(void **dest, const void *src, duva_data_type_t type) noexcept
{
    // The DUVA_DATA_ARRAY row names copy_stub47 itself, so the type table does not lead here; a
    // direct call gets the same refusal.
    return copy_stub47(dest, src, type);
}

duva_status_t duva12_bfrop_copy_pinfo(void **dest, const void *src, duva_data_type_t type) noexcept
{
    // Matches the DUVA_PROC_INFO row, so a direct call and a table lookup give the same status.
    return copy_stub47(dest, src, type);
}

duva_status_t duva12_bfrop_copy_query(void **dest, const void *src, duva_data_type_t type) noexcept
{
    // Keep in step with the DUVA_QUERY row: support added in one place only would make the two
    // routes disagree.
    return copy_stub47(dest, src, type);
}

} // extern "C"
