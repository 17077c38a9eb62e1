/*
 * The squash versions of the six integer pack and unpack entries are given C linkage here and
 * entered into a type table. Each wrapper hands its arguments to the matching squash function
 * unchanged and returns its status as it is. The registration at the end bundles the six into one
 * record and passes it on with the table, so integer items of that table come back through these
 * wrappers.
 */
#include "mca/bfrops/v4/bfrops_v4.h"

#include "mca/bfrops/v4/bfrops_v4_squash.h"

namespace squash = duva::bfrops::squash;

extern "C" {

duva_status_t duva4_bfrops_base_pack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           const void *src, int32_t num_vals, duva_data_type_t type)
{
    return squash::pack_sizet(regtypes, buffer, src, num_vals, type);
}

duva_status_t duva4_bfrops_base_pack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                         const void *src, int32_t num_vals, duva_data_type_t type)
{
    return squash::pack_int(regtypes, buffer, src, num_vals, type);
}

duva_status_t duva4_bfrops_base_pack_general_int(duva_pointer_array_t *regtypes,
                                                 duva_buffer_t *buffer, const void *src,
                                                 int32_t num_vals, duva_data_type_t type)
{
    return squash::pack_general_int(regtypes, buffer, src, num_vals, type);
}

// Packing takes num_vals by value, while unpacking takes a pointer and passes on that same
// pointer, so whatever the codec writes there reaches the caller.
duva_status_t duva4_bfrops_base_unpack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                             void *dest, int32_t *num_vals, duva_data_type_t type)
{
    return squash::unpack_sizet(regtypes, buffer, dest, num_vals, type);
}

duva_status_t duva4_bfrops_base_unpack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                           void *dest, int32_t *num_vals, duva_data_type_t type)
{
    return squash::unpack_int(regtypes, buffer, dest, num_vals, type);
}

duva_status_t duva4_bfrops_base_unpack_general_int(duva_pointer_array_t *regtypes,
                                                   duva_buffer_t *buffer, void *dest,
                                                   int32_t *num_vals, duva_data_type_t type)
{
    return squash::unpack_general_int(regtypes, buffer, dest, num_vals, type);
}

duva_status_t duva4_register_types(duva_pointer_array_t *regtypes)
{
    // The record is filled by position, pack before unpack in each pair. The size, int and general
    // functions share one signature, so exchanging two of the pack entries would still compile and
    // would register the wrong codec function.
    static const squash::IntFunctions ints = {
        duva4_bfrops_base_pack_sizet,       duva4_bfrops_base_unpack_sizet,
        duva4_bfrops_base_pack_int,         duva4_bfrops_base_unpack_int,
        duva4_bfrops_base_pack_general_int, duva4_bfrops_base_unpack_general_int,
    };
    return squash::register_types(regtypes, DUVA_COMPRESSED_BYTE_OBJECT, ints);
}

} // extern "C"
