/*
 * The data calls: typed packing of data for a chosen peer into an opaque data
 * buffer and back, copying and printing of typed data, moving payloads
 * between data buffers and byte objects, and compression of bytes.
 *
 * Pack and unpack use the wire version and buffer type of the namespace of
 * the target (or source) process; copy, print and copy-payload use the
 * calling process's own. Every call but load, unload, compress and
 * decompress needs the library to be initialised and answers
 * DUVA_ERR_INIT (-31) outside it. The calls take no lock and run on the
 * caller's thread.
 *
 * Plain C; usable from C and C++.
 */
#ifndef DUVA_DATA_H
#define DUVA_DATA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "duva_common.h"
#include "duva_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packs num_vals elements of type read from src into buffer in the form of
 * target's wire version (none: the calling process). -46 when no wire
 * version is known for target, -22 when the buffer already holds data of
 * another buffer type; the buffer is unchanged on failure. */
DUVA_EXPORT duva_status_t DUVa_Data_pack(const duva_proc_t *target, duva_data_buffer_t *buffer,
                                         void *src, int32_t num_vals,
                                         duva_data_type_t type) DUVA_NOEXCEPT;

/* Reads at most *num_vals elements of type from buffer, packed by source
 * (none: the calling process), into dest; *num_vals gets the count read.
 * -46 as for pack, -20 when the buffer types differ, -50 when nothing is
 * left to read. */
DUVA_EXPORT duva_status_t DUVa_Data_unpack(const duva_proc_t *source, duva_data_buffer_t *buffer,
                                           void *dest, int32_t *num_vals,
                                           duva_data_type_t type) DUVA_NOEXCEPT;

/* Allocates a deep copy of one element of type into *dest. */
DUVA_EXPORT duva_status_t DUVa_Data_copy(void **dest, void *src,
                                         duva_data_type_t type) DUVA_NOEXCEPT;

/* Allocates the text form of one element of type, each line starting with
 * prefix, into *output; the caller frees it. */
DUVA_EXPORT duva_status_t DUVa_Data_print(char **output, const char *prefix, void *src,
                                          duva_data_type_t type) DUVA_NOEXCEPT;

/* Appends the unread bytes of src to dest; src is not changed. */
DUVA_EXPORT duva_status_t DUVa_Data_copy_payload(duva_data_buffer_t *dest,
                                                 duva_data_buffer_t *src) DUVA_NOEXCEPT;

/* Hands the unread bytes of buffer to payload and empties the buffer. An
 * empty buffer gives an empty payload and stays as it is. Needs no
 * initialisation. */
DUVA_EXPORT duva_status_t DUVa_Data_unload(duva_data_buffer_t *buffer,
                                           duva_byte_object_t *payload) DUVA_NOEXCEPT;

/* Empties buffer and hands it the bytes of payload, which is left empty:
 * the bytes now belong to the buffer. Needs no initialisation. */
DUVA_EXPORT duva_status_t DUVa_Data_load(duva_data_buffer_t *buffer,
                                         duva_byte_object_t *payload) DUVA_NOEXCEPT;

/* Empties buffer and gives it its own copy of the bytes of payload, which
 * stays with the caller. */
DUVA_EXPORT duva_status_t DUVa_Data_embed(duva_data_buffer_t *buffer,
                                          const duva_byte_object_t *payload) DUVA_NOEXCEPT;

/* Compresses size bytes. True: *outbytes is a new block of *nbytes bytes
 * that the caller frees. False: nothing was handed back (no input, input too
 * small, no gain, no compressor). Needs no initialisation. */
DUVA_EXPORT bool DUVa_Data_compress(const uint8_t *inbytes, size_t size, uint8_t **outbytes,
                                    size_t *nbytes) DUVA_NOEXCEPT;

/* Expands a block made by DUVa_Data_compress. True: *outbytes is a new area
 * of *nbytes bytes that the caller frees. Needs no initialisation. */
DUVA_EXPORT bool DUVa_Data_decompress(const uint8_t *inbytes, size_t size, uint8_t **outbytes,
                                      size_t *nbytes) DUVA_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DUVA_DATA_H */
