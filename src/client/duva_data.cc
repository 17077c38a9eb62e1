/*
 * The data calls: the public face of the encoding modules.
 *
 * Pack and unpack find the peer the data is meant for or comes from (the
 * own peer, a client of this server, this process's server, or a peer record
 * made for the call from the namespace's "duva.bfrops.mod"), lend the
 * caller's data buffer to a typed buffer for the length of the call and run
 * the peer module's pack or unpack on it. Load, unload and embed move bytes
 * without encoding; compress and decompress go to the selected compressor.
 *
 * Every call but load, unload, compress and decompress reads the own peer
 * that initialisation creates and answers DUVA_ERR_INIT outside it.
 */
#include <cstdlib>
#include <cstring>

#include "duva.h"
#include "duva_data.h"

#include "client/duva_data_internal.h"
#include "event/duva_event_server.h"
#include "include/duva_client_globals.h"
#include "include/duva_globals.h"
#include "mca/bfrops/base/base.h"
#include "mca/pcompress/pcompress.h"
#include "threads/threads.h"
#include "util/output.h"

namespace
{

// The own namespace record when it has a module, else none.
duva_namespace_t *own_namespace()
{
    duva_peer_t *me = duva_globals.mypeer;
    if (nullptr == me || nullptr == me->nptr || nullptr == me->nptr->bfrops) {
        return nullptr;
    }
    return me->nptr;
}

bool same_nspace(const char *a, const char *b)
{
    return nullptr != a && nullptr != b && 0 == strncmp(a, b, DUVA_MAX_NSLEN);
}

// A peer found for a pack or unpack holds one reference for the call: a
// table's peer is retained, a peer made for the call is only ever held here.
using PeerRef = duva::ObjRef<duva_peer_t>;

PeerRef borrow(duva_peer_t *peer)
{
    DUVA_RETAIN(peer);
    return PeerRef(peer);
}

// The namespace the peer speaks for, when it has a wire version.
duva_namespace_t *ns_of(const PeerRef &peer)
{
    return (!peer || nullptr == peer->nptr || nullptr == peer->nptr->bfrops) ? nullptr : peer->nptr;
}

// A peer record for a namespace this process has no peer of, speaking the
// wire version the namespace announced under "duva.bfrops.mod". The record
// carries the own buffer type: data for it is packed the way this process
// packs, so the buffer-type check of pack and unpack can pass. It has no
// connection, so it is kept in no table of connected peers.
PeerRef make_peer(const char *nspace, duva_bfrop_buffer_type_t own_type)
{
    duva_proc_t wild;
    memset(&wild, 0, sizeof(wild));
    snprintf(wild.nspace, sizeof(wild.nspace), "%s", nspace);
    wild.rank = DUVA_RANK_WILDCARD;
    duva_value_t *val = nullptr;
    duva_status_t rc = duva_data_get(&wild, DUVA_BFROPS_MODULE, nullptr, 0, &val);
    if (DUVA_SUCCESS != rc || nullptr == val) {
        return {};
    }
    const char *versions = (DUVA_STRING == val->type) ? val->data.string : nullptr;
    duva_bfrops_module_t *module =
        (nullptr == versions) ? nullptr : duva_bfrops_base_assign_module(versions);
    duva_value_destruct(val);
    free(val);
    if (nullptr == module) {
        return {};
    }
    auto *peer = DUVA_NEW(duva_peer_t);
    if (nullptr == peer) {
        return {};
    }
    PeerRef ref(peer);
    peer->nptr = DUVA_NEW(duva_namespace_t);
    if (nullptr == peer->nptr) {
        return {};
    }
    peer->nptr->nspace = strdup(wild.nspace);
    if (nullptr == peer->nptr->nspace) {
        return {};
    }
    peer->nptr->bfrops = module;
    peer->nptr->buffer_type = own_type;
    return ref;
}

// The peer of proc (none: the own peer); an empty reference when none is
// known or can be made.
PeerRef find_peer(const duva_proc_t *proc)
{
    duva_namespace_t *own = own_namespace();
    if (nullptr == own) {
        return {};
    }
    if (nullptr == proc || same_nspace(proc->nspace, duva_globals.myid.nspace)) {
        return borrow(duva_globals.mypeer);
    }
    if (0 != (duva_globals.mypeer->proc_type.type & DUVA_PROC_SERVER)) {
        duva_peer_t *p = (nullptr == duva_event_server.find_peer)
                             ? nullptr
                             : duva_event_server.find_peer(proc->nspace);
        if (nullptr != p) {
            return borrow(p);
        }
    } else {
        duva_peer_t *srv = duva_globals.myserver;
        if (nullptr != srv && nullptr != srv->nptr &&
            same_nspace(srv->nptr->nspace, proc->nspace)) {
            return borrow(srv);
        }
    }
    return make_peer(proc->nspace, own->buffer_type);
}

// A data buffer lent to a typed buffer for the length of one call: the five
// fields move across and back, so growth while packing lands in the data
// buffer and the typed buffer never frees the area.
class Embedded
{
  public:
    Embedded(duva_data_buffer_t *db, duva_bfrop_buffer_type_t type) : db_(db)
    {
        DUVA_CONSTRUCT(&buf_, duva_buffer_t);
        buf_.type = type;
        buf_.base_ptr = db->base_ptr;
        buf_.pack_ptr = db->pack_ptr;
        buf_.unpack_ptr = db->unpack_ptr;
        buf_.bytes_allocated = db->bytes_allocated;
        buf_.bytes_used = db->bytes_used;
        memset(db, 0, sizeof(*db));
    }
    ~Embedded()
    {
        db_->base_ptr = buf_.base_ptr;
        db_->pack_ptr = buf_.pack_ptr;
        db_->unpack_ptr = buf_.unpack_ptr;
        db_->bytes_allocated = buf_.bytes_allocated;
        db_->bytes_used = buf_.bytes_used;
        buf_.base_ptr = nullptr;
        buf_.pack_ptr = nullptr;
        buf_.unpack_ptr = nullptr;
        buf_.bytes_allocated = 0;
        buf_.bytes_used = 0;
        DUVA_DESTRUCT(&buf_);
    }
    Embedded(const Embedded &) = delete;
    Embedded &operator=(const Embedded &) = delete;
    duva_buffer_t *get() { return &buf_; }

