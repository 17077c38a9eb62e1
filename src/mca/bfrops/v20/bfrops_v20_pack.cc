/*
 * Packing for the "v20" module: its rules for the shared encoding, the
 * per-type entries of both directions generated from it, and the packers of
 * the records only this version carries. Every integer is fixed-width and
 * big-endian.
 */
#include "mca/bfrops/v20/bfrops_v20_internal.h"

using duva::v20::base_form_refuses;
using duva::v20::Codec;
using duva::v20::held_behind_pointer;
using duva::v20::value_holds_inline;

namespace
{

/* An info in the base form of the info-array element: key STR,
 * directives u32, T(type) written as it is, the payload from the table. */
duva_status_t pack_base_info(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                             const duva_info_t *info)
{
    // unpack_base_info reads the same fields in the same order, so a change to this layout has to
    // be made on both sides. The smallest element is 10 bytes: 4 for the key length, 4 for the
    // directives and 2 for the type.
    duva_status_t rc = Codec::put_text(buffer, info->key, DUVA_MAX_KEYLEN);
    if (DUVA_SUCCESS == rc) {
        rc = Codec::pack_be<uint32_t>(buffer, &info->flags, 1);
    }
    if (DUVA_SUCCESS != rc) {
        return rc;
    }
    const duva_value_t *v = &info->value;
    duva_bfrop_type_info_t *entry = duva_bfrops_base_lookup(regtypes, v->type);
    // DUVA_UNDEF passes without a table entry because no payload follows it. When a type is
    // refused here, the key and directives are already in the buffer but the type is not.
    if (base_form_refuses(v->type) || (DUVA_UNDEF != v->type && nullptr == entry)) {
        duva_output(0, "PACK-DUVA-VALUE[%s:%d]: UNSUPPORTED TYPE %d", "", __LINE__, (int) v->type);
        return DUVA_ERROR;
    }
    // The code is written directly, not through duva20_bfrop_store_data_type, so the conversion of
    // DUVA_COMMAND to DUVA_UINT32 does not apply to this form.
    uint16_t tag = v->type;
    rc = Codec::pack_be<uint16_t>(buffer, &tag, 1);
    if (DUVA_SUCCESS != rc || DUVA_UNDEF == v->type) {
        return rc;
    }
    // Records held behind a pointer are packed from where the pointer leads; other types are
    // packed from the union itself, whose members share one address.
    const void *payload = held_behind_pointer(v->type) ? v->data.ptr : &v->data;
    if (nullptr == payload) {
        return DUVA_ERR_BAD_PARAM;
    }
    // The table's routine is called directly instead of through Codec::pack_buffer, because
    // unpack_base_info calls the table's unpack routine directly too.
    return entry->odti_pack_fn(regtypes, buffer, payload, 1, v->type);
}

} // namespace

