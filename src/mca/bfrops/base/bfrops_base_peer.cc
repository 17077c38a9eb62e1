/*
 * Packing for a peer and unpacking from one.
 */
#include "mca/bfrops/base/bfrops_base_peer.h"

#include <cstdlib>

#include "mca/bfrops/base/bfrops_base_internal.h"
#include "util/output.h"

namespace
{

duva_bfrops_module_t *module_of(duva_peer_t *peer)
{
    // A null peer is answered here so that it is not handed to duva_peer_bfrops. Pack and unpack
    // then need one null test for both a missing peer and a missing module.
    return (nullptr == peer) ? nullptr : duva_peer_bfrops(peer);
}

} // namespace

extern "C" {

duva_status_t duva_bfrops_base_pack_for_peer(const char *file, int line, duva_peer_t *peer,
                                             duva_buffer_t *buffer, const void *src,
                                             int32_t num_vals, duva_data_type_t type) noexcept
{
    duva_bfrops_module_t *mod = module_of(peer);
    if (nullptr == mod || nullptr == buffer) {
        return DUVA_ERR_BAD_PARAM;
    }
    DUVA_BFROPS_DEBUG(2, "[%s:%d] PACK version %s", file, line, mod->version);
    if (DUVA_BFROP_BUFFER_UNDEF == buffer->type) {
        // The type is set before packing and stays set if mod->pack then fails, so from here on
        // the buffer is refused for peers of another type.
        buffer->type = duva_peer_buffer_type(peer);
    } else if (buffer->type != duva_peer_buffer_type(peer)) {
        return DUVA_ERR_PACK_MISMATCH;
    }
    return mod->pack(buffer, src, num_vals, type);
}

duva_status_t duva_bfrops_base_unpack_from_peer(const char *file, int line, duva_peer_t *peer,
                                                duva_buffer_t *buffer, void *dest,
                                                int32_t *num_vals, duva_data_type_t type) noexcept
{
    duva_bfrops_module_t *mod = module_of(peer);
    if (nullptr == mod || nullptr == buffer) {
        return DUVA_ERR_BAD_PARAM;
    }
    DUVA_BFROPS_DEBUG(2, "[%s:%d] UNPACK version %s", file, line, mod->version);
    /* An unset buffer is not adopted here: received data always carries the
     * sender's type. */
    if (buffer->type != duva_peer_buffer_type(peer)) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    return mod->unpack(buffer, dest, num_vals, type);
}

duva_status_t duva_bfrops_base_unpack_counted(duva_peer_t *peer, duva_buffer_t *buffer,
                                              duva_data_type_t type, size_t elem_size, size_t extra,
                                              void (*release)(void *, size_t), void **items,
                                              size_t *n) noexcept
{
    *items = nullptr;
    *n = 0;
    size_t count = 0;
    int32_t cnt = 1;
    duva_status_t rc;
    DUVA_BFROPS_UNPACK(rc, peer, buffer, &count, &cnt, DUVA_SIZE);
    if (DUVA_SUCCESS != rc) {
        DUVA_REPORT(rc);
        return rc;
    }
    // Both limits come before the allocation and the narrowing below. With 6 bytes left a count of
    // 10 stops here, and a count above INT32_MAX would not fit the int32_t that carries it to the
    // unpack call.
    if (count > duva_bfrop_buffer_remaining(buffer) || static_cast<size_t>(INT32_MAX) < count) {
        return DUVA_ERR_UNPACK_READ_PAST_END_OF_BUFFER;
    }
    // calloc may return null for zero elements, so the empty case leaves first; otherwise that
    // null could be taken for lack of memory.
    if (0 == count + extra) {
        return DUVA_SUCCESS;
    }
    void *array = calloc(count + extra, elem_size);
    if (nullptr == array) {
        return DUVA_ERR_NOMEM;
    }
    if (0 < count) {
        cnt = static_cast<int32_t>(count);
        DUVA_BFROPS_UNPACK(rc, peer, buffer, array, &cnt, type);
        if (DUVA_SUCCESS != rc) {
            DUVA_REPORT(rc);
            if (nullptr != release) {
                // release is given the full count + extra, including elements the failed read may
                // not have reached, so it has to accept elements that are still zero.
                release(array, count + extra);
            } else {
                free(array);
            }
            return rc;
        }
    }
    *items = array;
    *n = count;
    return DUVA_SUCCESS;
}

} // extern "C"
