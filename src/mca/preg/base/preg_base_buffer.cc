/*
 * Writes and reads raw text at a buffer's pack and unpack positions. A text that is not taken
 * leaves the read position where it was, so another reader can try the same bytes.
 */
#include "mca/preg/base/preg_base_buffer.h"

#include <cstdlib>
#include <cstring>

#include "mca/bfrops/base/base.h"

namespace duva::preg
{

duva_status_t append_bytes(duva_buffer_t *buffer, const void *bytes, size_t n)
{
    char *dst = duva_bfrop_buffer_extend(buffer, n);
    if (nullptr == dst) {
        return DUVA_ERR_NOMEM;
    }
    memcpy(dst, bytes, n);
    // The write position and the byte count advance together, and only after the buffer could
    // grow.
    buffer->pack_ptr += n;
    buffer->bytes_used += n;
    return DUVA_SUCCESS;
}

duva_status_t take_text(duva_buffer_t *buffer, const char *mark, size_t marklen, char **out)
{
    size_t avail = duva_bfrop_buffer_remaining(buffer);
    if (avail < marklen || 0 != memcmp(buffer->unpack_ptr, mark, marklen)) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    const void *nul = memchr(buffer->unpack_ptr, '\0', avail);
    if (nullptr == nul) {
        return DUVA_ERR_TAKE_NEXT_OPTION;
    }
    // len leaves out the NUL: for "ab" it is 2, and 3 bytes are allocated, copied and skipped.
    size_t len = static_cast<size_t>(static_cast<const char *>(nul) - buffer->unpack_ptr);
    char *text = static_cast<char *>(malloc(len + 1));
    if (nullptr == text) {
        return DUVA_ERR_NOMEM;
    }
    memcpy(text, buffer->unpack_ptr, len + 1);
    buffer->unpack_ptr += len + 1;
    *out = text;
    return DUVA_SUCCESS;
}

} // namespace duva::preg