extern "C" {

// Writes the payload only; the type must reach the peer separately, since
// duva20_bfrop_unpack_value_body chooses its route from a v->type that is already set. The routes
// here have to agree with the ones there. An undefined value writes nothing and succeeds.
duva_status_t duva20_bfrop_pack_value_body(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const duva_value_t *v) noexcept
{
    if (DUVA_UNDEF == v->type) {
        return DUVA_SUCCESS;
    }
    if (held_behind_pointer(v->type)) {
        // The refusal comes before this function writes a byte, and it keeps the element packer
        // from reading through a null record pointer.
        if (nullptr == v->data.ptr) {
            return DUVA_ERR_BAD_PARAM;
        }
        return Codec::pack_buffer(regtypes, buffer, v->data.ptr, 1, v->type);
    }
    if (DUVA_BYTE_OBJECT == v->type || DUVA_COMPRESSED_STRING == v->type) {
        /* A compressed string goes as a byte object after its own type. */
        return Codec::pack_buffer(regtypes, buffer, &v->data.bo, 1, DUVA_BYTE_OBJECT);
    }
    if (value_holds_inline(v->type)) {
        return Codec::pack_buffer(regtypes, buffer, &v->data, 1, v->type);
    }
    duva_output(0, "PACK-DUVA-VALUE: UNSUPPORTED TYPE %d", (int) v->type);
    return DUVA_ERROR;
}

// The code is converted first and then packed as one DUVA_DATA_TYPE element: DUVA_COMMAND goes out
// as 14, the code of DUVA_UINT32. The reader gets 14 back and cannot tell that it was a command.
duva_status_t duva20_bfrop_store_data_type(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           duva_data_type_t type) noexcept
{
    duva_bfrop_type_info_t *entry = duva_bfrops_base_lookup(regtypes, DUVA_DATA_TYPE);
    if (nullptr == entry) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    // The packer reads its element from memory, so the converted code needs a two-byte variable of
    // its own.
    uint16_t code = duva20_bfrop_wire_type(type);
    return entry->odti_pack_fn(regtypes, buffer, &code, 1, DUVA_DATA_TYPE);
}

DUVA_OLDWIRE_ENTRIES(duva20, Codec)

#define DUVA20_KIND_(kind, pack, unpack)                                                           \
    DUVA_OLDWIRE_PACK_ENTRY(duva20, kind, pack) DUVA_OLDWIRE_UNPACK_ENTRY(duva20, kind, unpack)
#define DUVA20_RUN_(kind, U) DUVA_OLDWIRE_RUN_(DUVA20_KIND_, Codec, kind, U)
DUVA_OLDWIRE_COMMON_KINDS(DUVA20_KIND_, Codec)
DUVA20_RUN_(persist, uint8_t)
DUVA20_RUN_(scope, uint8_t)
DUVA20_RUN_(range, uint8_t)
DUVA20_RUN_(cmd, uint8_t)
DUVA20_RUN_(pstate, uint8_t)
DUVA20_RUN_(alloc_directive, uint8_t)
DUVA20_RUN_(datatype, uint16_t)
DUVA20_RUN_(info_directives, uint32_t)
DUVA20_RUN_(rank, uint32_t)
DUVA20_RUN_(status, uint32_t)
#undef DUVA20_RUN_
#undef DUVA20_KIND_

duva_status_t duva20_bfrop_pack_ptr(duva_pointer_array_t *, duva_buffer_t *buffer, const void *,
                                    int32_t, duva_data_type_t) noexcept
{
    /* An address never travels: one byte stands for the whole run. */
    uint8_t one = 1;
    // The reader steps over this byte without checking its value or writing to its destination. A
    // pointer inside a value or data array therefore arrives as null, because that storage is
    // zeroed beforehand.
    return Codec::put_raw(buffer, &one, 1);
}

duva_status_t duva20_bfrop_pack_pinfo(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return Codec::each<duva_proc_info_t>(
        src, num_vals, [&](const duva_proc_info_t &p) -> duva_status_t {
            // read_pinfo consumes the fields in this order. The steps are chained on rc, so the
            // first failure stops the record and its status is returned.
            duva_status_t rc = Codec::pack_proc(regtypes, buffer, &p.proc, 1);
            if (DUVA_SUCCESS == rc) {
                // Host and executable names are separately allocated texts on the reading side, so
                // they get no field limit, unlike keys.
                rc = Codec::put_text(buffer, p.hostname, SIZE_MAX);
            }
            if (DUVA_SUCCESS == rc) {
                rc = Codec::put_text(buffer, p.executable_name, SIZE_MAX);
            }
            if (DUVA_SUCCESS == rc) {
                rc = Codec::pack_width_run(regtypes, buffer, &p.pid, 1, DUVA_UINT32);
            }
            // The state is a single byte, so it needs no byte-order conversion.
            return (DUVA_SUCCESS == rc) ? Codec::put_raw(buffer, &p.state, 1) : rc;
        });
}

duva_status_t duva20_bfrop_pack_darray(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                       const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return Codec::each<duva_data_array_t>(
        src, num_vals, [&](const duva_data_array_t &d) -> duva_status_t {
            // An array with a size but no element type still sends that size: size 3 with
            // DUVA_UNDEF writes the type and the 3, then no elements. read_darray reads both and
            // leaves the array empty.
            const bool has_elements = 0 < d.size && DUVA_UNDEF != d.type;
            // Counts are int32_t in the pack routines, so the limit keeps the cast below from
            // changing the size. The reader refuses larger counts as well.
            if (has_elements && (nullptr == d.array || d.size > INT32_MAX)) {
                return DUVA_ERR_BAD_PARAM;
            }
            uint16_t etype = d.type;
            duva_status_t rc = Codec::pack_be<uint16_t>(buffer, &etype, 1);
            if (DUVA_SUCCESS == rc) {
                rc = Codec::pack_one_size(regtypes, buffer, d.size);
            }
            if (DUVA_SUCCESS == rc && has_elements) {
                rc = Codec::pack_buffer(regtypes, buffer, d.array, (int32_t) d.size, d.type);
            }
            return rc;
        });
}

duva_status_t duva20_bfrop_pack_query(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return Codec::each<duva_query_t>(src, num_vals, [&](const duva_query_t &q) -> duva_status_t {
        // Checked before the keys are written, so a bad qualifier list adds nothing for this
        // query. A null list with a count of 0 is accepted.
        if (0 < q.nqual && (nullptr == q.qualifiers || q.nqual > INT32_MAX)) {
            return DUVA_ERR_BAD_PARAM;
        }
        // The keys are a NULL-terminated list and travel as a raw int32 count followed by the
        // texts, which is what unpack_query_keys expects.
        duva_status_t rc = Codec::pack_text_list(regtypes, buffer, q.keys, false);
        return (DUVA_SUCCESS == rc) ? Codec::pack_infos(regtypes, buffer, q.qualifiers, q.nqual)
                                    : rc;
    });
}

duva_status_t duva20_bfrop_pack_array(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return Codec::each<duva_info_array_t>(
        src, num_vals, [&](const duva_info_array_t &a) -> duva_status_t {
            if (0 < a.size && nullptr == a.array) {
                return DUVA_ERR_BAD_PARAM;
            }
            /* The count in the base size form: T(15) and u64, no described tag. */
            uint64_t size = a.size;
            // The count of two infos goes out as the bytes 00 0f, then 00 00 00 00 00 00 00 02.
            // The reader looks at the tag first and also accepts other integer widths.
            duva_status_t rc = duva20_bfrop_store_data_type(regtypes, buffer, DUVA_UINT64);
            if (DUVA_SUCCESS == rc) {
                rc = Codec::pack_be<uint64_t>(buffer, &size, 1);
            }
            // The loop stops at the first element that fails; the count and the elements before it
            // stay in the buffer. An empty array ends after its count.
            for (size_t j = 0; DUVA_SUCCESS == rc && j < a.size; j++) {
                rc = pack_base_info(regtypes, buffer, &a.array[j]);
            }
            return rc;
        });
}

} // extern "C"
