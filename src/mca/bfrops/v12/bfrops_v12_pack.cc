/*
 * Packing for the "v12" module: fixed-width big-endian integers, 32-bit
 * tags in the older numbering, and the general integer types always behind
 * a width tag of their own. The per-type entries of both directions are
 * generated here from the shared encoding.
 */
#include "mca/bfrops/v12/bfrops_v12_internal.h"

using duva::v12::Codec;

extern "C" {

duva_status_t duva12_bfrop_pack_value_body(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const duva_value_t *v) noexcept
{
    DUVA_BFROPS_DEBUG(20, "duva12_bfrop_pack_buffer( %p, %p, %lu, %d )\n", (void *) buffer,
                      (void *) v, 1ul, (int) v->type);
    if (DUVA_BOOL <= v->type && v->type <= DUVA_TIMEVAL) {
        return Codec::pack_buffer(regtypes, buffer, &v->data, 1, v->type);
    }
    switch (v->type) {
    case DUVA_BYTE_OBJECT:
        return Codec::pack_buffer(regtypes, buffer, &v->data.bo, 1, DUVA_BYTE_OBJECT);
    case DUVA_PROC_RANK:
        return Codec::pack_buffer(regtypes, buffer, &v->data.rank, 1, DUVA_PROC_RANK);
    case DUVA_DATA_ARRAY: {
        /* Only an array of infos travels: as an info array of one. */
        const duva_data_array_t *d = v->data.darray;
        if (nullptr == d || DUVA_INFO != d->type || (0 < d->size && nullptr == d->array)) {
            return DUVA_ERR_NOT_SUPPORTED;
        }
        duva_info_array_t a = {d->size, static_cast<duva_info_t *>(d->array)};
        return Codec::pack_buffer(regtypes, buffer, &a, 1, DUVA_INFO_ARRAY);
    }
    default:
        duva_output(0, "PACK-DUVA-VALUE: UNSUPPORTED TYPE %d", (int) v->type);
        return DUVA_ERROR;
    }
}

duva_status_t duva12_bfrop_store_data_type(duva_pointer_array_t *, duva_buffer_t *buffer,
                                           duva_data_type_t type) noexcept
{
    return Codec::put_int32(buffer, (int32_t) duva12_bfrop_wire_type(type));
}

DUVA_OLDWIRE_ENTRIES(duva12, Codec)

#define DUVA12_KIND_(kind, pack, unpack)                                                           \
    DUVA_OLDWIRE_PACK_ENTRY(duva12, kind, pack) DUVA_OLDWIRE_UNPACK_ENTRY(duva12, kind, unpack)
DUVA_OLDWIRE_COMMON_KINDS(DUVA12_KIND_, Codec)
#undef DUVA12_KIND_

/* An info array: its size, then its infos in this version's info form. */
duva_status_t duva12_bfrop_pack_array(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t) noexcept
{
    return Codec::each<duva_info_array_t>(
        src, num_vals, [&](const duva_info_array_t &a) -> duva_status_t {
            if (0 < a.size && (nullptr == a.array || a.size > INT32_MAX)) {
                return DUVA_ERR_BAD_PARAM;
            }
            return Codec::pack_infos(regtypes, buffer, a.array, a.size);
        });
}

} // extern "C"