  private:
    duva_data_buffer_t *db_;
    duva_buffer_t buf_;
};

void clear(duva_data_buffer_t *b)
{
    memset(b, 0, sizeof(*b));
}

void clear(duva_byte_object_t *bo)
{
    bo->bytes = nullptr;
    bo->size = 0;
}

} // namespace

extern "C" {

duva_data_get_fn_t duva_data_get = DUVa_Get;

duva_status_t DUVa_Data_pack(const duva_proc_t *target, duva_data_buffer_t *buffer, void *src,
                             int32_t num_vals, duva_data_type_t type) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == buffer) {
        return DUVA_ERR_BAD_PARAM;
    }
    PeerRef peer = find_peer(target);
    duva_namespace_t *ns = ns_of(peer);
    if (nullptr == ns) {
        return DUVA_ERR_NOT_FOUND;
    }
    Embedded buf(buffer, own_namespace()->buffer_type);
    duva_output_verbose(2, duva_bfrops_base_output, "[%s:%d] PACK version %s", __FILE__, __LINE__,
                        ns->bfrops->version);
    if (DUVA_BFROP_BUFFER_UNDEF == buf.get()->type) {
        buf.get()->type = ns->buffer_type;
    } else if (buf.get()->type != ns->buffer_type) {
        return DUVA_ERR_PACK_MISMATCH;
    }
    // A pack that fails part-way (the count, or some of the values, written)
    // would leave a record no reader can make sense of in front of whatever
    // the caller packs next: the buffer goes back to what it held.
    const duva::bfrops::BufferMark mark(buf.get());
    const duva_status_t rc = ns->bfrops->pack(buf.get(), src, num_vals, type);
    if (DUVA_SUCCESS != rc) {
        mark.restore();
    }
    return rc;
}

duva_status_t DUVa_Data_unpack(const duva_proc_t *source, duva_data_buffer_t *buffer, void *dest,
                               int32_t *num_vals, duva_data_type_t type) noexcept
{
    if (!duva_globals_initialized()) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == buffer) {
        return DUVA_ERR_BAD_PARAM;
    }
    PeerRef peer = find_peer(source);
    duva_namespace_t *ns = ns_of(peer);
    if (nullptr == ns) {
        return DUVA_ERR_NOT_FOUND;
    }
    Embedded buf(buffer, own_namespace()->buffer_type);
    duva_output_verbose(2, duva_bfrops_base_output, "[%s:%d] UNPACK version %s", __FILE__, __LINE__,
                        ns->bfrops->version);
    if (buf.get()->type != ns->buffer_type) {
        return DUVA_ERR_UNPACK_FAILURE;
    }
    return ns->bfrops->unpack(buf.get(), dest, num_vals, type);
}

duva_status_t DUVa_Data_copy(void **dest, void *src, duva_data_type_t type) noexcept
{
    duva_namespace_t *own = duva_globals_initialized() ? own_namespace() : nullptr;
    if (nullptr == own) {
        return DUVA_ERR_INIT;
    }
    return own->bfrops->copy(dest, src, type);
}

