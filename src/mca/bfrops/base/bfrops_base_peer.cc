/*
 * Packing for a peer and unpacking from one.
 */
#include "mca/bfrops/base/bfrops_base_peer.h"

#include "mca/bfrops/base/bfrops_base_internal.h"

namespace
{

duva_bfrops_module_t *module_of(duva_peer_t *peer)
{
    if (nullptr == peer || nullptr == peer->nptr) {
        return nullptr;
    }
    return peer->nptr->bfrops;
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
        buffer->type = peer->nptr->buffer_type;
    } else if (buffer->type != peer->nptr->buffer_type) {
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
    if (buffer->type != peer->nptr->buffer_type) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    return mod->unpack(buffer, dest, num_vals, type);
}

} // extern "C"
