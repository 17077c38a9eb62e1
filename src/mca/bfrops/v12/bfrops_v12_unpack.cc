/*
 * Unpacking for the "v12" module. Everything read comes from a peer: counts
 * and lengths are checked against the unread bytes before anything is
 * allocated for them, texts must end with their terminator, nesting is
 * bounded, and an unpacker that fails leaves the caller owning nothing.
 */
#include "mca/bfrops/v12/bfrops_v12_internal.h"

using duva::v12::Codec;

namespace duva::v12
{

duva_status_t value_code_in(int32_t v, duva_data_type_t *type)
{
    if (v >= 65536) {
        return DUVA_ERR_UNKNOWN_DATA_TYPE;
    }
    *type = duva12_bfrop_local_type((duva_data_type_t) ((uint32_t) v & 0xffffu));
    return DUVA_SUCCESS;
}

} // namespace duva::v12

namespace
{

/* An info array: its size, then its infos in this version's info form. */
duva_status_t read_info_array(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                              duva_info_array_t &a)
{
    return Codec::read_sized_infos(regtypes, buffer, &a.array, &a.size, false);
}

} // namespace

extern "C" {

duva_status_t duva12_bfrop_unpack_value_body(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             duva_value_t *v) noexcept
{
    duva::bfrops::NestingGuard guard;
    if (guard.too_deep()) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    int32_t one = 1;
    memset(&v->data, 0, sizeof(v->data));
    if (DUVA_BOOL <= v->type && v->type <= DUVA_TIMEVAL) {
        return Codec::unpack_buffer(regtypes, buffer, &v->data, &one, v->type);
    }
    if (DUVA_BYTE_OBJECT == v->type) {
        return Codec::unpack_buffer(regtypes, buffer, &v->data.bo, &one, DUVA_BYTE_OBJECT);
    }
    if (DUVA_INFO_ARRAY == v->type) {
        return Codec::unpack_info_array_value(regtypes, buffer, v);
    }
    duva_output(0, "UNPACK-DUVA-VALUE: UNSUPPORTED TYPE");
    return DUVA_ERROR;
}

duva_status_t duva12_bfrop_get_data_type(duva_pointer_array_t *, duva_buffer_t *buffer,
                                         duva_data_type_t *type) noexcept
{
    int32_t v = 0;
    duva_status_t rc = Codec::get_int32(buffer, &v);
    if (DUVA_SUCCESS == rc && DUVA_SUCCESS != (rc = duva::v12::value_code_in(v, type))) {
        *type = DUVA_UNDEF;
    }
    return rc;
}

DUVA_OLDWIRE_RECORD_UNPACK_ENTRY(duva12, Codec, array, duva_info_array_t, DUVA_INFO_ARRAY,
                                 "info arrays", read_info_array)

} // extern "C"