duva_status_t DUVa_Data_print(char **output, const char *prefix, void *src,
                              duva_data_type_t type) noexcept
{
    duva_namespace_t *own = duva_globals_initialized() ? own_namespace() : nullptr;
    if (nullptr == own) {
        return DUVA_ERR_INIT;
    }
    return own->bfrops->print(output, prefix, src, type);
}

duva_status_t DUVa_Data_copy_payload(duva_data_buffer_t *dest, duva_data_buffer_t *src) noexcept
{
    duva_namespace_t *own = duva_globals_initialized() ? own_namespace() : nullptr;
    if (nullptr == own) {
        return DUVA_ERR_INIT;
    }
    if (nullptr == dest || nullptr == src) {
        return DUVA_ERR_BAD_PARAM;
    }
    Embedded d(dest, own->buffer_type);
    Embedded s(src, own->buffer_type);
    return own->bfrops->copy_payload(d.get(), s.get());
}

duva_status_t DUVa_Data_unload(duva_data_buffer_t *buffer, duva_byte_object_t *payload) noexcept
{
    if (nullptr == buffer || nullptr == payload) {
        return DUVA_ERR_BAD_PARAM;
    }
    clear(payload);
    if (nullptr == buffer->base_ptr || 0 == buffer->bytes_used) {
        return DUVA_SUCCESS;
    }
    if (buffer->unpack_ptr == buffer->base_ptr) {
        payload->bytes = buffer->base_ptr;
        payload->size = buffer->bytes_used;
        clear(buffer);
        return DUVA_SUCCESS;
    }
    // The unread bytes; an unpack position outside the used bytes leaves
    // nothing to read.
    size_t done = 0;
    if (buffer->unpack_ptr > buffer->base_ptr) {
        done = static_cast<size_t>(buffer->unpack_ptr - buffer->base_ptr);
    }
    size_t left = (done < buffer->bytes_used) ? buffer->bytes_used - done : 0;
    if (0 < left) {
        auto *copy = static_cast<char *>(malloc(left));
        if (nullptr == copy) {
            // The buffer keeps its bytes: nothing is lost.
            return DUVA_ERR_OUT_OF_RESOURCE;
        }
        memcpy(copy, buffer->unpack_ptr, left);
        payload->bytes = copy;
        payload->size = left;
    }
    free(buffer->base_ptr);
    clear(buffer);
    return DUVA_SUCCESS;
}

duva_status_t DUVa_Data_load(duva_data_buffer_t *buffer, duva_byte_object_t *payload) noexcept
{
    if (nullptr == buffer) {
        return DUVA_ERR_BAD_PARAM;
    }
    free(buffer->base_ptr);
    clear(buffer);
    if (nullptr == payload) {
        return DUVA_SUCCESS;
    }
    if (nullptr != payload->bytes) {
        buffer->base_ptr = payload->bytes;
        buffer->unpack_ptr = payload->bytes;
        buffer->pack_ptr = payload->bytes + payload->size;
        buffer->bytes_allocated = payload->size;
        buffer->bytes_used = payload->size;
    }
    clear(payload);
    return DUVA_SUCCESS;
}

duva_status_t DUVa_Data_embed(duva_data_buffer_t *buffer,
                              const duva_byte_object_t *payload) noexcept
{
    if (nullptr == buffer) {
        return DUVA_ERR_BAD_PARAM;
    }
    if (!duva_globals_initialized() || nullptr == own_namespace()) {
        return DUVA_ERR_INIT;
    }
    free(buffer->base_ptr);
    clear(buffer);
    if (nullptr == payload || nullptr == payload->bytes) {
        return DUVA_SUCCESS;
    }
    duva_data_buffer_t tmp;
    tmp.base_ptr = payload->bytes;
    tmp.unpack_ptr = payload->bytes;
    tmp.pack_ptr = payload->bytes + payload->size;
    tmp.bytes_allocated = payload->size;
    tmp.bytes_used = payload->size;
    return DUVa_Data_copy_payload(buffer, &tmp);
}

bool DUVa_Data_compress(const uint8_t *inbytes, size_t size, uint8_t **outbytes,
                        size_t *nbytes) noexcept
{
    if (nullptr == inbytes || nullptr == outbytes || nullptr == nbytes) {
        return false;
    }
    return duva_compress.compress_block(inbytes, size, outbytes, nbytes);
}

bool DUVa_Data_decompress(const uint8_t *inbytes, size_t size, uint8_t **outbytes,
                          size_t *nbytes) noexcept
{
    if (nullptr == inbytes || nullptr == outbytes || nullptr == nbytes) {
        return false;
    }
    return duva_compress.decompress_block(outbytes, nbytes, inbytes, size);
}

} // extern "C"
