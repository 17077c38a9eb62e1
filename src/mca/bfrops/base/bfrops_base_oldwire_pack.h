/*
 * Packing and unpacking routines shared by the older wire versions ("v20"
 * and "v12") for the types whose layout on the wire is the same in both.
 * The modules differ in how they read a size, which the callers pass in,
 * and in their debug texts.
 * C++ only.
 */
#ifndef DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_PACK_H
#define DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_PACK_H

#include <cstddef>
#include <cstdint>

#include "include/duva_status.h"
#include "mca/bfrops/base/bfrops_base_internal.h"

namespace duva::oldwire
{

/* One int32 in network order. module names the debug text
 * ("<module>_bfrop_pack_int32 * 1"), as in the helpers below. */
DUVA_NODISCARD duva_status_t put_int32(duva_buffer_t *buffer, int32_t v, const char *module);

/* A text: its length with the terminator as 4 bytes (0 for none), then the
 * characters and the terminator; at most max characters are taken. */
DUVA_NODISCARD duva_status_t put_text(duva_buffer_t *buffer, const char *s, size_t max,
                                      const char *module);

/* n texts (char * each), one after the other. */
DUVA_NODISCARD duva_status_t put_texts(duva_buffer_t *buffer, const void *src, int32_t n,
                                       const char *module);

/* n floating-point values (F is float or double), each as the text "%f". */
template <typename F>
DUVA_NODISCARD duva_status_t put_floats(duva_buffer_t *buffer, const void *src, int32_t n,
                                        const char *module);

/* Reads one size in the module's own encoding. */
using size_reader = duva_status_t (*)(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                      size_t *v);

/* Each of the *num_vals elements is a size followed by that many raw bytes,
 * read into a buffer, byte object or modex record. On failure every element
 * read so far is released and left empty, and the status is given back.
 * module names the debug text of the byte reader. */
DUVA_NODISCARD duva_status_t unpack_buffers(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                            void *dest, int32_t *num_vals, size_reader get_size,
                                            const char *module);
DUVA_NODISCARD duva_status_t unpack_byte_objects(duva_pointer_array_t *regtypes,
                                                 duva_buffer_t *buffer, void *dest,
                                                 int32_t *num_vals, size_reader get_size,
                                                 const char *module);
DUVA_NODISCARD duva_status_t unpack_modex(duva_pointer_array_t *regtypes, duva_buffer_t *buffer,
                                          void *dest, int32_t *num_vals, size_reader get_size,
                                          const char *module);

} // namespace duva::oldwire

#endif /* DUVA_MCA_BFROPS_BASE_BFROPS_BASE_OLDWIRE_PACK_H */
