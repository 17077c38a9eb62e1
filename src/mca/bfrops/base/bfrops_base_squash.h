/*
 * The integer handling shared by the wire versions "v41" and "v4": every
 * integer code goes through the selected squash codec (duva_psquash), and
 * the two versions register the same type table but for the codes 60 to 69,
 * which only "v41" carries.
 *
 * C++ only; not part of the C interface.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_SQUASH_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_SQUASH_H

#ifndef __cplusplus
#error "bfrops_base_squash.h is C++ only"
#endif

#include "include/duva_status.h"
#include "mca/bfrops/base/base.h"

namespace duva::bfrops::squash
{

// A run of one of the nine integer codes, each value in its squashed form.
DUVA_NODISCARD duva_status_t pack_general_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                              const void *src, int32_t num_vals,
                                              duva_data_type_t type);
DUVA_NODISCARD duva_status_t unpack_general_int(duva_pointer_array_t *regtypes,
                                                duva_buffer_t *buffer, void *dest,
                                                int32_t *num_vals, duva_data_type_t type);

// DUVA_SIZE: as DUVA_UINT64, behind a width tag when the codec needs one.
DUVA_NODISCARD duva_status_t pack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        const void *src, int32_t num_vals, duva_data_type_t type);
DUVA_NODISCARD duva_status_t unpack_sizet(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, int32_t *num_vals, duva_data_type_t type);

// DUVA_INT and DUVA_UINT: as DUVA_INT32, behind a width tag when the codec
// needs one.
DUVA_NODISCARD duva_status_t pack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      const void *src, int32_t num_vals, duva_data_type_t type);
DUVA_NODISCARD duva_status_t unpack_int(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                        void *dest, int32_t *num_vals, duva_data_type_t type);

// Fills a type table: codes 1 to 28, 30 to 43 and 45 to last_code with the
// base functions, the nine integer codes with the functions above. DUVA_ERR_OUT_OF_RESOURCE when
// memory runs out (the table may then be partly filled).
DUVA_NODISCARD duva_status_t register_types(duva_pointer_array_t *regtypes,
                                            duva_data_type_t last_code);

} // namespace duva::bfrops::squash

#endif
