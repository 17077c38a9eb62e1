/*
 * The compressed regular-expression form: "blob:", NUL, "component=zlib:",
 * NUL, "size=" and the decimal length N of the block, ":", NUL, then the N
 * bytes of a compressed block. Its length is 29 plus the digits of N plus N.
 */
#ifndef DUVA_MCA_PREG_COMPRESS_PREG_COMPRESS_FORM_H
#define DUVA_MCA_PREG_COMPRESS_PREG_COMPRESS_FORM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace duva::preg
{

// When the `available` bytes at `bytes` begin with a complete compressed
// form, stores the offset of its block and the block's length and returns
// the length of the whole form; otherwise 0. Never looks beyond
// `available` bytes.
size_t compressed_form_length(const char *bytes, size_t available, size_t *block_offset,
                              size_t *block_len);

// True when the text starts like a compressed form ("blob" and, after the
// first NUL, "component=zlib:"), looking no further than the header.
bool looks_compressed(const char *bytes);

// The form wrapped around a block.
std::string make_compressed_form(const uint8_t *block, size_t len);

} // namespace duva::preg

#endif
